/*
 * Keeps a local copy of the node's lines, gain and zmatrix, answers the channel's properties from
 * it and sends changes to the node. SetValue checks, stores and sends one control, while
 * ApplyNodeSettings sends a whole set and leaves storing it to SetNodeGpioState and
 * SetNodeGainZMatrix, which take in reported state. The mute wrap joins these paths: BeginMuteWrap
 * mutes the node ahead of a switch and starts a timer, and EndMuteWrap settles the wanted mute.
 * While a wrap runs, mMuteWrapMute, not the mute bit of mOutputState, holds the mute that the
 * property shows.
 */
#include "service/dante/Dante_TXChannelNodeR4Q.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Senders.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <cmath>

namespace {

constexpr const char* kV48 = "v48";
constexpr const char* kMute = "mute";
constexpr const char* kPhaseInvert = "phase_invert";
constexpr const char* kLowCut = "low_cut";
constexpr const char* kMicPad = "mic_pad";
constexpr const char* kPoeLed = "poe_led";
constexpr const char* kLineConnected = "line_connected";
constexpr const char* kXlrConnected = "xlr_connected";
constexpr const char* kGain = "gain";
constexpr const char* kGainNormalized = "gain_normalized";
constexpr const char* kGainDb = "gain_db";
constexpr const char* kZMatrix = "zmatrix";
constexpr const char* kMuteWrap = "mute_wrap";

// Bit positions in mOutputState and in the output masks. SetNodeGpioState also uses them as
// indexes into its tables, so renumbering a line means changing those tables and the mask in
// ApplyNodeSettings.
constexpr int kLineV48 = 0;
constexpr int kLineMute = 1;
constexpr int kLinePhaseInvert = 2;
constexpr int kLineLowCut = 3;
constexpr int kLineMicPad = 4;
constexpr int kLinePoeLed = 5;
// Unlike the lines above, these two are ready-made bit masks for mInputState, not positions to
// shift by.
constexpr int32_t kLineInput = 0x40;
constexpr int32_t kXlrInput = 0x80;
// Equal to kMaxGain, so the normalized gain runs from 0 to 1; a double, so that mGain / kGainScale
// is not an integer division. Gain 13 reads as 0.2.
constexpr double kGainScale = 65.0;

// The GPIO line of a boolean control, -1 for other names.
int LineOf(const std::string& name)
{
    static const std::pair<const char*, int> lines[] = {
        {kV48, kLineV48},       {kMute, kLineMute},     {kPhaseInvert, kLinePhaseInvert},
        {kLowCut, kLineLowCut}, {kMicPad, kLineMicPad}, {kPoeLed, kLinePoeLed}};
    for (const auto& [control, line] : lines)
        if (name == control)
            return line;
    return -1;
}

// A boolean control takes true and false, and 1 and 0 as the object base
// compares them with a boolean.
bool ReadSwitch(const ZovJsonValue& value, bool& on)
{
    if (value.IsBool()) {
        on = value.GetBool();
        return true;
    }
    // Other numbers, such as 0.5 or 2, are refused and leave the output untouched.
    if (value.IsNumber() && (value.GetDouble() == 1.0 || value.GetDouble() == 0.0)) {
        on = value.GetDouble() == 1.0;
        return true;
    }
    return false;
}

// An integer in [0, max].
bool ReadInteger(const ZovJsonValue& value, int32_t max, int32_t& out)
{
    if (!value.IsInt() || value.GetInt() < 0 || value.GetInt() > max)
        return false;
    out = value.GetInt();
    return true;
}

} // namespace

Dante_TXChannelNodeR4Q::Dante_TXChannelNodeR4Q(int32_t index, std::weak_ptr<Dante_Device> device,
                                               std::weak_ptr<Dante_Service> service)
    : Dante_TXChannel(index), mParentDevice(std::move(device)), mService(std::move(service))
{
}

Dante_TXChannelNodeR4Q::~Dante_TXChannelNodeR4Q()
{
    mMuteWrapTimer.reset();
}

void Dante_TXChannelNodeR4Q::GetPropertyNames(std::vector<std::string>& names)
{
    Dante_TXChannel::GetPropertyNames(names);
    names.insert(names.end(),
                 {kV48, kMute, kPhaseInvert, kLowCut, kMicPad, kPoeLed, kLineConnected,
                  kXlrConnected, kGain, kGainNormalized, kGainDb, kZMatrix, kMuteWrap});
}

