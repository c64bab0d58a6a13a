/*
 * Mirrors one Dante device into the service's tree, with its properties, its channel folders and
 * its open requests. Initialize opens the kit's device and registers for media changes, which
 * arrive at MediaChanged and refresh state, channels, addresses and latency. The resolved state
 * starts capability queries; the active state enables channel updates and pings. Monitoring
 * messages take a second path through HandleConMonMessage, which fills mInfo or marks kit data
 * stale so that it is fetched again. Both paths clear ready flags, and the device list is
 * signalled once none is left.
 */
#include "service/dante/Dante_Device.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovUID.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/dante/Dante_BrowserHost.h"
#include "service/dante/Dante_CallbackTargets.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_DeviceCommands.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_RXChannel.h"
#include "service/dante/Dante_Senders.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/Dante_TXChannelNodeR4Q.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace {

// The object each dr_device_t's callbacks are for.
using Targets = Dante_CallbackTargets<dr_device_t, Dante_Device>;

// Property names as clients of the tree see them. The name list, the getter and the change
// notifications share these constants, so a new property needs a constant here, an entry in
// GetPropertyNames and a branch in GetPropertyValue.
constexpr const char* kName = "name";
constexpr const char* kManufacturer = "manufacturer";
constexpr const char* kDeviceType = "device_type";
constexpr const char* kModel = "model";
constexpr const char* kDeviceLocked = "device_locked";
constexpr const char* kState = "state";
constexpr const char* kIPAddress = "ip_address";
constexpr const char* kPort = "port";
constexpr const char* kAltIPAddress = "alt_ip_address";
constexpr const char* kAltPort = "alt_port";
constexpr const char* kSampleRate = "sample_rate";
constexpr const char* kDeviceLatency = "device_latency";
constexpr const char* kVersion = "version";
constexpr const char* kFwUpdateStatus = "fw_update_status";
constexpr const char* kFwUpdateProgress = "fw_update_progress";
constexpr const char* kIfAddress = "if_address";
constexpr const char* kInterfaceStatus = "interface_status";
constexpr const char* kNetworkClockLocked = "network_clock_locked";
constexpr const char* kSupportedSampleRates = "supported_sample_rates";
constexpr const char* kSubscribedTx = "subscribed_tx_channels_bitmap";
constexpr const char* kSubscribedRx = "subscribed_rx_channels_bitmap";
constexpr const char* kNumberOfTx = "number_of_tx_channels";
constexpr const char* kNumberOfRx = "number_of_rx_channels";
constexpr const char* kDeviceReady = "device_ready";
constexpr const char* kDeviceFailSafe = "device_fail_safe";

constexpr int kMediaTypeAudio = 1;
// Components are numbered from 0, so the loops that look for stale ones run from 0 to 6.
constexpr int kComponentCount = 7;
// Bits 0 to 17 of a change mask get a name in the log line of MediaChanged. Higher bits are not
// printed.
constexpr int kChangeBits = 18;

// The latencies, in microseconds, that may be sent to a device: 1000 passes, 1500 does not, and 0
// passes as well.
bool IsAllowedLatency(uint32_t latency)
{
    return latency == 0 || latency == 1000 || latency == 2000 || latency == 5000;
}

} // namespace

Dante_Device::Dante_Device(std::weak_ptr<Dante_Service> service, std::shared_ptr<Dante_Kit> kit,
                           int32_t id, Dante_DeviceInfo info)
    : Dante_Objects(std::move(service), std::move(kit)), mID(id), mInfo(std::move(info))
{
    // A device made with a name already meets the name part of being ready. The bit is cleared
    // directly, because ClearReadyFlag could also signal the device list, which must not happen
    // while the object is still being constructed.
    if (!mInfo.name.empty()) {
        DANTE_INFO("'%s': Dante_Device got name", mInfo.name.c_str());
        mReadyFlags &= ~kReadyName;
    }
}

Dante_Device::~Dante_Device()
{
    // The kit's device is closed first, so that Targets no longer leads a callback to this object
    // while its timers, folders and channels are taken down.
    ShutdownDanteDevice();
    mRetryTimer.reset();
    mIdentifyTimer.reset();
    mPingTimer.reset();
    mUpdateTimer.reset();
    // AddChild is given raw pointers, so the children leave their folders before the maps are
    // cleared. In the other order a folder could still list a channel whose last reference has
    // just gone.
    if (mTxFolder)
        mTxFolder->RemoveAllChildren();
    if (mRxFolder)
        mRxFolder->RemoveAllChildren();
    RemoveAllChildren();
    mTxChannelObjects.clear();
    mRxChannelObjects.clear();
}

// The node's name in the tree is the numeric id, so a device with id 7 is called "7" there. The
// device's own name is the name property, and a change of it does not move the node.
std::string Dante_Device::GetName() const
{
    return std::to_string(mID);
}

// The names are appended, so entries already in the list stay. Their order has no effect on
// reading, since GetPropertyValue matches by name.
void Dante_Device::GetPropertyNames(std::vector<std::string>& names)
{
    names.insert(names.end(), {kName,
                               kManufacturer,
                               kDeviceType,
                               kModel,
                               kDeviceLocked,
                               kState,
                               kIPAddress,
                               kPort,
                               kAltIPAddress,
                               kAltPort,
                               kSampleRate,
                               kDeviceLatency,
                               kVersion,
                               kFwUpdateStatus,
                               kFwUpdateProgress,
                               kIfAddress,
                               kInterfaceStatus,
                               kNetworkClockLocked,
                               kSupportedSampleRates,
                               kSubscribedTx,
                               kSubscribedRx,
                               kNumberOfTx,
                               kNumberOfRx,
                               kDeviceReady,
                               kDeviceFailSafe});
}

// Answers from what the object already holds and sends no request to the device. Only the state is
// kept as a number and turned into text by the kit on each read. A name without a branch goes to
// the base class, whose result is returned.
bool Dante_Device::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                    ZovJsonAllocator& allocator)
{
    const auto text = [&](const std::string& value) { out.SetString(value, allocator); };
    if (name == kName)
        text(mInfo.name);
    else if (name == kManufacturer)
        text(mInfo.manufacturer);
    else if (name == kDeviceType)
        out.SetInt(mInfo.deviceType);
    else if (name == kModel)
        text(mInfo.model);
    else if (name == kDeviceLocked)
        out.SetBool(mInfo.locked);
    else if (name == kState)
        text(Kit().dr_device_state_to_string(mState));
    else if (name == kIPAddress)
        text(mAddresses[0]);
    else if (name == kPort)
        out.SetInt(mPorts[0]);
    else if (name == kAltIPAddress)
        text(mAddresses[1]);
    else if (name == kAltPort)
        out.SetInt(mPorts[1]);
    else if (name == kSampleRate)
        out.SetUint(mInfo.sampleRate);
    else if (name == kDeviceLatency)
        out.SetUint(mInfo.latency);
    else if (name == kVersion)
        text(mInfo.version);
    else if (name == kFwUpdateStatus)
        text(mInfo.fwUpdateStatus);
    else if (name == kFwUpdateProgress)
        out.SetUint(mInfo.fwUpdateProgress);
    else if (name == kIfAddress)
        text(mInfo.interfaceAddress);
    else if (name == kInterfaceStatus)
        text(InterfaceStatusJSON());
    else if (name == kNetworkClockLocked)
        out.SetBool(mInfo.clockLocked);
    else if (name == kSupportedSampleRates)
        text(SupportedRatesJSON());
    else if (name == kSubscribedTx)
        out.SetUint64(mSubscribedTx);
    else if (name == kSubscribedRx)
        out.SetUint64(mSubscribedRx);
    else if (name == kNumberOfTx)
        out.SetInt(static_cast<int>(mTxChannelObjects.size()));
    else if (name == kNumberOfRx)
        out.SetInt(static_cast<int>(mRxChannelObjects.size()));
    else if (name == kDeviceReady)
        out.SetBool(IsReady());
    else if (name == kDeviceFailSafe)
        out.SetBool(mInfo.failSafe);
    else
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    return true;
}

// Builds the text on first use and keeps it until ProcessInterfaceStatusMsg resets it. The
// reference points into that cache, so it must not be held across a later interface message.
// Without interfaces the array in the text is empty.
const std::string& Dante_Device::InterfaceStatusJSON()
{
    if (mInterfaceStatusText)
        return *mInterfaceStatusText;
    ZovJsonDocument doc(ZovJson::kObjectType);
    ZovJsonAllocator& a = doc.GetAllocator();
    doc.AddMember("switched_redundancy_mode", mInfo.switchedRedundancy, a);
    ZovJsonValue list(ZovJson::kArrayType);
    for (const Dante_DeviceInfo::Interface& i : mInfo.interfaces) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("interface_up", i.up, a);
        entry.AddMember("static_ip_address", i.staticAddress, a);
        entry.AddMember("ip_address", ZovJsonValue(i.ipAddress.c_str(), a), a);
        entry.AddMember("mac_address", ZovJsonValue(i.macAddress.c_str(), a), a);
        list.PushBack(entry, a);
    }
    doc.AddMember("interface_array", list, a);
    return mInterfaceStatusText.emplace(ZovVar::ToJSONString(doc, true));
}

// Cached in the same way as the interface status and reset by ProcessSampleRateMsg. The rates come
// from a set, so a device that reports 96000, 48000 and 48000 again is listed with 48000 first,
// then 96000, each once.
const std::string& Dante_Device::SupportedRatesJSON()
{
    if (mSupportedRatesText)
        return *mSupportedRatesText;
    ZovJsonDocument doc(ZovJson::kArrayType);
    for (const int32_t rate : mInfo.supportedSampleRates)
        doc.PushBack(rate, doc.GetAllocator());
    return mSupportedRatesText.emplace(ZovVar::ToJSONString(doc, true));
}

