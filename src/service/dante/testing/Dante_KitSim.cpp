/*
 * Plays a Dante network in memory behind the kit interface, with driver calls that change the
 * network, observers that report what the client did, and failures that can be armed per call.
 * Driver calls alter the shared State under one lock, queue an event and signal an eventfd; the
 * client fetches the descriptors and the timeout, waits, and calls a process function. That call
 * runs RunPass, which takes the queued events under the lock and fires the callbacks without it,
 * so callbacks may call the kit again. Closed devices and old browse records stay allocated until
 * the sim goes, so late events can still test them. Message bodies are built and read here in one
 * private layout, so builders and readers must change together.
 */
#include "service/dante/testing/Dante_KitSim.h"

#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "runtime/dispatch/ZovClock.h"
#include "service/dante/Dante_TextConversion.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// The kit's objects as the sim makes them.
struct dapi_t {
    int tag = 0;
};
// The environment, the runtime and the domain handler are single members of State, so each API
// instance yields the same three addresses.
struct dante_env_t {
    int tag = 0;
};
struct dante_runtime_t {
    int tag = 0;
};
struct dante_domain_handler_t {
    int tag = 0;
};
// The limit is stored for the read-back and not enforced: State::Issue accepts requests however
// many are waiting.
struct dr_devices_t {
    void* context = nullptr;
    unsigned limit = 0;
};
// Keeps the driver's record and, beside it, the ids in the kit's own structs, because the getters
// must return pointers to those structs. An id missing in the record leaves its struct zeroed, so
// the getters decide by the record's optional and answer null.
struct db_browse_device_t {
    Dante_KitSim::NetworkDevice record;
    conmon_instance_id_t instance{};
    dante_id64_t manufacturer{};
    dante_id64_t model{};
};
// Borrowed pointers: the records belong to State::browseRecords, so clearing this list frees
// nothing that a caller may still hold.
struct db_browse_network_t {
    std::vector<db_browse_device_t*> devices;
};
struct db_browse_t {
    void* context = nullptr;
    db_browse_node_changed_fn nodeFn = nullptr;
    db_browse_network_changed_fn networkFn = nullptr;
    // Gates the browser: while false it hands out no network, and RunPass skips its callbacks.
    bool started = false;
    // Part of the browser, so its address stays the same while a pass replaces the list of devices
    // inside it.
    db_browse_network_t network;
};
// Allocated by dr_device_open_config_new and owned by the caller until dr_device_open_config_free;
// opening a device only reads the name.
struct dr_device_open_config_t {
    std::string name;
};
// The way back to the device it is embedded in. dr_device_open_with_config sets it once the device
// has its final address.
struct dr_media_device_t {
    dr_device_t* device = nullptr;
};
// Channel and flow handles: the index on their device, and the texts last
// handed out (copied under the lock, read by the kit's caller alone).
struct dr_txchannel_t {
    dr_device_t* device = nullptr;
    unsigned index = 0;
    std::string name;
};
struct dr_rxchannel_t {
    dr_device_t* device = nullptr;
    unsigned index = 0;
    std::string name;
    std::string subscribedDevice;
    std::string subscribedChannel;
};
// Holds a copy of the model's flow, so later changes to the model don't reach a handle that was
// already given out.
struct dr_txflow_t {
    dr_device_t* device = nullptr;
    Dante_KitSim::Flow flow;
};
struct dr_rxflow_t {
    dr_device_t* device = nullptr;
    unsigned index = 0;
};
struct dr_device_t {
    std::string name;
    void* context = nullptr;
    dr_device_media_changed_fn fn = nullptr;
    // Cleared by dr_device_close, while the object itself stays. Events queued earlier test this
    // flag before they call anything.
    bool open = true;
    dr_media_device_t media;
    // Handles by channel index, made on first use. The unique_ptr keeps each at a fixed address,
    // so asking again for the same index returns the same pointer.
    std::map<unsigned, std::unique_ptr<dr_txchannel_t>> tx;
    std::map<unsigned, std::unique_ptr<dr_rxchannel_t>> rx;
    // The sim's model of the device (its entries are never erased).
    Dante_KitSim::DeviceModel* model = nullptr;
};
struct conmon_client_config_t {
    std::string name;
};
// The context doubles as the sign that the client is attached: queued events skip their callback
// when it is null at the time they fire. The names, the state and the ready flags change at a
// pass, not when the driver asks for the change.
struct conmon_client_t {
    void* context = nullptr;
    unsigned limit = 0;
    conmon_client_state_fn stateFn = nullptr;
    conmon_client_event_cb eventFn = nullptr;
    conmon_client_state_fn networksFn = nullptr;
    conmon_client_state_fn deviceNameFn = nullptr;
    conmon_client_state_fn domainNameFn = nullptr;
    conmon_client_subscriptions_changed_fn subscriptionsFn = nullptr;
    std::string deviceName = "sim-host";
    std::string domainName;
    // Message handlers by channel type and direction; registering the same pair again replaces the
    // handler.
    std::map<std::pair<uint16_t, uint16_t>, conmon_client_monitoring_fn> monitoring;
    int state = 0;
    bool localReady = false;
    bool remoteReady = false;
};
struct cmm_system_info_t {
    unsigned maxDanteNetworks = 1;
};
struct cmm_interface_t {
    std::u16string name;
    Dante_KitSim::Mac mac{};
    bool configured = true;
};
struct cmm_options_t {
    std::vector<cmm_interface_t> interfaces;
};
struct cmm_config_t {
    std::vector<cmm_interface_t> interfaces;
};
struct cmm_state_t {
    cmm_config_t current;
    // Empty while no requested configuration is waiting to take effect.
    std::optional<cmm_config_t> pending;
};
struct cmm_client_t {
    void* context = nullptr;
    cmm_client_event_fn callback = nullptr;
    bool initialised = false;
    bool connecting = false;
    int connectionState = 0;
    // Options and state stay empty until the service's second answer, which cmm_client_connect
    // schedules. Their getters answer null up to then.
    std::optional<cmm_options_t> options;
    std::optional<cmm_state_t> state;
    cmm_system_info_t info;
    cmm_config_t temp;
    bool activeRequest = false;
};

namespace {

using Clock = ZovClock;

// Non-blocking, so that draining a descriptor nobody signalled returns at once. The result is -1
// when the system has no descriptor left, a value Signal and Drain ignore.
int MakeEventFd()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void Signal(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // Adds 1 to the eventfd's counter. Several signals before a pass merge into one readable
    // state, which is enough because a pass takes all that is due or queued.
    static_cast<void>(::write(fd, &one, sizeof one));
}

void Drain(int fd)
{
    if (fd < 0)
        return;
    uint64_t value = 0;
    // One read takes the whole counter: after three signals it yields 3 and the descriptor is no
    // longer readable.
    static_cast<void>(::read(fd, &value, sizeof value));
}

// Turns a list of names into config entries in the same order, duplicates included. A listed name
// brings the address from the options; an unlisted one gets an all-zero address. Both count as
// configured here, whatever the option says.
cmm_config_t ConfigOf(const std::vector<cmm_interface_t>& options,
                      const std::vector<std::u16string>& names)
{
    cmm_config_t config;
    for (const std::u16string& name : names) {
        const auto it = std::find_if(options.begin(), options.end(),
                                     [&](const cmm_interface_t& i) { return i.name == name; });
        cmm_interface_t entry = it != options.end() ? *it : cmm_interface_t{name, {}, true};
        entry.configured = true;
        config.interfaces.push_back(entry);
    }
    return config;
}

std::string MacText(const Dante_KitSim::Mac& mac)
{
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

} // namespace

// All that the driver and the kit share, guarded by one non-recursive mutex. The helper methods
// expect the caller to hold it, and the lambdas queued as ConMon events take it themselves. A
// callback must therefore run with the lock released, or its first call into the kit would
// deadlock.
struct Dante_KitSim::State {
    // A change of the configuration service that lands at a pass once due;
    // apply runs on the pass's thread with the lock held, then the client's
    // callback fires (without the lock) with flags, unless they are 0.
    struct Answer {
        Clock::TimePoint due;
        std::function<void(State&)> apply;
        uint64_t flags = 0;
    };

    mutable std::mutex lock;
    mutable std::condition_variable passed;
    // Counted at the end of a pass, after its callbacks, so a waiter that sees the number rise
    // knows they have returned.
    uint64_t passes = 0;
    std::vector<std::string> calls;
    // Armed results by call name, at most one each. Failure removes an entry when it is used.
    std::map<std::string, aud_error_t> failures;
    std::set<std::thread::id> passThreads;
    // The addresses of each configuration request that was accepted, in the order of the calls.
    std::vector<std::vector<Mac>> requests;

    std::vector<std::unique_ptr<dapi_t>> apis;
    dante_env_t env;
    dante_runtime_t runtime;
    dante_domain_handler_t handler;
    std::vector<std::unique_ptr<dr_devices_t>> routing;
    std::vector<std::unique_ptr<db_browse_t>> browsers;
    std::vector<std::unique_ptr<conmon_client_t>> conmons;
    std::vector<std::unique_ptr<cmm_client_t>> cmms;
    std::optional<unsigned> limitReadBack;

    std::optional<aud_utime_t> fixedTimeout;
    ConfigurationService service;
    std::vector<Answer> answers;
    // Wake-ups registered with the manual clock. They are kept because the destructor must cancel
    // them before it closes the descriptor they signal.
    std::vector<ZovManualClock::Handle> clockEntries;

    // cmmFd wakes the client for answers of the configuration service. browseFd does so for
    // browsing, for device responses and also for ConMon events.
    int cmmFd = -1;
    int browseFd = -1;
    int conmonFd = -1;
    // Descriptors of the devices opened by the driver with OpenDevice. They are separate from the
    // routing handles in opened and from the models.
    std::map<std::string, int> devices;
    std::set<int> foreign;
    // Starts true, so the first question whether the sockets changed is answered with yes and
    // leads to a fetch.
    bool socketsChanged = true;
    dante_runtime_async_change_fn asyncFn = nullptr;
    void* asyncContext = nullptr;
    // Tells a registration with a null context apart from no registration at all, since both leave
    // the function null.
    bool asyncRegistered = false;

    // ---- browsing and devices
    struct Request {
        dr_device_t* device = nullptr;
        dante_request_id_t id = 0;
        std::string kind;
        dr_device_response_fn fn = nullptr;
    };
    std::vector<NetworkDevice> network;
    bool networkChanged = false;
    // Each change carries the code handed to the node callback: 0 for an added device, 2 for a
    // removed one.
    std::vector<std::pair<NetworkDevice, int>> nodeChanges;
    // Browse records stay until the sim goes, so none dangles.
    std::vector<std::unique_ptr<db_browse_device_t>> browseRecords;
    std::set<std::string> reconfirmFails;
    // std::map leaves its values in place when others are inserted, which the model pointer in
    // dr_device_t relies on.
    std::map<std::string, DeviceModel> models;
    std::vector<std::unique_ptr<dr_device_t>> opened;
    std::vector<std::pair<dr_device_t*, uint32_t>> mediaChanges;
    std::map<std::string, Reply> replies;
    // Requests that wait for AnswerHeld. Those in responses below already have a result and go out
    // at the next pass.
    std::vector<Request> pending;
    std::vector<std::pair<Request, aud_error_t>> responses;
    std::optional<unsigned> pendingReadBack;
    // ConMon: events fired at the next pass, without the lock.
    std::vector<std::function<void()>> conmonEvents;
    std::vector<Control> controls;
    // How many controls TakeControls has handed out; the list itself keeps growing, so Controls
    // still shows them all.
    size_t controlsTaken = 0;
    int outstandingFlows = 0;
    std::vector<std::string> registrations;
    std::map<Id64, std::string> instanceNames;
    std::optional<unsigned> conmonPendingReadBack;
    // Equals the size of heldConMon: both grow when a request is held and shrink when it is
    // answered.
    unsigned conmonHeld = 0;
    struct HeldConMon {
        std::string kind;
        conmon_client_t* client;
        conmon_client_response_fn fn;
        dante_request_id_t id;
    };
    std::vector<HeldConMon> heldConMon;

    // Queues the answer rather than giving it here, because the caller holds the lock and the kit
    // answers from a pass. The context is tested when the event fires, so a client that cleared
    // its context after the request hears nothing.
    void AnswerConMon(conmon_client_t* client, conmon_client_response_fn fn,
                      dante_request_id_t answered, aud_error_t result)
    {
        State* self = this;
        conmonEvents.push_back([self, client, fn, answered, result] {
            {
                // The lock covers just the test. It ends before the function runs, as that
                // function may call the kit.
                std::lock_guard relock(self->lock);
                if (!client->context)
                    return;
            }
            if (fn)
                fn(client, answered, result);
        });
        Signal(browseFd);
    }

    // The client made last, which is the one the driver calls act on; null before the first.
    conmon_client_t* ConMon() { return conmons.empty() ? nullptr : conmons.back().get(); }

    // Queues the answer of a ConMon request of that kind.
    aud_error_t IssueConMon(conmon_client_t* client, const std::string& kind,
                            conmon_client_response_fn fn, dante_request_id_t* id)
    {
        // Checks run in a fixed order: missing arguments, then an armed failure, then the reply
        // set for the kind. The id is written and a number used up only when the request is
        // accepted.
        if (!client || !id)
            return kFailed;
        // The name to arm is built from the kind, so FailNext with conmon_register hits the next
        // registration, conmon_subscribe the next subscription and conmon_control the next control
        // message.
        if (const auto failure = Failure("conmon_" + kind))
            return *failure;
        const auto it = replies.find(kind);
        const Reply reply = it == replies.end() ? Reply::eAtNextPass : it->second;
        if (reply == Reply::eRefused)
            return kFailed;
        *id = nextRequest++;
        // A held request gets its id and counts as pending, but no event is queued for it until
        // AnswerHeldConMon.
        if (reply == Reply::eHeld) {
            ++conmonHeld;
            heldConMon.push_back({kind, client, fn, *id});
            return AUD_SUCCESS;
        }
        AnswerConMon(client, fn, *id, AUD_SUCCESS);
        return AUD_SUCCESS;
    }
    // One counter serves routing and ConMon requests, so an id is not shared between the two. The
    // first id is 1.
    dante_request_id_t nextRequest = 1;

    void Log(std::string line) { calls.push_back(std::move(line)); }

    // Makes a fresh record for each listing, even of an unchanged device, so pointers from an
    // earlier listing go on showing the older data.
    db_browse_device_t* MakeRecord(const NetworkDevice& d)
    {
        auto r = std::make_unique<db_browse_device_t>();
        r->record = d;
        if (d.instanceId)
            std::copy(d.instanceId->begin(), d.instanceId->end(), r->instance.device_id);
        r->instance.process_id = d.processId;
        if (d.manufacturer)
            std::copy(d.manufacturer->begin(), d.manufacturer->end(), r->manufacturer.data);
        if (d.model)
            std::copy(d.model->begin(), d.model->end(), r->model.data);
        browseRecords.push_back(std::move(r));
        return browseRecords.back().get();
    }

    // Common path of the routing requests. The line is logged before the checks, so a call that is
    // turned down shows up in the log as well. Like IssueConMon it writes an id only on
    // acceptance.
    aud_error_t Issue(dr_device_t* device, const std::string& kind, dr_device_response_fn fn,
                      dante_request_id_t* id, const std::string& line)
    {
        Log(line);
        if (!device || !device->open || !id)
            return kFailed;
        // Here too the name to arm comes from the kind: dr_device_ping for a ping, and
        // dr_device_subscribe for a channel subscription, although the kit call has another name.
        if (const auto failure = Failure("dr_device_" + kind))
            return *failure;
        const auto it = replies.find(kind);
        const Reply reply = it == replies.end() ? Reply::eAtNextPass : it->second;
        if (reply == Reply::eRefused)
            return kFailed;
        Request request{device, nextRequest++, kind, fn};
        *id = request.id;
        // An immediate reply is already decided and waits in responses. Otherwise the request
        // stays in pending until it is answered, cancelled or dropped by closing its device.
        if (reply == Reply::eAtNextPass) {
            responses.emplace_back(request, AUD_SUCCESS);
            Signal(browseFd);
        } else {
            pending.push_back(request);
        }
        return AUD_SUCCESS;
    }

    // The result of a one-shot failure of this call, if one is armed.
    std::optional<aud_error_t> Failure(const std::string& call)
    {
        const auto it = failures.find(call);
        if (it == failures.end())
            return std::nullopt;
        // Copied out before the erase, which destroys the entry the iterator points to. The next
        // call of that name succeeds again unless it is armed anew.
        const aud_error_t result = it->second;
        failures.erase(it);
        return result;
    }