bool Dante_TXChannelNodeR4Q::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                              ZovJsonAllocator& allocator)
{
    // During a wrap the node is muted by force, but the property shows the mute that will remain
    // afterwards. With mute off and 48 V just switched, it still reads false.
    if (name == kMute)
        out.SetBool(mMuteWrap ? mMuteWrapMute : OutputLine(kLineMute));
    else if (const int line = LineOf(name); line >= 0)
        out.SetBool(OutputLine(line));
    else if (name == kLineConnected)
        out.SetBool((mInputState & kLineInput) != 0);
    else if (name == kXlrConnected)
        out.SetBool((mInputState & kXlrInput) != 0);
    else if (name == kGain)
        out.SetInt(mGain);
    else if (name == kGainNormalized)
        out.SetDouble(mGain / kGainScale);
    else if (name == kGainDb)
        out.SetDouble(static_cast<double>(mGain));
    else if (name == kZMatrix)
        out.SetInt(mZMatrix);
    else if (name == kMuteWrap)
        out.SetBool(mMuteWrap);
    else
        return Dante_TXChannel::GetPropertyValue(name, out, allocator);
    return true;
}

const char* Dante_TXChannelNodeR4Q::SetPropertyValueImpl(const std::string& name,
                                                         const ZovJsonValue& value)
{
    return SetValue(name, value);
}

// Sets one control in three steps: check, store, send. The PoE LED is sent but not stored here, so
// its property follows the node's next report. A mute set during a wrap goes into mMuteWrapMute,
// and EndMuteWrap makes the notification for it.
const char* Dante_TXChannelNodeR4Q::SetValue(const std::string& name, const ZovJsonValue& value)
{
    const std::shared_ptr<Dante_Device> device = mParentDevice.lock();
    if (!device)
        return ZovErrorKeys::kUnknown;
    // Every value is checked before anything changes, so the property never
    // shows what the node does not take.
    const int line = LineOf(name);
    bool on = false;
    int32_t number = 0;
    if (line >= 0) {
        if (!ReadSwitch(value, on))
            return ZovSrv_ErrorKeys::kInvalidValue;
    } else if (name == kGain || name == kZMatrix) {
        if (!ReadInteger(value, name == kGain ? kMaxGain : kMaxZMatrix, number))
            return ZovSrv_ErrorKeys::kInvalidValue;
    } else if (name == kGainNormalized) {
        if (!value.IsNumber())
            return ZovSrv_ErrorKeys::kInvalidValue;
        // Cuts toward zero: 0.5 gives 32.5 and so gain 32, and 1.0 gives 65.
        const double scaled = std::trunc(value.GetDouble() * kGainScale);
        // Written as a negated range so that a NaN, which fails both comparisons, is refused
        // before the cast to an integer.
        if (!(scaled >= 0.0 && scaled <= kMaxGain))
            return ZovSrv_ErrorKeys::kInvalidValue;
        number = static_cast<int32_t>(scaled);
    } else {
        return nullptr;
    }

    // Stage A: the channel's own state.
    if (name == kMute && mMuteWrap)
        mMuteWrapMute = on;
    else if (line >= 0 && line != kLinePoeLed)
        SetOutputBit(line, on, name.c_str());
    else if (name == kGain || name == kGainNormalized)
        SetNodeGainZMatrix(number, mZMatrix);
    else if (name == kZMatrix)
        SetNodeGainZMatrix(mGain, number);

    const std::string deviceName = device->GetInfo().name;
    DANTE_LOG(eZovLog_Severity_MoreInfo, "Dante_TXChannelNodeR4Q::SetValue %s (type %d) %s",
              deviceName.c_str(), device->GetDeviceType(), name.c_str());
    DANTE_DEBUG("    Value = %d", line >= 0 ? static_cast<int>(on) : number);

    // Stage B: the control to the node.
    if (name == kV48) {
        // The wrap must begin first, since it sends the mute that covers the switch. The false
        // keeps a running wrap's pending mute: by then the stored mute bit may be the forced mute
        // reported by the node, and taking it over would leave the channel muted.
        BeginMuteWrap(OutputLine(kLineMute), false, true);
        SetGpioLine(mService.lock().get(), deviceName, kLineV48, on);
    } else if (name == kLowCut) {
        // Asks for the short wrap, which does not shorten a long one already running.
        BeginMuteWrap(OutputLine(kLineMute), false, false);
        SetGpioLine(mService.lock().get(), deviceName, kLineLowCut, on);
    } else if (line >= 0) {
        SetGpioLine(mService.lock().get(), deviceName, line, on);
    } else if (name == kZMatrix) {
        // Gain and zmatrix are sent together, so the value not being set is filled in from the
        // stored state.
        SetGainZMatrix(mService.lock().get(), deviceName, mGain, number);
    } else {
        SetGainZMatrix(mService.lock().get(), deviceName, number, mZMatrix);
    }
    return nullptr;
}

