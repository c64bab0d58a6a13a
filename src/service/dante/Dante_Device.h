#pragma once
// The served object of one Dante device on the network, named by its id.
// It opens the device through the kit, publishes its identity, addresses,
// state, latency and readiness, asks it for its capabilities until it
// answers (every 2 s, six queries), pings it every 3 to 4 s once ACTIVE and
// hands an unanswered ping to the browser host for reconfirmation. Every kit
// request goes through the request list. Owned by a shared pointer (the
// devices folder makes it); main context only.

#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_DeviceInfo.h"
#include "service/dante/Dante_NodeSettings.h"
#include "service/dante/Dante_Objects.h"
#include "tree/ZovSrv_Folder.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class Dante_Devices;
class Dante_RXChannel;
class Dante_Service;
class Dante_TXChannel;
class Dante_TXChannelNodeR4Q;

class Dante_Device : public ZovSrv_Object, public Dante_Objects {
public:
    // A pending kit request: the kit writes its id (0 until accepted).
    struct CRequest {
        dante_request_id_t mId = 0;
        std::string mName;
    };

    // Ready flags: a bit stays set until its condition is met.
    static constexpr uint32_t kReadyName = 0x01;
    static constexpr uint32_t kReadyVersions = 0x02;
    static constexpr uint32_t kReadyChannels = 0x04;
    static constexpr uint32_t kReadyInterfaces = 0x08;
    static constexpr uint32_t kReadyClocking = 0x10;
    static constexpr uint32_t kReadySampleRate = 0x20;

    // Kit device states.
    static constexpr int kStateUnknown = 0;
    static constexpr int kStateError = 1;
    static constexpr int kStateResolved = 3;
    static constexpr int kStateActive = 5;

    // Media change bits.
    static constexpr uint32_t kChangeTxChannels = 1U << 0;
    static constexpr uint32_t kChangeRxChannels = 1U << 1;
    static constexpr uint32_t kChangeTxLabels = 1U << 2;
    static constexpr uint32_t kChangeTxFlows = 1U << 3;
    static constexpr uint32_t kChangeProperties = 1U << 5;
    static constexpr uint32_t kChangeState = 1U << 8;
    static constexpr uint32_t kChangeStale = 1U << 9;
    static constexpr uint32_t kChangeAddresses = 1U << 11;

