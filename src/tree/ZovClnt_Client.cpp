/*
 * Sends object-tree requests to a server and routes what comes back on the socket. A request with
 * a completion gets a func_id in its URL and an entry in mCallbacks before it is sent;
 * CommandReceived later finds the entry by that id and calls it on success or error, and a lost
 * socket fails the entries noted for it. A blocking request bypasses that table: mWaitFuncID,
 * mWaitReply and a semaphore carry its reply from HandleCommandInt to the waiting thread. Updates
 * without an id count as pushed by the server.
 */
#include "tree/ZovClnt_Client.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Cancellable.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "net/Ntwk_Timing.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKey.h"

#include <chrono>
#include <thread>
#include <utility>

ZovFeatureKey_String ConfigKey_ClientLogPathFilter(
    "client_log_path_filter",
    "When set, object-tree clients log updates only for paths that contain this text.",
    eFeatureKeySource_Configurable, "");
// The default of 10000000 us is 10 s. The constructor reads the key once, so a later change
// affects only clients made afterwards.
ZovFeatureKey_Int ConfigKey_ClientWaitTimeoutUs(
    "client_wait_timeout_us",
    "Microseconds an object-tree client waits for the reply of a blocking request.",
    eFeatureKeySource_Configurable, 10000000);

// Starts at 1 because 0 means "no id" in MatchReply and "nobody waits" in mWaitFuncID. Ids must
// also stay below the top bit, which kWaitClaimMask uses.
std::atomic<int64_t> ZovClnt_Client::sNextFuncID{1};

namespace {

constexpr const char* kFuncID = "func_id";
// Set while the network thread hands a waited-for reply over.
constexpr int64_t kWaitClaimMask = static_cast<int64_t>(0x8000000000000000ULL);

// A function-local static, so the reference stays valid after the return and callers may hand it
// on to completions and handlers.
const ZovJsonValue& NullValue()
{
    static const ZovJsonValue null;
    return null;
}

const ZovJsonValue& ParametersOf(const Ntwk_Command& command)
{
    return command.GetParameters() ? static_cast<const ZovJsonValue&>(*command.GetParameters())
                                   : NullValue();
}

// The reply's data for its completion: queued multi entries as an array of
// {path, operation, data}, else its data, else null.
ZovJsonDocumentPtr ReplyData(Ntwk_Command& reply)
{
    const auto& multi = reply.GetMultiData();
    if (multi && !multi->mCommands.empty())
        return reply.MultiEntriesToVar();
    return reply.GetData();
}

// 10000 ns is 10 us, the pause between two tries of the spin loop that ends SendRequestAndWait.
void SleepBriefly()
{
    std::this_thread::sleep_for(std::chrono::nanoseconds(10000));
}

} // namespace

ZovClnt_Client::ZovClnt_Client(std::string clientName, std::string serviceType, int32_t port,
                               bool sendsConnectionInfo)
    : Ntwk_Client(std::move(clientName), std::move(serviceType), port, sendsConnectionInfo),
      mLogPathFilter(ConfigKey_ClientLogPathFilter.Get()),
      mWaitTimeoutUs(ConfigKey_ClientWaitTimeoutUs.Get())
{
}

ZovClnt_Client::~ZovClnt_Client()
{
    mPingTimer.reset();
}

// ---- Requests and their completions ----

int64_t ZovClnt_Client::RegisterCompletion(Ntwk_URL& url, Completion completion,
                                           const std::shared_ptr<Ntwk_Socket>& socket)
{
    std::lock_guard lock(mCallbackMutex);
    const int64_t id = sNextFuncID.fetch_add(1);
    // Changes the caller's URL, so callers pass a copy and must build the command from that copy;
    // otherwise the reply could not be matched.
    url.SetParam(kFuncID, std::to_string(id));
    mCallbacks[id] = std::move(completion);
    // Stored as a weak pointer: a waiting request does not keep its socket alive.
    mCallbackSockets[id] = socket;
    if (Ntwk::IsTimingOn()) {
        const int64_t now = Ntwk::TimingNow();
        if (now != Ntwk::kNotTimed)
            mSendTimes[id] = Ntwk::SteadyToSystemMicros(now);
    }
    return id;
}

