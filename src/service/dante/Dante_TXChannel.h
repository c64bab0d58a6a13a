#pragma once
// A transmit channel of a Dante device, with the names of the devices its
// flows go to (byte order).

#include "service/dante/Dante_Channel.h"

#include <set>

class Dante_TXChannel : public Dante_Channel {
public:
    static constexpr const char* kDestDevices = "dest_devices";

    explicit Dante_TXChannel(int32_t index) : Dante_Channel(index) {}

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    // Notifies once when the set changed.
    void SetDestDevices(const std::set<std::string>& devices);
    const std::set<std::string>& GetDestDevices() const { return mDestDevices; }

private:
    std::set<std::string> mDestDevices;
};