    static constexpr std::chrono::microseconds kRetryInterval{2'000'000};
    static constexpr std::chrono::microseconds kIdentifyInterval{500'000};
    static constexpr std::chrono::microseconds kUpdateInterval{180'000'000};
    static constexpr int kMaxCapabilityQueries = 6;

    // The service whose parts the device uses (held weakly), its id and
    // the browser's record.
    Dante_Device(std::weak_ptr<Dante_Service> service, std::shared_ptr<Dante_Kit> kit, int32_t id,
                 Dante_DeviceInfo info);
    ~Dante_Device() override;

    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    void Initialize();
    // Asks the device for its identity and status messages, over the
    // ConMon link once its device requests exist.
    void RequestDeviceProperties();
    void ShutdownDanteDevice();
    int32_t GetDeviceType() const { return mInfo.deviceType; }
    int32_t GetID() const { return mID; }
    const Dante_DeviceInfo& GetInfo() const { return mInfo; }
    void SetUnicastLatency(uint32_t latency);
    // 0 issued, 1 cannot be issued, 2 try later.
    int QueryCapabilities();
    void UpdateStaleComponents();
    void UpdateTXChannels();
    void UpdateRXChannels();
    void CheckRXChannelStatus(int32_t index);
    // Both transmit names given: subscribes; either empty: unsubscribes.
    void SubscribeToChannel(const std::string& rxChannel, const std::string& txDevice,
                            const std::string& txChannel);
    // The receive status code of the kit's status (-1: none).
    static int32_t ChannelStatusCode(int status);
    // The node settings of transmit channel 0 of an R4Q node.
    void ApplyNodeSettings(const Dante_NodeSettings& settings);
    void GetNodeSettings(Dante_NodeSettings& settings) const;
    std::shared_ptr<Dante_TXChannel> GetTXChannel(int32_t index) const;
    std::shared_ptr<Dante_RXChannel> GetRXChannel(int32_t index) const;
    [[nodiscard]] bool IsLocked() const { return mInfo.locked; }
    [[nodiscard]] bool IsOpen() const { return mDevice != nullptr; }
    // Blinks the device's GPIO line 5: six toggles 0.5 s apart, then off.
    void StartIdentify();
    [[nodiscard]] bool IsIdentifying() const { return mIdentifyTimer != nullptr; }
    void PutInUpdateState();
    [[nodiscard]] bool IsInUpdateState() const { return mInUpdate; }
    void StopTimers();
    // A monitoring message of this device (direction unused): decoded by
    // its type, each reader held to the body's size.
    void HandleConMonMessage(uint16_t channelType, uint16_t direction, const uint8_t* head,
                             size_t headSize, const uint8_t* body, size_t bodySize);
    // The R4Q status bytes: gain code to gain, input matrix to zmatrix.
    static int DecodeR4qGain(uint8_t code);
    static int DecodeR4qZMatrix(uint8_t matrix);
    static constexpr uint16_t kStatusChannel = 2;
    static constexpr std::chrono::microseconds kSampleRateDelay{2'000'000};
    void MediaChanged(int mediaType, uint32_t changes);
    void ClearReadyFlag(uint32_t flag);
    [[nodiscard]] bool IsReady() const { return mReadyFlags == 0; }
    uint32_t GetReadyFlags() const { return mReadyFlags; }
    size_t GetRequestCount() const { return mRequests.size(); }

private:
    static void MediaChangedCallback(dr_device_t* device, int mediaType, uint32_t changes);
    static void RequestResponse(dr_device_t* device, dante_request_id_t id, aud_error_t result);

    // The service's devices folder, null without one.
    std::shared_ptr<Dante_Devices> DevicesFolder() const;
    void StateChanged();
    void StaleChanged(int mediaType);
    void IdentifyTick();
    // Transmit channel 0 when it is an R4Q node channel.
    Dante_TXChannelNodeR4Q* NodeChannel() const;
    // A transmit channel of the kind the device type asks for.
    std::shared_ptr<Dante_TXChannel> MakeTXChannel(int32_t index);
    // After a change of the type: the channels of the other kind replaced.
    void RebuildTXChannelKinds();
    void UpdateTXChannel(int32_t index, const std::string& name,
                         const std::set<std::string>& destinations);
    void UpdateRXChannel(int32_t index, const std::string& name, const std::string& device,
                         const std::string& channel);
    void RemoveChannelsFrom(bool transmit, size_t count);
    void ProcessGpioStatusMsg(const uint8_t* body, size_t size);
    void ProcessManfVersionsMsg(const uint8_t* body, size_t size);
    void ProcessLockStatusMsg(const uint8_t* body, size_t size);
    void ProcessInterfaceStatusMsg(const uint8_t* body, size_t size);
    void ProcessClockingStatusMsg(const uint8_t* body, size_t size);
    void ProcessSampleRateMsg(const uint8_t* body, size_t size);
    void ProcessUpgradeStatusMsg(const uint8_t* body, size_t size);
    void HandleChannelStatusMsg(uint16_t type, const uint8_t* body, size_t size);
    void ProcessR4qGainMsg(const uint8_t* body, size_t size);
    // One line for a message a reader refused; the message is dropped.
    void Dropped(uint16_t type);
    void AddressChanged();
    void ReadLatency();
    void RetryQueryCapabilities();
    void PingHandler();
    std::shared_ptr<CRequest> AddRequest(const std::string& name);
    void ReleaseRequest(const std::shared_ptr<CRequest>& request, bool cancel);
    // Logs a refused request and releases it (with cancel once it has an id).
    void Refused(const std::shared_ptr<CRequest>& request, const char* format, aud_error_t result);
    // False (with the line) when the routing requests are at their limit.
    [[nodiscard]] bool BelowRequestLimit(const char* format);
    std::unique_ptr<ZovDispatchTimer> StartDeviceTimer(std::chrono::microseconds interval,
                                                       void (Dante_Device::*tick)());
    // The pretty JSON texts, made on the first read after a change.
    const std::string& InterfaceStatusJSON();
    const std::string& SupportedRatesJSON();

    int32_t mID;
    Dante_DeviceInfo mInfo;
    bool mChannelsEnabled = false;
    int32_t mState = -1;
    dr_device_t* mDevice = nullptr;
    std::string mAddresses[2];
    int32_t mPorts[2] = {-1, -1};
    uint64_t mSubscribedTx = 0;
    uint64_t mSubscribedRx = 0;
    std::map<int32_t, std::shared_ptr<Dante_TXChannel>> mTxChannelObjects;
    std::map<int32_t, std::shared_ptr<Dante_RXChannel>> mRxChannelObjects;
    bool mRetrying = false;
    int32_t mAttempts = 0;
    std::list<std::shared_ptr<CRequest>> mRequests;
    std::shared_ptr<ZovSrv_Folder> mTxFolder;
    std::shared_ptr<ZovSrv_Folder> mRxFolder;
    std::unique_ptr<ZovDispatchTimer> mRetryTimer;
    std::unique_ptr<ZovDispatchTimer> mIdentifyTimer;
    std::unique_ptr<ZovDispatchTimer> mPingTimer;
    std::unique_ptr<ZovDispatchTimer> mUpdateTimer;
    std::optional<std::string> mInterfaceStatusText;
    std::optional<std::string> mSupportedRatesText;
    bool mIdentifyState = false;
    int32_t mIdentifyToggles = 0;
    uint32_t mReadyFlags = 0x3F;
    bool mInUpdate = false;
    std::shared_ptr<CRequest> mPingRequest;
    std::shared_ptr<CRequest> mCapabilitiesRequest;
};