// Only the latency and the sample rate can be set. Null means that the value was accepted, not
// that the device has applied it; the device answers later, and its own figures then replace what
// is stored here.
const char* Dante_Device::SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value)
{
    if (name != kDeviceLatency && name != kSampleRate)
        return ZovErrorKeys::kUnknown;
    // A value that is not an unsigned 32-bit integer is refused rather than
    // applied as 0.
    if (!value.IsUint())
        return ZovSrv_ErrorKeys::kInvalidValue;
    const uint32_t number = value.GetUint();
    if (name == kDeviceLatency) {
        // Refused before it is stored, so the property keeps the latency the
        // device has.
        if (!IsAllowedLatency(number) || mInfo.deviceType == Dante_DeviceInfo::kOther) {
            DANTE_WARN("'%s': SetUnicastLatency(): Invalid Latency Value", mInfo.name.c_str());
            return ZovSrv_ErrorKeys::kInvalidValue;
        }
        // Stored before the device has answered. ReadLatency overwrites it with the kit's value
        // when the kit next reports a change of the TX channels, the labels or the device's
        // properties.
        mInfo.latency = number;
        SetUnicastLatency(number);
        return nullptr;
    }
    // Readers see the requested rate at once. It stands until ProcessSampleRateMsg brings the
    // device's current rate.
    mInfo.sampleRate = number;
    SendDeviceRequest(LockService().get(), mInfo.name, Zov::eDanteDeviceRequest_SetSampleRate,
                      number);
    return nullptr;
}

// Builds the tree nodes, then opens the device in the kit. When the open fails the object stays in
// the tree with mDevice null, and methods such as UpdateTXChannels and QueryCapabilities test for
// that before they touch the kit.
void Dante_Device::Initialize()
{
    DANTE_INFO("'%s': Dante_Device::Initialize", mInfo.name.c_str());
    AddCommand(std::make_shared<Dante_SubscribeRequest>());
    AddCommand(std::make_shared<Dante_UnsubscribeRequest>());
    // The channel folders come first, so a failed open still shows them.
    mTxFolder = std::make_shared<ZovSrv_Folder>("tx_channels", true);
    AddChild(mTxFolder.get());
    mRxFolder = std::make_shared<ZovSrv_Folder>("rx_channels", true);
    AddChild(mRxFolder.get());

    // The pointer is preset to null, and it alone decides whether there is a config to open with;
    // the result of the call is not used.
    dr_device_open_config_t* config = nullptr;
    static_cast<void>(Kit().dr_device_open_config_new(mInfo.name.c_str(), &config));
    if (!config) {
        DANTE_ERROR("'%s': dr_device_open_config_new(): config is null", mInfo.name.c_str());
        return;
    }
    const std::shared_ptr<Dante_Service> service = LockService();
    if (service && service->GetDevicesFolder()) {
        const aud_error_t result = Kit().dr_device_open_with_config(GetDevices(), config, &mDevice);
        // Freed right after the open and before its result is looked at, so success and failure
        // both release it. The else branch below frees it when there was no folder to open from.
        Kit().dr_device_open_config_free(config);
        if (result != AUD_SUCCESS) {
            DANTE_ERROR("'%s': dr_device_open_with_config(): error %d (%s)", mInfo.name.c_str(),
                        result, Kit().aud_error_message(result));
            // Reset so that whatever a failed open left in the pointer is not taken for an open
            // device later.
            mDevice = nullptr;
            return;
        }
        if (!mDevice) {
            DANTE_ERROR("'%s': dr_device_open_with_config(): mDevice is null", mInfo.name.c_str());
            return;
        }
        Kit().dr_device_set_context(mDevice, this);
        // The entry must exist before the callback is installed, because MediaChangedCallback
        // finds its object through Targets and drops a change for which it finds none.
        Targets::Set(mDevice, this);
        DANTE_INFO("'%s': Dante_Device::Initialize - installing media change callback",
                   mInfo.name.c_str());
        Kit().dr_device_set_media_changed_callback(mDevice, &Dante_Device::MediaChangedCallback);
        DANTE_INFO("'%s': Dante_Device::Initialize - marking every component stale",
                   mInfo.name.c_str());
        Kit().dr_media_device_mark_all_components_stale(
            Kit().dr_media_device_for_media_type(mDevice, kMediaTypeAudio));
    } else {
        Kit().dr_device_open_config_free(config);
    }
    // These requests go out by device name and not through mDevice. They are held back while the
    // monitoring host is not ready.
    if (const Dante_ConMonHost* host = service ? service->GetConMonHost() : nullptr;
        host && host->IsReady())
        RequestDeviceProperties();
    mInUpdate = false;
}

// Detaches before it closes: the context, the Targets entry and the media callback go first, so a
// callback that comes during dr_device_close no longer finds this object. With mDevice set to null
// a second call only logs, which lets the destructor call this after an explicit shutdown.
void Dante_Device::ShutdownDanteDevice()
{
    DANTE_INFO("'%s': Dante_Device::ShutdownDanteDevice", mInfo.name.c_str());
    if (!mDevice)
        return;
    Kit().dr_device_set_context(mDevice, nullptr);
    Targets::Set(mDevice, nullptr);
    Kit().dr_device_set_media_changed_callback(mDevice, nullptr);
    Kit().dr_device_close(mDevice);
    mDevice = nullptr;
}

// The kit passes only its device handle, so the object is looked up in Targets. After
// ShutdownDanteDevice the handle has no object any more, and a late change is dropped with one
// line.
void Dante_Device::MediaChangedCallback(dr_device_t* device, int mediaType, uint32_t changes)
{
    auto* self = Targets::Find(device);
    if (!self) {
        DANTE_INFO("Dante_Device::MediaChangedCallback: dr_device_get_context() returned null");
        return;
    }
    self->MediaChanged(mediaType, changes);
}

// One call can carry several changes, and the order of the tests matters. The state comes before
// the channels because reaching the active state sets mChannelsEnabled, without which
// UpdateTXChannels and UpdateRXChannels return at once. A mask with the state bit and the TX
// channel bit therefore fills the channels in the same call.
void Dante_Device::MediaChanged(int mediaType, uint32_t changes)
{
    // The names are gathered only when the line will be printed, which saves a kit call for each
    // set bit otherwise.
    if (ZovLog::IsLineEnabled(eZovLog_Category_Dante, eZovLog_Severity_Info)) {
        std::string names;
        // With changes at 0x5, bits 0 and 2 are set and the line shows their two names with a
        // comma between them.
        for (int bit = 0; bit < kChangeBits; ++bit)
            if (changes >> bit & 1U) {
                if (!names.empty())
                    names += ",";
                names += Kit().dr_device_change_index_to_string(bit);
            }
        DANTE_INFO("'%s': MEDIA CHANGED [%s]", mInfo.name.c_str(), names.c_str());
    }
    if (changes & kChangeStale)
        StaleChanged(mediaType);
    if (changes & kChangeState)
        StateChanged();
    if (changes & kChangeTxChannels)
        UpdateTXChannels();
    // A change of the flows rebuilds the TX channels too, because the destinations of a channel
    // are taken from the flows.
    if (changes & kChangeTxFlows)
        UpdateTXChannels();
    if (changes & kChangeTxLabels)
        UpdateTXChannels();
    if (changes & kChangeRxChannels)
        UpdateRXChannels();
    if (changes & kChangeAddresses)
        AddressChanged();
    // The latency also follows a change of the device's properties, so a
    // latency changed on the device shows at once.
    if (changes & (kChangeTxChannels | kChangeTxLabels | kChangeProperties))
        ReadLatency();
}

// A failed read keeps the latency known so far and notifies nobody. After a successful read the
// notification goes out even when the value is the same as before.
void Dante_Device::ReadLatency()
{
    if (!mDevice)
        return;
    uint32_t latency = 0;
    if (Kit().dr_device_get_rx_latency_us(mDevice, &latency) != AUD_SUCCESS)
        return;
    mInfo.latency = latency;
    NotifyPropertyChanged(kDeviceLatency, std::string(), 0, nullptr);
}

// Changes nothing on the device or in this object; it gathers the names of the stale components
// for one log line. Media type 0 reads the flags of the device itself, other types those of a
// media device.
void Dante_Device::StaleChanged(int mediaType)
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::StaleChanged  mDevice is null");
        return;
    }
    // Audio reads the stale flags of the last of the other media types the
    // device supports.
    dr_media_device_t* media = nullptr;
    bool useDevice = false;
    if (mediaType == kMediaTypeAudio) {
        // The loop does not stop at a match: on a device that supports types 3 and 5, the flags of
        // type 5 are the ones logged.
        for (const int other : {3, 4, 5})
            if (Kit().dr_device_is_media_type_supported(mDevice, other))
                media = Kit().dr_media_device_for_media_type(mDevice, other);
    } else if (Kit().dr_device_is_media_type_supported(mDevice, mediaType)) {
        media = Kit().dr_media_device_for_media_type(mDevice, mediaType);
    } else {
        useDevice = mediaType == 0;
    }
    std::string names;
    for (int component = 0; component < kComponentCount; ++component) {
        // With no media device found every component counts as not stale, so a type the device
        // does not support logs an empty list.
        const bool stale =
            useDevice ? Kit().dr_device_is_component_stale(mDevice, component)
                      : media && Kit().dr_media_device_is_component_stale(media, component);
        if (!stale)
            continue;
        if (!names.empty())
            names += ",";
        names += std::string("'") + Kit().dr_device_component_to_string(component) + "'";
    }
    DANTE_INFO("'%s': STALE[%s]", mInfo.name.c_str(), names.c_str());
}

