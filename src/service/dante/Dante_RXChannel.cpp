/*
 * Adds one property, the subscription, to those of the base channel, and reports its changes
 * through the base class's notification.
 */
#include "service/dante/Dante_RXChannel.h"

bool Dante_RXChannel::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                       ZovJsonAllocator& allocator)
{
    // Other names go to the base class, which decides whether they exist.
    if (name != kSubscription)
        return Dante_Channel::GetPropertyValue(name, out, allocator);
    out.SetObject();
    out.AddMember("subscribed_device", ZovJsonValue(mSubscribedDevice.c_str(), allocator),
                  allocator);
    out.AddMember("subscribed_channel", ZovJsonValue(mSubscribedChannel.c_str(), allocator),
                  allocator);
    return true;
}

void Dante_RXChannel::GetPropertyNames(std::vector<std::string>& names)
{
    Dante_Channel::GetPropertyNames(names);
    names.emplace_back(kSubscription);
}

void Dante_RXChannel::SetSubscription(const std::string& device, const std::string& channel)
{
    if (device == mSubscribedDevice && channel == mSubscribedChannel)
        return;
    // Both names are stored before the notification, so a listener reading the property back sees
    // the new pair.
    mSubscribedDevice = device;
    mSubscribedChannel = channel;
    NotifyPropertyChanged(kSubscription, std::string(), 0, nullptr);
}