// Moves the completion out under the lock and leaves the call to the caller, which makes it after
// the lock is released. A second reply with the same id finds no entry and gets an empty
// completion.
ZovClnt_Client::Completion ZovClnt_Client::TakeCompletion(int64_t funcID, const Ntwk_Command& reply)
{
    std::lock_guard lock(mCallbackMutex);
    Completion completion;
    if (const auto it = mCallbacks.find(funcID); it != mCallbacks.end()) {
        completion = std::move(it->second);
        mCallbacks.erase(it);
        mCallbackSockets.erase(funcID);
    }
    if (const auto sent = mSendTimes.find(funcID); sent != mSendTimes.end()) {
        // Timing may have been switched off since the request was sent. The line is then skipped,
        // but the send time below is still erased.
        if (Ntwk::IsTimingOn()) {
            const int64_t steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
            const int64_t now = Ntwk::SteadyToSystemMicros(steady);
            const int64_t sendTs = reply.GetParameterInt("send_ts");
            const int64_t sendAckTs = reply.GetParameterInt("send_ack_ts");
            const int64_t returnTs = reply.GetParameterInt("return_ts");
            const int64_t returnAckTs = reply.GetParameterInt("return_ack_ts");
            // With send_ts 100, send_ack_ts 130, return_ts 180, return_ack_ts 200 and now 215 this
            // logs send 30, process 50, return 20, returnProcess 15 and trip 115. The "completed
            // in" figure counts from the time noted in RegisterCompletion instead of send_ts.
            ZovLog::PrintfWithText(
                eZovLog_Category_ClientSockets, eZovLog_Severity_Debug, reply.GetPath().c_str(),
                "Command %lld completed in %lld uS (send: %lld, process: %lld, return: %lld, "
                "returnProcess: %lld, trip: %lld)",
                static_cast<long long>(funcID), static_cast<long long>(now - sent->second),
                static_cast<long long>(sendAckTs - sendTs),
                static_cast<long long>(returnTs - sendAckTs),
                static_cast<long long>(returnAckTs - returnTs),
                static_cast<long long>(now - returnAckTs), static_cast<long long>(now - sendTs));
        }
        mSendTimes.erase(sent);
    }
    return completion;
}

std::size_t ZovClnt_Client::GetPendingCompletionCount() const
{
    std::lock_guard lock(mCallbackMutex);
    return mCallbacks.size();
}

// Works in two steps: the entries of the socket are taken out under the lock, then called without
// it, so a completion may send new requests without changing the map being walked. A repeated call
// for the same socket finds nothing left, which matters because ConnectionLost and
// ConnectionLostInt both lead here.
void ZovClnt_Client::FailPendingCompletions(const std::weak_ptr<Ntwk_Socket>& socket,
                                            const char* error)
{
    std::vector<Completion> failed;
    {
        std::lock_guard lock(mCallbackMutex);
        for (auto it = mCallbackSockets.begin(); it != mCallbackSockets.end();) {
            // By owner, so that a socket made at a freed one's address
            // never matches.
            if (it->second.owner_before(socket) || socket.owner_before(it->second)) {
                ++it;
                continue;
            }
            if (const auto found = mCallbacks.find(it->first); found != mCallbacks.end()) {
                failed.push_back(std::move(found->second));
                mCallbacks.erase(found);
            }
            mSendTimes.erase(it->first);
            // Erase returns the next entry, which is why the loop header has no increment.
            it = mCallbackSockets.erase(it);
        }
    }
    // The map is ordered by id, so the completions run in the order in which their ids were given
    // out.
    for (const Completion& completion : failed)
        if (completion)
            completion(error, NullValue());
}

void ZovClnt_Client::PostCommand(const Ntwk_URL& url, const ZovJsonValue& value,
                                 Completion completion)
{
    const SocketPtr socket = GetSocket();
    if (!socket) {
        ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Error,
                       "ZovClnt_Client::PostCommand(): Socket is nil '%s'", url.ToString().c_str());
        return;
    }
    Ntwk_URL copy = url;
    // Registered before sending, so that even an immediate reply finds its entry. An empty
    // completion is registered too: the reply then carries an id, and MatchReply consumes it
    // instead of passing it on as an update.
    RegisterCompletion(copy, std::move(completion), socket);
    socket->sendMessage(std::make_shared<Ntwk_PostCommand>(copy, value));
}