// Follows the kit's state of the device. The active state ends the capability retries, lets the
// channels be updated and starts the pings. The resolved state sends a capability query and starts
// the retries. The other states only change the property and the log.
void Dante_Device::StateChanged()
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::StateChanged  mDevice is null");
        return;
    }
    mState = Kit().dr_device_get_state(mDevice);
    NotifyPropertyChanged(kState, std::string(), 0, nullptr);
    const char* stateName = Kit().dr_device_state_to_string(mState);
    DANTE_INFO("'%s': state='%s'", mInfo.name.c_str(), stateName);
    if (mState == kStateUnknown || mState == kStateError)
        DANTE_WARN("'%s': state='%s'", mInfo.name.c_str(), stateName);
    if (mState == kStateActive) {
        mRetrying = false;
        mRetryTimer.reset();
        mChannelsEnabled = true;
        // The count is not used here. The calls serve to log a warning when the kit cannot give
        // the numbers, and the channel updates read them again for themselves.
        uint16_t count = 0;
        if (const aud_error_t r =
                Kit().dr_device_get_media_txchannels(mDevice, kMediaTypeAudio, &count);
            r != AUD_SUCCESS)
            DANTE_WARN("'%s': dr_device_get_media_txchannels returned error=%d(%s)",
                       mInfo.name.c_str(), r, Kit().aud_error_message(r));
        if (const aud_error_t r =
                Kit().dr_device_get_media_rxchannels(mDevice, kMediaTypeAudio, &count);
            r != AUD_SUCCESS)
            DANTE_WARN("'%s': dr_device_get_media_rxchannels returned error=%d(%s)",
                       mInfo.name.c_str(), r, Kit().aud_error_message(r));
        UpdateStaleComponents();
        // The low ten bits give 0 to 1023 milliseconds on top of three seconds, so 512 makes an
        // interval of 3,512,000 microseconds and the longest is 4.023 seconds. With the spread,
        // devices that become active together are not all pinged together. A timer from an earlier
        // active state is replaced.
        const uint64_t r = ZovUID::Generate().Word(0);
        mPingTimer = StartDeviceTimer(std::chrono::microseconds(3'000'000 + 1'000 * (r & 0x3FF)),
                                      &Dante_Device::PingHandler);
    } else if (mState == kStateResolved) {
        const int result = QueryCapabilities();
        // A result of 1 means that no query can be made, so no retry starts. A query that was sent
        // counts as the first attempt. One that was refused or held back by the request limit
        // counts as none, so waiting for a free slot uses up no attempts.
        if (result != 1) {
            mRetrying = true;
            mAttempts = result == 0 ? 1 : 0;
            // A timer that already runs is kept, so a second resolved state starts the count again
            // but not the interval.
            if (!mRetryTimer)
                mRetryTimer =
                    StartDeviceTimer(kRetryInterval, &Dante_Device::RetryQueryCapabilities);
        }
    }
}

// The closure holds the device weakly and locks it for the length of the tick. A tick that comes
// after the last reference is gone does nothing, and a device cannot be destroyed halfway through
// its own tick.
std::unique_ptr<ZovDispatchTimer> Dante_Device::StartDeviceTimer(std::chrono::microseconds interval,
                                                                 void (Dante_Device::*tick)())
{
    std::weak_ptr<Dante_Device> weak = SharedFromThis<Dante_Device>();
    return std::make_unique<ZovDispatchTimer>(
        0,
        [weak, tick] {
            if (const std::shared_ptr<Dante_Device> device = weak.lock())
                ((*device).*tick)();
        },
        interval);
}

// Returns 0 when the query was sent, 1 when none can be made and 2 when it is worth trying later.
// StateChanged and RetryQueryCapabilities both steer the retries by these three values.
int Dante_Device::QueryCapabilities()
{
    if (!mDevice) {
        DANTE_ERROR("Dante_Device::QueryCapabilities  mDevice is null");
        return 1;
    }
    // An earlier query that is still open is cancelled first, so that at most one capability query
    // waits for an answer. With none open the call does nothing.
    ReleaseRequest(mCapabilitiesRequest, true);
    if (Kit().dr_devices_num_requests_pending(GetDevices()) ==
        Kit().dr_devices_get_request_limit(GetDevices())) {
        DANTE_WARN("Dante_Device::QueryCapabilities request_limit reached. Will retry.");
        return 2;
    }
    mCapabilitiesRequest = AddRequest("Query Capabilities");
    if (!mCapabilitiesRequest)
        return 1;
    // The kit writes the id into the request object itself, and RequestResponse later finds the
    // request by that id. The list holds shared pointers, so the address given to the kit stays
    // valid while the list grows or shrinks around it.
    const aud_error_t result = Kit().dr_device_query_capabilities(
        mDevice, &Dante_Device::RequestResponse, &mCapabilitiesRequest->mId);
    if (result == AUD_SUCCESS)
        return 0;
    // Refused also clears mCapabilitiesRequest through ReleaseRequest. The 2 returned afterwards
    // leaves the next try to the retry timer.
    Refused(mCapabilitiesRequest, "'%s': dr_device_query_capabilities() error: %d(%s)", result);
    return 2;
}

// Runs on each tick of the retry timer. Only a query that was sent raises mAttempts; a result of 2
// leaves the count alone and the next tick tries again. A query still unanswered by then is
// cancelled by QueryCapabilities and sent anew.
void Dante_Device::RetryQueryCapabilities()
{
    if (mRetrying && mAttempts <= 5) {
        DANTE_WARN("Device '%s' retrying to query capabilities", mInfo.name.c_str());
        const int result = QueryCapabilities();
        if (result == 1)
            mRetrying = false;
        else if (result == 0)
            ++mAttempts;
    }
    if (mAttempts >= kMaxCapabilityQueries) {
        mRetrying = false;
        ReleaseRequest(mCapabilitiesRequest, true);
        DANTE_WARN("Device '%s' seems to be unresponsive", mInfo.name.c_str());
        mRetryTimer.reset(); // last: the timer runs this tick
    }
}

// A ping still held at the next tick has had no answer for a whole interval, which is three
// seconds or more. That tick releases it, asks the browser to reconfirm the device and sends
// nothing; the one after pings again. With an interval of 3.5 seconds, a ping lost at 0 leads to a
// reconfirm at 3.5 and a new ping at 7.
void Dante_Device::PingHandler()
{
    if (mPingRequest) {
        DANTE_WARN("'%s' never received. Reconfirming device", mPingRequest->mName.c_str());
        ReleaseRequest(mPingRequest, true);
        const std::shared_ptr<Dante_Service> service = LockService();
        if (Dante_BrowserHost* host = service ? service->GetBrowserHost() : nullptr)
            host->Reconfirm(mInfo.name);
        return;
    }
    mPingRequest = AddRequest("Ping " + mInfo.name);
    if (!mPingRequest) {
        Zov::ReportAssert("mPingRequest != nullptr", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    // An answer reaches RequestResponse, which releases the request and so clears mPingRequest.
    // The empty member is what tells the next tick that the device is alive.
    const aud_error_t result =
        Kit().dr_device_ping(mDevice, &Dante_Device::RequestResponse, &mPingRequest->mId);
    if (result != AUD_SUCCESS)
        Refused(mPingRequest, "'%s': dr_device_ping() error: %d(%s)", result);
}

// The number pending must be strictly below the limit: with a limit of 10, nine pending requests
// let another through and ten do not. The format is filled with the device's name and the two
// numbers as ints, in this order, so a caller's text must have these three places.
bool Dante_Device::BelowRequestLimit(const char* format)
{
    const unsigned pending = Kit().dr_devices_num_requests_pending(GetDevices());
    const unsigned limit = Kit().dr_devices_get_request_limit(GetDevices());
    if (pending < limit)
        return true;
    DANTE_ERROR(format, mInfo.name.c_str(), static_cast<int>(pending), static_cast<int>(limit));
    return false;
}

// Needs an allowed latency, a device type from 1 to 3 and a free request slot; otherwise nothing
// is sent. The kit's answer comes later through RequestResponse, and only a refusal of the call
// itself is reported here.
void Dante_Device::SetUnicastLatency(uint32_t latency)
{
    if (!mDevice)
        return;
    if (!IsAllowedLatency(latency) || mInfo.deviceType < 1 || mInfo.deviceType > 3) {
        DANTE_WARN("'%s': SetUnicastLatency(): Invalid Latency Value", mInfo.name.c_str());
        return;
    }
    if (!BelowRequestLimit(
            "!!! SetUnicastLatency '%s': request limit exceeded !!!! pending=%d limit=%d"))
        return;
    const std::shared_ptr<CRequest> request = AddRequest("SetUnicastLatency");
    const aud_error_t result = Kit().dr_device_set_unicast_performance_us(
        mDevice, latency, 0, &Dante_Device::RequestResponse, &request->mId);
    if (result != AUD_SUCCESS)
        Refused(request, "'%s': dr_device_set_unicast_performance_us(): error %d(%s)", result);
}

// Asks for each stale component with a request of its own, so the limit is tested inside the loop,
// before every request. When it is reached the method stops, and the components left over stay
// stale for a later call.
void Dante_Device::UpdateStaleComponents()
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::UpdateStaleComponents  mDevice is null");
        return;
    }
    for (int component = 0; component < kComponentCount; ++component) {
        if (!Kit().dr_device_is_component_stale(mDevice, component))
            continue;
        if (!BelowRequestLimit(
                "!!! UpdateStaleComponents '%s': request limit exceeded!!!! pending=%d limit=%d"))
            return;
        const std::shared_ptr<CRequest> request =
            AddRequest(std::string("Update ") + Kit().dr_device_component_to_string(component));
        const aud_error_t result = Kit().dr_device_update_component(
            mDevice, &Dante_Device::RequestResponse, &request->mId, component);
        if (result != AUD_SUCCESS)
            Refused(request, "'%s': dr_device_update_component(): error %d(%s)", result);
    }
}

