/*
 * Connects a cmm client, switches the interface the system uses for its network and reports
 * adapters to a handler. Requests are made to look synchronous: after starting one, WaitFor turns
 * the kit's runtime by hand through RunRuntimeOnce until a condition holds or the time is up, so
 * these calls block their caller. InitializeCMMConnection comes first, since it waits for the
 * options and state that SetInterfaces reads. Events take a separate path, from CMMEventCallback
 * to HandleEvent, which gathers a snapshot for the handler.
 */
#include "service/dante/Dante_ConMonMgr.h"

#include "runtime/dispatch/ZovClock.h"
#include "service/dante/Dante_CallbackTargets.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_TextConversion.h"

#include <sys/select.h>

#include <chrono>
#include <cstring>

namespace {

// The object each cmm_client_t's callbacks are for.
using Targets = Dante_CallbackTargets<cmm_client_t, Dante_ConMonMgr>;

// One second for each wait, not for a whole operation: SetInterfaces can wait twice.
constexpr std::chrono::nanoseconds kWaitLimit{1'000'000'000};

} // namespace

Dante_ConMonMgr::Dante_ConMonMgr(std::weak_ptr<Dante_Service> service, bool allowWiFi)
    : Dante_Objects(std::move(service)), mAllowWiFi(allowWiFi)
{
}

Dante_ConMonMgr::~Dante_ConMonMgr() = default;

// Connects in two waits, first for the connection and then for options and state. A false return
// leaves the callback and table entry in place; Shutdown removes them.
bool Dante_ConMonMgr::InitializeCMMConnection()
{
    Dante_Kit& kit = Kit();
    cmm_client_t* client = GetCMMClient();
    DANTE_INFO("Dante_ConMonMgr::InitializeCMMConnection");
    if (!client)
        return false;
    kit.cmm_client_set_context(client, this);
    Targets::Set(client, this);
    kit.cmm_client_set_event_cb(client, &Dante_ConMonMgr::CMMEventCallback);
    DANTE_INFO("Connecting...\n");
    // Only starts the connection; WaitForConnection polls for its completion.
    if (kit.cmm_client_connect(client) != AUD_SUCCESS)
        return false;
    if (WaitForConnection() != kSuccess) {
        DANTE_WARN("CMM connection failed.\n");
        return false;
    }
    DANTE_INFO("Connected, waiting for options and state...\n");
    if (WaitForOptionsAndState() != kSuccess) {
        DANTE_WARN("CMM failed to get options.\n");
        return false;
    }
    DANTE_INFO("Acquired options and state\n");
    return true;
}

// The event callback is removed first, so that no event comes in while the context and table entry
// are being cleared. Does nothing to a missing client.
void Dante_ConMonMgr::Shutdown()
{
    DANTE_INFO("Dante_ConMonMgr::Shutdown");
    if (cmm_client_t* client = GetCMMClient()) {
        Dante_Kit& kit = Kit();
        kit.cmm_client_set_event_cb(client, nullptr);
        kit.cmm_client_set_context(client, nullptr);
        Targets::Set(client, nullptr);
    }
}

int Dante_ConMonMgr::SetPrimaryInterface(const std::u16string& name)
{
    return SetInterfaces(&name);
}

// Builds a configuration, sends it and waits until it is applied. A null primary asks for no
// interface. The result is kSuccess, one of the class's own codes or the kit's error from sending.
int Dante_ConMonMgr::SetInterfaces(const std::u16string* primary)
{
    cmm_client_t* client = GetCMMClient();
    if (!client)
        return kNoClient;
    Dante_Kit& kit = Kit();
    const std::string primaryText = primary ? Dante_Utf16ForLog(*primary) : std::string("-");
    DANTE_INFO("Switching to interfaces \"%s\",\"%s\"...\n", primaryText.c_str(), "-");

    cmm_config_t* config = kit.cmm_client_get_temp_config(client);
    // The temporary configuration belongs to the client and is used by each call, so it is emptied
    // before interfaces are added.
    kit.cmm_config_reset(config);
    if (primary) {
        // The name must match an interface in the system options; an unknown one returns before
        // anything is sent.
        const cmm_interface_t* iface = kit.cmm_options_interface_with_name(
            kit.cmm_client_get_system_options(client), primary->c_str());
        if (!iface) {
            DANTE_WARN("Unknown interface \"%s\"!\n", primaryText.c_str());
            return kUnknownInterface;
        }
        // The name serves only for the lookup: the configuration identifies the interface by its
        // MAC address.
        static_cast<void>(
            kit.cmm_config_add_interface(config, kit.cmm_interface_get_mac_address(iface)));
    } else {
        static_cast<void>(kit.cmm_config_add_null_interface(config));
    }
    // Where more than one network is possible, the second place is filled with a null interface. A
    // maximum of 2 gives the primary and a null entry, a maximum of 1 the primary alone.
    if (kit.cmm_info_max_dante_networks(kit.cmm_client_get_system_info(client)) > 1)
        static_cast<void>(kit.cmm_config_add_null_interface(config));

    const cmm_system_config_request_t request{1, config};
    const aud_error_t sent = kit.cmm_client_set_system_config(client, &request);
    if (sent != AUD_SUCCESS) {
        DANTE_WARN("Error sending config: %s\n", kit.aud_error_message(sent));
        return sent;
    }
    // The request has to finish before the state is read below, or the pending configuration might
    // not show its effect yet.
    if (const int waited = WaitForActiveRequest(); waited != kSuccess)
        return waited;
    // A finished request may still leave its configuration pending, so success is returned only
    // once none is left.
    if (kit.cmm_state_get_pending_config(kit.cmm_client_get_system_state(client))) {
        DANTE_INFO("Action complete, waiting for pending configuration to be applied..\n");
        if (const int waited = WaitForPendingConfig(); waited != kSuccess)
            return waited;
        DANTE_INFO("Action complete, configuration has been applied!\n");
    } else {
        DANTE_INFO("Action complete, no pending changes\n");
    }
    return kSuccess;
}

// Tests the condition before the clock, so one that already holds returns at once without running
// the runtime. The clock is looked at only between turns, so a wait can pass the limit by the
// length of one turn.
int Dante_ConMonMgr::WaitFor(const Condition& condition, const char* timeoutLine)
{
    cmm_client_t* client = GetCMMClient();
    if (!client)
        return kNoClient;
    Dante_Kit& kit = Kit();
    const ZovClock::TimePoint start = ZovClock::Now();
    while (!condition(kit, client)) {
        if (ZovClock::Now() - start >= kWaitLimit) {
            DANTE_WARN("%s", timeoutLine);
            return kTimedOut;
        }
        RunRuntimeOnce();
    }
    return kSuccess;
}

int Dante_ConMonMgr::WaitForConnection()
{
    if (GetCMMClient())
        DANTE_INFO("Waiting for connection...\n");
    return WaitFor(
        [](Dante_Kit& kit, cmm_client_t* client) {
            return kit.cmm_client_get_connection_state(client) == kConnected;
        },
        "Timed out waiting for connection...\n");
}

// Both pointers must be non-null; either may arrive first.
int Dante_ConMonMgr::WaitForOptionsAndState()
{
    return WaitFor(
        [](Dante_Kit& kit, cmm_client_t* client) {
            return kit.cmm_client_get_system_options(client) &&
                   kit.cmm_client_get_system_state(client);
        },
        "Timed out waiting for state...\n");
}

int Dante_ConMonMgr::WaitForActiveRequest()
{
    return WaitFor([](Dante_Kit& kit,
                      cmm_client_t* client) { return !kit.cmm_client_has_active_request(client); },
                   "Timed out waiting for active request...\n");
}

int Dante_ConMonMgr::WaitForPendingConfig()
{
    return WaitFor(
        [](Dante_Kit& kit, cmm_client_t* client) {
            // The state is fetched again on every turn instead of being held across runs of the
            // runtime.
            return !kit.cmm_state_get_pending_config(kit.cmm_client_get_system_state(client));
        },
        "Timed out waiting for config...\n");
}

// One turn of the kit's runtime: asks it for its sockets and timeout, waits in select, then lets
// it process. Without a runtime it is just a one-second sleep, which keeps WaitFor from spinning.
void Dante_ConMonMgr::RunRuntimeOnce()
{
    Dante_Kit& kit = Kit();
    dante_sockets_t sockets;
    std::memset(&sockets, 0, sizeof sockets);
    aud_utime_t timeout{1, 0};
    dapi_t* dapi = GetDAPI();
    dante_runtime_t* runtime = dapi ? kit.dapi_get_runtime(dapi) : nullptr;
    if (runtime) {
        const aud_error_t fetched =
            kit.dante_runtime_get_sockets_and_timeout(runtime, &sockets, &timeout);
        if (fetched != AUD_SUCCESS) {
            DANTE_ERROR("dante_runtime_get_sockets_and_timeout(): %d", fetched);
            // A failed call may have filled the sets in part, so they are emptied and select
            // merely waits.
            std::memset(&sockets, 0, sizeof sockets);
        }
        // Keeps a turn with sockets to one second: 5 s becomes 1 s, while 0.2 s has no whole
        // seconds and stays as it is.
        if (sockets.n > 0 && timeout.tv_sec > 0)
            timeout = {1, 0};
    }
    timeval wait{static_cast<time_t>(timeout.tv_sec), static_cast<suseconds_t>(timeout.tv_usec)};
    // select overwrites the sets with the sockets that are ready, and those are what the runtime
    // is handed below.
    const int result =
        ::select(sockets.n, &sockets.read_fds, &sockets.write_fds, &sockets.error_fds, &wait);
    if (result < 0) {
        const aud_error_t error = kit.aud_error_from_system_error(kit.aud_system_error_get_last());
        DANTE_ERROR("Error processing sockets: %s (%d)", kit.aud_error_get_name(error), error);
    }
    if (!runtime)
        return;
    // Zero means the time ran out with no socket ready; the runtime is still called, without
    // sockets.
    if (result == 0)
        static_cast<void>(kit.dante_runtime_process(runtime));
    else
        static_cast<void>(kit.dante_runtime_process_with_sockets(runtime, &sockets));
}

void Dante_ConMonMgr::CMMEventCallback(cmm_client_t* client, const cmm_event_t* event)
{
    DANTE_INFO("client event received\n");
    if (!client || !event)
        return;
    auto* self = Targets::Find(client);
    // With no handler set the event is dropped before any adapter is read.
    if (!self || !self->mHandler)
        return;
    self->HandleEvent(*event);
}

// Reads the adapters from the options first and the primary from the current configuration second,
// because the primary is accepted only if it is among the adapters. A missing client, options or
// state leaves its part of the event unfilled.
void Dante_ConMonMgr::HandleEvent(const cmm_event_t& kitEvent)
{
    Dante_Kit& kit = Kit();
    cmm_client_t* client = GetCMMClient();
    ClientEvent event;
    event.flags = kitEvent.flags;

    const cmm_options_t* options = client ? kit.cmm_client_get_system_options(client) : nullptr;
    const unsigned count = options ? kit.cmm_options_num_interfaces(options) : 0;
    for (unsigned i = 0; i < count; ++i) {
        const cmm_interface_t* iface = kit.cmm_options_interface_at_index(options, i);
        if (!iface) {
            DANTE_WARN("client event options interface is null\n");
            continue;
        }
        if (!kit.cmm_interface_is_configured(iface))
            continue;
        const std::u16string name = kit.cmm_interface_get_name(iface);
        // Wi-Fi is matched by its exact interface name and left out unless allowed. It can then
        // not be reported as primary either.
        if (name.empty() || (name == u"Wi-Fi" && !mAllowWiFi))
            continue;
        // The name is the key; the value is left empty here.
        event.adapters.emplace(name, std::u16string());
    }

    const cmm_state_t* state = client ? kit.cmm_client_get_system_state(client) : nullptr;
    const cmm_config_t* current = state ? kit.cmm_state_get_current_config(state) : nullptr;
    const unsigned configured = current ? kit.cmm_config_num_interfaces(current) : 0;
    for (unsigned i = 0; i < configured; ++i) {
        const cmm_interface_t* iface = kit.cmm_config_interface_at_index(current, i);
        if (!iface || !kit.cmm_interface_is_configured(iface))
            continue;
        const std::u16string name = kit.cmm_interface_get_name(iface);
        // The loop goes on after a match, so with two listed interfaces in the configuration the
        // later one is reported.
        if (event.adapters.count(name))
            event.primary = name;
    }

    // A copy: the handler may replace itself.
    const ClientEventHandler handler = mHandler;
    handler(std::move(event));
}
