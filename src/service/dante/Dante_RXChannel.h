#pragma once
// A receive channel of a Dante device, with the transmit device and channel
// it is subscribed to (both empty when it is not).

#include "service/dante/Dante_Channel.h"

class Dante_RXChannel : public Dante_Channel {
public:
    static constexpr const char* kSubscription = "subscription";

    explicit Dante_RXChannel(int32_t index) : Dante_Channel(index) {}

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    // Notifies once when either name changed.
    void SetSubscription(const std::string& device, const std::string& channel);
    const std::string& GetSubscribedDevice() const { return mSubscribedDevice; }
    const std::string& GetSubscribedChannel() const { return mSubscribedChannel; }

private:
    std::string mSubscribedDevice;
    std::string mSubscribedChannel;
};