// Brings the TX channel objects and the bitmap in line with the kit in three steps: the
// destinations are gathered from the flows, each readable channel is created or updated, and
// objects past the count are removed. Before the device has been active, mChannelsEnabled is not
// set and nothing is done.
void Dante_Device::UpdateTXChannels()
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::UpdateTXChannels  mDevice is null");
        return;
    }
    if (!mChannelsEnabled)
        return;
    uint16_t count = 0;
    if (const aud_error_t r =
            Kit().dr_device_get_media_txchannels(mDevice, kMediaTypeAudio, &count);
        r != AUD_SUCCESS) {
        DANTE_ERROR("'%s': dr_device_get_media_txchannels(): error %d(%s)", mInfo.name.c_str(), r,
                    Kit().aud_error_message(r));
        return;
    }
    // The destination devices of each kit channel, from the flows.
    std::map<dr_txchannel_t*, std::set<std::string>> destinations;
    const unsigned flows = Kit().dr_device_num_txflows(mDevice);
    for (unsigned f = 0; f < flows; ++f) {
        dr_txflow_t* flow = nullptr;
        if (const aud_error_t r = Kit().dr_device_txflow_at_index(mDevice, f, &flow);
            r != AUD_SUCCESS) {
            DANTE_ERROR("'%s': dr_device_txflow_at_index() error %d(%s)", mInfo.name.c_str(), r,
                        Kit().aud_error_message(r));
            continue;
        }
        if (!flow) {
            DANTE_ERROR(
                "Dante_Device::UpdateTXChannels  dr_device_txflow_at_index() returned null");
            continue;
        }
        const char* flowName = nullptr;
        const char* destination = nullptr;
        if (const aud_error_t r = Kit().dr_txflow_get_name(flow, &flowName); r != AUD_SUCCESS)
            DANTE_ERROR("'%s': dr_txflow_get_name() error %d(%s)", mInfo.name.c_str(), r,
                        Kit().aud_error_message(r));
        // A flow without a name, or one for which the kit gives no destination, adds nothing to
        // the map. It still reaches the release below.
        if (flowName &&
            Kit().dr_txflow_get_destination(flow, &destination, nullptr) == AUD_SUCCESS &&
            destination) {
            uint16_t slots = 0;
            if (const aud_error_t r = Kit().dr_txflow_num_slots(flow, &slots); r != AUD_SUCCESS)
                DANTE_ERROR("'%s': dr_txflow_num_slots() error %d(%s)", mInfo.name.c_str(), r,
                            Kit().aud_error_message(r));
            for (unsigned slot = 0; slot < slots; ++slot) {
                dr_txchannel_t* channel = nullptr;
                if (const aud_error_t r = Kit().dr_txflow_channel_at_slot(flow, slot, &channel);
                    r != AUD_SUCCESS) {
                    DANTE_ERROR("'%s': dr_txflow_channel_at_slot() error %d(%s)",
                                mInfo.name.c_str(), r, Kit().aud_error_message(r));
                    continue;
                }
                // A channel can sit in several flows, so the names go into a set: flows to A, B
                // and A again leave A and B.
                if (channel)
                    destinations[channel].insert(destination);
            }
        }
        // Each flow fetched above is handed back once its slots are read. An early exit added
        // between the fetch and this call must release the flow as well.
        Kit().dr_txflow_release(&flow);
    }
    DANTE_INFO("'%s': TX num_channels=%d", mInfo.name.c_str(), count);
    // Built from nothing on each run. Destinations on channels 0 and 3 give binary 1001, which is
    // 9. A channel passed over below as null or stale leaves its bit clear for now, while its
    // object keeps the name and destinations it had.
    mSubscribedTx = 0;
    for (unsigned i = 0; i < count; ++i) {
        dr_txchannel_t* channel = Kit().dr_device_txchannel_at_index(mDevice, i);
        if (!channel) {
            DANTE_ERROR("  %d: NULL CHANNEL!", i);
            continue;
        }
        if (Kit().dr_txchannel_is_stale(channel)) {
            DANTE_INFO("  %d: STALE", i);
            continue;
        }
        const char* name = Kit().dr_txchannel_get_name(channel);
        DANTE_INFO("  %d: '%s'", i, name ? name : "");
        const auto it = destinations.find(channel);
        // A channel that is in no flow gets the empty set, which also clears destinations it had
        // before.
        static const std::set<std::string> none;
        const std::set<std::string>& set = it == destinations.end() ? none : it->second;
        UpdateTXChannel(static_cast<int32_t>(i), name ? name : "", set);
        // Channels past the bitmap's 64 bits set no bit.
        if (!set.empty() && i < 64)
            mSubscribedTx |= uint64_t{1} << i;
    }
    RemoveChannelsFrom(true, count);
    NotifyPropertyChanged(kSubscribedTx, std::string(), 0, nullptr);
    DANTE_INFO("'%s': Dante_Device got tx channels", mInfo.name.c_str());
    // The TX and the RX update clear the same flag, so whichever comes first meets the channel
    // part of being ready.
    ClearReadyFlag(kReadyChannels);
}

// The lookup makes an empty entry for a new index, and the reference fills it in place. A new
// object gets its name and destinations before it joins the folder, so the tree first shows it
// complete.
void Dante_Device::UpdateTXChannel(int32_t index, const std::string& name,
                                   const std::set<std::string>& destinations)
{
    std::shared_ptr<Dante_TXChannel>& channel = mTxChannelObjects[index];
    const bool created = !channel;
    if (created)
        channel = MakeTXChannel(index);
    channel->SetName(name);
    channel->SetDestDevices(destinations);
    if (created)
        mTxFolder->AddChild(channel.get());
}

// A type that is not known yet gets the plain channel too. RebuildTXChannelKinds exchanges it
// later if the device turns out to be an R4Q.
std::shared_ptr<Dante_TXChannel> Dante_Device::MakeTXChannel(int32_t index)
{
    if (mInfo.deviceType == Dante_DeviceInfo::kR4Q)
        return std::make_shared<Dante_TXChannelNodeR4Q>(index, SharedFromThis<Dante_Device>(),
                                                        GetService());
    return std::make_shared<Dante_TXChannel>(index);
}

void Dante_Device::RebuildTXChannelKinds()
{
    // The type often becomes known (from the versions message) after the
    // first rebuild made the channels: each channel of the wrong kind is
    // replaced by one of the type's kind, with its name and destinations.
    for (auto& [index, channel] : mTxChannelObjects) {
        if (!channel)
            continue;
        const bool isNode = dynamic_cast<Dante_TXChannelNodeR4Q*>(channel.get()) != nullptr;
        // Equal means that the kind already fits, either a node channel on an R4Q or a plain one
        // on another type. A mismatch in either direction is exchanged.
        if (isNode == (mInfo.deviceType == Dante_DeviceInfo::kR4Q))
            continue;
        std::shared_ptr<Dante_TXChannel> replacement = MakeTXChannel(index);
        replacement->SetName(channel->GetChannelName());
        replacement->SetDestDevices(channel->GetDestDevices());
        // The old object leaves the folder before the assignment drops the map's reference to it.
        // Only the value of the entry changes and no key is added or removed, so the loop over the
        // map stays valid.
        mTxFolder->RemoveChild(channel.get());
        channel = std::move(replacement);
        mTxFolder->AddChild(channel.get());
    }
}

// The receiving side of UpdateTXChannels, with the same gate on mChannelsEnabled and the same
// passing over of null and stale channels. No flows are needed, since each RX channel names its
// own source.
void Dante_Device::UpdateRXChannels()
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::UpdateRXChannels  mDevice is null");
        return;
    }
    if (!mChannelsEnabled)
        return;
    uint16_t count = 0;
    if (const aud_error_t r =
            Kit().dr_device_get_media_rxchannels(mDevice, kMediaTypeAudio, &count);
        r != AUD_SUCCESS) {
        DANTE_ERROR("'%s': dr_device_get_media_rxchannels(): error %d(%s)", mInfo.name.c_str(), r,
                    Kit().aud_error_message(r));
        return;
    }
    DANTE_INFO("'%s': RX num_channels=%d", mInfo.name.c_str(), count);
    mSubscribedRx = 0;
    for (unsigned i = 0; i < count; ++i) {
        dr_rxchannel_t* channel = Kit().dr_device_rxchannel_at_index(mDevice, i);
        if (!channel) {
            DANTE_ERROR("  %d: NULL CHANNEL!", i);
            continue;
        }
        if (Kit().dr_rxchannel_is_stale(channel)) {
            DANTE_INFO("  %d: STALE", i);
            continue;
        }
        const char* name = Kit().dr_rxchannel_get_name(channel);
        std::string device;
        std::string subscribed;
        // A null device means no subscription: both texts stay empty, and UpdateRXChannel
        // overwrites what the object held. A device without a channel name is passed on but sets
        // no bit, so the bitmap shows only complete subscriptions.
        if (const char* d = Kit().dr_rxchannel_get_subscription_device(channel)) {
            device = d;
            const char* c = Kit().dr_rxchannel_get_subscription_channel(channel);
            subscribed = c ? c : "";
            if (!subscribed.empty() && i < 64)
                mSubscribedRx |= uint64_t{1} << i;
        }
        DANTE_INFO("  %d: '%s'  Subscription %s@%s", i, name ? name : "", device.c_str(),
                   subscribed.c_str());
        UpdateRXChannel(static_cast<int32_t>(i), name ? name : "", device, subscribed);
    }
    RemoveChannelsFrom(false, count);
    NotifyPropertyChanged(kSubscribedRx, std::string(), 0, nullptr);
    DANTE_INFO("'%s': Dante_Device got rx channels", mInfo.name.c_str());
    ClearReadyFlag(kReadyChannels);
}

// On a device called Amp, a subscription to Out1 at "." is stored as Out1 at Amp. The status is
// read last, because CheckRXChannelStatus looks the object up in the map and needs the entry to be
// filled.
void Dante_Device::UpdateRXChannel(int32_t index, const std::string& name,
                                   const std::string& device, const std::string& channel)
{
    // "." is the device itself.
    const std::string& from = device == "." ? mInfo.name : device;
    std::shared_ptr<Dante_RXChannel>& object = mRxChannelObjects[index];
    const bool created = !object;
    if (created)
        object = std::make_shared<Dante_RXChannel>(index);
    object->SetName(name);
    object->SetSubscription(from, channel);
    if (created)
        mRxFolder->AddChild(object.get());
    CheckRXChannelStatus(index);
}

