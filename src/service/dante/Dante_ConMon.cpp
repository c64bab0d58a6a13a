/*
 * Runs one conmon client through kit callbacks: Initialize installs them and starts connecting,
 * and the rest happens when the kit calls back. Each static callback finds its object by client
 * pointer in the Targets table, then logs or passes on to a member function. A client event with a
 * readiness bit leads to registrations, whose answers run the ready handler, and received messages
 * come in through MonitoringCallback. mLastState joins the paths: it is written as the connection
 * changes and read before the ready handler is called. Shutdown must come before destruction,
 * because the destructor does not remove the table entry.
 */
#include "service/dante/Dante_ConMon.h"

#include "service/dante/Dante_CallbackTargets.h"
#include "service/dante/Dante_Log.h"

#include <algorithm>
#include <cstring>

namespace {

// The object each conmon_client_t's callbacks are for.
using Targets = Dante_CallbackTargets<conmon_client_t, Dante_ConMon>;

// Channel types for the monitoring registrations. Status and broadcast are registered in both
// directions, kLocal only among the local registrations.
constexpr uint16_t kStatus = 2;
constexpr uint16_t kBroadcast = 3;
constexpr uint16_t kLocal = 4;
constexpr uint16_t kAnyClass = 0xFFFF;
constexpr uint16_t kSubscribeStatus = 2;
// Bits of the client event's flags. One event may carry both: 0x30 takes both branches of
// ClientEvent.
constexpr uint32_t kLocalReadyEvent = 0x10;
constexpr uint32_t kRemoteReadyEvent = 0x20;

} // namespace

void Dante_ConMon::Initialize()
{
    // On failure mSubscribeAll stays false and mRequestLimit keeps its initial 1. The callbacks
    // stay installed until Shutdown.
    if (const aud_error_t result = SetupClient(); result != AUD_SUCCESS) {
        DANTE_INFO("Dante_ConMon::Initialize(). Error=%d(%s)\n", result,
                   Kit().aud_error_message(result));
        return;
    }
    mSubscribeAll = true;
    // Read once; CanSendRequest compares against this copy from then on.
    mRequestLimit = Kit().conmon_client_request_limit(GetConMonClient());
    DANTE_INFO("ConMon request limit is %u", mRequestLimit);
}

aud_error_t Dante_ConMon::SetupClient()
{
    conmon_client_t* client = GetConMonClient();
    Kit().conmon_client_set_context(client, this);
    // The callbacks look the object up here, not in the context set on the client, so this entry
    // is what makes them work.
    Targets::Set(client, this);
    // The callbacks go in before the connect call, so that no state change it causes is missed.
    Kit().conmon_client_set_connection_state_changed_callback(client, &ConnectionStateCallback);
    Kit().conmon_client_set_networks_changed_callback(client, &NetworksChangedCallback);
    Kit().conmon_client_set_dante_device_name_changed_callback(client, &DeviceNameChangedCallback);
    Kit().conmon_client_set_dns_domain_name_changed_callback(client, &DomainNameChangedCallback);
    Kit().conmon_client_set_subscriptions_changed_callback(client, &SubscriptionsChangedCallback);
    Kit().conmon_client_set_event_callback(client, &ClientEventCallback);
    // Success means only that connecting has begun. The outcome arrives through
    // ConnectionStateCallback.
    const aud_error_t result = Kit().conmon_client_auto_connect(client);
    if (result != AUD_SUCCESS)
        DANTE_INFO("conmon failed to initiate connection\n");
    return result;
}

void Dante_ConMon::Shutdown()
{
    ClearClient();
}

// Mirror of SetupClient: every hook set there is cleared here, so a new one must be added to both.
// The connection itself is not closed, and the three handlers are left to their owner.
void Dante_ConMon::ClearClient()
{
    conmon_client_t* client = GetConMonClient();
    Kit().conmon_client_set_context(client, nullptr);
    Targets::Set(client, nullptr);
    Kit().conmon_client_set_connection_state_changed_callback(client, nullptr);
    Kit().conmon_client_set_networks_changed_callback(client, nullptr);
    Kit().conmon_client_set_dante_device_name_changed_callback(client, nullptr);
    Kit().conmon_client_set_dns_domain_name_changed_callback(client, nullptr);
    Kit().conmon_client_set_subscriptions_changed_callback(client, nullptr);
    Kit().conmon_client_set_event_callback(client, nullptr);
}