    // Puts a change into the queue that RunPass empties, and sees to it that the client wakes for
    // it. With no delay the descriptor is signalled now. With a delay on the manual clock an entry
    // signals it when the time comes. On the real clock nothing is signalled: the timeout from
    // dante_runtime_get_sockets_and_timeout ends the client's wait.
    void Schedule(std::chrono::microseconds delay, std::function<void(State&)> apply,
                  uint64_t flags)
    {
        const Clock::TimePoint due = Clock::Now() + delay;
        answers.push_back({due, std::move(apply), flags});
        if (delay.count() <= 0) {
            Signal(cmmFd);
        } else if (ZovManualClock* manual = ZovClock::GetManual()) {
            // The lambda carries the descriptor by value and not the State, so it takes no lock
            // when the clock runs it.
            const int fd = cmmFd;
            clockEntries.push_back(manual->Schedule(due, [fd] { Signal(fd); }));
        }
    }

    // The client made last. Scheduled answers compare their own client with it and do nothing once
    // a newer one has taken its place.
    cmm_client_t* Client() { return cmms.empty() ? nullptr : cmms.back().get(); }
};

Dante_KitSim::Dante_KitSim() : mState(std::make_unique<State>())
{
    mState->cmmFd = MakeEventFd();
    mState->browseFd = MakeEventFd();
    mState->conmonFd = MakeEventFd();
}

Dante_KitSim::~Dante_KitSim()
{
    // Cancelling comes before closing. An entry that fired after the close would write to a number
    // the system may already have given to something else.
    if (ZovManualClock* manual = ZovClock::GetManual())
        for (const ZovManualClock::Handle handle : mState->clockEntries)
            manual->Cancel(handle);
    for (const int fd : {mState->cmmFd, mState->browseFd, mState->conmonFd})
        if (fd >= 0)
            ::close(fd);
    // Descriptors added by AddForeignDescriptor are not closed here; they remain the property of
    // whoever added them.
    for (const auto& [name, fd] : mState->devices)
        ::close(fd);
}

// ---- driver

void Dante_KitSim::FailNext(const std::string& call, aud_error_t result)
{
    // The key is the call's name, in some cases with an argument or a kind added, as Issue,
    // IssueConMon and db_browse_network_device_at_index build it. Arming a name twice before it is
    // used keeps the later result.
    std::lock_guard lock(mState->lock);
    mState->failures[call] = result;
}

void Dante_KitSim::SetRoutingRequestLimitReadBack(unsigned limit)
{
    // Overrides what dr_devices_get_request_limit reports, whatever limit the client has set.
    std::lock_guard lock(mState->lock);
    mState->limitReadBack = limit;
}

// An empty value goes back to the timeout derived from the queued answers.
void Dante_KitSim::SetRuntimeTimeout(std::optional<aud_utime_t> timeout)
{
    std::lock_guard lock(mState->lock);
    mState->fixedTimeout = timeout;
}

// Takes effect at the next connect or configuration request. Those calls copy the service, so
// answers already on their way keep the old settings.
void Dante_KitSim::SetConfigurationService(ConfigurationService service)
{
    std::lock_guard lock(mState->lock);
    mState->service = std::move(service);
}

void Dante_KitSim::SetCurrentConfig(std::vector<std::u16string> names)
{
    std::lock_guard lock(mState->lock);
    // Stored for clients that connect later; the scheduled change below updates the one that is
    // connected. The names are captured by value because the lambda runs at a later pass.
    mState->service.current = names;
    mState->Schedule(
        std::chrono::microseconds(0),
        [names](State& s) {
            // Nothing changes before the service has answered, since there are no options to look
            // the names up in.
            if (cmm_client_t* client = s.Client(); client && client->state && client->options)
                client->state->current = ConfigOf(client->options->interfaces, names);
        },
        0x10);
}

// Replaces the offered interfaces at the next pass. The entries of the current configuration are
// copies and keep their old name, address and flag.
void Dante_KitSim::SetInterfaces(std::vector<Interface> interfaces)
{
    std::lock_guard lock(mState->lock);
    mState->service.interfaces = interfaces;
    mState->Schedule(
        std::chrono::microseconds(0),
        [interfaces](State& s) {
            cmm_client_t* client = s.Client();
            if (!client || !client->options)
                return;
            // Clearing the list ends the life of the entries, so a pointer from
            // cmm_options_interface_at_index must not be kept across a pass.
            client->options->interfaces.clear();
            for (const Interface& i : interfaces)
                client->options->interfaces.push_back({i.name, i.mac, i.configured});
        },
        0x08);
}

// Raises the event without a change behind it. With flags of 0 no callback runs, though a pass is
// still woken.
void Dante_KitSim::EmitConfigurationEvent(uint64_t flags)
{
    std::lock_guard lock(mState->lock);
    mState->Schedule(
        std::chrono::microseconds(0), [](State&) {}, flags);
}

int Dante_KitSim::OpenDevice(const std::string& name)
{
    dante_runtime_async_change_fn fn = nullptr;
    void* context = nullptr;
    int fd = -1;
    {
        std::lock_guard lock(mState->lock);
        fd = MakeEventFd();
        mState->devices[name] = fd;
        mState->socketsChanged = true;
        mState->Log("open device " + name);
        // Function and context are copied under the lock and used after it is released, as the
        // handler may well ask the kit for the new sockets.
        fn = mState->asyncFn;
        context = mState->asyncContext;
    }
    if (fn)
        fn(context);
    return fd;
}

// Closing a name that is not open does nothing: no log line, no change mark and no notification.
void Dante_KitSim::CloseDevice(const std::string& name)
{
    dante_runtime_async_change_fn fn = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(mState->lock);
        const auto it = mState->devices.find(name);
        if (it == mState->devices.end())
            return;
        ::close(it->second);
        mState->devices.erase(it);
        mState->socketsChanged = true;
        mState->Log("close device " + name);
        fn = mState->asyncFn;
        context = mState->asyncContext;
    }
    if (fn)
        fn(context);
}

// Makes the device's descriptor readable. It stays so until a pass runs with a socket set in which
// that descriptor is marked.
void Dante_KitSim::HoldForDevice(const std::string& name)
{
    std::lock_guard lock(mState->lock);
    const auto it = mState->devices.find(name);
    if (it != mState->devices.end())
        Signal(it->second);
}

// Adds a descriptor of the driver's choice to the next fetch, for example one at or above
// FD_SETSIZE to make that fetch fail. The async handler is not called here.
void Dante_KitSim::AddForeignDescriptor(int fd)
{
    std::lock_guard lock(mState->lock);
    mState->foreign.insert(fd);
    mState->socketsChanged = true;
}

// ---- observations

std::vector<std::string> Dante_KitSim::Calls() const
{
    std::lock_guard lock(mState->lock);
    return mState->calls;
}

std::vector<std::string> Dante_KitSim::TakeCalls()
{
    std::lock_guard lock(mState->lock);
    // Returns the log and leaves it empty in one step under the lock, so no line is lost or seen
    // twice between two calls.
    return std::exchange(mState->calls, {});
}