// Indexes start at 0, so a count of 8 keeps 0 to 7 and removes 8 and above. The notification goes
// out even when nothing was removed, because the update that calls this may have added channels.
void Dante_Device::RemoveChannelsFrom(bool transmit, size_t count)
{
    const auto remove = [&](auto& map, const std::shared_ptr<ZovSrv_Folder>& folder) {
        // Each channel leaves its folder before the erase drops the map's reference to it. The
        // erase gives the next position, which keeps the walk valid while entries disappear.
        for (auto it = map.lower_bound(static_cast<int32_t>(count)); it != map.end();) {
            folder->RemoveChild(it->second.get());
            it = map.erase(it);
        }
    };
    if (transmit)
        remove(mTxChannelObjects, mTxFolder);
    else
        remove(mRxChannelObjects, mRxFolder);
    NotifyPropertyChanged(transmit ? kNumberOfTx : kNumberOfRx, std::string(), 0, nullptr);
}

// Reduces the kit's status to the small code a channel keeps. Only the low byte counts, so 0x0109
// and 9 both give 1. A result of -1 marks a status without a code, and the caller then leaves the
// channel's code as it was.
int32_t Dante_Device::ChannelStatusCode(int status)
{
    switch (status & 0xFF) {
    case 0:
        return 0;
    case 9:
    case 10:
        return 1;
    case 16:
        return 2;
    case 20:
        return 3;
    case 18:
        return 4;
    default:
        return -1;
    }
}

// The index is both the key of the object and the kit's position of the channel, so the two must
// be numbered alike. An index without an object, or a device that is not open, is passed over
// without a line.
void Dante_Device::CheckRXChannelStatus(int32_t index)
{
    const auto it = mRxChannelObjects.find(index);
    if (!mDevice || it == mRxChannelObjects.end())
        return;
    dr_rxchannel_t* channel =
        Kit().dr_device_rxchannel_at_index(mDevice, static_cast<unsigned>(index));
    if (!channel) {
        DANTE_ERROR(
            "Dante_Device::CheckRXChannelStatus(%d). dr_device_rxchannel_at_index() returned "
            "null",
            index);
        return;
    }
    const int status = Kit().dr_rxchannel_get_status(channel);
    const int32_t code = ChannelStatusCode(status);
    if (code < 0) {
        DANTE_INFO("Dante_Device::CheckRXChannelStatus(%d). unmatched status %x %s", index, status,
                   Kit().dante_rxstatus_to_string(status));
        return;
    }
    it->second->SetChannelStatus(code);
}

// Subscribes the channel called rxChannel, or ends its subscription when the device or the channel
// to receive from is empty. In the second case the kit is given null for both names. The channel
// is looked for among those of the last RX update.
void Dante_Device::SubscribeToChannel(const std::string& rxChannel, const std::string& txDevice,
                                      const std::string& txChannel)
{
    if (!mDevice)
        return;
    const bool subscribe = !txDevice.empty() && !txChannel.empty();
    if (subscribe) {
        // A locked device is not subscribed to.
        const std::shared_ptr<Dante_Devices> devices = DevicesFolder();
        // The lock can only be looked up for a transmitter that is in the devices folder and open.
        // Any other name goes to the kit as it was given.
        if (const std::shared_ptr<Dante_Device> tx =
                devices ? devices->GetDevice(txDevice) : nullptr;
            tx && tx->IsOpen() && tx->IsLocked())
            return;
    }
    if (!BelowRequestLimit(
            "!!! SubscribeToChannel '%s': request limit exceeded !!!! pending=%d limit=%d"))
        return;
    const std::shared_ptr<CRequest> request = AddRequest("SubscribeToChannel");
    // Shown in the last error line when the kit was not asked, because no channel has the name or
    // its handle is missing. A different number there came from dr_rxchannel_subscribe.
    constexpr aud_error_t kNoKitCall = 16;
    aud_error_t result = kNoKitCall;
    // The map is ordered by index, so when two channels share a name the one with the lower index
    // is taken.
    const auto it =
        std::find_if(mRxChannelObjects.begin(), mRxChannelObjects.end(), [&](const auto& entry) {
            return entry.second->GetChannelName() == rxChannel;
        });
    if (it != mRxChannelObjects.end()) {
        const int32_t index = it->second->GetIndex();
        dr_rxchannel_t* channel =
            index < 0 ? nullptr
                      : Kit().dr_device_rxchannel_at_index(mDevice, static_cast<unsigned>(index));
        if (index < 0)
            DANTE_ERROR("'%s': iter->second->Dante_Channel::GetIndex() returned -1",
                        mInfo.name.c_str());
        else if (!channel)
            DANTE_ERROR("'%s': dr_device_rxchannel_at_index() returned null", mInfo.name.c_str());
        if (channel) {
            result = Kit().dr_rxchannel_subscribe(
                channel, &Dante_Device::RequestResponse, &request->mId,
                subscribe ? txDevice.c_str() : nullptr, subscribe ? txChannel.c_str() : nullptr);
            // The request stays in mRequests until RequestResponse releases it. Every other way
            // through this block ends at the release below.
            if (result == AUD_SUCCESS)
                return;
            DANTE_ERROR("'%s': dr_rxchannel_subscribe(): error %d(%s)", mInfo.name.c_str(), result,
                        Kit().aud_error_message(result));
        }
    }
    DANTE_ERROR("'%s': dr_rxchannel_subscribe(): %d", mInfo.name.c_str(), result);
    // The kit is told to cancel only when it has given the request an id. An id of 0 names nothing
    // that could be cancelled.
    ReleaseRequest(request, request->mId != 0);
}

// Null for an index without an object. Callers such as ProcessR4qGainMsg take that as nothing to
// update.
std::shared_ptr<Dante_TXChannel> Dante_Device::GetTXChannel(int32_t index) const
{
    const auto it = mTxChannelObjects.find(index);
    return it == mTxChannelObjects.end() ? nullptr : it->second;
}

std::shared_ptr<Dante_RXChannel> Dante_Device::GetRXChannel(int32_t index) const
{
    const auto it = mRxChannelObjects.find(index);
    return it == mRxChannelObjects.end() ? nullptr : it->second;
}

// The settings of a node are kept on TX channel 0. The cast gives null when that channel is of the
// plain kind, so the callers need one test for both a missing channel and a device that is no
// node.
Dante_TXChannelNodeR4Q* Dante_Device::NodeChannel() const
{
    const auto it = mTxChannelObjects.find(0);
    return it == mTxChannelObjects.end() ? nullptr
                                         : dynamic_cast<Dante_TXChannelNodeR4Q*>(it->second.get());
}

void Dante_Device::ApplyNodeSettings(const Dante_NodeSettings& settings)
{
    if (Dante_TXChannelNodeR4Q* node = NodeChannel())
        node->ApplyNodeSettings(mInfo.name, mInfo.deviceType, settings);
}

// Without a node channel the settings are left as the caller passed them.
void Dante_Device::GetNodeSettings(Dante_NodeSettings& settings) const
{
    if (const Dante_TXChannelNodeR4Q* node = NodeChannel())
        node->GetNodeSettings(settings);
}

// Reads at most two records, the first for the main address and port, the second for the alternate
// ones. Text and port are compared separately, so a device that only moves to another port
// notifies the port alone. A slot for which the kit gives no record keeps its values.
void Dante_Device::AddressChanged()
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::AddressChanged  mDevice is null");
        return;
    }
    dr_address_t records[2] = {};
    unsigned count = 0;
    if (const aud_error_t r = Kit().dr_device_get_addresses(mDevice, 2, records, &count);
        r != AUD_SUCCESS) {
        DANTE_INFO("'%s': dr_device_get_addresses() error: %d(%s)", mInfo.name.c_str(), r,
                   Kit().aud_error_message(r));
        return;
    }
    static const char* const addressNames[] = {kIPAddress, kAltIPAddress};
    static const char* const portNames[] = {kPort, kAltPort};
    // The count is capped at 2, because the records, the stored values and the name tables have
    // two entries each.
    for (unsigned i = 0; i < std::min(count, 2U); ++i) {
        // The address is read byte by byte in memory order, which gives the dotted form of an
        // address in network order on any machine: the bytes C0 A8 01 05 become 192.168.1.5.
        const auto* b = reinterpret_cast<const uint8_t*>(&records[i].host);
        const std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                 std::to_string(b[2]) + "." + std::to_string(b[3]);
        if (text != mAddresses[i]) {
            mAddresses[i] = text;
            NotifyPropertyChanged(addressNames[i], std::string(), 0, nullptr);
        }
        if (records[i].port != mPorts[i]) {
            mPorts[i] = records[i].port;
            NotifyPropertyChanged(portNames[i], std::string(), 0, nullptr);
        }
    }
    static const char* const ethernet[] = {"PRIMARY", "SECONDARY"};
    // Logs a slot once it has both an address and a port; a negative port counts as not set.
    for (int i = 0; i < 2; ++i)
        if (!mAddresses[i].empty() && mPorts[i] >= 0)
            DANTE_INFO("'%s': ethernet='%s' ip_address='%s' port=%d", mInfo.name.c_str(),
                       ethernet[i], mAddresses[i].c_str(), mPorts[i]);
}

// Called before the kit call, which needs the address of the request's id. Each request made here
// has to end in ReleaseRequest: by an answer in RequestResponse, by Refused when the kit turns the
// call down, or by an explicit release. The name serves the log lines only.
std::shared_ptr<Dante_Device::CRequest> Dante_Device::AddRequest(const std::string& name)
{
    auto request = std::make_shared<CRequest>();
    request->mName = name;
    mRequests.push_back(request);
    DANTE_DEBUG("'%s': REQUEST('%s') size=%d", mInfo.name.c_str(), name.c_str(),
                static_cast<int>(mRequests.size()));
    return request;
}