bool Dante_ConMon::CanSendRequest()
{
    // Strictly less, so that the request about to be made still fits: with a limit of 4, 3 pending
    // gives true and 4 gives false.
    return Kit().conmon_client_requests_pending(GetConMonClient()) < mRequestLimit;
}

bool Dante_ConMon::SendControlMessage(const std::string& device, const std::vector<uint8_t>& body,
                                      const uint8_t* vendor, const char* tag)
{
    // A body the kit's message cannot hold is refused here rather than cut.
    if (body.size() > CONMON_MESSAGE_MAX_BODY_SIZE) {
        DANTE_ERROR("Control message for %s (%s) of %d bytes is over the limit of %d, not sent",
                    device.c_str(), tag, static_cast<int>(body.size()),
                    static_cast<int>(CONMON_MESSAGE_MAX_BODY_SIZE));
        return false;
    }
    // The level is tested once up front, so the loop of one line per byte costs nothing when debug
    // lines are off.
    if (ZovLog::IsLineEnabled(eZovLog_Category_Dante, eZovLog_Severity_Debug)) {
        DANTE_DEBUG("setting control message for %s (%s):", device.c_str(), tag);
        for (size_t i = 0; i < body.size(); ++i)
            DANTE_DEBUG(" [%d]=%02x", static_cast<int>(i), body[i]);
    }
    // A null vendor leaves the id value-initialised. Otherwise the full size of id.data is read,
    // so the caller's array must be at least that long.
    dante_id64_t id{};
    if (vendor)
        std::memcpy(id.data, vendor, sizeof id.data);
    dante_request_id_t request = 0;
    // The size check above has to come before this narrowing to 16 bits. The request id is not
    // kept, since ControlResponseCallback ignores it; the last argument is five seconds.
    const aud_error_t result = Kit().conmon_client_send_control_message(
        GetConMonClient(), &ControlResponseCallback, &request, device.c_str(), kAnyClass, &id,
        body.data(), static_cast<uint16_t>(body.size()), aud_utime_t{5, 0});
    if (result != AUD_SUCCESS) {
        DANTE_INFO("Error sending control message (request): %s\n",
                   Kit().aud_error_message(result));
        return false;
    }
    // True says that the kit took the request, not that the device accepted it. A later failure is
    // only logged, in ControlResponseCallback.
    return true;
}

// Null when no object is set for the client. Callers must test the result before use, as even
// Kit() is reached through the object.
Dante_ConMon* Dante_ConMon::Of(conmon_client_t* client)
{
    auto* self = Targets::Find(client);
    if (!self)
        DANTE_INFO("Dante_ConMon - Context returned nullptr\n");
    return self;
}

void Dante_ConMon::ConnectionStateCallback(conmon_client_t* client)
{
    if (Dante_ConMon* self = Of(client))
        self->ConnectionStateChanged();
}

// Asks the kit for the state, since the callback carries none, and compares it with mLastState to
// act on changes only.
void Dante_ConMon::ConnectionStateChanged()
{
    const int state = Kit().conmon_client_state(GetConMonClient());
    if (state == kConnected) {
        // Any report of being connected restarts the failure count, even a repeated one.
        mFailures = 0;
        if (mLastState == kConnected) {
            DANTE_INFO("CONMON_CLIENT_CONNECTED - already connected\n");
            return;
        }
        mLastState = kConnected;
        DANTE_INFO("CONMON_CLIENT_CONNECTED\n");
        DANTE_INFO("Networks:\n");
        DANTE_INFO("Dante device name '%s'\n",
                   Kit().conmon_client_get_dante_device_name(GetConMonClient()));
        DANTE_INFO("DNS domain name '%s'\n",
                   Kit().conmon_client_get_dns_domain_name(GetConMonClient()));
        return;
    }
    // A repeated state is dropped here, so two failed attempts count as two only if another state
    // was reported between them.
    if (state == mLastState)
        return;
    if (mLastState == kConnected)
        DANTE_INFO("Conmon disconnected - attempting to reconnect\n");
    mLastState = state;
    if (state == kFailedAttempt) {
        // The value before the increment is compared: the tenth failure sees 9 and the eleventh
        // sees 10, which calls the handler. Without a connection in between, each later counted
        // failure calls it again.
        const uint32_t before = mFailures++;
        if (before >= kFailuresBeforeGivingUp && mConnectFailed)
            mConnectFailed();
    }
}