// Counts lines that start with the prefix, as a find at position 0 tests just that. The prefix
// cmm_client_set_context therefore also counts the line that ends in null.
int Dante_KitSim::CountCalls(const std::string& prefix) const
{
    std::lock_guard lock(mState->lock);
    return static_cast<int>(
        std::count_if(mState->calls.begin(), mState->calls.end(),
                      [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

uint64_t Dante_KitSim::PassCount() const
{
    std::lock_guard lock(mState->lock);
    return mState->passes;
}

// Pass a count read from PassCount before the action that should cause the pass. The condition is
// tested before waiting, so a pass that ended in between is not missed. False means that the limit
// ran out.
bool Dante_KitSim::WaitForPass(uint64_t after, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mState->lock);
    return mState->passed.wait_for(lock, limit, [&] { return mState->passes > after; });
}

std::set<std::thread::id> Dante_KitSim::PassThreads() const
{
    std::lock_guard lock(mState->lock);
    return mState->passThreads;
}

std::vector<std::vector<Dante_KitSim::Mac>> Dante_KitSim::ConfigRequests() const
{
    std::lock_guard lock(mState->lock);
    return mState->requests;
}

int Dante_KitSim::GetDescriptorOf(const std::string& device) const
{
    std::lock_guard lock(mState->lock);
    const auto it = mState->devices.find(device);
    return it == mState->devices.end() ? -1 : it->second;
}

// Needs no lock: the descriptor is made in the constructor and its number does not change
// afterwards.
int Dante_KitSim::GetConfigurationDescriptor() const
{
    return mState->cmmFd;
}

// Empty means that no registration was accepted. A pair with two nulls means that the client
// withdrew its handler.
std::optional<std::pair<dante_runtime_async_change_fn, void*>>
Dante_KitSim::GetAsyncChangeEvent() const
{
    std::lock_guard lock(mState->lock);
    if (!mState->asyncRegistered)
        return std::nullopt;
    return std::make_pair(mState->asyncFn, mState->asyncContext);
}

// ---- scenario files

bool Dante_KitSim::LoadScenario(const std::string& path, Scenario& scenario, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    // The whole file is read into one string first, as the parser works on text. Parse errors come
    // back through the same error string as a failed open.
    text << in.rdbuf();
    return ParseScenario(text.str(), scenario, error);
}

namespace {

// The "devices" of a scenario: name, manufacturer, model, tx_channels,
// rx_channels, leaves_after_s.
bool ParseScenarioDevices(const ZovJsonValue& list,
                          std::vector<Dante_KitSim::ScenarioDevice>& devices, std::string& error)
{
    // A missing or null list is valid and stands for no devices, while another type is an error.
    if (list.IsNull())
        return true;
    if (!list.IsArray()) {
        error = "devices is not an array";
        return false;
    }
    for (const ZovJsonValue& entry : list.GetArray()) {
        const ZovJsonValue& name = ZovVar::GetMember(entry, "name");
        // One nameless entry fails the whole list, because the name is the key for models, opens
        // and removals.
        if (!name.IsString() || name.GetStringLength() == 0) {
            error = "a device without a name";
            return false;
        }
        Dante_KitSim::ScenarioDevice device;
        device.device.name = JsonGetString(name);
        device.manufacturer = JsonGetString(ZovVar::GetMember(entry, "manufacturer"));
        device.model = JsonGetString(ZovVar::GetMember(entry, "model"));
        // Accepts whole numbers from 0 to 65535. Others become 0 rather than being clamped, so
        // 70000, -1 and a text each give 0 channels.
        const auto count = [&](const char* member) {
            const ZovJsonValue& v = ZovVar::GetMember(entry, member);
            return v.IsUint() && v.GetUint() <= 0xFFFF ? static_cast<uint16_t>(v.GetUint()) : 0;
        };
        device.txChannels = count("tx_channels");
        device.rxChannels = count("rx_channels");
        // Seconds become milliseconds: 1.5 gives 1500. Without a number the field stays as the
        // device was constructed.
        if (const ZovJsonValue& v = ZovVar::GetMember(entry, "leaves_after_s"); v.IsNumber())
            device.leavesAfter =
                std::chrono::milliseconds(static_cast<int64_t>(v.GetDouble() * 1000));
        devices.push_back(std::move(device));
    }
    return true;
}

} // namespace

bool Dante_KitSim::ParseScenario(const std::string& text, Scenario& scenario, std::string& error)
{
    ZovJsonDocument doc;
    if (!ZovVar::ParseJSON(doc, text) || !doc.IsObject()) {
        error = "the scenario is not a JSON object";
        return false;
    }
    std::vector<ScenarioDevice> devices;
    if (!ParseScenarioDevices(ZovVar::GetMember(doc, "devices"), devices, error))
        return false;
    // The devices are stored as soon as their list is valid, and the service only at the very end.
    // An error in the service part therefore leaves the new devices beside the old service.
    scenario.devices = std::move(devices);
    ConfigurationService& service = scenario.service;
    ConfigurationService result;
    const ZovJsonValue& cmm = ZovVar::GetMember(doc, "configuration_service");
    // Without this section the service is absent: a connect is accepted and then never answered.
    if (cmm.IsNull()) {
        result.present = false;
        service = result;
        return true;
    }
    if (!cmm.IsObject()) {
        error = "configuration_service is not an object";
        return false;
    }
    // Takes a real JSON boolean; a missing member or another type gives the fallback.
    const auto boolean = [&](const char* name, bool fallback) {
        const ZovJsonValue& v = ZovVar::GetMember(cmm, name);
        return v.IsBool() ? v.GetBool() : fallback;
    };
    // Interface names are kept in UTF-16, as the kit's name getters return them. False covers a
    // value that is no string as well as a failed conversion.
    const auto wide = [&](const ZovJsonValue& v, std::u16string& out) {
        return v.IsString() && Dante_Utf8ToUtf16(JsonGetString(v), out);
    };
    result.present = boolean("present", true);
    result.refuses = boolean("refuses", false);
    result.holdsRequests = boolean("holds_requests", false);
    // Milliseconds become microseconds, so fractions count: 2.5 gives 2500.
    if (const ZovJsonValue& v = ZovVar::GetMember(cmm, "answer_ms"); v.IsNumber())
        result.answerDelay = std::chrono::microseconds(static_cast<int64_t>(v.GetDouble() * 1000));
    if (const ZovJsonValue& v = ZovVar::GetMember(cmm, "max_dante_networks"); v.IsNumber())
        result.maxDanteNetworks = static_cast<unsigned>(v.GetDouble());
    if (const ZovJsonValue& v = ZovVar::GetMember(cmm, "pending_ms"); v.IsNumber())
        result.pendingFor = std::chrono::microseconds(static_cast<int64_t>(v.GetDouble() * 1000));
    const ZovJsonValue& interfaces = ZovVar::GetMember(cmm, "interfaces");
    if (interfaces.IsArray()) {
        uint8_t next = 1;
        for (const ZovJsonValue& entry : interfaces.GetArray()) {
            Interface i;
            if (!wide(ZovVar::GetMember(entry, "name"), i.name)) {
                error = "an interface without a name";
                return false;
            }
            // Addresses follow the position in the list: the first interface gets
            // 02:00:00:00:00:01, the second ends in 02. Requests are matched by address, so
            // interfaces need different ones. The leading 02 marks a locally administered address.
            i.mac = {0x02, 0, 0, 0, 0, next++};
            const ZovJsonValue& configured = ZovVar::GetMember(entry, "configured");
            // Configured unless the file says false; a missing or mistyped member counts as true.
            i.configured = !configured.IsBool() || configured.GetBool();
            result.interfaces.push_back(i);
        }
    }
    const ZovJsonValue& current = ZovVar::GetMember(cmm, "current");
    if (current.IsArray()) {
        // The names are not compared with the interfaces. One that is not listed there gets an
        // all-zero address later, in ConfigOf.
        for (const ZovJsonValue& entry : current.GetArray()) {
            std::u16string name;
            if (!wide(entry, name)) {
                error = "a current interface that is not a name";
                return false;
            }
            result.current.push_back(name);
        }
    }
    service = result;
    return true;
}

// ---- the API instance

aud_error_t Dante_KitSim::dapi_new(dapi_t** dapi)
{
    // The out pointer must not be null, as it is written on both paths. The instance stays in
    // State, so the handle lives as long as the sim.
    std::lock_guard lock(mState->lock);
    mState->Log("dapi_new");
    if (const auto failure = mState->Failure("dapi_new")) {
        *dapi = nullptr;
        return *failure;
    }
    mState->apis.push_back(std::make_unique<dapi_t>());
    *dapi = mState->apis.back().get();
    return AUD_SUCCESS;
}

dante_env_t* Dante_KitSim::dapi_get_env(dapi_t* dapi)
{
    std::lock_guard lock(mState->lock);
    // The null test comes first, so a call without an instance leaves an armed failure in place
    // for the next proper call. The same holds for the two getters below.
    return !dapi || mState->Failure("dapi_get_env") ? nullptr : &mState->env;
}

dante_runtime_t* Dante_KitSim::dapi_get_runtime(dapi_t* dapi)
{
    std::lock_guard lock(mState->lock);
    return !dapi || mState->Failure("dapi_get_runtime") ? nullptr : &mState->runtime;
}

dante_domain_handler_t* Dante_KitSim::dapi_get_domain_handler(dapi_t* dapi)
{
    std::lock_guard lock(mState->lock);
    return !dapi || mState->Failure("dapi_get_domain_handler") ? nullptr : &mState->handler;
}

// ---- the runtime

aud_error_t Dante_KitSim::dante_runtime_get_sockets_and_timeout(dante_runtime_t* runtime,
                                                                dante_sockets_t* sockets,
                                                                aud_utime_t* timeout)
{
    std::lock_guard lock(mState->lock);
    mState->Log("dante_runtime_get_sockets_and_timeout");
    if (!runtime || !sockets || !timeout)
        return kFailed;
    // Used when no answer is queued. Otherwise the wait lasts until the earliest due time.
    std::chrono::microseconds wait = kIdleWait;
    if (!mState->answers.empty()) {
        Clock::TimePoint next = mState->answers.front().due;
        for (const State::Answer& a : mState->answers)
            next = std::min(next, a.due);
        // An answer that is overdue would give a negative wait, so the value is cut off at 0 and
        // the client processes at once.
        wait = std::max(std::chrono::microseconds(0),
                        std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::Now()));
    }
    if (mState->fixedTimeout) {
        *timeout = *mState->fixedTimeout;
    } else {
        // Splits the wait into whole seconds and the rest: 2,500,000 microseconds become 2 seconds
        // and 500,000.
        timeout->tv_sec = wait.count() / 1'000'000;
        timeout->tv_usec = static_cast<int32_t>(wait.count() % 1'000'000);
    }
    // The fetch brings the client up to date. Opening or closing a device, adding a foreign
    // descriptor or creating a configuration client sets the flag again.
    mState->socketsChanged = false;
    if (const auto failure = mState->Failure("dante_runtime_get_sockets_and_timeout"))
        return *failure;

    std::vector<int> fds = {mState->browseFd, mState->conmonFd};
    // The descriptor of the configuration service belongs to the set only once a client exists,
    // which is why cmm_client_new_dapi marks the sockets as changed.
    if (!mState->cmms.empty())
        fds.push_back(mState->cmmFd);
    for (const auto& [name, fd] : mState->devices)
        fds.push_back(fd);
    fds.insert(fds.end(), mState->foreign.begin(), mState->foreign.end());
    // A descriptor at or above FD_SETSIZE does not fit in a set: the fetch
    // fails rather than writing past it.
    for (const int fd : fds)
        if (fd < 0 || fd >= FD_SETSIZE)
            return kDescriptorOutOfRange;
    // Reached after all descriptors passed the check, so a failing fetch leaves the caller's set
    // as it was.
    int highest = -1;
    for (const int fd : fds) {
        // Bits are added and the set is not cleared first, so the caller has to pass one that was
        // zeroed with FD_ZERO.
        FD_SET(fd, &sockets->read_fds);
        highest = std::max(highest, fd);
    }
    // One more than the highest descriptor, which is the count select expects as its first
    // argument.
    sockets->n = highest + 1;
    return AUD_SUCCESS;
}

namespace {

// Applies the due answers of the configuration service and fires their
// events, without the lock held while a callback runs.
void RunPass(Dante_KitSim::State& s, const dante_sockets_t* sockets)
{
    // Events of the configuration service, kept until the end of the pass. Callbacks go out in
    // this order: ConMon events, device responses, media changes, node changes, network changes
    // and then these.
    std::vector<std::pair<cmm_client_t*, uint64_t>> events;
    {
        std::lock_guard lock(s.lock);
        s.passThreads.insert(std::this_thread::get_id());
        // Drained before the due answers are collected. A clock entry signals without the lock, so
        // one that comes after this line leaves the descriptor readable and causes another pass.
        Drain(s.cmmFd);
        if (sockets) {
            std::string ready;
            // Only devices marked in the set are drained and named in the log. One that was
            // signalled but not marked stays readable for a later pass.
            for (const auto& [name, fd] : s.devices)
                if (FD_ISSET(fd, &sockets->read_fds)) {
                    Drain(fd);
                    ready += " " + name;
                }
            s.Log("dante_runtime_process_with_sockets" + ready);
        } else {
            s.Log("dante_runtime_process");
        }
        // Read once, so all answers are measured against the same moment.
        const Clock::TimePoint now = Clock::Now();
        std::vector<Dante_KitSim::State::Answer> due;
        // Moves the answers that are not yet due to the front and keeps their order; the rest is
        // taken out. With due times 5, 12 and 8 at time 10, the 12 stays and 5 and 8 are taken.
        auto it = std::stable_partition(s.answers.begin(), s.answers.end(),
                                        [&](const auto& a) { return a.due > now; });
        std::move(it, s.answers.end(), std::back_inserter(due));
        s.answers.erase(it, s.answers.end());
        // Earlier answers come first, and equal times keep the order in which they were scheduled.
        // A connect without delay depends on that: its connected state must land before its
        // options.
        std::stable_sort(due.begin(), due.end(),
                         [](const auto& a, const auto& b) { return a.due < b.due; });
        for (auto& answer : due) {
            answer.apply(s);
            // The client is looked up after the change was applied, so the event goes to the one
            // made last. An answer with flags of 0 alters the model silently.
            if (answer.flags)
                events.emplace_back(s.Client(), answer.flags);
        }
    }
    // Browsing and device events, taken under the lock, fired without it.
    std::vector<std::pair<Dante_KitSim::State::Request, aud_error_t>> responses;
    std::vector<std::pair<dr_device_t*, uint32_t>> mediaChanges;
    std::vector<std::pair<db_browse_t*, std::pair<db_browse_device_t*, int>>> nodeChanges;
    std::vector<db_browse_t*> networkChanges;
    {
        std::lock_guard lock(s.lock);
        Drain(s.browseFd);
        // The queues are emptied under the lock. Whatever a callback adds during this pass goes
        // into the fresh queues and waits for the next one.
        responses = std::exchange(s.responses, {});
        mediaChanges = std::exchange(s.mediaChanges, {});
        const auto record = [&s](const auto& d) { return s.MakeRecord(d); };
        // Taken even when no browser has been started. Such changes are dropped, which loses
        // nothing, as db_browse_start_config lists the whole network anyway.
        const auto changes = std::exchange(s.nodeChanges, {});
        if (std::exchange(s.networkChanged, false)) {
            for (const auto& browser : s.browsers) {
                if (!browser->started)
                    continue;
                // The list is rebuilt before the callbacks run, so a node callback that reads the
                // network already sees the new state, without a removed device.
                browser->network.devices.clear();
                for (const auto& d : s.network)
                    browser->network.devices.push_back(record(d));
                // Each change gets its own record, so the pointer in a node event is not the one
                // found in the network list. A removed device has no entry there at all.
                for (const auto& [d, change] : changes)
                    nodeChanges.push_back({browser.get(), {record(d), change}});
                networkChanges.push_back(browser.get());
            }
        }
    }
    std::vector<std::function<void()>> conmonEvents;
    {
        std::lock_guard lock(s.lock);
        conmonEvents = std::exchange(s.conmonEvents, {});
    }
    // These lambdas take the lock themselves, so it must not be held here.
    for (const auto& event : conmonEvents)
        event();
    for (const auto& [request, result] : responses) {
        dr_device_response_fn fn = nullptr;
        {
            std::lock_guard lock(s.lock);
            // Tested for each response just before its call, because an earlier callback of the
            // same pass may have closed the device.
            if (request.device->open)
                fn = request.fn;
        }
        if (fn)
            fn(request.device, request.id, result);
    }
    for (const auto& [device, mask] : mediaChanges) {
        dr_device_media_changed_fn fn = nullptr;
        {
            std::lock_guard lock(s.lock);
            if (device->open)
                fn = device->fn;
        }
        if (fn)
            fn(device, 1, mask);
    }
    for (const auto& [browser, change] : nodeChanges) {
        db_browse_node_changed_fn fn = nullptr;
        {
            std::lock_guard lock(s.lock);
            // A callback that stops the browser also silences the node events still left in this
            // pass.
            fn = browser->started ? browser->nodeFn : nullptr;
        }
        const db_node_t node{0, change.first};
        if (fn)
            fn(browser, &node, change.second);
    }
    for (db_browse_t* browser : networkChanges) {
        db_browse_network_changed_fn fn = nullptr;
        {
            std::lock_guard lock(s.lock);
            fn = browser->started ? browser->networkFn : nullptr;
        }
        if (fn)
            fn(browser);
    }
    for (const auto& [client, flags] : events) {
        cmm_client_event_fn fn = nullptr;
        {
            std::lock_guard lock(s.lock);
            // The client is null when none existed at the time the answer was applied.
            fn = client ? client->callback : nullptr;
        }
        if (fn) {
            // Lives on the stack for one call, so a callback has to copy the flags it wants to
            // keep.
            const cmm_event_t event{flags};
            fn(client, &event);
        }
    }
    {
        std::lock_guard lock(s.lock);
        // Counted last, which lets WaitForPass promise that the callbacks of the pass are over.
        ++s.passes;
    }
    s.passed.notify_all();
}

} // namespace

aud_error_t Dante_KitSim::dante_runtime_process_with_sockets(dante_runtime_t* runtime,
                                                             dante_sockets_t* sockets)
{
    if (!runtime)
        return kFailed;
    RunPass(*mState, sockets);
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dante_runtime_process(dante_runtime_t* runtime)
{
    if (!runtime)
        return kFailed;
    // Without a socket set no device descriptor is drained, so a held device stays readable. All
    // queued events are handled as usual.
    RunPass(*mState, nullptr);
    return AUD_SUCCESS;
}

int Dante_KitSim::dante_runtime_sockets_have_changed(dante_runtime_t* runtime)
{
    std::lock_guard lock(mState->lock);
    return runtime && mState->socketsChanged ? 1 : 0;
}

aud_error_t Dante_KitSim::dante_runtime_set_async_change_event(dante_runtime_t* runtime,
                                                               dante_runtime_async_change_fn fn,
                                                               void* context)
{
    std::lock_guard lock(mState->lock);
    mState->Log(context ? "dante_runtime_set_async_change_event"
                        : "dante_runtime_set_async_change_event null");
    if (const auto failure = mState->Failure("dante_runtime_set_async_change_event"))
        return *failure;
    if (!runtime)
        return kFailed;
    // A null context withdraws the handler, so the function is dropped with it even when it is not
    // null itself. The call still counts as a registration.
    mState->asyncFn = context ? fn : nullptr;
    mState->asyncContext = context;
    mState->asyncRegistered = true;
    return AUD_SUCCESS;
}

// ---- routing

aud_error_t Dante_KitSim::dr_devices_new_dapi(dapi_t* dapi, dr_devices_t** devices)
{
    std::lock_guard lock(mState->lock);
    mState->Log("dr_devices_new_dapi");
    // The failure is looked up first, so an armed one is used up even when the instance is null,
    // and its result wins over kFailed.
    if (const auto failure = mState->Failure("dr_devices_new_dapi"); failure || !dapi) {
        *devices = nullptr;
        return failure ? *failure : kFailed;
    }
    mState->routing.push_back(std::make_unique<dr_devices_t>());
    *devices = mState->routing.back().get();
    return AUD_SUCCESS;
}

void Dante_KitSim::dr_devices_set_context(dr_devices_t* devices, void* context)
{
    std::lock_guard lock(mState->lock);
    mState->Log("dr_devices_set_context");
    if (devices)
        devices->context = context;
}

void* Dante_KitSim::dr_devices_get_context(dr_devices_t* devices)
{
    std::lock_guard lock(mState->lock);
    return devices ? devices->context : nullptr;
}

aud_error_t Dante_KitSim::dr_devices_set_request_limit(dr_devices_t* devices, unsigned limit)
{
    std::lock_guard lock(mState->lock);
    mState->Log("dr_devices_set_request_limit " + std::to_string(limit));
    if (const auto failure = mState->Failure("dr_devices_set_request_limit"))
        return *failure;
    if (!devices)
        return kFailed;
    devices->limit = limit;
    return AUD_SUCCESS;
}

unsigned Dante_KitSim::dr_devices_get_request_limit(dr_devices_t* devices)
{
    std::lock_guard lock(mState->lock);
    if (mState->limitReadBack)
        return *mState->limitReadBack;
    return devices ? devices->limit : 0;
}

unsigned Dante_KitSim::dr_devices_num_requests_pending(dr_devices_t*)
{
    std::lock_guard lock(mState->lock);
    if (mState->pendingReadBack)
        return *mState->pendingReadBack;
    // A response that has its result but has not gone out yet still counts as pending, so the
    // number falls when a pass takes it or when a held request is cancelled.
    return static_cast<unsigned>(mState->pending.size() + mState->responses.size());
}

// ---- browsing and ConMon

aud_error_t Dante_KitSim::db_browse_new(dante_env_t* env, unsigned typeMask, db_browse_t** browse)
{
    std::lock_guard lock(mState->lock);
    mState->Log("db_browse_new " + std::to_string(typeMask));
    // The out pointer is written on each path and must not be null.
    if (const auto failure = mState->Failure("db_browse_new")) {
        *browse = nullptr;
        return *failure;
    }
    if (!env) {
        *browse = nullptr;
        return kFailed;
    }
    mState->browsers.push_back(std::make_unique<db_browse_t>());
    *browse = mState->browsers.back().get();
    return AUD_SUCCESS;
}

void Dante_KitSim::db_browse_set_context(db_browse_t* browse, void* context)
{
    std::lock_guard lock(mState->lock);
    if (browse)
        browse->context = context;
}

conmon_client_config_t* Dante_KitSim::conmon_client_config_new(const char* name)
{
    std::lock_guard lock(mState->lock);
    mState->Log(std::string("conmon_client_config_new ") + (name ? name : ""));
    if (mState->Failure("conmon_client_config_new"))
        return nullptr;
    // Belongs to the caller, who gives it back to conmon_client_config_delete. A null name is
    // stored as an empty text.
    return new conmon_client_config_t{name ? name : ""};
}

void Dante_KitSim::conmon_client_config_delete(conmon_client_config_t* config)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_config_delete");
    delete config;
}

aud_error_t Dante_KitSim::conmon_client_new_dapi(dapi_t* dapi, const conmon_client_config_t*,
                                                 conmon_client_t** client)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_new_dapi");
    // The config is not read: the name in it has no influence on the client, whose device name
    // starts out fixed.
    if (const auto failure = mState->Failure("conmon_client_new_dapi"); failure || !dapi) {
        *client = nullptr;
        return failure ? *failure : kFailed;
    }
    mState->conmons.push_back(std::make_unique<conmon_client_t>());
    *client = mState->conmons.back().get();
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::conmon_client_set_request_limit(conmon_client_t* client, unsigned limit)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_set_request_limit " + std::to_string(limit));
    if (!client)
        return kFailed;
    client->limit = limit;
    return AUD_SUCCESS;
}

void Dante_KitSim::conmon_client_set_context(conmon_client_t* client, void* context)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->context = context;
}

unsigned Dante_KitSim::conmon_client_requests_pending(conmon_client_t* client)
{
    {
        std::lock_guard lock(mState->lock);
        // The driver's value wins even for a null client. Otherwise the held requests are counted,
        // while those answered at the next pass are not.
        if (mState->conmonPendingReadBack)
            return *mState->conmonPendingReadBack;
        if (client)
            return mState->conmonHeld;
    }
    return 0;
}

// ---- the configuration service

cmm_client_t* Dante_KitSim::cmm_client_new_dapi(dapi_t* dapi)
{
    std::lock_guard lock(mState->lock);
    mState->Log("cmm_client_new_dapi");
    if (mState->Failure("cmm_client_new_dapi") || !dapi)
        return nullptr;
    mState->cmms.push_back(std::make_unique<cmm_client_t>());
    // From now on a fetch includes the configuration descriptor, so the client has to fetch again.
    mState->socketsChanged = true;
    return mState->cmms.back().get();
}

aud_error_t Dante_KitSim::cmm_client_set_server_port(cmm_client_t* client, uint16_t port)
{
    std::lock_guard lock(mState->lock);
    mState->Log("cmm_client_set_server_port " + std::to_string(port));
    if (const auto failure = mState->Failure("cmm_client_set_server_port"))
        return *failure;
    return client ? AUD_SUCCESS : kFailed;
}

aud_error_t Dante_KitSim::cmm_client_init(cmm_client_t* client, const char* name)
{
    std::lock_guard lock(mState->lock);
    mState->Log(std::string("cmm_client_init ") + (name ? name : ""));
    if (const auto failure = mState->Failure("cmm_client_init"))
        return *failure;
    if (!client)
        return kFailed;
    // cmm_client_connect refuses a client that lacks this mark, so init has to come before
    // connect.
    client->initialised = true;
    return AUD_SUCCESS;
}