// Logs and releases a request whose kit call failed. The format needs places for the device's
// name, the error number and the error's text, in this order. The kit is asked to cancel only if
// it had already filled in an id.
void Dante_Device::Refused(const std::shared_ptr<CRequest>& request, const char* format,
                           aud_error_t result)
{
    DANTE_ERROR(format, mInfo.name.c_str(), result, Kit().aud_error_message(result));
    ReleaseRequest(request, request && request->mId != 0);
}

// Finds the request of an answer by its id. An unknown id is ignored, which covers an answer to a
// request that was released without a cancel, as StopTimers does. An error in the result is only
// logged, and the request counts as finished either way.
void Dante_Device::RequestResponse(dr_device_t* device, dante_request_id_t id, aud_error_t result)
{
    auto* self = Targets::Find(device);
    if (!self) {
        DANTE_ERROR("Dante_Device::RequestResponse dr_device_get_context() returned null");
        return;
    }
    const auto it = std::find_if(self->mRequests.begin(), self->mRequests.end(),
                                 [id](const auto& request) { return request->mId == id; });
    if (it == self->mRequests.end())
        return;
    // Holds the request itself and not the iterator, because the release below erases the entry
    // from the list.
    const std::shared_ptr<CRequest> request = *it;
    DANTE_DEBUG("'%s': COMPLETED('%s') result=%s", self->mInfo.name.c_str(), request->mName.c_str(),
                self->Kit().aud_error_message(result));
    self->ReleaseRequest(request, false);
}

// The common way out of mRequests. It also clears the ping or capability member that holds the
// request, so PingHandler does not take a finished ping for a lost one. Null is accepted, which
// lets callers pass those members without a test.
void Dante_Device::ReleaseRequest(const std::shared_ptr<CRequest>& request, bool cancel)
{
    if (!request)
        return;
    const std::shared_ptr<CRequest> held = request; // the member may be the argument
    // A failed cancel is logged and the release goes on, so the list does not keep a request that
    // was given up. Once the device is closed there is nothing to send the cancel to.
    if (cancel && mDevice)
        if (const aud_error_t r = Kit().dr_device_cancel_request(mDevice, held->mId);
            r != AUD_SUCCESS)
            DANTE_ERROR("'%s': dr_device_cancel_request() error: %d(%s)", mInfo.name.c_str(), r,
                        Kit().aud_error_message(r));
    const auto it = std::find(mRequests.begin(), mRequests.end(), held);
    // A request stays in the list from AddRequest to its one release, so a miss means that it was
    // released before, and this is asserted.
    if (it == mRequests.end()) {
        Zov::ReportAssert("false", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        DANTE_ERROR("'%s': Release Request('%s') not found!", mInfo.name.c_str(),
                    held->mName.c_str());
        return;
    }
    mRequests.erase(it);
    DANTE_DEBUG("'%s': Release Request('%s') size=%d", mInfo.name.c_str(), held->mName.c_str(),
                static_cast<int>(mRequests.size()));
    if (mPingRequest == held)
        mPingRequest.reset();
    if (mCapabilitiesRequest == held)
        mCapabilitiesRequest.reset();
}

std::shared_ptr<Dante_Devices> Dante_Device::DevicesFolder() const
{
    const std::shared_ptr<Dante_Service> service = LockService();
    return service ? service->GetDevicesFolder() : nullptr;
}

// Each bit stands for data that is still missing, and the signal goes out on the call that clears
// the last one. With 0x6 waiting, clearing 0x2 leaves 0x4 and logs it; clearing 0x4 then notifies
// and signals the list. Later calls end at the first test.
void Dante_Device::ClearReadyFlag(uint32_t flag)
{
    if (mReadyFlags == 0)
        return;
    mReadyFlags &= ~flag;
    if (mReadyFlags != 0) {
        DANTE_INFO("'%s': Dante_Device device is NOT ready, waiting flag %x", mInfo.name.c_str(),
                   mReadyFlags);
        return;
    }
    if (const std::shared_ptr<Dante_Devices> devices = DevicesFolder()) {
        DANTE_INFO("'%s': Dante_Device device is ready, setting ready property",
                   mInfo.name.c_str());
        NotifyPropertyChanged(kDeviceReady, std::string(), 0, nullptr);
        devices->SignalDeviceListChanged();
    }
}

// Blinks an output line of the device. Six toggles that start from off make three times on and
// three times off, one for each tick. A call during a run is ignored, so the run is not made
// longer.
void Dante_Device::StartIdentify()
{
    if (mIdentifyTimer)
        return;
    mIdentifyState = false;
    mIdentifyToggles = 6;
    mIdentifyTimer = StartDeviceTimer(kIdentifyInterval, &Dante_Device::IdentifyTick);
}

// The line goes on at ticks 1, 3 and 5 and off at 2, 4 and 6. The seventh tick sends off once more
// and ends the run, so the line is left off.
void Dante_Device::IdentifyTick()
{
    constexpr int kIdentifyLine = 5;
    if (mIdentifyToggles > 0) {
        --mIdentifyToggles;
        mIdentifyState = !mIdentifyState;
        SetGpioLine(LockService().get(), mInfo.name, kIdentifyLine, mIdentifyState);
        return;
    }
    SetGpioLine(LockService().get(), mInfo.name, kIdentifyLine, false);
    mIdentifyTimer.reset(); // last: the timer runs this tick
}

// The timers stop first, since a ping lost while the device is updating would make PingHandler ask
// for a reconfirm. The state ends when ProcessUpgradeStatusMsg sees the update finish or, if no
// such message comes, when kUpdateInterval has passed.
void Dante_Device::PutInUpdateState()
{
    StopTimers();
    mInUpdate = true;
    std::weak_ptr<Dante_Device> weak = SharedFromThis<Dante_Device>();
    mUpdateTimer = std::make_unique<ZovDispatchTimer>(
        0,
        [weak] {
            const std::shared_ptr<Dante_Device> device = weak.lock();
            if (device && device->mInUpdate) {
                device->mInUpdate = false;
                // The last step, as it destroys the timer that is running this closure. The local
                // pointer keeps the device itself alive until the end.
                device->mUpdateTimer.reset();
            }
        },
        kUpdateInterval);
}

// The two requests are released without a cancel at the kit, so an answer may still arrive and
// RequestResponse then finds no entry for it. Releasing the ping also matters for a later start of
// the timer, whose first tick would otherwise see it as lost.
void Dante_Device::StopTimers()
{
    mIdentifyTimer.reset();
    ReleaseRequest(mPingRequest, false);
    mPingTimer.reset();
    mRetrying = false;
    ReleaseRequest(mCapabilitiesRequest, false);
    mRetryTimer.reset();
}

// ---- monitoring messages

namespace {

// A message of this class carries a vendor's id in its head, which is compared with ours before
// the body is read.
constexpr uint16_t kVendorClass = 0xFFFF;
// The message types that HandleConMonMessage tells apart. A type without a case in its switch is
// ignored.
constexpr uint16_t kMsgInterfaceStatus = 0x0011;
constexpr uint16_t kMsgClockingStatus = 0x0020;
constexpr uint16_t kMsgUpgradeStatus = 0x0070;
constexpr uint16_t kMsgSampleRate = 0x0080;
constexpr uint16_t kMsgManfVersions = 0x00C0;
constexpr uint16_t kMsgTxChannels = 0x0101;
constexpr uint16_t kMsgRxChannels = 0x0102;
constexpr uint16_t kMsgTxFlows = 0x0104;
constexpr uint16_t kMsgRxFlows = 0x0105;
// A second type for changed TX channels, handled in the same way as kMsgTxChannels.
constexpr uint16_t kMsgTxChannelsAlt = 0x100C;
constexpr uint16_t kMsgLockStatus = 0x1009;
constexpr uint16_t kMsgGpioStatus = 0x0141;
// Component numbers used to mark the flows stale. They must stay below kComponentCount, or
// UpdateStaleComponents would not reach them.
constexpr int kComponentTxFlows = 3;
constexpr int kComponentRxFlows = 4;
constexpr size_t kMaxUpgradeBody = 1447;
constexpr size_t kMaxStatusText = 63;
// Room for 63 characters and the closing zero.
constexpr size_t kNameBuffer = 64;

} // namespace

// Code 0 gives 0, the codes 1 to 56 give 10 to 65, and larger codes stay at 65. So code 31 gives
// 40, and code 200 gives 65.
int Dante_Device::DecodeR4qGain(uint8_t code)
{
    if (code == 0)
        return 0;
    return code <= 56 ? code + 9 : 65;
}

// Turns the order of the low four bits around: bit 0 goes to bit 3, bit 1 to bit 2 and so on, and
// the upper bits are dropped. So 1 becomes 8, 6 stays 6, and 11, binary 1011, becomes 13, binary
// 1101.
int Dante_Device::DecodeR4qZMatrix(uint8_t matrix)
{
    return (matrix & 1) << 3 | (matrix & 2) << 1 | (matrix & 4) >> 1 | (matrix & 8) >> 3;
}

// Only writes the line. The handlers call it and return before they store anything, so a message
// that is too short leaves the earlier values whole.
void Dante_Device::Dropped(uint16_t type)
{
    DANTE_WARN("'%s': ConMon message 0x%04x shorter than its fields, dropped", mInfo.name.c_str(),
               type);
}

// Takes the monitoring messages for this device. Size and channel are tested before anything is
// read, and messages with our vendor id are taken out before the rest is told apart by type, since
// their bodies are laid out differently.
void Dante_Device::HandleConMonMessage(uint16_t channelType, uint16_t /*direction*/,
                                       const uint8_t* head, size_t headSize, const uint8_t* body,
                                       size_t bodySize)
{
    if (bodySize > CONMON_MESSAGE_MAX_BODY_SIZE) {
        DANTE_ERROR("'%s':  Packed ConMon message body would exceeed buffer length",
                    mInfo.name.c_str());
        return;
    }
    if (channelType != kStatusChannel || !body)
        return;
    if (Kit().conmon_message_head_get_message_class(head, headSize) == kVendorClass) {
        const dante_id64_t* vendor = Kit().conmon_message_head_get_vendor_id(head, headSize);
        // All eight bytes of the id must match. Such a message ends here for every device type, so
        // its body does not reach the switch, though only an R4Q reads the gain from it. A message
        // with another vendor's id goes on to the switch.
        if (vendor && std::memcmp(vendor->data, Dante_GetVendorId(), 8) == 0) {
            if (mInfo.deviceType == Dante_DeviceInfo::kR4Q)
                ProcessR4qGainMsg(body, bodySize);
            return;
        }
    }
    const uint16_t type = Kit().conmon_audinate_message_get_type(body, bodySize);
    switch (type) {
    case kMsgInterfaceStatus:
        ProcessInterfaceStatusMsg(body, bodySize);
        break;
    case kMsgClockingStatus:
        ProcessClockingStatusMsg(body, bodySize);
        break;
    case kMsgUpgradeStatus:
        ProcessUpgradeStatusMsg(body, bodySize);
        break;
    case kMsgSampleRate:
        ProcessSampleRateMsg(body, bodySize);
        break;
    case kMsgManfVersions:
        ProcessManfVersionsMsg(body, bodySize);
        break;
    case kMsgTxChannels:
    case kMsgTxChannelsAlt:
    case kMsgRxChannels:
    case kMsgTxFlows:
    case kMsgRxFlows:
        HandleChannelStatusMsg(type, body, bodySize);
        break;
    case kMsgLockStatus:
        ProcessLockStatusMsg(body, bodySize);
        break;
    case kMsgGpioStatus:
        if (mInfo.deviceType == Dante_DeviceInfo::kR4Q)
            ProcessGpioStatusMsg(body, bodySize);
        break;
    default:
        break;
    }
}

// Stores version, manufacturer and model, and takes the device type from the two names. All three
// reads must succeed before anything is stored. The parts 4, 1, 2 and 7 give the version 4.1.2.7.
void Dante_Device::ProcessManfVersionsMsg(const uint8_t* body, size_t size)
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t patch = 0;
    uint32_t build = 0;
    char manufacturer[kNameBuffer] = {};
    char model[kNameBuffer] = {};
    if (!Kit().conmon_audinate_manf_versions_status_get_firmware_version_build(
            body, size, &major, &minor, &patch, &build) ||
        !Kit().conmon_audinate_manf_versions_status_get_manufacturer_name(body, size, manufacturer,
                                                                          sizeof manufacturer) ||
        !Kit().conmon_audinate_manf_versions_status_get_model_name(body, size, model,
                                                                   sizeof model)) {
        Dropped(kMsgManfVersions);
        return;
    }
    mInfo.version = std::to_string(major) + "." + std::to_string(minor) + "." +
                    std::to_string(patch) + "." + std::to_string(build);
    mInfo.manufacturer = manufacturer;
    mInfo.model = model;
    const int32_t typeBefore = mInfo.deviceType;
    // The names must match exactly, including the case of their letters. With a manufacturer or
    // model not listed here the device keeps the type it had.
    if (mInfo.manufacturer == "Zovra" || mInfo.manufacturer == "Zovra Inc.") {
        if (mInfo.model == "Tarvik r4q" || mInfo.model == "Tarvik R4q")
            mInfo.deviceType = Dante_DeviceInfo::kR4Q;
        else if (mInfo.model == "Tarvik t6k" || mInfo.model == "Tarvik T6k")
            mInfo.deviceType = Dante_DeviceInfo::kT6K;
        else if (mInfo.model == "Tarvik v38N")
            mInfo.deviceType = Dante_DeviceInfo::kV38N;
    }
    // Done only when the type changed, and before the notifications, so a listener that reacts to
    // the new type already finds channels of the matching kind.
    if (mInfo.deviceType != typeBefore)
        RebuildTXChannelKinds();
    for (const char* name : {kManufacturer, kModel, kVersion, kDeviceType})
        NotifyPropertyChanged(name, std::string(), 0, nullptr);
    ClearReadyFlag(kReadyVersions);
}

