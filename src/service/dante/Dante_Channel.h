#pragma once
// A channel of a Dante device: the served object named by its index in the
// device's folder "tx_channels" or "rx_channels", with its name and status.
// The device feeds it from the kit's channel data; the channel holds the
// values and notifies their changes. Main context only.

#include "tree/ZovSrv_Object.h"

#include <cstdint>
#include <string>
#include <vector>

class Dante_Channel : public ZovSrv_Object {
public:
    static constexpr const char* kName = "name";
    static constexpr const char* kChannelStatus = "channel_status";

    explicit Dante_Channel(int32_t index);
    ~Dante_Channel() override;

    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    // A GPIO status and a gain and zmatrix report of the device's node
    // (nothing but on an R4Q node channel).
    virtual void SetNodeGpioState(int32_t inputMask, int32_t inputValues, int32_t outputMask,
                                  int32_t outputValues);
    virtual void SetNodeGainZMatrix(int32_t gain, int32_t zmatrix);

    int32_t GetIndex() const { return mIndex; }
    const std::string& GetChannelName() const { return mName; }
    // Both notify, also when the value is the same.
    void SetName(const std::string& name);
    void SetChannelStatus(int32_t status);

private:
    int32_t mIndex;
    std::string mName;
    int32_t mChannelStatus = 0;
};