void ZovClnt_Client::SetValue(const Ntwk_URL& url, const ZovJsonValue& value, bool updateLocally,
                              Completion completion)
{
    if (!(ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread()))
        Zov::ReportAssert(ZovDispatchCheck::kMainThreadWithDispatchText, "SetValue",
                          Zov::FileNameOf(__FILE__), __LINE__);
    if (updateLocally) {
        if (completion != nullptr)
            Zov::ReportAssert("inFunc == nullptr", "SetValue", Zov::FileNameOf(__FILE__), __LINE__);
        // A completion that does nothing still makes SendWithCompletion add a func_id. The
        // server's reply is then consumed by MatchReply and does not reach HandleUpdateCommand a
        // second time after the local update below.
        completion = [](const std::string&, const ZovJsonValue&) {};
        // Runs before the send and does not depend on a socket: listeners get the value even when
        // nothing can be sent.
        HandleUpdateCommand(std::make_shared<Ntwk_UpdateCommand>(url, value), GetSocket());
    }
    // Capturing value by reference is enough because SendWithCompletion calls the function before
    // it returns.
    SendWithCompletion(url, std::move(completion), [&value](const Ntwk_URL& copy) {
        return std::make_shared<Ntwk_SetCommand>(copy, value);
    });
}

void ZovClnt_Client::SendRequest(const Ntwk_URL& url, Completion completion)
{
    SendWithCompletion(url, std::move(completion), [](const Ntwk_URL& copy) {
        return std::make_shared<Ntwk_GetCommand>(copy);
    });
}

// The command is made only after the id is in the copied URL. With an empty completion no id is
// added, so a reply without one is handled like a pushed update.
void ZovClnt_Client::SendWithCompletion(const Ntwk_URL& url, Completion completion,
                                        const std::function<CommandPtr(const Ntwk_URL&)>& make)
{
    const SocketPtr socket = GetSocket();
    if (!socket)
        return;
    Ntwk_URL copy = url;
    if (completion)
        RegisterCompletion(copy, std::move(completion), socket);
    socket->sendMessage(make(copy));
}

// mWaitFuncID is the state of the wait: 0 when idle, the id while waiting, the id with the top bit
// set while another thread hands a reply over. outData is written only when a reply was handed
// over, which includes error replies.
std::string ZovClnt_Client::SendRequestAndWait(const Ntwk_URL& url, ZovJsonDocumentPtr& outData)
{
    auto command = std::make_shared<Ntwk_GetCommand>(url);
    const SocketPtr socket = GetSocket();
    if (!socket)
        return kInvalidSocket;
    const int64_t id = sNextFuncID.fetch_add(1);
    int64_t expected = 0;
    // Only one wait can own the word. A second caller fails here before it touches the shared
    // reply or sends anything.
    if (!mWaitFuncID.compare_exchange_strong(expected, id))
        return kNotImplemented;
    {
        std::lock_guard lock(mCallbackMutex);
        // Must happen before the send: a reply left by an earlier wait that timed out would
        // otherwise be taken for this one's.
        mWaitReply.reset();
        mWaitSocket = socket.get();
    }
    command->SetURLParameter(kFuncID, std::to_string(id));
    socket->sendMessage(command);

    std::string result = kRequestTimeout;
    // The clamp keeps a negative time-out from turning into a huge unsigned one: -1 becomes 0, not
    // 2^64 - 1.
    const bool signalled =
        mWaitSemaphore.Wait(static_cast<uint64_t>(std::max<int64_t>(0, mWaitTimeoutUs)));
    {
        std::lock_guard lock(mCallbackMutex);
        if (signalled && mWaitReply) {
            result = mWaitReply->GetError();
            outData = mWaitReply->GetData();
        }
        mWaitReply.reset();
        mWaitSocket = nullptr;
    }
    // Frees the word for the next wait, but not during a hand-over: while it holds the id plus the
    // claim bit the exchange fails and the loop sleeps. A failed exchange overwrites expected with
    // the value found, so it is set back to id each round. The other side signals before it clears
    // the bit, so after this loop a late count is already there for TryWait.
    for (expected = id; !mWaitFuncID.compare_exchange_strong(expected, 0); expected = id)
        SleepBriefly();
    // A hand-over that raced the time-out left a count behind.
    if (!signalled)
        static_cast<void>(mWaitSemaphore.TryWait()); // takes it back if it is there
    return result;
}