// Notifies even when the bit already had this value, unlike SetNodeGpioState.
void Dante_TXChannelNodeR4Q::SetOutputBit(int line, bool on, const char* property)
{
    if (on)
        mOutputState |= 1 << line;
    else
        mOutputState &= ~(1 << line);
    NotifyPropertyChanged(property, std::string(), 0, nullptr);
}

// Takes in a report from the node. The masks say which bits the report covers, and the others keep
// their stored value. With mOutputState 0x05, outputMask 0x04 and outputValues 0x08, the result is
// 0x01: bit 2 is cleared, bit 3 is ignored, and phase_invert is notified.
void Dante_TXChannelNodeR4Q::SetNodeGpioState(int32_t inputMask, int32_t inputValues,
                                              int32_t outputMask, int32_t outputValues)
{
    const std::shared_ptr<Dante_Device> device = mParentDevice.lock();
    if (!device || device->GetInfo().name.empty())
        return;
    for (const auto& [bit, property] :
         {std::pair{kLineInput, kLineConnected}, std::pair{kXlrInput, kXlrConnected}}) {
        if (!(inputMask & bit))
            continue;
        const int32_t before = mInputState;
        mInputState = (mInputState & ~bit) | (inputValues & bit);
        if (mInputState != before)
            NotifyPropertyChanged(property, std::string(), 0, nullptr);
    }
    static const char* const held[] = {kV48, kMute, nullptr, kLowCut};
    static const char* const always[] = {nullptr, nullptr, kPhaseInvert, nullptr, kMicPad};
    for (int line = 0; line < 8; ++line) {
        const int32_t bit = 1 << line;
        if (!(outputMask & bit))
            continue;
        const int32_t before = mOutputState;
        mOutputState = (mOutputState & ~bit) | (outputValues & bit);
        if (mOutputState == before)
            continue;
        // 48 V, mute and low cut show at the end of a running wrap.
        if (line < 4 && held[line] && !mMuteWrap)
            NotifyPropertyChanged(held[line], std::string(), 0, nullptr);
        else if (line < 5 && always[line])
            NotifyPropertyChanged(always[line], std::string(), 0, nullptr);
    }
}

// Used for the node's reports and for SetValue's own changes, so a report that repeats a value
// just set ends at the first test.
void Dante_TXChannelNodeR4Q::SetNodeGainZMatrix(int32_t gain, int32_t zmatrix)
{
    if (gain == mGain && zmatrix == mZMatrix)
        return;
    if (const std::shared_ptr<Dante_Device> device = mParentDevice.lock())
        DANTE_LOG(eZovLog_Severity_MoreInfo,
                  "Dante_Device::SetNodeSettings() %s. oldGain = %d, newGain = %d, oldZMatrix = "
                  "0x%x, newZMatrix = 0x%x",
                  device->GetInfo().name.c_str(), mGain, gain, static_cast<unsigned>(mZMatrix),
                  static_cast<unsigned>(zmatrix));
    mGain = gain;
    mZMatrix = zmatrix;
    // The normalized and dB values are derived from mGain, so they are notified with it. A change
    // of zmatrix alone also notifies all four names.
    for (const char* name : {kGain, kGainNormalized, kGainDb, kZMatrix})
        NotifyPropertyChanged(name, std::string(), 0, nullptr);
}

// The PoE LED is left out here and in ApplyNodeSettings.
void Dante_TXChannelNodeR4Q::GetNodeSettings(Dante_NodeSettings& settings) const
{
    settings.mute = OutputLine(kLineMute);
    settings.v48 = OutputLine(kLineV48);
    settings.phaseInvert = OutputLine(kLinePhaseInvert);
    settings.lowCut = OutputLine(kLineLowCut);
    settings.micPad = OutputLine(kLineMicPad);
    settings.gain = mGain;
    settings.zmatrix = mZMatrix;
}