void Dante_KitSim::cmm_client_set_context(cmm_client_t* client, void* context)
{
    std::lock_guard lock(mState->lock);
    mState->Log(context ? "cmm_client_set_context" : "cmm_client_set_context null");
    if (client)
        client->context = context;
}

void* Dante_KitSim::cmm_client_get_context(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->context : nullptr;
}

void Dante_KitSim::cmm_client_set_event_cb(cmm_client_t* client, cmm_client_event_fn fn)
{
    std::lock_guard lock(mState->lock);
    mState->Log(fn ? "cmm_client_set_event_cb" : "cmm_client_set_event_cb null");
    if (client)
        client->callback = fn;
}

// Accepts the request and leaves the outcome to scheduled answers, so the caller learns of it from
// its event callback. A refusing service fails here at once, and an absent one is accepted without
// an answer.
aud_error_t Dante_KitSim::cmm_client_connect(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    mState->Log("cmm_client_connect");
    if (const auto failure = mState->Failure("cmm_client_connect"))
        return *failure;
    if (!client || !client->initialised || mState->service.refuses)
        return kFailed;
    client->connecting = true;
    if (!mState->service.present)
        return AUD_SUCCESS; // accepted, never answered
    // A copy, captured by the answer below, so a service set in the meantime does not alter a
    // connect already under way.
    const ConfigurationService service = mState->service;
    // Two steps: with an answer delay of 10 ms the state becomes 2 at 10 ms without an event, and
    // options, configuration and info arrive at 20 ms with the flags 0x08 and 0x10 together.
    mState->Schedule(
        service.answerDelay,
        [client](State& s) {
            // Ignores the answer when a newer client has replaced this one. The captured pointer
            // stays valid, as clients are not removed from State.
            if (s.Client() == client)
                client->connectionState = 2;
        },
        0);
    mState->Schedule(
        service.answerDelay * 2,
        [client, service](State& s) {
            if (s.Client() != client)
                return;
            cmm_options_t options;
            for (const Interface& i : service.interfaces)
                options.interfaces.push_back({i.name, i.mac, i.configured});
            // Has to precede the move in the next line, since ConfigOf looks the names up in these
            // options.
            client->state = cmm_state_t{ConfigOf(options.interfaces, service.current), {}};
            client->options = std::move(options);
            client->info.maxDanteNetworks = service.maxDanteNetworks;
        },
        0x08 | 0x10);
    return AUD_SUCCESS;
}

int Dante_KitSim::cmm_client_get_connection_state(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->connectionState : 0;
}

const cmm_options_t* Dante_KitSim::cmm_client_get_system_options(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    // The lock covers the lookup alone. The pointer leads into the client, whose options and state
    // change while a pass applies its answers, so it is best read on the thread that runs the
    // passes.
    return client && client->options ? &*client->options : nullptr;
}

const cmm_state_t* Dante_KitSim::cmm_client_get_system_state(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client && client->state ? &*client->state : nullptr;
}

const cmm_system_info_t* Dante_KitSim::cmm_client_get_system_info(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    // The info object exists from the start, so the options decide whether the service has
    // reported yet.
    return client && client->options ? &client->info : nullptr;
}

bool Dante_KitSim::cmm_client_has_active_request(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client && client->activeRequest;
}

cmm_config_t* Dante_KitSim::cmm_client_get_temp_config(cmm_client_t* client)
{
    std::lock_guard lock(mState->lock);
    // One scratch configuration per client. It keeps its entries between calls, so
    // cmm_config_reset has to come before a new list is built.
    return client ? &client->temp : nullptr;
}

aud_error_t Dante_KitSim::cmm_client_set_system_config(cmm_client_t* client,
                                                       const cmm_system_config_request_t* request)
{
    std::lock_guard lock(mState->lock);
    if (!client || !request || !request->config)
        return kFailed;
    // Collects the addresses twice: as values for ConfigRequests and as text for the log line,
    // after the action number.
    std::vector<Mac> macs;
    std::string line = "cmm_client_set_system_config " + std::to_string(request->action);
    for (const cmm_interface_t& i : request->config->interfaces) {
        macs.push_back(i.mac);
        line += " " + MacText(i.mac);
    }
    mState->Log(line);
    if (const auto failure = mState->Failure("cmm_client_set_system_config"))
        return *failure;
    // Recorded after the failure check, so ConfigRequests holds accepted requests only, while the
    // log shows the failed ones too.
    mState->requests.push_back(macs);
    client->activeRequest = true;
    const ConfigurationService service = mState->service;
    // The request stays active, as no answer is scheduled that would clear the mark.
    if (service.holdsRequests)
        return AUD_SUCCESS;
    // Copied because the request usually points to the client's scratch configuration, which the
    // caller may reset before the answer is due.
    const cmm_config_t wanted = *request->config;
    // Builds the new current configuration by matching addresses with the options, so the entries
    // get the names from there. Addresses that no option has are left out, which normally includes
    // the null interface. The pending configuration is cleared in the same step, so readers do not
    // see both.
    const auto apply = [client, wanted](State& s) {
        if (s.Client() != client || !client->state || !client->options)
            return;
        cmm_config_t current;
        for (const cmm_interface_t& i : wanted.interfaces) {
            const auto it =
                std::find_if(client->options->interfaces.begin(), client->options->interfaces.end(),
                             [&](const cmm_interface_t& o) { return o.mac == i.mac; });
            if (it != client->options->interfaces.end()) {
                cmm_interface_t entry = *it;
                entry.configured = true;
                current.interfaces.push_back(entry);
            }
        }
        client->state->current = current;
        client->state->pending.reset();
    };
    // A service with a pending time answers in two steps. With 10 ms and 50 ms, the request ends
    // at 10 ms and shows the wanted configuration as pending, without an event; at 60 ms it
    // becomes the current one and the callback gets 0x10.
    if (service.pendingFor) {
        mState->Schedule(
            service.answerDelay,
            [client, wanted](State& s) {
                if (s.Client() != client)
                    return;
                client->activeRequest = false;
                if (client->state)
                    client->state->pending = wanted;
            },
            0);
        mState->Schedule(service.answerDelay + *service.pendingFor, apply, 0x10);
    } else {
        mState->Schedule(
            service.answerDelay,
            [client, apply](State& s) {
                if (s.Client() != client)
                    return;
                // The mark is cleared before the event goes out, so the callback finds the client
                // ready for another request.
                client->activeRequest = false;
                apply(s);
            },
            0x10);
    }
    return AUD_SUCCESS;
}

unsigned Dante_KitSim::cmm_info_max_dante_networks(const cmm_system_info_t* info)
{
    std::lock_guard lock(mState->lock);
    return info ? info->maxDanteNetworks : 0;
}

unsigned Dante_KitSim::cmm_options_num_interfaces(const cmm_options_t* options)
{
    std::lock_guard lock(mState->lock);
    return options ? static_cast<unsigned>(options->interfaces.size()) : 0;
}

const cmm_interface_t* Dante_KitSim::cmm_options_interface_at_index(const cmm_options_t* options,
                                                                    unsigned index)
{
    std::lock_guard lock(mState->lock);
    return options && index < options->interfaces.size() ? &options->interfaces[index] : nullptr;
}

const cmm_interface_t* Dante_KitSim::cmm_options_interface_with_name(const cmm_options_t* options,
                                                                     const char16_t* name)
{
    std::lock_guard lock(mState->lock);
    if (!options || !name)
        return nullptr;
    for (const cmm_interface_t& i : options->interfaces)
        if (i.name == name)
            return &i;
    return nullptr;
}

const cmm_config_t* Dante_KitSim::cmm_state_get_current_config(const cmm_state_t* state)
{
    std::lock_guard lock(mState->lock);
    return state ? &state->current : nullptr;
}

const cmm_config_t* Dante_KitSim::cmm_state_get_pending_config(const cmm_state_t* state)
{
    std::lock_guard lock(mState->lock);
    return state && state->pending ? &*state->pending : nullptr;
}

void Dante_KitSim::cmm_config_reset(cmm_config_t* config)
{
    std::lock_guard lock(mState->lock);
    if (config)
        config->interfaces.clear();
}

