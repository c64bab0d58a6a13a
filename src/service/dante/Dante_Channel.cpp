/*
 * Serves a channel's name and status as properties: the setters store a value and then announce it
 * by property name, and readers fetch it through GetPropertyValue(), which leaves unknown names to
 * the base class.
 */
#include "service/dante/Dante_Channel.h"

Dante_Channel::Dante_Channel(int32_t index) : mIndex(index) {}

Dante_Channel::~Dante_Channel()
{
    RemoveAllChildren();
}

std::string Dante_Channel::GetName() const
{
    // Channel 3 is served as "3"; the label given to SetName() is only a property and never
    // changes this.
    return std::to_string(mIndex);
}

bool Dante_Channel::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                     ZovJsonAllocator& allocator)
{
    if (name == kName)
        out.SetString(mName, allocator);
    else if (name == kChannelStatus)
        out.SetInt(mChannelStatus);
    else
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    return true;
}

void Dante_Channel::GetPropertyNames(std::vector<std::string>& names)
{
    names.insert(names.end(), {kName, kChannelStatus});
}

void Dante_Channel::SetNodeGpioState(int32_t /*inputMask*/, int32_t /*inputValues*/,
                                     int32_t /*outputMask*/, int32_t /*outputValues*/)
{
}

void Dante_Channel::SetNodeGainZMatrix(int32_t /*gain*/, int32_t /*zmatrix*/) {}

void Dante_Channel::SetName(const std::string& name)
{
    // Stored before the notification, so a listener that reads back gets the new name.
    mName = name;
    NotifyPropertyChanged(kName, std::string(), 0, nullptr);
}

void Dante_Channel::SetChannelStatus(int32_t status)
{
    mChannelStatus = status;
    NotifyPropertyChanged(kChannelStatus, std::string(), 0, nullptr);
}