// Any status other than 0 counts as locked. The notification is sent whether or not the value
// changed.
void Dante_Device::ProcessLockStatusMsg(const uint8_t* body, size_t size)
{
    uint8_t status = 0;
    if (!Kit().conmon_audinate_get_lock_status(body, size, &status)) {
        Dropped(kMsgLockStatus);
        return;
    }
    mInfo.locked = status != 0;
    NotifyPropertyChanged(kDeviceLocked, std::string(), 0, nullptr);
}

// The interfaces are gathered in a local list that replaces the old one only after every entry was
// read, so a broken message cannot leave half a list. The cached text is reset before the
// notification, as a listener that reads the property at once would otherwise get the old one.
void Dante_Device::ProcessInterfaceStatusMsg(const uint8_t* body, size_t size)
{
    uint16_t flags = 0;
    if (!Kit().conmon_audinate_interface_status_get_flags(body, size, &flags)) {
        Dropped(kMsgInterfaceStatus);
        return;
    }
    const unsigned count = Kit().conmon_audinate_interface_status_num_interfaces(body, size);
    std::vector<Dante_DeviceInfo::Interface> list;
    for (unsigned i = 0; i < count; ++i) {
        const conmon_audinate_interface_t* entry =
            Kit().conmon_audinate_interface_status_interface_at_index(body, size, i);
        if (!entry) {
            // A count past the body's end: the whole message is dropped.
            Dropped(kMsgInterfaceStatus);
            return;
        }
        Dante_DeviceInfo::Interface item;
        // Bit 0 says that the interface is up and bit 1 that its address is static, so a value of
        // 3 means both.
        const uint16_t entryFlags = Kit().conmon_audinate_interface_get_flags(entry);
        item.up = (entryFlags & 1) != 0;
        item.staticAddress = (entryFlags & 2) != 0;
        // The lowest byte is the first part of the address: 0x0501A8C0 gives 192.168.1.5.
        const uint32_t ip = Kit().conmon_audinate_interface_get_ip_address(entry);
        item.ipAddress = std::to_string(ip & 0xFF) + "." + std::to_string(ip >> 8 & 0xFF) + "." +
                         std::to_string(ip >> 16 & 0xFF) + "." + std::to_string(ip >> 24 & 0xFF);
        if (const uint8_t* mac = Kit().conmon_audinate_interface_get_mac_address(entry)) {
            // Six pairs of digits and five dashes are 17 characters, and the closing zero makes
            // 18. An entry without a MAC address keeps an empty text.
            char text[18];
            std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1],
                          mac[2], mac[3], mac[4], mac[5]);
            item.macAddress = text;
        }
        list.push_back(std::move(item));
    }
    mInfo.switchedRedundancy = (flags & 1) != 0;
    mInfo.interfaces = std::move(list);
    mInterfaceStatusText.reset();
    NotifyPropertyChanged(kInterfaceStatus, std::string(), 0, nullptr);
    ClearReadyFlag(kReadyInterfaces);
    // The clocking status follows once the device has interfaces.
    if (count > 0)
        SendDeviceRequest(LockService().get(), mInfo.name, Zov::eDanteDeviceRequest_Query21, 0);
}

// Ports are looked up by interface index, so the interfaces have to be known first. Without them
// the loop does not run and the clock reads as not locked. One fitting port is enough, and a port
// the message does not contain is passed over.
void Dante_Device::ProcessClockingStatusMsg(const uint8_t* body, size_t size)
{
    bool locked = false;
    for (size_t i = 0; i < mInfo.interfaces.size(); ++i) {
        const conmon_audinate_clock_port_t* port =
            Kit().conmon_audinate_port_status_ext2_get_port_at_index(body, size,
                                                                     static_cast<unsigned>(i));
        if (!port)
            continue;
        const uint8_t version = Kit().conmon_audinate_clocking_status_get_port_ptp_version(port);
        const uint8_t state = Kit().conmon_audinate_clocking_status_get_port_state(port);
        const uint8_t network = Kit().conmon_audinate_clocking_status_get_port_network_index(port);
        // All three conditions must hold for the same port. Version 1, state 9 and network 1 lock
        // the clock; the same port with state 8 or network 2 does not.
        if (version == 1 && (state == 6 || state == 7 || state == 9) && network <= 1)
            locked = true;
    }
    mInfo.clockLocked = locked;
    NotifyPropertyChanged(kNetworkClockLocked, std::string(), 0, nullptr);
    ClearReadyFlag(kReadyClocking);
}

// The current rate and every available one are read before any is stored, so one entry that cannot
// be read drops the whole message and keeps the rates known before.
void Dante_Device::ProcessSampleRateMsg(const uint8_t* body, size_t size)
{
    DANTE_INFO("Dante_Device::ProcessSampleRateMsg. Sample rate change.");
    uint32_t current = 0;
    if (!Kit().conmon_audinate_srate_get_current(body, size, &current)) {
        Dropped(kMsgSampleRate);
        return;
    }
    std::set<int32_t> rates;
    const unsigned count = Kit().conmon_audinate_srate_get_available_count(body, size);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t rate = 0;
        if (!Kit().conmon_audinate_srate_get_available(body, size, i, &rate)) {
            Dropped(kMsgSampleRate);
            return;
        }
        rates.insert(static_cast<int32_t>(rate));
    }
    mInfo.sampleRate = current;
    // With the key on, these two types announce a new rate only after kSampleRateDelay. The value
    // itself is already stored, so a client that reads the property earlier gets the new rate.
    if (ConfigKey_DanteSampleRateDelayWorkaround.Get() &&
        (mInfo.deviceType == Dante_DeviceInfo::kR4Q ||
         mInfo.deviceType == Dante_DeviceInfo::kT6K)) {
        if (const std::shared_ptr<Dante_Service> owner = LockService())
            owner->PostOnMainAfter(kSampleRateDelay, [weak = GetService(), name = mInfo.name] {
                // The device is looked up by name when the delay is over and is not held until
                // then. If it was removed nothing happens, and a device that has since taken its
                // place under the same name is notified instead.
                const std::shared_ptr<Dante_Service> service = weak.lock();
                const std::shared_ptr<Dante_Devices> devices =
                    service ? service->GetDevicesFolder() : nullptr;
                if (const std::shared_ptr<Dante_Device> device =
                        devices ? devices->GetDevice(name) : nullptr)
                    device->NotifyPropertyChanged(kSampleRate, std::string(), 0, nullptr);
            });
    } else {
        NotifyPropertyChanged(kSampleRate, std::string(), 0, nullptr);
    }
    mInfo.supportedSampleRates = std::move(rates);
    mSupportedRatesText.reset();
    // The text is built anew at the next read in any case, but listeners are told only of a list
    // that contains rates.
    if (!mInfo.supportedSampleRates.empty())
        NotifyPropertyChanged(kSupportedSampleRates, std::string(), 0, nullptr);
    ClearReadyFlag(kReadySampleRate);
}

