/*
 * Adds the destination device names to the channel's properties; they come from a set, so the JSON
 * array is sorted and has no duplicates.
 */
#include "service/dante/Dante_TXChannel.h"

bool Dante_TXChannel::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                       ZovJsonAllocator& allocator)
{
    if (name != kDestDevices)
        return Dante_Channel::GetPropertyValue(name, out, allocator);
    out.SetArray();
    for (const std::string& device : mDestDevices)
        out.PushBack(ZovJsonValue(device.c_str(), allocator), allocator);
    return true;
}

void Dante_TXChannel::GetPropertyNames(std::vector<std::string>& names)
{
    Dante_Channel::GetPropertyNames(names);
    names.emplace_back(kDestDevices);
}

void Dante_TXChannel::SetDestDevices(const std::set<std::string>& devices)
{
    if (devices == mDestDevices)
        return;
    // Stored before the notification, so a listener that reads the property back gets the new set.
    mDestDevices = devices;
    NotifyPropertyChanged(kDestDevices, std::string(), 0, nullptr);
}