// Takes only the reply of the blocked request and returns false for the rest. It needs nothing
// from the main thread, which may be the one that is blocked.
bool ZovClnt_Client::HandleCommandInt(const SocketPtr& /*socket*/, const CommandPtr& command)
{
    int64_t id = mWaitFuncID.load();
    if (id == 0 || (id & kWaitClaimMask) != 0 || command->GetParameterInt(kFuncID) != id)
        return false;
    // Claims the wait, for example id 7 becomes 0x8000000000000007. If the waiter timed out and
    // freed the word in the meantime, the exchange fails and the reply is not taken.
    if (!mWaitFuncID.compare_exchange_strong(id, id | kWaitClaimMask))
        return false;
    {
        std::lock_guard lock(mCallbackMutex);
        mWaitReply = command;
    }
    // The order matters: the reply is stored first, then the waiter is woken, and the claim is
    // dropped last, so that the waiter cannot finish while this thread still works on the shared
    // state.
    mWaitSemaphore.Signal(1);
    mWaitFuncID.store(id);
    return true;
}

void ZovClnt_Client::ConnectionLostInt(const SocketPtr& socket)
{
    Ntwk_Client::ConnectionLostInt(socket);
    // A socket the client has already replaced is gone before its loss
    // reaches ConnectionLost; its waiting requests are failed from here.
    ZovDispatch::PostOnMain(
        [weak = WeakFromThis<ZovClnt_Client>(), lost = std::weak_ptr<Ntwk_Socket>(socket)] {
            if (const auto self = weak.lock())
                self->FailPendingCompletions(lost, kInvalidSocket);
        });
    // A request blocked on this connection will get no reply: wake it now.
    int64_t id = mWaitFuncID.load();
    if (id == 0 || (id & kWaitClaimMask) != 0)
        return;
    {
        std::lock_guard lock(mCallbackMutex);
        // The blocked request may have gone out on another socket, whose reply can still come; it
        // is then left waiting.
        if (mWaitSocket != socket.get())
            return;
    }
    if (!mWaitFuncID.compare_exchange_strong(id, id | kWaitClaimMask))
        return;
    // Stands in for the missing reply: SendRequestAndWait returns its error as the result and sets
    // outData to its null data. The hand-over then follows the same steps as in HandleCommandInt.
    auto reply = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL());
    reply->SetError(kInvalidSocket);
    reply->SetData(nullptr);
    {
        std::lock_guard lock(mCallbackMutex);
        mWaitReply = reply;
    }
    mWaitSemaphore.Signal(1);
    mWaitFuncID.store(id);
}

void ZovClnt_Client::CommandReceived(const SocketPtr& socket, const CommandPtr& command)
{
    switch (command->GetCommand()) {
    case Ntwk_Command::eCmd_Post: {
        Ntwk_SocketRequestContext::Scope scope(socket);
        HandlePostCommand(command->GetURL(),
                          command->GetData() ? command->GetDataRoot() : NullValue(),
                          ParametersOf(*command));
        break;
    }
    // The order of the tests decides the route: an error goes to its completion and never to the
    // listeners, a log command goes to its handler, and only an update that matches no request id
    // is treated as pushed.
    case Ntwk_Command::eCmd_Update:
        if (!command->GetError().empty()) {
            HandleErrorReply(command);
        } else if (!command->GetLog().empty()) {
            HandleLogCommand(command, socket);
        } else {
            Ntwk_SocketRequestContext::Scope scope(socket);
            if (!MatchReply(command))
                HandleUpdateCommand(command, socket);
        }
        break;
    default:
        break;
    }
}

// Returns true for a non-zero id even when no completion is left. A reply to a blocking request
// that has timed out is thus dropped here instead of being handed to the listeners as an update.
bool ZovClnt_Client::MatchReply(const CommandPtr& command)
{
    const int64_t id = command->GetParameterInt(kFuncID);
    if (id == 0)
        return false;
    const Completion completion = TakeCompletion(id, *command);
    if (completion) {
        const ZovJsonDocumentPtr data = ReplyData(*command);
        completion("", data ? static_cast<const ZovJsonValue&>(*data) : NullValue());
    }
    return true;
}

void ZovClnt_Client::HandleErrorReply(const CommandPtr& command)
{
    ZovJsonDocument document;
    command->GetParameter(kFuncID, document, document.GetAllocator());
    // An error without an integer func_id cannot be paired with a request and is dropped.
    if (!document.IsInt64())
        return;
    const Completion completion = TakeCompletion(document.GetInt64(), *command);
    if (completion)
        completion(command->GetError(), command->GetData() ? command->GetDataRoot() : NullValue());
}

// ---- Connection ----

void ZovClnt_Client::Connect()
{
    if (Zov::RunningUnderUnitTest())
        mInitialized = true;
    Ntwk_Client::Connect();
}