// Turns the status into a text and a percentage. With an error, the text is that of the error and
// the progress stays 0. Otherwise the progress is rounded down, so 3 of 7 gives 42, and a total of
// 0 gives 0 without a division.
void Dante_Device::ProcessUpgradeStatusMsg(const uint8_t* body, size_t size)
{
    conmon_audinate_upgrade_status_t status{};
    if (size > kMaxUpgradeBody ||
        !Kit().conmon_audinate_upgrade_status_get_upgrade_status(body, size, &status))
        return;
    std::string text;
    uint32_t progress = 0;
    if (status.error != 0) {
        text = Kit().conmon_audinate_upgrade_error_to_string(status.error);
    } else {
        text = Kit().conmon_audinate_upgrade_state_to_string(status.state);
        // In 64 bits and clamped, so a large total neither wraps nor passes 100.
        if (status.total != 0)
            progress = static_cast<uint32_t>(
                std::min<uint64_t>(uint64_t{status.progress} * 100 / status.total, 100));
    }
    if (text.size() > kMaxStatusText)
        text.resize(kMaxStatusText);
    mInfo.fwUpdateStatus = text;
    NotifyPropertyChanged(kFwUpdateStatus, std::string(), 0, nullptr);
    mInfo.fwUpdateProgress = progress;
    NotifyPropertyChanged(kFwUpdateProgress, std::string(), 0, nullptr);
    // Either 100 percent or the exact text "done" ends the update state, and the timer set by
    // PutInUpdateState goes with it. Outside an update only the two properties change.
    if ((progress >= 100 || text == "done") && mInUpdate) {
        mInUpdate = false;
        mUpdateTimer.reset();
    }
}

// The body is a set of bits that names the changed channels or flows. The kit's data for them is
// marked stale, and the fetch at the end asks for it again. All ids are gathered before the first
// mark, so a body that is too short changes nothing.
void Dante_Device::HandleChannelStatusMsg(uint16_t type, const uint8_t* body, size_t size)
{
    if (!mDevice) {
        DANTE_INFO("Dante_Device::HandleChannelStatusMsg  mDevice is null");
        return;
    }
    std::set<int> ids;
    const unsigned elements = Kit().conmon_audinate_id_set_num_elements(body, size);
    for (unsigned k = 0; k < elements; ++k) {
        uint8_t element = 0;
        if (!Kit().conmon_audinate_id_set_element_at_index(body, size, k, &element)) {
            Dropped(type);
            return;
        }
        // Ids count from 1: bit j of byte k is id 8 * k + j + 1. A value of 0x05 in byte 1 has
        // bits 0 and 2 set and names the ids 9 and 11, which are the kit's indexes 8 and 10.
        for (int j = 0; j < 8; ++j)
            if (element >> j & 1)
                ids.insert(static_cast<int>(8 * k) + j + 1);
    }
    for (const int n : ids) {
        const unsigned index = static_cast<unsigned>(n - 1);
        if (type == kMsgTxChannels || type == kMsgTxChannelsAlt) {
            // Ids past the number of channels the kit knows are passed over, which keeps the index
            // within range. The other kinds below are bounded by their own counts.
            if (static_cast<unsigned>(n) > Kit().dr_device_num_txchannels(mDevice))
                continue;
            if (dr_txchannel_t* channel = Kit().dr_device_txchannel_at_index(mDevice, index))
                Kit().dr_txchannel_mark_stale(channel);
            else
                DANTE_ERROR("'%s': dr_device_txchannel_at_index(%d) returned null",
                            mInfo.name.c_str(), static_cast<int>(index));
        } else if (type == kMsgRxChannels) {
            if (static_cast<unsigned>(n) > Kit().dr_device_num_rxchannels(mDevice))
                continue;
            if (dr_rxchannel_t* channel = Kit().dr_device_rxchannel_at_index(mDevice, index))
                Kit().dr_rxchannel_mark_stale(channel);
            else
                DANTE_ERROR("'%s': dr_device_rxchannel_at_index(%d) returned null",
                            mInfo.name.c_str(), static_cast<int>(index));
        } else if (type == kMsgTxFlows) {
            if (static_cast<unsigned>(n) > Kit().dr_device_num_txflows(mDevice))
                continue;
            dr_txflow_t* flow = nullptr;
            // A flow is not marked by itself: one that exists makes the whole flow component
            // stale, and further ids repeat the same mark.
            if (Kit().dr_device_txflow_at_index(mDevice, index, &flow) == AUD_SUCCESS && flow)
                Kit().dr_device_mark_component_stale(mDevice, kComponentTxFlows);
            else
                DANTE_ERROR("'%s': dr_device_txflow_at_index(%d) returned null", mInfo.name.c_str(),
                            static_cast<int>(index));
            Kit().dr_txflow_release(&flow);
        } else if (type == kMsgRxFlows) {
            if (static_cast<unsigned>(n) > Kit().dr_device_num_rxflows(mDevice))
                continue;
            dr_rxflow_t* flow = nullptr;
            if (Kit().dr_device_rxflow_at_index(mDevice, index, &flow) == AUD_SUCCESS && flow)
                Kit().dr_device_mark_component_stale(mDevice, kComponentRxFlows);
            else
                DANTE_ERROR("'%s': dr_device_rxflow_at_index(%d) returned null", mInfo.name.c_str(),
                            static_cast<int>(index));
            Kit().dr_rxflow_release(&flow);
        }
    }
    // Runs once after all marks are set, so a message with many ids leads to one round of
    // requests.
    UpdateStaleComponents();
}

// Bytes 0 and 1 are the sender's id, byte 2 is the matrix and byte 3 the gain, so four bytes are
// needed. A matrix of 1 with a gain code of 31 reaches the channel as 8 and 40.
void Dante_Device::ProcessR4qGainMsg(const uint8_t* body, size_t size)
{
    if (size < 4)
        return;
    // The node echoes the sender's id: our own settings coming back.
    const std::array<uint8_t, 2> own = GetNodeMessageId();
    // An id with a zero in either byte is not taken for our own, even if it is equal, and the
    // message is applied.
    if (body[0] != 0 && body[1] != 0 && body[0] == own[0] && body[1] == own[1])
        return;
    const int gain = DecodeR4qGain(body[3]);
    const int zmatrix = DecodeR4qZMatrix(body[2]);
    const std::shared_ptr<Dante_TXChannel> channel = GetTXChannel(0);
    if (!channel)
        return;
    DANTE_LOG(eZovLog_Severity_MoreInfo,
              "Dante_Device::ProcessR4qGainMsg() %s Mismatched ID. New gain = %d, new zmatrix = %d",
              mInfo.name.c_str(), gain, zmatrix);
    channel->SetNodeGainZMatrix(gain, zmatrix);
}

// Only the state at index 0 is read, and it goes to TX channel 0, where node data is kept. Before
// that channel exists the message has no effect.
void Dante_Device::ProcessGpioStatusMsg(const uint8_t* body, size_t size)
{
    conmon_audinate_gpio_state_t state{};
    if (!Kit().conmon_audinate_gpio_status_state_get_at_index(body, size, 0, &state)) {
        Dropped(kMsgGpioStatus);
        return;
    }
    if (const std::shared_ptr<Dante_TXChannel> channel = GetTXChannel(0))
        channel->SetNodeGpioState(
            static_cast<int32_t>(state.input_mask), static_cast<int32_t>(state.input_values),
            static_cast<int32_t>(state.output_mask), static_cast<int32_t>(state.output_values));
}

// Asks the device for the data that HandleConMonMessage stores when it arrives. The requests are
// addressed by name, so a device without one sends none.
void Dante_Device::RequestDeviceProperties()
{
    DANTE_INFO("Dante_Device::RequestDeviceProperties");
    if (mInfo.name.empty()) {
        DANTE_INFO("Dante_Device::RequestDeviceProperties  no device name yet");
        return;
    }
    const std::shared_ptr<Dante_Service> service = LockService();
    if (mInfo.deviceType == Dante_DeviceInfo::kT6K) {
        // This type is asked without a look at its channels. An R4Q is asked for its GPIO state
        // and gain only once TX channel 0 exists, because the handlers of both messages store
        // their values there.
        SendDeviceRequest(service.get(), mInfo.name, Zov::eDanteDeviceRequest_GpioRefresh, 0);
    } else if (mInfo.deviceType == Dante_DeviceInfo::kR4Q && GetTXChannel(0)) {
        SendDeviceRequest(service.get(), mInfo.name, Zov::eDanteDeviceRequest_GpioRefresh, 0);
        RequestNodeGain(service.get(), mInfo.name);
    }
    // These go out for every device type, also for one that is not known yet.
    for (const uint32_t request :
         {Zov::eDanteDeviceRequest_QueryC1, Zov::eDanteDeviceRequest_Query1008,
          Zov::eDanteDeviceRequest_Query13, Zov::eDanteDeviceRequest_Query81})
        SendDeviceRequest(service.get(), mInfo.name, request, 0);
}
