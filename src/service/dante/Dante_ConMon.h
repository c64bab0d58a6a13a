#pragma once
// The kit's control-and-monitoring client as the ConMon host uses it:
// connects, registers for the monitoring messages once the kit reports local
// and remote readiness, subscribes to every device's status messages, turns
// each received message into a device name and two byte arrays, follows the
// connection state (the eleventh failed attempt since the last connection
// calls the failure handler) and sends control messages. Main context only.

#include "service/dante/Dante_Objects.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Dante_ConMon : public Dante_Objects {
public:
    using MessageHandler =
        std::function<void(const std::string& device, uint16_t channelType, uint16_t direction,
                           const std::vector<uint8_t>& head, const std::vector<uint8_t>& body)>;

    static constexpr int kConnected = 2;
    static constexpr int kFailedAttempt = 3;
    static constexpr uint32_t kFailuresBeforeGivingUp = 10;

    explicit Dante_ConMon(std::weak_ptr<Dante_Service> service) : Dante_Objects(std::move(service))
    {
    }
    ~Dante_ConMon() override = default;
    Dante_ConMon(const Dante_ConMon&) = delete;
    Dante_ConMon& operator=(const Dante_ConMon&) = delete;

    void Initialize();
    void Shutdown();
    void SetReadyHandler(std::function<void()> handler) { mReady = std::move(handler); }
    void SetConnectFailedHandler(std::function<void()> handler)
    {
        mConnectFailed = std::move(handler);
    }
    void SetMessageHandler(MessageHandler handler) { mMessage = std::move(handler); }
    [[nodiscard]] bool CanSendRequest();
    // False (with a line) when the body is over the kit's limit or the kit
    // refuses it.
    bool SendControlMessage(const std::string& device, const std::vector<uint8_t>& body,
                            const uint8_t* vendor, const char* tag);

    uint32_t GetFailureCount() const { return mFailures; }
    int GetLastState() const { return mLastState; }
    dante_request_id_t GetGlobalSubscription() const { return mGlobalSubscription; }

private:
    aud_error_t SetupClient();
    void ClearClient();
    void SetupLocalRegistrations();
    void SetupRemoteRegistrations();
    void SetupRemoteSubscriptions();
    void ConnectionStateChanged();
    void ClientEvent(uint32_t flags);

    static Dante_ConMon* Of(conmon_client_t* client);
    static void ConnectionStateCallback(conmon_client_t* client);
    static void NetworksChangedCallback(conmon_client_t* client);
    static void DeviceNameChangedCallback(conmon_client_t* client);
    static void DomainNameChangedCallback(conmon_client_t* client);
    static void SubscriptionsChangedCallback(conmon_client_t* client, unsigned count,
                                             const conmon_client_subscription_t* const* list);
    static void ClientEventCallback(conmon_client_t* client, uint32_t flags);
    static void RegistrationCallback(conmon_client_t* client, dante_request_id_t id,
                                     aud_error_t result);
    static void SubscribeGlobalCallback(conmon_client_t* client, dante_request_id_t id,
                                        aud_error_t result);
    static void ControlResponseCallback(conmon_client_t* client, dante_request_id_t id,
                                        aud_error_t result);
    static void MonitoringCallback(conmon_client_t* client, uint16_t channelType,
                                   uint16_t direction, const uint8_t* head, size_t headSize,
                                   const uint8_t* body);

    uint32_t mFailures = 0;
    MessageHandler mMessage;
    std::function<void()> mReady;
    std::function<void()> mConnectFailed;
    int mLastState = 0;
    bool mSubscribeAll = false;
    dante_request_id_t mGlobalSubscription = 0;
    unsigned mRequestLimit = 1;
};