void ZovClnt_Client::Shutdown()
{
    // Copied: detaching does not change the set, but a listener might.
    const std::set<RegistrationPtr> registrations = mRegistrations;
    // The copied set holds shared pointers, so each registration outlives its own detaching. This
    // runs before the base class shuts down, since detaching may send unsubscribe commands.
    for (const RegistrationPtr& registration : registrations)
        DetachPathListener(registration.get(), eDetach_Unsubscribe);
    mPingTimer.reset();
    Ntwk_Client::Shutdown();
}

void ZovClnt_Client::ConnectionMade(const SocketPtr& socket)
{
    Ntwk_Client::ConnectionMade(socket);
    // Everything below goes to the client's current socket, which can be empty, hence the checks;
    // it is not taken from the parameter.
    const SocketPtr current = GetSocket();
    if (!Zov::RunningUnderUnitTest() && current) {
        const char* path = UsesLegacyPathNames() ? "/Sleep" : "/sleep";
        current->sendMessage(std::make_shared<Ntwk_SetCommand>(Ntwk_URL(path, false), mSleeping));
    }
    if (UsesPing() && current) {
        // The timer runs on the connection's network thread. It holds the
        // client and the socket weakly and pings the socket it was started
        // on, never reading mSocket, which the main thread may replace.
        std::weak_ptr<Ntwk_Socket> weakSocket = current;
        mPingTimer = current->StartTimer(
            mPingIntervalMs,
            [weak = WeakFromThis<ZovClnt_Client>(), weakSocket] {
                const auto self = weak.lock();
                const auto target = weakSocket.lock();
                if (self && target)
                    self->DoPingTimer(target);
            },
            true);
        if (mPingTimer) {
            // With the default interval this is 5 * 5000 = 25000 ms, or 0 under a debugger. The
            // same number goes to the server, to this client's own listeners and to the local
            // socket's activity time-out.
            const int64_t timeoutMs = Zov::IsDebuggerAttached() ? 0 : 5 * mPingIntervalMs;
            ZovJsonValue value(static_cast<int64_t>(timeoutMs));
            SetValue(Ntwk_URL("/status/timeout_ms", false), value, true, nullptr);
            current->SetActivityTimeout(timeoutMs);
        }
    }
    if (SubscribesToInitialized()) {
        SubscribeToPath("/initialized", false);
        SubscribeToPath("/initialized_percent", false);
        SubscribeToPath("/initialized_status", false);
    }
}

void ZovClnt_Client::DoPingTimer(const SocketPtr& socket)
{
    ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Debug, "Client DoPingTimer %p",
                   static_cast<void*>(this));
    // Sent without a func_id, so pings leave no entry in mCallbacks.
    socket->sendMessage(std::make_shared<Ntwk_GetCommand>(Ntwk_URL("/ping", false)));
}

void ZovClnt_Client::ConnectionLost(const SocketPtr& socket)
{
    // The timer and the state are reset before the pending completions are failed at the end, so a
    // completion that asks IsInitialized already sees false.
    mPingTimer.reset();
    mInitialized = false;
    mInitializedPercent = 0;
    mInitializedStatus.clear();
    Ntwk_Client::ConnectionLost(socket);
    ClearPathListenerState();
    // No reply can come on a lost link: fail what waits on it instead of
    // leaving it waiting for ever. Requests of a newer socket keep waiting.
    FailPendingCompletions(socket, kInvalidSocket);
}

void ZovClnt_Client::SendConnectionInfoCommands(const SocketPtr& socket)
{
    Ntwk_Client::SendConnectionInfoCommands(socket);
    if (UsesLegacyPathNames())
        return;
    std::weak_ptr<Ntwk_Socket> weakSocket = socket;
    ZovJsonValue format(2);
    // The socket changes its format only once the server has answered without an error. A link
    // lost before that calls the completion with kInvalidSocket and leaves the format as it was.
    // The weak captures keep the waiting entry from holding the client or the socket alive.
    PostCommand(Ntwk_URL("command_format", false), format,
                [weak = WeakFromThis<ZovClnt_Client>(), weakSocket](const std::string& error,
                                                                    const ZovJsonValue&) {
                    if (!error.empty() || !weak.lock())
                        return;
                    if (const auto target = weakSocket.lock())
                        target->SetCommandFormat(Ntwk_Command::eFormat_UBJSONFrame);
                });
}