void Dante_ConMon::NetworksChangedCallback(conmon_client_t* client)
{
    Dante_ConMon* self = Of(client);
    if (!self)
        return;
    // Read again so that the kit holds the new networks; nothing here keeps
    // them.
    static_cast<void>(self->Kit().conmon_client_get_networks(client));
    DANTE_INFO("Network change\n");
}

void Dante_ConMon::DeviceNameChangedCallback(conmon_client_t* client)
{
    Dante_ConMon* self = Of(client);
    if (!self)
        return;
    DANTE_INFO("Device name change %s\n", self->Kit().conmon_client_get_dante_device_name(client));
}

void Dante_ConMon::DomainNameChangedCallback(conmon_client_t* client)
{
    Dante_ConMon* self = Of(client);
    if (!self)
        return;
    DANTE_INFO("Domain name change %s\n", self->Kit().conmon_client_get_dns_domain_name(client));
}

void Dante_ConMon::SubscriptionsChangedCallback(
    conmon_client_t* client, unsigned /*count*/,
    const conmon_client_subscription_t* const* /*subscriptions*/)
{
    // Looked up only to ignore clients that have no object; neither argument is used.
    if (!Of(client))
        return;
    DANTE_INFO("Conmon device monitor subscription changed\n");
}

void Dante_ConMon::ClientEventCallback(conmon_client_t* client, uint32_t flags)
{
    if (Dante_ConMon* self = Of(client))
        self->ClientEvent(flags);
}

void Dante_ConMon::ClientEvent(uint32_t flags)
{
    DANTE_INFO("Got a conmon client event, flags=0x%08x\n", flags);
    conmon_client_t* client = GetConMonClient();
    // The bit alone is not enough: the kit must also confirm that it is ready at this moment. The
    // remote branch does the same.
    if ((flags & kLocalReadyEvent) && Kit().conmon_client_is_local_ready(client)) {
        DANTE_INFO("conmon  calling setup_local_registrations from conmon_cb_client_event\n");
        SetupLocalRegistrations();
    }
    if (flags & kRemoteReadyEvent) {
        DANTE_INFO("conmon  calling setup_remote_registrations from conmon_cb_client_event\n");
        if (Kit().conmon_client_is_remote_ready(client)) {
            // The registrations are requested before the global subscription, so that
            // MonitoringCallback is already named for the status messages it brings.
            SetupRemoteRegistrations();
            SetupRemoteSubscriptions();
        }
    }
}

// Registers the three channels with direction 0; the remote registrations use direction 1. A
// refused row is logged and the others are still tried.
void Dante_ConMon::SetupLocalRegistrations()
{
    const struct {
        uint16_t channel;
        const char* name;
    } rows[] = {{kStatus, "TX status messages"},
                {kBroadcast, "TX broadcast messages"},
                {kLocal, "local messages"}};
    for (const auto& row : rows) {
        // Only an out parameter: RegistrationCallback treats all answers alike and does not look
        // at the id.
        dante_request_id_t id = 0;
        if (const aud_error_t r = Kit().conmon_client_register_monitoring_messages(
                GetConMonClient(), &RegistrationCallback, &id, row.channel, 0, &MonitoringCallback);
            r != AUD_SUCCESS)
            DANTE_INFO("Failed to register monitoring for %s. Error = %d(%s)\n", row.name, r,
                       Kit().aud_error_message(r));
    }
}

void Dante_ConMon::SetupRemoteRegistrations()
{
    conmon_client_t* client = GetConMonClient();
    const char* domain = Kit().conmon_client_get_domain_uuid_text(client);
    dante_request_id_t id = 0;
    DANTE_INFO("Registering for RX status messages (domain=%s)\n", domain);
    if (Kit().conmon_client_register_monitoring_messages(
            client, &RegistrationCallback, &id, kStatus, 1, &MonitoringCallback) != AUD_SUCCESS)
        DANTE_INFO("Failed to register external monitoring channel (status)\n");
    DANTE_INFO("Registering for RX broadcast messages (domain=%s)\n", domain);
    if (const aud_error_t r = Kit().conmon_client_register_monitoring_messages(
            client, &RegistrationCallback, &id, kBroadcast, 1, &MonitoringCallback);
        r != AUD_SUCCESS)
        DANTE_INFO("Failed to register external monitoring channel (rx broadcast). "
                   "Error=%d(%s)\n",
                   r, Kit().aud_error_message(r));
}

