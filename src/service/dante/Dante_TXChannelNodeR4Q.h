#pragma once
// A transmit channel of an R4Q node with the node's input controls: 48 V,
// mute, phase invert, low cut, mic pad and PoE LED as GPIO lines, gain and
// zmatrix in the maker's node message, and the two input sensors. A set
// changes the channel's state (stage A) and sends the control to the node
// (stage B); switching 48 V or the low cut is wrapped in a timed mute so the
// switch is not heard. The node's reports come back through the device.
// Main context only.

#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_NodeSettings.h"
#include "service/dante/Dante_TXChannel.h"

#include <chrono>
#include <memory>

class Dante_Device;
class Dante_Service;

class Dante_TXChannelNodeR4Q : public Dante_TXChannel {
public:
    static constexpr std::chrono::milliseconds kLongWrap{3500};
    static constexpr std::chrono::milliseconds kShortWrap{1000};
    static constexpr int32_t kMaxGain = 65;
    static constexpr int32_t kMaxZMatrix = 15;

    // The channel's device and the service whose ConMon host sends its
    // controls, both held weakly.
    Dante_TXChannelNodeR4Q(int32_t index, std::weak_ptr<Dante_Device> device,
                           std::weak_ptr<Dante_Service> service);
    ~Dante_TXChannelNodeR4Q() override;

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value) override;
    [[nodiscard]] const char* SetValue(const std::string& name, const ZovJsonValue& value);

    void SetNodeGpioState(int32_t inputMask, int32_t inputValues, int32_t outputMask,
                          int32_t outputValues) override;
    void SetNodeGainZMatrix(int32_t gain, int32_t zmatrix) override;
    void GetNodeSettings(Dante_NodeSettings& settings) const;
    void ApplyNodeSettings(const std::string& deviceName, int32_t deviceType,
                           const Dante_NodeSettings& settings);

    [[nodiscard]] bool IsMuteWrapActive() const { return mMuteWrap; }

private:
    void SetOutputBit(int line, bool on, const char* property);
    bool OutputLine(int line) const { return (mOutputState >> line & 1) != 0; }
    void BeginMuteWrap(bool restore, bool updatePending, bool longWrap);
    void EndMuteWrap();

    std::weak_ptr<Dante_Device> mParentDevice;
    std::weak_ptr<Dante_Service> mService;
    int32_t mInputState = 0;
    int32_t mOutputState = 0;
    int32_t mGain = 0;
    int32_t mZMatrix = 0;
    bool mMuteWrap = false;
    bool mMuteWrapMute = false;
    int64_t mMuteWrapDuration = 0;
    std::unique_ptr<ZovDispatchTimer> mMuteWrapTimer;
};