// Sends a full set of settings under one long wrap. The mute among them becomes the wrap's pending
// mute, even if a wrap is already running. Line states and gain are not stored here; deviceType
// serves the debug text alone.
void Dante_TXChannelNodeR4Q::ApplyNodeSettings(const std::string& deviceName, int32_t deviceType,
                                               const Dante_NodeSettings& settings)
{
    BeginMuteWrap(settings.mute, true, true);
    const uint32_t values = static_cast<uint32_t>(settings.v48) |
                            static_cast<uint32_t>(settings.phaseInvert) << kLinePhaseInvert |
                            static_cast<uint32_t>(settings.lowCut) << kLineLowCut |
                            static_cast<uint32_t>(settings.micPad) << kLineMicPad;
    DANTE_DEBUG("Dante_Device::SetNodeSettings() %s(%d). output_state_values = 0x%x, gain = %d, "
                "zmatrix = %d",
                deviceName.c_str(), deviceType, values, settings.gain, settings.zmatrix);
    // 0x1D has bits 0, 2, 3 and 4 set, the four lines packed above. Mute, bit 1, stays out of the
    // mask because the wrap controls it; including it would unmute the node during the switch.
    SendGpioControl(mService.lock().get(), deviceName, 0x1D, values);
    SetGainZMatrix(mService.lock().get(), deviceName, settings.gain, settings.zmatrix);
}

// Starts a mute wrap or extends the running one. restore is the mute to leave at the end; a
// running wrap takes it over only with updatePending. A running wrap can grow from 1000 to 3500 ms
// but does not shrink: a low cut after 48 V restarts the full 3500 ms.
void Dante_TXChannelNodeR4Q::BeginMuteWrap(bool restore, bool updatePending, bool longWrap)
{
    const std::shared_ptr<Dante_Device> device = mParentDevice.lock();
    if (!device)
        return;
    if (mMuteWrap) {
        if (updatePending)
            mMuteWrapMute = restore;
        if (longWrap)
            mMuteWrapDuration = kLongWrap.count();
    } else {
        // The pending mute is set before the flag and the notification, because the mute property
        // reads it as soon as mMuteWrap is true.
        mMuteWrapMute = restore;
        mMuteWrapDuration = (longWrap ? kLongWrap : kShortWrap).count();
        mMuteWrap = true;
        NotifyPropertyChanged(kMuteWrap, std::string(), 0, nullptr);
        // The node is muted before the switch that follows.
        SetGpioLine(mService.lock().get(), device->GetInfo().name, kLineMute, true);
    }
    // Every call starts the countdown again from the full length.
    std::weak_ptr<Dante_TXChannelNodeR4Q> weak = SharedFromThis<Dante_TXChannelNodeR4Q>();
    // The channel owns the timer, so the callback holds the channel weakly; a strong pointer would
    // form a cycle. The duration is kept in milliseconds and multiplied for the timer: 3500
    // becomes 3,500,000 microseconds.
    auto timer = std::make_unique<ZovDispatchTimer>(
        0,
        [weak] {
            if (const std::shared_ptr<Dante_TXChannelNodeR4Q> self = weak.lock())
                self->EndMuteWrap();
        },
        std::chrono::microseconds(mMuteWrapDuration * 1000));
    // The new timer is in place before the old one is destroyed.
    std::swap(timer, mMuteWrapTimer);
    timer.reset();
}

void Dante_TXChannelNodeR4Q::EndMuteWrap()
{
    const std::shared_ptr<Dante_Device> device = mParentDevice.lock();
    if (!device)
        return;
    if (!mMuteWrap || !mMuteWrapTimer) {
        // Flag and timer belong together. A mismatch is reported, and if one of them is still set
        // the code goes on and clears both.
        Zov::ReportAssert("mMuteWrap && mMuteWrapTimer", __func__, "Dante_TXChannelNodeR4Q",
                          __LINE__);
        if (!mMuteWrap && !mMuteWrapTimer)
            return;
    }
    // Last use of the timer: this runs inside its tick.
    mMuteWrapTimer.reset();
    mMuteWrap = false;
    mMuteWrapDuration = 0;
    NotifyPropertyChanged(kMuteWrap, std::string(), 0, nullptr);
    // The node is already muted by the wrap, so a wanted mute needs just the stored bit; otherwise
    // the unmute is sent as well.
    if (mMuteWrapMute) {
        mOutputState |= 1 << kLineMute;
    } else {
        mOutputState &= ~(1 << kLineMute);
        SetGpioLine(mService.lock().get(), device->GetInfo().name, kLineMute, false);
    }
    // Makes up for the notifications that SetNodeGpioState held back during the wrap, whether or
    // not the values changed.
    for (const char* name : {kMute, kV48, kLowCut})
        NotifyPropertyChanged(name, std::string(), 0, nullptr);
}