aud_error_t Dante_KitSim::cmm_config_add_interface(cmm_config_t* config, const uint8_t* mac)
{
    std::lock_guard lock(mState->lock);
    if (!config || !mac)
        return kFailed;
    cmm_interface_t entry;
    // The caller's address must hold CMM_MAC_ADDRESS_LENGTH bytes. The name stays empty, since a
    // request identifies its interfaces by address.
    std::copy(mac, mac + CMM_MAC_ADDRESS_LENGTH, entry.mac.begin());
    config->interfaces.push_back(entry);
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::cmm_config_add_null_interface(cmm_config_t* config)
{
    std::lock_guard lock(mState->lock);
    if (!config)
        return kFailed;
    // Fills a position without naming an interface: the address is all zeros and the entry is not
    // configured. It shows up in the recorded request like the others.
    config->interfaces.push_back({u"", {}, false});
    return AUD_SUCCESS;
}

unsigned Dante_KitSim::cmm_config_num_interfaces(const cmm_config_t* config)
{
    std::lock_guard lock(mState->lock);
    return config ? static_cast<unsigned>(config->interfaces.size()) : 0;
}

const cmm_interface_t* Dante_KitSim::cmm_config_interface_at_index(const cmm_config_t* config,
                                                                   unsigned index)
{
    std::lock_guard lock(mState->lock);
    return config && index < config->interfaces.size() ? &config->interfaces[index] : nullptr;
}

bool Dante_KitSim::cmm_interface_is_configured(const cmm_interface_t* iface)
{
    std::lock_guard lock(mState->lock);
    return iface && iface->configured;
}

const char16_t* Dante_KitSim::cmm_interface_get_name(const cmm_interface_t* iface)
{
    std::lock_guard lock(mState->lock);
    // The pointer is good as long as the entry it belongs to, so not beyond a change of the list
    // that holds it.
    return iface ? iface->name.c_str() : u"";
}

const uint8_t* Dante_KitSim::cmm_interface_get_mac_address(const cmm_interface_t* iface)
{
    std::lock_guard lock(mState->lock);
    return iface ? iface->mac.data() : nullptr;
}

// ---- errors

aud_errno_t Dante_KitSim::aud_system_error_get_last()
{
    // No lock and no log line here, as either could overwrite errno before it is read.
    return errno;
}

aud_error_t Dante_KitSim::aud_error_from_system_error(aud_errno_t error)
{
    return error;
}

const char* Dante_KitSim::aud_error_get_name(aud_error_t error)
{
    // Errno constants can be cases because aud_error_from_system_error passes them through
    // unchanged. Whatever is not listed shares the general system name.
    switch (error) {
    case AUD_SUCCESS:
        return "AUD_SUCCESS";
    case EBADF:
        return "AUD_ERR_BADF";
    case EINTR:
        return "AUD_ERR_INTERRUPTED";
    case EINVAL:
        return "AUD_ERR_INVALIDPARAMETER";
    case kDescriptorOutOfRange:
        return "AUD_ERR_RANGE";
    default:
        return "AUD_ERR_SYSTEM";
    }
}

const char* Dante_KitSim::aud_error_message(aud_error_t error)
{
    return error == AUD_SUCCESS ? "success" : "the simulated kit refused the call";
}

// ---- the browsed network and its devices (driver)

void Dante_KitSim::AddNetworkDevice(NetworkDevice device)
{
    std::lock_guard lock(mState->lock);
    // The change takes its copy first, since the next line moves the device into the network.
    mState->nodeChanges.emplace_back(device, 0);
    mState->network.push_back(std::move(device));
    mState->networkChanged = true;
    Signal(mState->browseFd);
}

void Dante_KitSim::RemoveNetworkDevice(const std::string& name)
{
    std::lock_guard lock(mState->lock);
    auto& network = mState->network;
    for (auto it = network.begin(); it != network.end();) {
        if (it->name == name) {
            // All entries of that name go, each with its own change. The record is copied before
            // the erase ends its life.
            mState->nodeChanges.emplace_back(*it, 2);
            it = network.erase(it);
        } else {
            ++it;
        }
    }
    // Marked even when nothing matched: started browsers are then told of a network change without
    // a node change.
    mState->networkChanged = true;
    Signal(mState->browseFd);
}

void Dante_KitSim::SetReconfirmFails(const std::string& name, bool fails)
{
    std::lock_guard lock(mState->lock);
    if (fails)
        mState->reconfirmFails.insert(name);
    else
        mState->reconfirmFails.erase(name);
}

// Changes the model at once and reports it at the next pass to the open handles of that name. The
// function runs with the lock held, so it must not call the sim. A name not seen before gets a new
// model, which a later open then finds.
void Dante_KitSim::ChangeDevice(const std::string& name,
                                const std::function<void(DeviceModel&)>& fn, uint32_t changes)
{
    std::lock_guard lock(mState->lock);
    fn(mState->models[name]);
    for (const auto& device : mState->opened)
        if (device->open && device->name == name)
            mState->mediaChanges.emplace_back(device.get(), changes);
    Signal(mState->browseFd);
}

void Dante_KitSim::SetReply(const std::string& kind, Reply reply)
{
    // Lasts until it is set again, unlike FailNext, which works once. The kinds of routing and
    // ConMon requests share this map, for example ping, subscribe, register and control. A kind
    // that was not set is answered at the next pass.
    std::lock_guard lock(mState->lock);
    mState->replies[kind] = reply;
}

void Dante_KitSim::AnswerHeld(const std::string& name, const std::string& kind, aud_error_t result)
{
    std::lock_guard lock(mState->lock);
    auto& pending = mState->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        // Answers all held requests of that device name and kind, from each of its handles. They
        // move to the queue, so the callbacks run in the next pass and not inside this call.
        if (it->device->name == name && it->kind == kind) {
            mState->responses.emplace_back(*it, result);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    Signal(mState->browseFd);
}

void Dante_KitSim::SetPendingReadBack(std::optional<unsigned> pending)
{
    std::lock_guard lock(mState->lock);
    mState->pendingReadBack = pending;
}

// Counts handles that were opened and not closed, so a name opened twice gives 2.
int Dante_KitSim::OpenCount(const std::string& name) const
{
    std::lock_guard lock(mState->lock);
    return static_cast<int>(
        std::count_if(mState->opened.begin(), mState->opened.end(),
                      [&](const auto& device) { return device->open && device->name == name; }));
}

// ---- browsing (kit)

void Dante_KitSim::db_browse_set_node_changed_callback(db_browse_t* browse,
                                                       db_browse_node_changed_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (browse)
        browse->nodeFn = fn;
}

void Dante_KitSim::db_browse_set_network_changed_callback(db_browse_t* browse,
                                                          db_browse_network_changed_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (browse)
        browse->networkFn = fn;
}

void* Dante_KitSim::db_browse_get_context(db_browse_t* browse)
{
    std::lock_guard lock(mState->lock);
    return browse ? browse->context : nullptr;
}

void Dante_KitSim::db_browse_config_init_defaults(db_browse_config_t* config)
{
    if (config)
        *config = {0, {0, 0}, -1};
}

aud_error_t Dante_KitSim::db_browse_start_config(db_browse_t* browse,
                                                 const db_browse_config_t* config)
{
    std::lock_guard lock(mState->lock);
    // The log line holds the number of indexes, the first index and the mode, so one index of 3
    // with a mode of -1 ends in 1 3 -1.
    std::string line = "db_browse_start_config";
    if (config)
        line += " " + std::to_string(config->num_interface_indexes) + " " +
                std::to_string(config->interface_indexes[0]) + " " + std::to_string(config->mode);
    mState->Log(line);
    if (const auto failure = mState->Failure("db_browse_start_config"))
        return *failure;
    if (!browse || !config)
        return kFailed;
    // The list is filled here without a callback, so the caller can read the devices present right
    // after the start. Later changes come through a pass.
    browse->started = true;
    browse->network.devices.clear();
    for (const auto& d : mState->network)
        browse->network.devices.push_back(mState->MakeRecord(d));
    return AUD_SUCCESS;
}

void Dante_KitSim::db_browse_stop(db_browse_t* browse)
{
    std::lock_guard lock(mState->lock);
    mState->Log("db_browse_stop");
    if (browse) {
        browse->started = false;
        // The list empties, but records already handed out stay in browseRecords and remain
        // readable.
        browse->network.devices.clear();
    }
}

aud_error_t Dante_KitSim::db_browse_rediscover(db_browse_t* browse, int flags)
{
    std::lock_guard lock(mState->lock);
    mState->Log("db_browse_rediscover " + std::to_string(flags));
    if (const auto failure = mState->Failure("db_browse_rediscover"))
        return *failure;
    if (!browse || !browse->started)
        return kFailed;
    // Nothing in the network changes. The next pass lists the same devices in new records and
    // calls the network callback.
    mState->networkChanged = true;
    Signal(mState->browseFd);
    return AUD_SUCCESS;
}

const db_browse_network_t* Dante_KitSim::db_browse_get_network(db_browse_t* browse)
{
    std::lock_guard lock(mState->lock);
    if (mState->Failure("db_browse_get_network"))
        return nullptr;
    return browse && browse->started ? &browse->network : nullptr;
}

unsigned Dante_KitSim::db_browse_network_get_num_devices(const db_browse_network_t* network)
{
    std::lock_guard lock(mState->lock);
    return network ? static_cast<unsigned>(network->devices.size()) : 0;
}

db_browse_device_t*
Dante_KitSim::db_browse_network_device_at_index(const db_browse_network_t* network, unsigned index)
{
    std::lock_guard lock(mState->lock);
    // The index is part of the name to arm: with db_browse_network_device_at_index 2 armed, the
    // third device fails and the others are found. An index out of range is rejected before that,
    // so it does not use the failure up.
    if (!network || index >= network->devices.size() ||
        mState->Failure("db_browse_network_device_at_index " + std::to_string(index)))
        return nullptr;
    return network->devices[index];
}

const char* Dante_KitSim::db_browse_device_get_name(const db_browse_device_t* device)
{
    // Needs no lock: a record does not change once MakeRecord has built it, and it is kept until
    // the sim goes.
    return device ? device->record.name.c_str() : nullptr;
}

const char* Dante_KitSim::db_browse_device_get_router_info(const db_browse_device_t* device)
{
    return device ? device->record.routerInfo.c_str() : nullptr;
}

const conmon_instance_id_t*
Dante_KitSim::db_browse_device_get_instance_id(const db_browse_device_t* device)
{
    // Decides by the optional in the record, so a missing id gives null and not a pointer to
    // zeros. The manufacturer and model getters below do the same.
    return device && device->record.instanceId ? &device->instance : nullptr;
}

const dante_id64_t*
Dante_KitSim::db_browse_device_get_manufacturer_id(const db_browse_device_t* device)
{
    return device && device->record.manufacturer ? &device->manufacturer : nullptr;
}

const dante_id64_t* Dante_KitSim::db_browse_device_get_model_id(const db_browse_device_t* device)
{
    return device && device->record.model ? &device->model : nullptr;
}

uint16_t Dante_KitSim::db_browse_device_get_safe_mode_version(const db_browse_device_t* device)
{
    return device ? device->record.safeMode : 0;
}

aud_error_t Dante_KitSim::db_browse_device_reconfirm(db_browse_device_t* device, unsigned timeout,
                                                     unsigned flags)
{
    std::lock_guard lock(mState->lock);
    if (!device)
        return kFailed;
    mState->Log("db_browse_device_reconfirm " + device->record.name + " " +
                std::to_string(timeout) + " " + std::to_string(flags));
    // The answer depends on the name alone and repeats until SetReconfirmFails takes it out. The
    // failure does not remove the device; RemoveNetworkDevice does that.
    return mState->reconfirmFails.count(device->record.name) ? kFailed : AUD_SUCCESS;
}

aud_error_t Dante_KitSim::aud_interface_get_identifiers(dante_env_t* env,
                                                        aud_interface_identifier_t* ids,
                                                        unsigned count)
{
    std::lock_guard lock(mState->lock);
    if (!env || !ids)
        return kFailed;
    for (unsigned i = 0; i < count; ++i) {
        // The length is bounded by the field, because a name that fills it completely has no
        // terminator.
        const std::string name(ids[i].name, strnlen(ids[i].name, sizeof ids[i].name));
        mState->Log("aud_interface_get_identifiers " + name);
        // The sim's interfaces are numbered by the digits of their name.
        unsigned index = 0;
        // Reads all digits as one decimal number, so eth0 gives 0 and eth12 gives 12; letters are
        // skipped.
        for (const char c : name)
            if (c >= '0' && c <= '9')
                index = index * 10 + static_cast<unsigned>(c - '0');
        // One is added so that ordinary names do not give an index of 0: eth0 becomes 1 and eth12
        // becomes 13. A name without digits also gives 1.
        ids[i].index = index + 1;
    }
    return AUD_SUCCESS;
}

char* Dante_KitSim::conmon_instance_id_to_string(const conmon_instance_id_t* id, char* buffer,
                                                 size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    // The buffer is made a valid empty text before the id is checked, so the caller can print it
    // in either case.
    buffer[0] = '\0';
    if (!id)
        return buffer;
    char hex[17];
    const dante_id64_t device{{id->device_id[0], id->device_id[1], id->device_id[2],
                               id->device_id[3], id->device_id[4], id->device_id[5],
                               id->device_id[6], id->device_id[7]}};
    // The device id in hex, a slash and the process id in at least four digits, so process 1 ends
    // in /0001. A buffer that is too small gets a shortened text with its terminator.
    std::snprintf(buffer, size, "%s/%04x", Dante_Kit::Id64ToHex(&device, hex), id->process_id);
    return buffer;
}

char* Dante_KitSim::dante_id64_to_hex_string(const dante_id64_t* id, char* buffer)
{
    return Dante_Kit::Id64ToHex(id, buffer);
}

// ---- one routing device (kit)

aud_error_t Dante_KitSim::dr_device_open_config_new(const char* name,
                                                    dr_device_open_config_t** config)
{
    std::lock_guard lock(mState->lock);
    // Without an out pointer the armed failure stays in place; with one it is nulled before
    // anything can fail.
    if (!config)
        return kFailed;
    *config = nullptr;
    if (const auto failure = mState->Failure("dr_device_open_config_new"))
        return *failure;
    *config = new dr_device_open_config_t{name ? name : ""};
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_device_open_with_config(dr_devices_t* devices,
                                                     dr_device_open_config_t* config,
                                                     dr_device_t** device)
{
    std::lock_guard lock(mState->lock);
    if (!device)
        return kFailed;
    *device = nullptr;
    if (!config)
        return kFailed;
    // Logged once there is a config to take the name from. The config stays with the caller, who
    // still has to free it.
    mState->Log("dr_device_open_with_config " + config->name);
    if (const auto failure = mState->Failure("dr_device_open_with_config"))
        return *failure;
    if (!devices)
        return kFailed;
    // Each open makes a new handle, also for a name that is already open. Such handles have their
    // own context and callback but share one model.
    auto opened = std::make_unique<dr_device_t>();
    opened->name = config->name;
    // The address is final already: moving the unique_ptr into the list below does not move the
    // device.
    opened->media.device = opened.get();
    // An unknown name gets a model with default values here, so opening works for devices that are
    // not on the browsed network.
    opened->model = &mState->models[config->name];
    *device = opened.get();
    mState->opened.push_back(std::move(opened));
    return AUD_SUCCESS;
}

void Dante_KitSim::dr_device_open_config_free(dr_device_open_config_t* config)
{
    delete config;
}

void Dante_KitSim::dr_device_set_context(dr_device_t* device, void* context)
{
    std::lock_guard lock(mState->lock);
    if (device)
        device->context = context;
}

void* Dante_KitSim::dr_device_get_context(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? device->context : nullptr;
}

void Dante_KitSim::dr_device_set_media_changed_callback(dr_device_t* device,
                                                        dr_device_media_changed_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (device)
        device->fn = fn;
}

dr_media_device_t* Dante_KitSim::dr_media_device_for_media_type(dr_device_t* device, int mediaType)
{
    // Media type 1 is the one with an object. It is part of the device, so it needs no release and
    // lives as long as the handle does.
    return device && mediaType == 1 ? &device->media : nullptr;
}

void Dante_KitSim::dr_media_device_mark_all_components_stale(dr_media_device_t* media)
{
    std::lock_guard lock(mState->lock);
    if (!media)
        return;
    mState->Log("dr_media_device_mark_all_components_stale " + media->device->name);
    // Sets seven bits, one for each component from STATUS at 0 to RXFLOWS at 6. The update calls
    // clear them one at a time.
    mState->models[media->device->name].stale = 0x7F;
}

int Dante_KitSim::dr_device_get_state(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? mState->models[device->name].state : 0;
}

const char* Dante_KitSim::dr_device_state_to_string(int state)
{
    // The position is the state's number; numbers outside 0 to 5 read as UNKNOWN.
    static const char* const names[] = {"UNKNOWN",  "ERROR",    "RESOLVING",
                                        "RESOLVED", "QUERYING", "ACTIVE"};
    return state >= 0 && state <= 5 ? names[state] : "UNKNOWN";
}

const char* Dante_KitSim::dr_device_change_index_to_string(int index)
{
    // The position is the bit number in the mask of a media change: bit 1, which
    // dr_rxchannel_subscribe raises, is RXCHANNELS. The order must therefore stay as it is.
    static const char* const names[] = {"TXCHANNELS",
                                        "RXCHANNELS",
                                        "TXLABELS",
                                        "TXFLOWS",
                                        "RXFLOWS",
                                        "PROPERTIES",
                                        "DISPLAY_GROUPS",
                                        "NAME",
                                        "STATE",
                                        "STALE",
                                        "STATUS",
                                        "ADDRESSES",
                                        "RXFLOW_ERROR_FLAGS",
                                        "RXFLOW_EARLY_PACKETS",
                                        "RXFLOW_LATE_PACKETS",
                                        "RXFLOW_DROPPED_PACKETS",
                                        "RXFLOW_OUT_OF_ORDER_PACKETS",
                                        "RXFLOW_MAX_LATENCY"};
    return index >= 0 && index < 18 ? names[index] : "?";
}

const char* Dante_KitSim::dr_device_component_to_string(int component)
{
    // The position is the component's number and also its bit in the model's stale mask.
    static const char* const names[] = {"STATUS",     "CAPABILITIES", "PROPERTIES", "TXCHANNELS",
                                        "RXCHANNELS", "TXFLOWS",      "RXFLOWS"};
    return component >= 0 && component < 7 ? names[component] : "?";
}

aud_error_t Dante_KitSim::dr_device_get_media_txchannels(dr_device_t* device, int, uint16_t* count)
{
    std::lock_guard lock(mState->lock);
    if (!device || !count)
        return kFailed;
    *count = mState->models[device->name].txChannels;
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_device_get_media_rxchannels(dr_device_t* device, int, uint16_t* count)
{
    std::lock_guard lock(mState->lock);
    if (!device || !count)
        return kFailed;
    *count = mState->models[device->name].rxChannels;
    return AUD_SUCCESS;
}

bool Dante_KitSim::dr_device_is_component_stale(dr_device_t* device, int component)
{
    std::lock_guard lock(mState->lock);
    // The range check keeps the shift defined, and it comes before the model is looked up. With
    // stale at 0x05, components 0 and 2 are stale.
    return device && component >= 0 && component < 32 &&
           (mState->models[device->name].stale >> component & 1U) != 0;
}

aud_error_t Dante_KitSim::dr_device_update_component(dr_device_t* device, dr_device_response_fn fn,
                                                     dante_request_id_t* id, int component)
{
    std::lock_guard lock(mState->lock);
    const aud_error_t result =
        mState->Issue(device, "update_component", fn, id,
                      "dr_device_update_component " + (device ? device->name : "") + " " +
                          std::to_string(component));
    // The bit is cleared when the request is accepted, not when it is answered, so a held update
    // already reads as fresh. Success also proves that the device is not null. Updating component
    // 2 turns 0x7F into 0x7B.
    if (result == AUD_SUCCESS && component >= 0 && component < 32)
        mState->models[device->name].stale &= ~(1U << component);
    return result;
}

aud_error_t Dante_KitSim::dr_device_query_capabilities(dr_device_t* device,
                                                       dr_device_response_fn fn,
                                                       dante_request_id_t* id)
{
    std::lock_guard lock(mState->lock);
    return mState->Issue(device, "query_capabilities", fn, id,
                         "dr_device_query_capabilities " + (device ? device->name : ""));
}

aud_error_t Dante_KitSim::dr_device_ping(dr_device_t* device, dr_device_response_fn fn,
                                         dante_request_id_t* id)
{
    std::lock_guard lock(mState->lock);
    // The log line is built before Issue checks the device, hence the test for null inside the
    // expression.
    return mState->Issue(device, "ping", fn, id, "dr_device_ping " + (device ? device->name : ""));
}

aud_error_t Dante_KitSim::dr_device_set_unicast_performance_us(dr_device_t* device,
                                                               uint32_t latency, uint16_t fpp,
                                                               dr_device_response_fn fn,
                                                               dante_request_id_t* id)
{
    std::lock_guard lock(mState->lock);
    // The values appear in the log line and are not stored in the model, so a later latency query
    // still reports what the model holds.
    return mState->Issue(device, "set_unicast_performance", fn, id,
                         "dr_device_set_unicast_performance_us " + (device ? device->name : "") +
                             " " + std::to_string(latency) + " " + std::to_string(fpp));
}

aud_error_t Dante_KitSim::dr_device_cancel_request(dr_device_t* device, dante_request_id_t id)
{
    std::lock_guard lock(mState->lock);
    if (!device)
        return kFailed;
    mState->Log("dr_device_cancel_request " + device->name + " " + std::to_string(id));
    auto& pending = mState->pending;
    // Looks among the held requests only. One whose answer is already queued can't be cancelled:
    // the call fails and the response still arrives. A cancelled request gets no callback.
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [&](const auto& r) { return r.device == device && r.id == id; });
    if (it == pending.end())
        return kFailed;
    pending.erase(it);
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_device_get_addresses(dr_device_t* device, unsigned max,
                                                  dr_address_t* addresses, unsigned* count)
{
    std::lock_guard lock(mState->lock);
    // A null array is accepted together with a maximum of 0, which asks for nothing.
    if (!device || !count || (max && !addresses))
        return kFailed;
    if (const auto failure = mState->Failure("dr_device_get_addresses"))
        return *failure;
    const auto& model = mState->models[device->name].addresses;
    // The count is what was copied, not what exists: with room for one of two addresses it is 1.
    const unsigned n = std::min<unsigned>(max, static_cast<unsigned>(model.size()));
    std::copy_n(model.begin(), n, addresses);
    *count = n;
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_device_get_rx_latency_us(dr_device_t* device, uint32_t* latency)
{
    std::lock_guard lock(mState->lock);
    if (!device || !latency)
        return kFailed;
    mState->Log("dr_device_get_rx_latency_us " + device->name);
    *latency = mState->models[device->name].latency;
    return AUD_SUCCESS;
}

void Dante_KitSim::dr_device_close(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    if (!device)
        return;
    mState->Log("dr_device_close " + device->name);
    // The handle stays allocated, so responses and media changes already queued can test this
    // flag. The channel handles made from the device stay as well.
    device->open = false;
    device->context = nullptr;
    auto& pending = mState->pending;
    // Held requests are dropped without a callback, so a later AnswerHeld does not find them.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const auto& r) { return r.device == device; }),
                  pending.end());
}

// ---- monitoring bodies in the sim's layout
//   head: class (2), vendor id (8), zeros to 24 bytes
//   every body: type (2), then
//   0x00C0 major (1) minor (1) patch (2) build (4) manufacturer (32) model (32)
//   0x1009 status (1)
//   0x0011 flags (2) count (1), per interface: flags (2) ip (4, lowest first) mac (6)
//   0x0020 count (1), per port: ptp version (1) state (1) network index (1)
//   0x0080 current (4) count (1), per rate (4)
//   0x0070 state (2) error (2) progress (4) total (4)
//   id sets: count (1), per element (1)

struct conmon_audinate_interface_t {
    // Flags, address and hardware address: 2 + 4 + 6 = 12. A struct of bytes has no padding and no
    // alignment needs, so a pointer into the middle of a body can be used as one.
    uint8_t bytes[12];
};
struct conmon_audinate_clock_port_t {
    uint8_t bytes[3];
};

namespace {

// These sizes and offsets tie the builders to the readers. Interfaces start at 5, after type (2),
// flags (2) and count (1); ports start at 3, after type (2) and count (1).
constexpr size_t kHeadSize = 24;
constexpr size_t kNameField = 32;
constexpr size_t kInterfaceEntry = 12;
constexpr size_t kInterfacesAt = 5;
constexpr size_t kPortsAt = 3;

// Appends the value with its highest byte first, so 0x0141 in two bytes becomes 01 41. Higher
// bytes that do not fit are cut off; a count written in one byte can therefore express at most
// 255.
void Put(Dante_KitSim::Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The reverse of Put for up to four bytes. It does not know where the buffer ends, so the callers
// check with Holds or against a fixed size first.
uint32_t ReadBE(const uint8_t* at, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

// Reads bytes at offset when the body holds them.
bool Holds(size_t size, size_t offset, size_t bytes)
{
    // Subtracting rather than adding keeps a large offset from wrapping around. For a size of 10,
    // two bytes at 8 fit and four do not.
    return offset <= size && bytes <= size - offset;
}

bool Name(const uint8_t* body, size_t size, size_t offset, char* out, size_t outSize)
{
    if (!body || !out || outSize == 0 || !Holds(size, offset, kNameField))
        return false;
    const char* field = reinterpret_cast<const char*>(body + offset);
    // Stops at the terminator, at the end of the field or where the output is full, whichever is
    // first, and leaves a place for the terminator. A name of 12 characters in an output of 8 is
    // cut to 7.
    const size_t length = std::min(strnlen(field, kNameField), outSize - 1);
    std::memcpy(out, field, length);
    out[length] = '\0';
    return true;
}

} // namespace

Dante_KitSim::Bytes Dante_KitSim::Head(uint16_t messageClass, const Id64& vendor,
                                       const Id64& instance, uint16_t processId, uint16_t bodySize)
{
    Bytes out;
    // Class at 0, vendor at 2, instance at 10, process id at 18 and body size at 20 make 22 bytes;
    // the resize pads them to 24. The head readers use the same offsets.
    Put(out, messageClass, 2);
    out.insert(out.end(), vendor.begin(), vendor.end());
    out.insert(out.end(), instance.begin(), instance.end());
    Put(out, processId, 2);
    Put(out, bodySize, 2);
    out.resize(kHeadSize, 0);
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::ManfVersionsBody(uint8_t major, uint8_t minor, uint16_t patch,
                                                   uint32_t build, const std::string& manufacturer,
                                                   const std::string& model)
{
    Bytes out;
    Put(out, 0x00C0, 2);
    Put(out, major, 1);
    Put(out, minor, 1);
    Put(out, patch, 2);
    Put(out, build, 4);
    for (const std::string* name : {&manufacturer, &model}) {
        Bytes field(kNameField, 0);
        // Each name fills exactly 32 bytes. A longer one is cut there and then has no terminator,
        // which Name allows for. The whole body comes to 74 bytes.
        std::copy_n(name->begin(), std::min(name->size(), kNameField), field.begin());
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::LockStatusBody(uint8_t status)
{
    Bytes out;
    Put(out, 0x1009, 2);
    Put(out, status, 1);
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::InterfaceStatusBody(uint16_t flags,
                                                      const std::vector<StatusInterface>& list)
{
    Bytes out;
    Put(out, 0x0011, 2);
    Put(out, flags, 2);
    Put(out, list.size(), 1);
    for (const StatusInterface& i : list) {
        Put(out, i.flags, 2);
        // The address goes lowest byte first, unlike the other numbers: 0x04030201 becomes 01 02
        // 03 04. The getter of the address puts it together the same way round.
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<uint8_t>(i.ip >> (8 * b)));
        out.insert(out.end(), i.mac.begin(), i.mac.end());
    }
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::ClockingBody(const std::vector<ClockPort>& ports)
{
    Bytes out;
    Put(out, 0x0020, 2);
    Put(out, ports.size(), 1);
    for (const ClockPort& p : ports)
        out.insert(out.end(), {p.ptpVersion, p.state, p.networkIndex});
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::SampleRateBody(uint32_t current,
                                                 const std::vector<uint32_t>& available)
{
    Bytes out;
    Put(out, 0x0080, 2);
    Put(out, current, 4);
    // The count takes one byte at offset 6, and the rates of four bytes each follow from 7.
    Put(out, available.size(), 1);
    for (const uint32_t rate : available)
        Put(out, rate, 4);
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::UpgradeBody(uint16_t state, uint16_t error, uint32_t progress,
                                              uint32_t total)
{
    Bytes out;
    Put(out, 0x0070, 2);
    Put(out, state, 2);
    Put(out, error, 2);
    Put(out, progress, 4);
    Put(out, total, 4);
    return out;
}

Dante_KitSim::Bytes Dante_KitSim::IdSetBody(uint16_t type, const std::vector<uint8_t>& elements)
{
    Bytes out;
    Put(out, type, 2);
    Put(out, elements.size(), 1);
    out.insert(out.end(), elements.begin(), elements.end());
    return out;
}

uint16_t Dante_KitSim::conmon_message_head_get_message_class(const uint8_t* head, size_t size)
{
    return head && size >= kHeadSize ? static_cast<uint16_t>(ReadBE(head, 2)) : 0;
}

const dante_id64_t* Dante_KitSim::conmon_message_head_get_vendor_id(const uint8_t* head,
                                                                    size_t size)
{
    // Points into the caller's head, so it is good only as long as that buffer.
    return head && size >= kHeadSize ? reinterpret_cast<const dante_id64_t*>(head + 2) : nullptr;
}

uint16_t Dante_KitSim::conmon_audinate_message_get_type(const uint8_t* body, size_t size)
{
    return body && Holds(size, 0, 2) ? static_cast<uint16_t>(ReadBE(body, 2)) : 0;
}

bool Dante_KitSim::conmon_audinate_manf_versions_status_get_firmware_version_build(
    const uint8_t* body, size_t size, uint8_t* major, uint8_t* minor, uint16_t* patch,
    uint32_t* build)
{
    // Eight bytes from offset 2 cover major, minor, patch and build. All outputs must be present,
    // and none is written on failure.
    if (!body || !Holds(size, 2, 8) || !major || !minor || !patch || !build)
        return false;
    *major = body[2];
    *minor = body[3];
    *patch = static_cast<uint16_t>(ReadBE(body + 4, 2));
    *build = ReadBE(body + 6, 4);
    return true;
}

bool Dante_KitSim::conmon_audinate_manf_versions_status_get_manufacturer_name(const uint8_t* body,
                                                                              size_t size,
                                                                              char* out,
                                                                              size_t outSize)
{
    // The first name follows type, version and build: 2 + 1 + 1 + 2 + 4 = 10. The model's name
    // starts 32 bytes later, at 42.
    return Name(body, size, 10, out, outSize);
}

bool Dante_KitSim::conmon_audinate_manf_versions_status_get_model_name(const uint8_t* body,
                                                                       size_t size, char* out,
                                                                       size_t outSize)
{
    return Name(body, size, 10 + kNameField, out, outSize);
}

bool Dante_KitSim::conmon_audinate_get_lock_status(const uint8_t* body, size_t size,
                                                   uint8_t* status)
{
    if (!body || !status || !Holds(size, 2, 1))
        return false;
    *status = body[2];
    return true;
}

bool Dante_KitSim::conmon_audinate_interface_status_get_flags(const uint8_t* body, size_t size,
                                                              uint16_t* flags)
{
    if (!body || !flags || !Holds(size, 2, 2))
        return false;
    *flags = static_cast<uint16_t>(ReadBE(body + 2, 2));
    return true;
}

unsigned Dante_KitSim::conmon_audinate_interface_status_num_interfaces(const uint8_t* body,
                                                                       size_t size)
{
    return body && Holds(size, 4, 1) ? body[4] : 0;
}

const conmon_audinate_interface_t*
Dante_KitSim::conmon_audinate_interface_status_interface_at_index(const uint8_t* body, size_t size,
                                                                  unsigned index)
{
    // The second interface, index 1, starts at 5 + 12 = 17.
    const size_t offset = kInterfacesAt + kInterfaceEntry * index;
    // Both limits matter: the count byte can claim more entries than a shortened body really
    // contains.
    if (!body || index >= conmon_audinate_interface_status_num_interfaces(body, size) ||
        !Holds(size, offset, kInterfaceEntry))
        return nullptr;
    return reinterpret_cast<const conmon_audinate_interface_t*>(body + offset);
}

uint16_t Dante_KitSim::conmon_audinate_interface_get_flags(const conmon_audinate_interface_t* i)
{
    return i ? static_cast<uint16_t>(ReadBE(i->bytes, 2)) : 0;
}

uint32_t
Dante_KitSim::conmon_audinate_interface_get_ip_address(const conmon_audinate_interface_t* i)
{
    if (!i)
        return 0;
    return static_cast<uint32_t>(i->bytes[2]) | static_cast<uint32_t>(i->bytes[3]) << 8 |
           static_cast<uint32_t>(i->bytes[4]) << 16 | static_cast<uint32_t>(i->bytes[5]) << 24;
}

const uint8_t*
Dante_KitSim::conmon_audinate_interface_get_mac_address(const conmon_audinate_interface_t* i)
{
    // Skips the flags and the address, 2 + 4 bytes.
    return i ? i->bytes + 6 : nullptr;
}

const conmon_audinate_clock_port_t*
Dante_KitSim::conmon_audinate_port_status_ext2_get_port_at_index(const uint8_t* body, size_t size,
                                                                 unsigned index)
{
    const size_t offset = kPortsAt + 3 * static_cast<size_t>(index);
    // The count byte must itself lie within the body before it is compared with the index.
    if (!body || !Holds(size, 2, 1) || index >= body[2] || !Holds(size, offset, 3))
        return nullptr;
    return reinterpret_cast<const conmon_audinate_clock_port_t*>(body + offset);
}

uint8_t Dante_KitSim::conmon_audinate_clocking_status_get_port_ptp_version(
    const conmon_audinate_clock_port_t* p)
{
    return p ? p->bytes[0] : 0;
}

uint8_t
Dante_KitSim::conmon_audinate_clocking_status_get_port_state(const conmon_audinate_clock_port_t* p)
{
    return p ? p->bytes[1] : 0;
}

uint8_t Dante_KitSim::conmon_audinate_clocking_status_get_port_network_index(
    const conmon_audinate_clock_port_t* p)
{
    return p ? p->bytes[2] : 0;
}

bool Dante_KitSim::conmon_audinate_srate_get_current(const uint8_t* body, size_t size,
                                                     uint32_t* rate)
{
    if (!body || !rate || !Holds(size, 2, 4))
        return false;
    *rate = ReadBE(body + 2, 4);
    return true;
}

unsigned Dante_KitSim::conmon_audinate_srate_get_available_count(const uint8_t* body, size_t size)
{
    return body && Holds(size, 6, 1) ? body[6] : 0;
}

bool Dante_KitSim::conmon_audinate_srate_get_available(const uint8_t* body, size_t size,
                                                       unsigned index, uint32_t* rate)
{
    // Type, current rate and count take 7 bytes, so the rate at index 2 starts at 15.
    const size_t offset = 7 + 4 * static_cast<size_t>(index);
    // The count is 0 for a null body, so this comparison also covers that case.
    if (!rate || index >= conmon_audinate_srate_get_available_count(body, size) ||
        !Holds(size, offset, 4))
        return false;
    *rate = ReadBE(body + offset, 4);
    return true;
}

bool Dante_KitSim::conmon_audinate_upgrade_status_get_upgrade_status(
    const uint8_t* body, size_t size, conmon_audinate_upgrade_status_t* status)
{
    // The fields after the type take 2 + 2 + 4 + 4 = 12 bytes. The struct is filled entirely or
    // not at all.
    if (!body || !status || !Holds(size, 2, 12))
        return false;
    status->state = static_cast<uint16_t>(ReadBE(body + 2, 2));
    status->error = static_cast<uint16_t>(ReadBE(body + 4, 2));
    status->progress = ReadBE(body + 6, 4);
    status->total = ReadBE(body + 10, 4);
    return true;
}

const char* Dante_KitSim::conmon_audinate_upgrade_state_to_string(uint16_t state)
{
    static const char* const names[] = {"none", "get file", "write", "done", "fail"};
    return state < 5 ? names[state] : "?";
}

const char* Dante_KitSim::conmon_audinate_upgrade_error_to_string(uint16_t error)
{
    // Static, so the pointer returned below stays valid after the function ends.
    static const std::string longText =
        "the upgrade failed because the device reported an error whose text runs on well past "
        "sixty-three characters";
    switch (error) {
    case 1:
        return "bad file";
    case 2:
        return longText.c_str();
    default:
        return "unknown error";
    }
}

unsigned Dante_KitSim::conmon_audinate_id_set_num_elements(const uint8_t* body, size_t size)
{
    return body && Holds(size, 2, 1) ? body[2] : 0;
}

bool Dante_KitSim::conmon_audinate_id_set_element_at_index(const uint8_t* body, size_t size,
                                                           unsigned index, uint8_t* element)
{
    // The count answers 0 for a null or short body, which makes each index fail before the body is
    // read.
    if (!element || index >= conmon_audinate_id_set_num_elements(body, size) ||
        !Holds(size, 3 + static_cast<size_t>(index), 1))
        return false;
    *element = body[3 + index];
    return true;
}

// ---- ConMon (driver)

void Dante_KitSim::SetConMonState(int state)
{
    std::lock_guard lock(mState->lock);
    conmon_client_t* client = mState->ConMon();
    if (!client)
        return;
    State* s = mState.get();
    mState->conmonEvents.push_back([s, client, state] {
        conmon_client_state_fn fn = nullptr;
        {
            std::lock_guard relock(s->lock);
            // The state changes when the event fires, so conmon_client_state reports the old one
            // until the pass. It changes even without a context; just the callback is left out
            // then.
            client->state = state;
            fn = client->context ? client->stateFn : nullptr;
        }
        if (fn)
            fn(client);
    });
    Signal(mState->browseFd);
}

// The ready flags are stored before the callback runs, in the same event, so the callback can
// query them and finds values that fit the flags it was given.
void Dante_KitSim::EmitConMonEvent(uint32_t flags, bool localReady, bool remoteReady)
{
    std::lock_guard lock(mState->lock);
    conmon_client_t* client = mState->ConMon();
    if (!client)
        return;
    State* s = mState.get();
    mState->conmonEvents.push_back([s, client, flags, localReady, remoteReady] {
        conmon_client_event_cb fn = nullptr;
        {
            std::lock_guard relock(s->lock);
            client->localReady = localReady;
            client->remoteReady = remoteReady;
            fn = client->context ? client->eventFn : nullptr;
        }
        if (fn)
            fn(client, flags);
    });
    Signal(mState->browseFd);
}

void Dante_KitSim::ChangeConMonNetworks()
{
    // Changes nothing and only picks the callback, as the sim keeps no network records.
    QueueConMonChange([](conmon_client_t* client) { return client->networksFn; });
}

void Dante_KitSim::ChangeConMonDeviceName(const std::string& name)
{
    QueueConMonChange([name](conmon_client_t* client) {
        client->deviceName = name;
        return client->deviceNameFn;
    });
}

void Dante_KitSim::ChangeConMonDomainName(const std::string& name)
{
    QueueConMonChange([name](conmon_client_t* client) {
        client->domainName = name;
        return client->domainNameFn;
    });
}

// Shared path of the simple ConMon changes. The function passed in makes the change and returns
// the callback for it. It runs at the pass with the lock held, so it must not call the sim.
void Dante_KitSim::QueueConMonChange(std::function<conmon_client_state_fn(conmon_client_t*)> change)
{
    std::lock_guard lock(mState->lock);
    conmon_client_t* client = mState->ConMon();
    if (!client)
        return;
    State* s = mState.get();
    // A plain pointer to the State is enough, because the event is stored in that same State and
    // cannot outlive it.
    mState->conmonEvents.push_back([s, client, change = std::move(change)] {
        conmon_client_state_fn fn = nullptr;
        {
            std::lock_guard relock(s->lock);
            fn = change(client);
            // Tested after the change was made: a detached client still gets the new name but no
            // callback.
            if (!client->context)
                fn = nullptr;
        }
        if (fn)
            fn(client);
    });
    Signal(mState->browseFd);
}

void Dante_KitSim::ChangeConMonSubscriptions(unsigned count)
{
    std::lock_guard lock(mState->lock);
    conmon_client_t* client = mState->ConMon();
    if (!client)
        return;
    State* s = mState.get();
    mState->conmonEvents.push_back([s, client, count] {
        conmon_client_subscriptions_changed_fn fn = nullptr;
        {
            std::lock_guard relock(s->lock);
            fn = client->context ? client->subscriptionsFn : nullptr;
        }
        // The sim keeps no subscription records: the list is count nulls.
        const std::vector<const conmon_client_subscription_t*> subscriptions(count, nullptr);
        if (fn)
            fn(client, count, subscriptions.data());
    });
    Signal(mState->browseFd);
}

std::array<bool, 4> Dante_KitSim::ConMonChangeCallbacks() const
{
    std::lock_guard lock(mState->lock);
    const conmon_client_t* client = mState->ConMon();
    if (!client)
        return {};
    // The order is networks, device name, domain name and subscriptions; callers read the result
    // by position.
    return {client->networksFn != nullptr, client->deviceNameFn != nullptr,
            client->domainNameFn != nullptr, client->subscriptionsFn != nullptr};
}

void Dante_KitSim::SendMonitoringMessage(uint16_t channelType, uint16_t direction, Bytes head,
                                         Bytes body)
{
    std::lock_guard lock(mState->lock);
    conmon_client_t* client = mState->ConMon();
    if (!client)
        return;
    State* s = mState.get();
    mState->conmonEvents.push_back(
        [s, client, channelType, direction, head = std::move(head), body = std::move(body)] {
            conmon_client_monitoring_fn fn = nullptr;
            {
                std::lock_guard relock(s->lock);
                // The handler is looked up when the message is delivered, so one registered after
                // this call but before the pass still receives it. Without a matching pair the
                // message is lost.
                const auto it = client->monitoring.find({channelType, direction});
                if (client->context && it != client->monitoring.end())
                    fn = it->second;
            }
            // As the kit's own message body, the buffer holds the largest body.
            Bytes buffer = body;
            // Short bodies are padded with zeros. The callback receives no body length, so it has
            // to take the size from the head, and the head given here must state the true one.
            buffer.resize(std::max(buffer.size(), CONMON_MESSAGE_MAX_BODY_SIZE), 0);
            if (fn)
                fn(client, channelType, direction, head.data(), head.size(),
                   body.empty() ? nullptr : buffer.data());
        });
    Signal(mState->browseFd);
}

void Dante_KitSim::SetInstanceName(const Id64& device, const std::string& name)
{
    std::lock_guard lock(mState->lock);
    // Giving a name again replaces the text, and a pointer handed out for the old one must then no
    // longer be used.
    mState->instanceNames[device] = name;
}

std::vector<Dante_KitSim::Control> Dante_KitSim::Controls() const
{
    std::lock_guard lock(mState->lock);
    return mState->controls;
}

std::vector<std::string> Dante_KitSim::Registrations() const
{
    std::lock_guard lock(mState->lock);
    return mState->registrations;
}

void Dante_KitSim::SetConMonPendingReadBack(std::optional<unsigned> pending)
{
    std::lock_guard lock(mState->lock);
    mState->conmonPendingReadBack = pending;
}

// ---- ConMon (kit)

void* Dante_KitSim::conmon_client_get_context(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->context : nullptr;
}

void Dante_KitSim::conmon_client_set_connection_state_changed_callback(conmon_client_t* client,
                                                                       conmon_client_state_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->stateFn = fn;
}

void Dante_KitSim::conmon_client_set_networks_changed_callback(conmon_client_t* client,
                                                               conmon_client_state_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->networksFn = fn;
}

void Dante_KitSim::conmon_client_set_dante_device_name_changed_callback(conmon_client_t* client,
                                                                        conmon_client_state_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->deviceNameFn = fn;
}

void Dante_KitSim::conmon_client_set_dns_domain_name_changed_callback(conmon_client_t* client,
                                                                      conmon_client_state_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->domainNameFn = fn;
}

void Dante_KitSim::conmon_client_set_subscriptions_changed_callback(
    conmon_client_t* client, conmon_client_subscriptions_changed_fn fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->subscriptionsFn = fn;
}

const conmon_networks_t* Dante_KitSim::conmon_client_get_networks(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_get_networks");
    // The sim holds no network records: a non-null answer for a client.
    return client ? reinterpret_cast<const conmon_networks_t*>(client) : nullptr;
}

void Dante_KitSim::conmon_client_set_event_callback(conmon_client_t* client,
                                                    conmon_client_event_cb fn)
{
    std::lock_guard lock(mState->lock);
    if (client)
        client->eventFn = fn;
}

aud_error_t Dante_KitSim::conmon_client_auto_connect(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_auto_connect");
    if (const auto failure = mState->Failure("conmon_client_auto_connect"))
        return *failure;
    // Accepting the call does not connect anything: state and ready flags change through
    // SetConMonState and EmitConMonEvent.
    return client ? AUD_SUCCESS : kFailed;
}

unsigned Dante_KitSim::conmon_client_request_limit(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->limit : 0;
}

int Dante_KitSim::conmon_client_state(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->state : 0;
}

bool Dante_KitSim::conmon_client_is_local_ready(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client && client->localReady;
}

bool Dante_KitSim::conmon_client_is_remote_ready(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client && client->remoteReady;
}

const char* Dante_KitSim::conmon_client_get_dante_device_name(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    // The text belongs to the client and is replaced when a name change is delivered, so it should
    // be copied before the next pass.
    return client ? client->deviceName.c_str() : "";
}

const char* Dante_KitSim::conmon_client_get_dns_domain_name(conmon_client_t* client)
{
    std::lock_guard lock(mState->lock);
    return client ? client->domainName.c_str() : "";
}

const char* Dante_KitSim::conmon_client_get_domain_uuid_text(conmon_client_t*)
{
    return "00000000-0000-0000-0000-000000000000";
}

aud_error_t Dante_KitSim::conmon_client_register_monitoring_messages(
    conmon_client_t* client, conmon_client_response_fn fn, dante_request_id_t* id,
    uint16_t channelType, uint16_t direction, conmon_client_monitoring_fn messages)
{
    std::lock_guard lock(mState->lock);
    const std::string key = std::to_string(channelType) + "/" + std::to_string(direction);
    mState->Log("conmon_client_register_monitoring_messages " + key);
    // The failure to arm is conmon_register; a reply set for register holds or refuses the
    // request.
    const aud_error_t result = mState->IssueConMon(client, "register", fn, id);
    if (result == AUD_SUCCESS) {
        mState->registrations.push_back(key);
        // Stored on acceptance, not on the answer, so messages can arrive while the request is
        // still held. An accepted request also proves that the client is not null.
        client->monitoring[{channelType, direction}] = messages;
    }
    return result;
}

aud_error_t Dante_KitSim::conmon_client_subscribe_global(conmon_client_t* client,
                                                         conmon_client_response_fn fn,
                                                         dante_request_id_t* id, uint16_t type)
{
    std::lock_guard lock(mState->lock);
    mState->Log("conmon_client_subscribe_global " + std::to_string(type));
    return mState->IssueConMon(client, "subscribe", fn, id);
}

const char* Dante_KitSim::conmon_client_device_name_for_instance_id(conmon_client_t*,
                                                                    const conmon_instance_id_t* id)
{
    if (!id)
        return nullptr;
    std::lock_guard lock(mState->lock);
    // Only the device part of the id is the key. Instances that differ in the process id alone
    // share one name.
    Id64 key;
    std::copy(std::begin(id->device_id), std::end(id->device_id), key.begin());
    const auto it = mState->instanceNames.find(key);
    return it == mState->instanceNames.end() ? nullptr : it->second.c_str();
}

const conmon_instance_id_t* Dante_KitSim::conmon_message_head_get_instance_id(const uint8_t* head,
                                                                              size_t size)
{
    // The result points to one object per thread, so the next call on that thread overwrites it
    // and a caller that needs two ids has to copy the first.
    thread_local conmon_instance_id_t id;
    if (!head || size < kHeadSize)
        return nullptr;
    std::copy_n(head + 10, 8, id.device_id);
    // The number is stored highest byte first in the head, so it is converted rather than read in
    // place.
    id.process_id = static_cast<uint16_t>(ReadBE(head + 18, 2));
    return &id;
}

uint16_t Dante_KitSim::conmon_message_head_get_body_size(const uint8_t* head, size_t size)
{
    return head && size >= kHeadSize ? static_cast<uint16_t>(ReadBE(head + 20, 2)) : 0;
}

aud_error_t Dante_KitSim::conmon_client_send_control_message(
    conmon_client_t* client, conmon_client_response_fn fn, dante_request_id_t* id,
    const char* deviceName, uint16_t messageClass, const dante_id64_t* vendor, const uint8_t* body,
    uint16_t size, aud_utime_t)
{
    std::lock_guard lock(mState->lock);
    const std::string name = deviceName ? deviceName : "";
    mState->Log("conmon_client_send_control_message " + name + " " + std::to_string(size));
    // Failed or refused messages appear in the log but not in Controls; held ones are recorded, as
    // they count as accepted.
    const aud_error_t result = mState->IssueConMon(client, "control", fn, id);
    if (result != AUD_SUCCESS)
        return result;
    Control control;
    control.device = name;
    control.messageClass = messageClass;
    if (vendor)
        std::copy(std::begin(vendor->data), std::end(vendor->data), control.vendor.begin());
    if (body)
        control.body.assign(body, body + size);
    mState->controls.push_back(std::move(control));
    return AUD_SUCCESS;
}

void Dante_KitSim::AnswerHeldConMon(const std::string& kind, aud_error_t result)
{
    std::lock_guard lock(mState->lock);
    auto& held = mState->heldConMon;
    for (auto it = held.begin(); it != held.end();) {
        if (it->kind == kind) {
            // The answer goes into the event queue, which also signals the descriptor. It has to
            // come before the erase, which destroys the entry being read.
            mState->AnswerConMon(it->client, it->fn, it->id, result);
            --mState->conmonHeld;
            it = held.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<Dante_KitSim::Control> Dante_KitSim::TakeControls()
{
    std::lock_guard lock(mState->lock);
    // Returns what came since the last take: with three recorded and two taken before, it gives
    // the third and moves the mark to 3.
    std::vector<Control> taken(mState->controls.begin() +
                                   static_cast<std::ptrdiff_t>(mState->controlsTaken),
                               mState->controls.end());
    mState->controlsTaken = mState->controls.size();
    return taken;
}

int Dante_KitSim::OutstandingFlows() const
{
    std::lock_guard lock(mState->lock);
    // Flows handed out by dr_device_txflow_at_index less those released. Receive flows are not
    // counted. A value above 0 at the end shows a missing release.
    return mState->outstandingFlows;
}

// ---- channels and flows (kit)

namespace {

// The model's channel of that index, listed on first use.
Dante_KitSim::Channel& ChannelAt(std::vector<Dante_KitSim::Channel>& list, unsigned index)
{
    // Fills the list up to the index with names counted from 1: index 3 on an empty list adds CH1
    // to CH4. Growing may move the channels, so a reference from an earlier call must not be used
    // after this one.
    while (list.size() <= index)
        list.push_back({"CH" + std::to_string(list.size() + 1)});
    return list[index];
}

constexpr int kComponents = 7;

} // namespace

bool Dante_KitSim::dr_device_is_media_type_supported(dr_device_t* device, int mediaType)
{
    std::lock_guard lock(mState->lock);
    // Media type 1 is always supported; others are if the model lists them.
    return device && (mediaType == 1 || device->model->mediaTypes.count(mediaType));
}

bool Dante_KitSim::dr_media_device_is_component_stale(dr_media_device_t* media, int component)
{
    std::lock_guard lock(mState->lock);
    return media && component >= 0 && component < kComponents &&
           (media->device->model->stale >> component & 1U) != 0;
}

void Dante_KitSim::dr_device_mark_component_stale(dr_device_t* device, int component)
{
    std::lock_guard lock(mState->lock);
    if (!device || component < 0 || component >= kComponents)
        return;
    mState->Log("dr_device_mark_component_stale " + device->name + " " + std::to_string(component));
    // The bit stays until an accepted dr_device_update_component clears it.
    device->model->stale |= 1U << component;
}

unsigned Dante_KitSim::dr_device_num_txchannels(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? device->model->txChannels : 0;
}

unsigned Dante_KitSim::dr_device_num_rxchannels(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? device->model->rxChannels : 0;
}

dr_txchannel_t* Dante_KitSim::dr_device_txchannel_at_index(dr_device_t* device, unsigned index)
{
    std::lock_guard lock(mState->lock);
    if (!device || !device->open)
        return nullptr;
    DeviceModel& model = *device->model;
    // The index is checked first, so the list does not grow beyond the model's count. A channel
    // marked missing is still counted but has no handle, so callers must expect null in between.
    if (index >= model.txChannels || ChannelAt(model.tx, index).missing)
        return nullptr;
    auto& handle = device->tx[index];
    // Made once per index and then reused, so the pointer can identify the channel while the
    // device exists.
    if (!handle)
        handle = std::make_unique<dr_txchannel_t>(dr_txchannel_t{device, index, {}});
    return handle.get();
}

dr_rxchannel_t* Dante_KitSim::dr_device_rxchannel_at_index(dr_device_t* device, unsigned index)
{
    std::lock_guard lock(mState->lock);
    if (!device || !device->open)
        return nullptr;
    DeviceModel& model = *device->model;
    if (index >= model.rxChannels || ChannelAt(model.rx, index).missing)
        return nullptr;
    auto& handle = device->rx[index];
    if (!handle)
        handle = std::make_unique<dr_rxchannel_t>(dr_rxchannel_t{device, index, {}, {}, {}});
    return handle.get();
}

void Dante_KitSim::dr_txchannel_mark_stale(dr_txchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return;
    mState->Log("dr_txchannel_mark_stale " + channel->device->name + " " +
                std::to_string(channel->index));
    // The mark is in the model, so all handles of a device with that name see it.
    ChannelAt(channel->device->model->tx, channel->index).stale = true;
}

void Dante_KitSim::dr_rxchannel_mark_stale(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return;
    mState->Log("dr_rxchannel_mark_stale " + channel->device->name + " " +
                std::to_string(channel->index));
    ChannelAt(channel->device->model->rx, channel->index).stale = true;
}

bool Dante_KitSim::dr_txchannel_is_stale(dr_txchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    return channel && ChannelAt(channel->device->model->tx, channel->index).stale;
}

bool Dante_KitSim::dr_rxchannel_is_stale(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    return channel && ChannelAt(channel->device->model->rx, channel->index).stale;
}

const char* Dante_KitSim::dr_txchannel_get_name(dr_txchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return nullptr;
    // Copied into the handle, since the driver may change the model from another thread. The
    // pointer returned is good until the name of this handle is asked for again.
    channel->name = ChannelAt(channel->device->model->tx, channel->index).name;
    return channel->name.c_str();
}

const char* Dante_KitSim::dr_rxchannel_get_name(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return nullptr;
    channel->name = ChannelAt(channel->device->model->rx, channel->index).name;
    return channel->name.c_str();
}

const char* Dante_KitSim::dr_rxchannel_get_subscription_device(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return nullptr;
    const Channel& c = ChannelAt(channel->device->model->rx, channel->index);
    // An empty device name stands for no subscription, which the kit reports as null.
    if (c.subscribedDevice.empty())
        return nullptr;
    channel->subscribedDevice = c.subscribedDevice;
    return channel->subscribedDevice.c_str();
}

const char* Dante_KitSim::dr_rxchannel_get_subscription_channel(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return nullptr;
    const Channel& c = ChannelAt(channel->device->model->rx, channel->index);
    // The device decides here as well, so a subscription with an empty channel name gives an empty
    // text, not null.
    if (c.subscribedDevice.empty())
        return nullptr;
    channel->subscribedChannel = c.subscribedChannel;
    return channel->subscribedChannel.c_str();
}

int Dante_KitSim::dr_rxchannel_get_status(dr_rxchannel_t* channel)
{
    std::lock_guard lock(mState->lock);
    return channel ? ChannelAt(channel->device->model->rx, channel->index).status : 0;
}

const char* Dante_KitSim::dante_rxstatus_to_string(int status)
{
    // The numbers are those a driver puts into the model's channel status; values not listed read
    // as a question mark.
    switch (status) {
    case 0:
        return "NONE";
    case 8:
        return "IN_PROGRESS";
    case 9:
        return "DYNAMIC";
    case 10:
        return "STATIC";
    case 16:
        return "CHANNEL_FORMAT";
    case 18:
        return "NO_RX";
    case 20:
        return "NO_TX";
    default:
        return "?";
    }
}

aud_error_t Dante_KitSim::dr_rxchannel_subscribe(dr_rxchannel_t* channel, dr_device_response_fn fn,
                                                 dante_request_id_t* id, const char* txDevice,
                                                 const char* txChannel)
{
    std::lock_guard lock(mState->lock);
    if (!channel)
        return kFailed;
    // Nulls become empty texts. As an empty device means no subscription, subscribing to null
    // removes the present one.
    const std::string device = txDevice ? txDevice : "";
    const std::string name = txChannel ? txChannel : "";
    const aud_error_t result =
        mState->Issue(channel->device, "subscribe", fn, id,
                      "dr_rxchannel_subscribe " + channel->device->name + " " +
                          std::to_string(channel->index) + " " + device + "@" + name);
    // A failed or refused request leaves the model's subscription as it was.
    if (result != AUD_SUCCESS)
        return result;
    // The device takes the subscription and reports the changed channel.
    Channel& c = ChannelAt(channel->device->model->rx, channel->index);
    // Takes effect with the request, even when its reply is held, so the getters show the new
    // subscription before the response arrives.
    c.subscribedDevice = device;
    c.subscribedChannel = name;
    // Bit 1 is RXCHANNELS in the table of change indexes. The report goes to this handle only,
    // unlike ChangeDevice, which reaches all open ones of the name.
    mState->mediaChanges.emplace_back(channel->device, 1U << 1);
    Signal(mState->browseFd);
    return AUD_SUCCESS;
}

unsigned Dante_KitSim::dr_device_num_txflows(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? static_cast<unsigned>(device->model->txFlows.size()) : 0;
}

unsigned Dante_KitSim::dr_device_num_rxflows(dr_device_t* device)
{
    std::lock_guard lock(mState->lock);
    return device ? device->model->rxFlows : 0;
}

aud_error_t Dante_KitSim::dr_device_txflow_at_index(dr_device_t* device, unsigned index,
                                                    dr_txflow_t** flow)
{
    std::lock_guard lock(mState->lock);
    if (!flow)
        return kFailed;
    *flow = nullptr;
    if (!device)
        return kFailed;
    const auto& flows = device->model->txFlows;
    if (index >= flows.size())
        return kFailed;
    *flow = new dr_txflow_t{device, flows[index]};
    // Balanced by dr_txflow_release; the caller owns the flow until then.
    ++mState->outstandingFlows;
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_device_rxflow_at_index(dr_device_t* device, unsigned index,
                                                    dr_rxflow_t** flow)
{
    std::lock_guard lock(mState->lock);
    if (!flow)
        return kFailed;
    *flow = nullptr;
    if (!device || index >= device->model->rxFlows)
        return kFailed;
    *flow = new dr_rxflow_t{device, index};
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_txflow_get_name(dr_txflow_t* flow, const char** name)
{
    // Reads the handle's own copy, so no lock is needed. An empty name is reported as null, and
    // the text is good until the flow is released.
    if (!flow || !name)
        return kFailed;
    *name = flow->flow.name.empty() ? nullptr : flow->flow.name.c_str();
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_txflow_get_destination(dr_txflow_t* flow, const char** device,
                                                    const char** flowName)
{
    if (!flow || !device)
        return kFailed;
    *device = flow->flow.destination.empty() ? nullptr : flow->flow.destination.c_str();
    // The flow name is optional, and an empty one is given as an empty text here, whereas the
    // device is null when there is none.
    if (flowName)
        *flowName = flow->flow.name.c_str();
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_txflow_num_slots(dr_txflow_t* flow, uint16_t* slots)
{
    if (!flow || !slots)
        return kFailed;
    *slots = static_cast<uint16_t>(flow->flow.slots.size());
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::dr_txflow_channel_at_slot(dr_txflow_t* flow, unsigned slot,
                                                    dr_txchannel_t** channel)
{
    if (!flow || !channel || slot >= flow->flow.slots.size())
        return kFailed;
    // A negative number marks a slot without a channel: the call succeeds and the channel is null.
    // Otherwise the lookup below takes the lock itself, so this method must not hold it.
    const int index = flow->flow.slots[slot];
    *channel = index < 0 ? nullptr
                         : dr_device_txchannel_at_index(flow->device, static_cast<unsigned>(index));
    return AUD_SUCCESS;
}

void Dante_KitSim::dr_txflow_release(dr_txflow_t** flow)
{
    // The release below nulls the caller's pointer, so releasing the same variable twice is
    // harmless.
    if (!flow || !*flow)
        return;
    delete *flow;
    *flow = nullptr;
    // The lock is needed for the counter alone; the flow belonged to the caller.
    std::lock_guard lock(mState->lock);
    --mState->outstandingFlows;
}

void Dante_KitSim::dr_rxflow_release(dr_rxflow_t** flow)
{
    if (!flow || !*flow)
        return;
    delete *flow;
    *flow = nullptr;
}

// ---- GPIO status and control bodies in the sim's layout
//   0x0141 count (1), per state: fields, input mask, input values, output
//          mask, output values (4 each)
//   controls: type (2) congestion delay (4), then
//   query types: nothing
//   0x0140 fields (2) states (2), per state: mask (4) values (4)
//   0x0090 mode (2)
//   0x0081 rate (4)
//   0x0071 manufacturer (8) model (8) protocol (2) port (2) address (4, as
//          given) length (4) name length (2) name

namespace {

// Type (2) and congestion delay (4) open each control body. A GPIO state in a status body has five
// numbers of four bytes, hence 20.
constexpr size_t kControlHead = 6;
constexpr size_t kGpioStateSize = 20;

// Writes highest byte first like Put, but into an existing buffer at a given place: 0x0140 in two
// bytes becomes 01 40. The caller makes sure that the place lies within the message.
void PutAt(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

void InitControl(conmon_audinate_message_t* message, uint16_t type, uint32_t delay)
{
    if (!message)
        return;
    // The whole buffer is cleared, so fields that are not set later read as 0 and nothing of a
    // previous message remains.
    std::memset(message->data, 0, sizeof message->data);
    PutAt(message->data, type, 2);
    PutAt(message->data + 2, delay, 4);
}

// Place of the name length in an upgrade body: 6 + 8 + 8 + 2 + 2 + 4 + 4 = 34. The name itself
// follows at 36.
constexpr size_t kUpgradeNameAt = kControlHead + 8 + 8 + 2 + 2 + 4 + 4;

} // namespace

Dante_KitSim::Bytes
Dante_KitSim::GpioStatusBody(const std::vector<conmon_audinate_gpio_state_t>& states)
{
    Bytes out;
    Put(out, 0x0141, 2);
    Put(out, states.size(), 1);
    // Writes the five numbers of each state in a fixed order, which the reader below relies on.
    for (const conmon_audinate_gpio_state_t& s : states)
        for (const uint32_t v :
             {s.fields, s.input_mask, s.input_values, s.output_mask, s.output_values})
            Put(out, v, 4);
    return out;
}

bool Dante_KitSim::conmon_audinate_gpio_status_state_get_at_index(
    const uint8_t* body, size_t size, unsigned index, conmon_audinate_gpio_state_t* state)
{
    if (!body || !state || !Holds(size, 2, 1) || index >= body[2])
        return false;
    // Type and count take 3 bytes, so the state at index 1 starts at 23.
    const size_t at = 3 + kGpioStateSize * index;
    if (!Holds(size, at, kGpioStateSize))
        return false;
    // The order has to match the one in GpioStatusBody, as the body carries no names for the
    // numbers.
    uint32_t* fields[] = {&state->fields, &state->input_mask, &state->input_values,
                          &state->output_mask, &state->output_values};
    for (size_t i = 0; i < 5; ++i)
        *fields[i] = ReadBE(body + at + 4 * i, 4);
    return true;
}

uint32_t Dante_KitSim::conmon_audinate_message_get_congestion_delay(const uint8_t* body,
                                                                    size_t size)
{
    return body && Holds(size, 2, 4) ? ReadBE(body + 2, 4) : 0;
}

void Dante_KitSim::conmon_audinate_init_query_message(conmon_audinate_message_t* message,
                                                      uint16_t type, uint32_t congestionDelay)
{
    InitControl(message, type, congestionDelay);
}

uint16_t Dante_KitSim::conmon_audinate_query_message_get_size(const conmon_audinate_message_t*)
{
    // A query consists of the head alone, so its size does not depend on the message.
    return kControlHead;
}

void Dante_KitSim::conmon_audinate_init_gpio_control(conmon_audinate_message_t* message,
                                                     uint32_t congestionDelay, uint16_t fields,
                                                     uint16_t states)
{
    InitControl(message, kGpioControl, congestionDelay);
    if (!message)
        return;
    // As many states as the body holds.
    const auto room = static_cast<uint16_t>((sizeof message->data - kControlHead - 4) / 8);
    PutAt(message->data + kControlHead, fields, 2);
    // Stores the number that fits, not the one asked for. The setter and the size read it back
    // from here, so they keep within the buffer.
    PutAt(message->data + kControlHead + 2, std::min(states, room), 2);
}

uint16_t
Dante_KitSim::conmon_audinate_gpio_control_get_fields(const conmon_audinate_message_t* message)
{
    return message ? static_cast<uint16_t>(ReadBE(message->data + kControlHead, 2)) : 0;
}

uint16_t
Dante_KitSim::conmon_audinate_gpio_control_get_state_num(const conmon_audinate_message_t* message)
{
    return message ? static_cast<uint16_t>(ReadBE(message->data + kControlHead + 2, 2)) : 0;
}

void Dante_KitSim::conmon_audinate_gpio_control_state_set_at_index(
    conmon_audinate_message_t* message, unsigned index, uint32_t mask, uint32_t values)
{
    // Bounded by the stored number of states, so the init call has to come first; on a cleared
    // body each index is ignored.
    if (!message || index >= conmon_audinate_gpio_control_get_state_num(message))
        return;
    // After the head come fields and count, 4 bytes, then 8 per state: index 1 lies at 6 + 4 + 8 =
    // 18.
    uint8_t* at = message->data + kControlHead + 4 + 8 * index;
    PutAt(at, mask, 4);
    PutAt(at + 4, values, 4);
}

uint16_t
Dante_KitSim::conmon_audinate_gpio_control_get_size(const conmon_audinate_message_t* message)
{
    // Two states give 6 + 4 + 16 = 26 bytes.
    return static_cast<uint16_t>(kControlHead + 4 +
                                 8 * conmon_audinate_gpio_control_get_state_num(message));
}

void Dante_KitSim::conmon_audinate_init_sys_reset_control(conmon_audinate_message_t* message,
                                                          uint32_t congestionDelay)
{
    InitControl(message, kSysResetControl, congestionDelay);
}

void Dante_KitSim::conmon_audinate_sys_reset_control_set_mode(conmon_audinate_message_t* message,
                                                              uint16_t mode)
{
    if (message)
        PutAt(message->data + kControlHead, mode, 2);
}

uint16_t Dante_KitSim::conmon_audinate_sys_reset_control_get_size(const conmon_audinate_message_t*)
{
    // The size is fixed, so it is the same whether or not the mode was set; an unset mode reads as
    // 0.
    return kControlHead + 2;
}

void Dante_KitSim::conmon_audinate_init_srate_control(conmon_audinate_message_t* message,
                                                      uint32_t congestionDelay)
{
    InitControl(message, kSampleRateControl, congestionDelay);
}

void Dante_KitSim::conmon_audinate_srate_control_set_rate(conmon_audinate_message_t* message,
                                                          uint32_t rate)
{
    if (message)
        PutAt(message->data + kControlHead, rate, 4);
}

uint16_t Dante_KitSim::conmon_audinate_srate_control_get_size(const conmon_audinate_message_t*)
{
    return kControlHead + 4;
}

aud_error_t Dante_KitSim::conmon_audinate_init_upgrade_control_v3(
    conmon_audinate_message_t* message, conmon_message_size_info_t* size, uint32_t congestionDelay)
{
    std::lock_guard lock(mState->lock);
    if (!message || !size)
        return kFailed;
    if (const auto failure = mState->Failure("conmon_audinate_init_upgrade_control_v3"))
        return *failure;
    InitControl(message, kUpgradeControl, congestionDelay);
    // Covers a body with a name length of 0, 36 bytes in all. DecodeControl accepts that as
    // complete, with an empty file name.
    size->size = kUpgradeNameAt + 2;
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::conmon_audinate_upgrade_control_set_source_file(
    conmon_audinate_message_t* message, conmon_message_size_info_t* size,
    const conmon_audinate_upgrade_source_file_t* source)
{
    std::lock_guard lock(mState->lock);
    if (!message || !size || !source)
        return kFailed;
    if (const auto failure = mState->Failure("conmon_audinate_upgrade_control_set_source_file"))
        return *failure;
    const size_t length = strnlen(source->filename, sizeof source->filename);
    // Skips the two ids of 8 bytes each, which dr_id64 values from the override call fill
    // separately.
    uint8_t* at = message->data + kControlHead + 16;
    PutAt(at, source->protocol, 2);
    PutAt(at + 2, source->port, 2);
    // Copied byte for byte without conversion, so the address keeps the order in which it was
    // given. DecodeControl copies it back the same way.
    std::memcpy(at + 4, &source->addr_inet, 4);
    PutAt(at + 8, source->file_len, 4);
    PutAt(at + 12, length, 2);
    std::memcpy(at + 14, source->filename, length);
    // The size follows the name, which is stored without a terminator: a name of 5 characters
    // gives 36 + 5 = 41.
    size->size = static_cast<uint16_t>(kUpgradeNameAt + 2 + length);
    return AUD_SUCCESS;
}

aud_error_t Dante_KitSim::conmon_audinate_upgrade_control_set_override(
    conmon_audinate_message_t* message, conmon_message_size_info_t* size,
    const dante_id64_t* manufacturer, const dante_id64_t* model)
{
    std::lock_guard lock(mState->lock);
    if (!message || !size)
        return kFailed;
    if (const auto failure = mState->Failure("conmon_audinate_upgrade_control_set_override"))
        return *failure;
    // An id that is null keeps its bytes, which are zeros after the init call. The size stays as
    // it is, because both ids lie in the fixed part of the body.
    if (manufacturer)
        std::memcpy(message->data + kControlHead, manufacturer->data, 8);
    if (model)
        std::memcpy(message->data + kControlHead + 8, model->data, 8);
    return AUD_SUCCESS;
}

// Reads a recorded control body back into fields. Type and delay are filled in as soon as the head
// is there; wellFormed is set to true only when the length fits the type exactly, so a caller has
// to test it before it relies on the rest.
Dante_KitSim::AudinateControl Dante_KitSim::DecodeControl(const Bytes& body)
{
    AudinateControl out;
    if (body.size() < kControlHead)
        return out;
    const uint8_t* b = body.data();
    out.type = static_cast<uint16_t>(ReadBE(b, 2));
    out.congestionDelay = ReadBE(b + 2, 4);
    const size_t rest = body.size() - kControlHead;
    const uint8_t* at = b + kControlHead;
    switch (out.type) {
    case kGpioControl: {
        if (rest < 4)
            return out;
        out.gpioFields = static_cast<uint16_t>(ReadBE(at, 2));
        const size_t states = ReadBE(at + 2, 2);
        // The length must agree with the count: two states need exactly 4 + 16 = 20 bytes after
        // the head.
        if (rest != 4 + 8 * states)
            return out;
        // Each state becomes a pair of mask and values, in the order in which the setter wrote
        // them.
        for (size_t i = 0; i < states; ++i)
            out.gpioStates.emplace_back(ReadBE(at + 4 + 8 * i, 4), ReadBE(at + 8 + 8 * i, 4));
        out.wellFormed = true;
        return out;
    }
    case kSysResetControl:
        if (rest != 2)
            return out;
        out.resetMode = static_cast<uint16_t>(ReadBE(at, 2));
        out.wellFormed = true;
        return out;
    case kSampleRateControl:
        if (rest != 4)
            return out;
        out.rate = ReadBE(at, 4);
        out.wellFormed = true;
        return out;
    case kUpgradeControl: {
        // The fixed part after the head is 36 - 6 = 30 bytes long and includes the name length,
        // which can then be read.
        if (rest < kUpgradeNameAt + 2 - kControlHead)
            return out;
        std::copy_n(at, 8, out.overrideManufacturer.begin());
        std::copy_n(at + 8, 8, out.overrideModel.begin());
        const uint8_t* src = at + 16;
        out.protocol = static_cast<uint16_t>(ReadBE(src, 2));
        out.port = static_cast<uint16_t>(ReadBE(src + 2, 2));
        std::memcpy(&out.address, src + 4, 4);
        out.fileLength = ReadBE(src + 8, 4);
        const size_t length = ReadBE(src + 12, 2);
        // The name has to end exactly where the body does; missing or extra bytes leave the result
        // not well formed and without a file name.
        if (body.size() != kUpgradeNameAt + 2 + length)
            return out;
        out.fileName.assign(reinterpret_cast<const char*>(src + 14), length);
        out.wellFormed = true;
        return out;
    }
    default:
        // Types without a case are taken for queries, which have nothing after the head.
        out.wellFormed = rest == 0;
        return out;
    }
}