void Dante_ConMon::SetupRemoteSubscriptions()
{
    // False until Initialize has succeeded.
    if (!mSubscribeAll)
        return;
    conmon_client_t* client = GetConMonClient();
    DANTE_INFO("Subscribing for status messages from ALL devices (domain=%s)\n",
               Kit().conmon_client_get_domain_uuid_text(client));
    // The kit writes the request id into the member, where SubscribeGlobalCallback checks the
    // answer against it.
    if (const aud_error_t r = Kit().conmon_client_subscribe_global(
            client, &SubscribeGlobalCallback, &mGlobalSubscription, kSubscribeStatus);
        r != AUD_SUCCESS)
        DANTE_INFO("Subscribing for status messages from ALL devices failed. Error=%d(%s)\n", r,
                   Kit().aud_error_message(r));
}

void Dante_ConMon::RegistrationCallback(conmon_client_t* client, dante_request_id_t /*id*/,
                                        aud_error_t result)
{
    Dante_ConMon* self = Of(client);
    if (!self)
        return;
    if (result == AUD_SUCCESS) {
        DANTE_INFO("Client registration successful\n");
    } else {
        DANTE_INFO("Client registration failed\n");
        DANTE_INFO("conmon_cb_reg_monitoring was passed the error %d(%s)\n", result,
                   self->Kit().aud_error_message(result));
    }
    // Runs after a failed registration as well as a successful one, and once for each answer:
    // three local and two remote registrations can give five calls. The handler must cope with
    // that. Answers that come while not connected are left out.
    if (self->mReady && self->mLastState == kConnected)
        self->mReady();
}

void Dante_ConMon::SubscribeGlobalCallback(conmon_client_t* client, dante_request_id_t id,
                                           aud_error_t result)
{
    Dante_ConMon* self = Of(client);
    if (!self)
        return;
    // Only the answer to the latest global subscription counts. Any other id is logged and leaves
    // the stored one waiting.
    if (id != self->mGlobalSubscription) {
        DANTE_INFO("Unexpected respomse\n");
        return;
    }
    if (result != AUD_SUCCESS)
        DANTE_INFO("Failed to subscribe to all devices. Error = %d(%s)\n", result,
                   self->Kit().aud_error_message(result));
    // Zero again marks that no answer is awaited, whether the subscription succeeded or failed. A
    // failed one is not repeated here; the next remote-ready event subscribes anew.
    self->mGlobalSubscription = 0;
}

void Dante_ConMon::ControlResponseCallback(conmon_client_t* client, dante_request_id_t /*id*/,
                                           aud_error_t result)
{
    if (result == AUD_SUCCESS)
        return;
    // Goes to the table directly rather than through Of, which would log a second line when there
    // is no object. The error text is then left empty.
    const Dante_ConMon* self = Targets::Find(client);
    DANTE_INFO("Control message response error %s\n",
               self ? self->Kit().aud_error_message(result) : "");
}

void Dante_ConMon::MonitoringCallback(conmon_client_t* client, uint16_t channelType,
                                      uint16_t direction, const uint8_t* head, size_t headSize,
                                      const uint8_t* body)
{
    Dante_ConMon* self = Of(client);
    // Without a handler nothing is looked up or copied.
    if (!self || !self->mMessage)
        return;
    const char* name = self->Kit().conmon_client_device_name_for_instance_id(
        client, self->Kit().conmon_message_head_get_instance_id(head, headSize));
    // The handler gets vectors of its own, not the kit's pointers. A null head or body becomes an
    // empty vector, and a head is cut to CONMON_MESSAGE_HEAD_SIZE bytes.
    std::vector<uint8_t> headBytes;
    if (head)
        headBytes.assign(head, head + std::min(headSize, CONMON_MESSAGE_HEAD_SIZE));
    // The kit's message body holds at most the limit: a head that claims
    // more is not believed.
    const uint16_t bodySize = self->Kit().conmon_message_head_get_body_size(head, headSize);
    if (bodySize > CONMON_MESSAGE_MAX_BODY_SIZE) {
        DANTE_ERROR("ConMon message from '%s' claims a body of %d bytes, dropped", name ? name : "",
                    static_cast<int>(bodySize));
        return;
    }
    std::vector<uint8_t> bodyBytes;
    if (body)
        bodyBytes.assign(body, body + bodySize);
    // A sender the kit cannot name is passed on with an empty device name, so the handler has to
    // expect one.
    self->mMessage(name ? name : "", channelType, direction, headBytes, bodyBytes);
}
