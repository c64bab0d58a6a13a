// ZovSrv_Server: the received-command queue, dispatch, set, multi-set, post,
// data commands, replies and request logging.

#include "tree/ZovSrv_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/ZovErrorContext.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovThread.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogSecrets.h"
#include "foundation/log/ZovLogTimer.h"
#include "net/Ntwk_Path.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Tools.h"
#include "tree/ZovSrv_UpdateBatch.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// The demangler allocates its result with malloc, so the text is copied into a string before the
// buffer is freed. When demangling fails, the raw type name is returned and free gets a null
// pointer, which it accepts.
std::string DemangledName(const std::type_info& type)
{
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : type.name();
    std::free(name);
    return text;
}

std::string StripTrailingSlash(std::string path)
{
    Ntwk::RemoveTrailingSlash(path);
    return path;
}

// What request lines and error contexts may show of a request's data: no
// "password" and "email" of an object, and every secret member masked.
// Whether the value holds more than budget values (a long string counting as
// one for each KiB), counted only until the budget runs out.
bool HoldsMoreThan(const ZovJsonValue& value, int64_t& budget)
{
    // The budget is passed by reference, so the whole tree draws on a single count. A 5000-byte
    // string costs 1 + 4 = 5. With a budget of 4096, an array of 4095 numbers costs exactly 4096
    // and still passes, while one more number makes the result true.
    budget -= 1 + (value.IsString() ? static_cast<int64_t>(value.GetStringLength() / 1024) : 0);
    if (budget < 0)
        return true;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
            if (HoldsMoreThan(it->value, budget))
                return true;
    } else if (value.IsArray()) {
        for (const ZovJsonValue& element : value.GetArray())
            if (HoldsMoreThan(element, budget))
                return true;
    }
    return false;
}

// Returns a new document in each case, so the caller's data stays untouched. Size is checked
// before any copying, then the two personal names are dropped from the top level of an object, and
// the rest goes through MaskDocument, which is also the only step for data that is not an object.
ZovJsonDocumentPtr LoggableData(const ZovJsonValue& data)
{
    // A peer's large data is no use in a log line or an error report, and
    // copying it (twice, with the masking) would hold up the main context.
    constexpr int64_t kLoggedValues = 4096;
    if (int64_t budget = kLoggedValues; HoldsMoreThan(data, budget)) {
        auto placeholder = std::make_shared<ZovJsonDocument>();
        placeholder->SetString("(large data, not shown)", placeholder->GetAllocator());
        return placeholder;
    }
    if (!data.IsObject())
        return ZovLogSecrets::MaskDocument(data);
    ZovJsonDocument cleaned(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = cleaned.GetAllocator();
    for (auto it = data.MemberBegin(); it != data.MemberEnd(); ++it) {
        // The length is passed explicitly, so a name containing a null character is compared whole
        // rather than up to that character.
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        if (name == "password" || name == "email")
            continue;
        ZovJsonValue key(name, allocator);
        ZovJsonValue value;
        // The value is copied into the new document's allocator because the source belongs to the
        // command, which is still to be carried out with its full data.
        value.CopyFrom(it->value, allocator);
        cleaned.AddMember(key, value, allocator);
    }
    return ZovLogSecrets::MaskDocument(cleaned);
}

// Wraps a plain text as an object with the single member "error_description", the form in which
// ExecuteGuarded attaches exception texts to a completion.
ZovJsonDocumentPtr DescriptionDocument(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    document->AddMember("error_description", ZovJsonValue(text, document->GetAllocator()),
                        document->GetAllocator());
    return document;
}

// One variable for the whole process rather than one per thread. SetContextScope writes it and
// GetSetContext reads it on the main thread only, which is why it needs no lock.
ZovSrv_Server::SetContext sSetContext;

// Completions carry error keys as static texts; a key thrown as a string
// is kept for the life of the process (there are few distinct keys).
const char* InternKey(const std::string& key)
{
    static std::mutex mutex;
    static std::set<std::string> keys;
    std::lock_guard lock(mutex);
    // Set nodes do not move when others are inserted and nothing here erases them, so the returned
    // pointer stays valid. Inserting a key that is already there returns the existing element, so
    // equal keys share one text.
    return keys.insert(key).first->c_str();
}

} // namespace

// ---- Small pieces ----

void ZovSrv_Server::AsyncCommandTracker::Start(const std::string& name)
{
    // Name and flag are set before the listeners run, so a listener that queries the tracker sees
    // the command as running. Nothing here checks for a command already in progress; callers
    // assert that before starting.
    mName = name;
    mInProgress = true;
    ForEachListener([&name](AsyncCommandTrackerListener* listener) { listener->Started(name); });
}

void ZovSrv_Server::AsyncCommandTracker::Finish()
{
    // The state is cleared before the listeners are told, so from within Finished the tracker
    // already reads as free.
    mName.clear();
    mInProgress = false;
    ForEachListener([](AsyncCommandTrackerListener* listener) { listener->Finished(); });
}

ZovSrv_StInMultiSet::ZovSrv_StInMultiSet()
{
    // Only one multi-set may be current. A nested instance reports an assert and leaves the outer
    // one in place without taking ownership, so its destructor does not clear the outer one's
    // pointer.
    if (sInMultiSet) {
        Zov::ReportAssert("!sInMultiSet", "ZovSrv_StInMultiSet", Zov::FileNameOf(__FILE__),
                          __LINE__);
        return;
    }
    sInMultiSet = this;
    mOwnsCurrent = true;
}

ZovSrv_StInMultiSet::~ZovSrv_StInMultiSet()
{
    // Listeners are called while sInMultiSet is still set, so code they run still counts as inside
    // the multi-set. The pointer is cleared afterwards, and only by the instance that set it.
    ForEachListener([](ZovSrv_StInMultiSetListener* listener) { listener->MultiSetEnded(); });
    if (mOwnsCurrent)
        sInMultiSet = nullptr;
}

// The previous context is saved before being overwritten and put back by the destructor, so a set
// that triggers another set gets its own context back when the inner one returns. Scopes must
// therefore end in reverse order of their creation.
ZovSrv_Server::SetContextScope::SetContextScope(const SocketPtr& connection, std::string path)
    : mPrevious(sSetContext)
{
    sSetContext.mConnection = connection;
    sSetContext.mPath = std::move(path);
}

ZovSrv_Server::SetContextScope::~SetContextScope()
{
    sSetContext = mPrevious;
}

ZovSrv_Server::SetContext ZovSrv_Server::GetSetContext()
{
    // The shared context is written without a lock, so other threads get an empty one instead of
    // reading it while the main thread may be changing it.
    if (!IsCurrentThreadMain())
        return {};
    return sSetContext;
}

// Decides whether a request taken from the queue is still worth carrying out. One that came
// without a connection stays live, while one that had a connection is dropped once the socket is
// destroyed or disconnected.
bool ZovSrv_Server::QueuedRequest::IsLive() const
{
    if (!mCommand && !mToolCall)
        return false;
    // An empty weak pointer cannot tell "never had a connection" from "the socket is gone", so the
    // flag stored at queueing time makes that distinction.
    if (!mHadConnection)
        return true;
    const SocketPtr connection = mConnection.lock();
    return connection && connection->IsConnected();
}

// Tells which requests may overtake a running command. Tool calls count as not synchronous,
// because RunToolCall claims the command tracker just as a set or post does.
bool ZovSrv_Server::QueuedRequest::IsSynchronous() const
{
    if (!mCommand)
        return false;
    switch (mCommand->GetCommand()) {
    case Ntwk_Command::eCmd_Get:
    case Ntwk_Command::eCmd_Subscribe:
    case Ntwk_Command::eCmd_Unsubscribe:
        return true;
    default:
        return false;
    }
}

bool ZovSrv_Server::QueuedRequest::IsFrom(const std::weak_ptr<Ntwk_Socket>& connection) const
{
    // Weak pointers to one socket share its control block, also once it went.
    return !mConnection.owner_before(connection) && !connection.owner_before(mConnection);
}

// ---- Construction ----

ZovSrv_Server::ZovSrv_Server(std::string serviceType, std::string serviceName, std::string name,
                             int32_t port, std::string description, bool localSocket,
                             std::shared_ptr<ZovSrv_Root> root)
    : Ntwk_Server(std::move(serviceType), std::move(serviceName), std::move(name), port,
                  std::move(description), localSocket),
      mRoot(std::move(root)), mPathCallbacks("/"),
      mRequestLogPathFilter(ConfigKey_15925686347022763736.Get()),
      mRequestLogServerFilter(ConfigKey_11215633793528966555.Get())
{
}

ZovSrv_Server::~ZovSrv_Server()
{
    // Objects hold their listeners by raw pointer: none may keep this one.
    std::vector<std::pair<std::string, bool>> paths;
    {
        std::lock_guard lock(mLock);
        // The paths are only collected while mLock is held. The callbacks are removed from the
        // objects after the block has released it, so that work does not run under the server's
        // lock.
        mPathCallbacks.RemoveAll([&paths](const std::string& path, bool recursive) {
            paths.emplace_back(path, recursive);
        });
    }
    RemoveCallbacksFor(paths);
}

std::vector<ZovSrv_Server::SocketPtr> ZovSrv_Server::GetSockets()
{
    // Returns a copy that shares ownership of the sockets, so a caller can go on iterating even if
    // mConnections changes in the meantime.
    return {mConnections.begin(), mConnections.end()};
}

// ---- Receiving and the queue ----

void ZovSrv_Server::CommandReceived(const SocketPtr& socket, const CommandPtr& command)
{
    // A command that HandleChallenge reports as handled ends here and never enters the queue.
    if (!command || HandleChallenge(socket, command))
        return;
    // What a connection sent before it went (a peer cut off for not reading
    // its answers leaves thousands) is not answered.
    if (socket && !socket->IsConnected())
        return;
    // The socket is held weakly while queued, so a waiting request does not keep its connection
    // alive. The flag records whether there was one at all, which IsLive needs later.
    QueuedRequest request{command, socket, socket != nullptr, nullptr};
    Enqueue(std::move(request), command->TypeToString(), command->GetPath());
}

// Puts a post made from inside the process through the same queue as socket requests, so it cannot
// run at the same time as another set or post. The result comes back through the completion, not
// as a reply on a socket.
void ZovSrv_Server::QueuePost(const std::shared_ptr<ZovSrv_Command>& command,
                              const std::shared_ptr<ZovSrv_Object>& target,
                              const ZovJsonDocumentPtr& parameters, ZovSrv_Completion completion)
{
    if (!command || !target) {
        // The completion is called at once, before this method returns, so callers must be ready
        // for it to run inside their own call.
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    auto call = std::make_shared<ToolCall>(ToolCall{command, target, parameters, completion});
    // If the call is made while a socket request is being served, it is tied to that connection.
    // It then keeps its order among that client's requests and is dropped if the client
    // disconnects while it waits.
    const SocketPtr connection = Ntwk_SocketRequestContext::GetCurrentConnection();
    QueuedRequest request{nullptr, connection, connection != nullptr, std::move(call)};
    Enqueue(std::move(request), "post", command->GetCachedPath());
}

// Three cases. While a command runs, the request is queued; with nothing running and nothing
// queued, it is dispatched directly; with nothing running but older requests waiting, it joins the
// back and the oldest live one goes first.
void ZovSrv_Server::Enqueue(QueuedRequest request, const char* typeName, const std::string& path)
{
    if (mAsyncCommandTracker.InProgress()) {
        const bool synchronous = request.IsSynchronous();
        // Even a synchronous request is appended first, so that AnswerBesideRunningCommand can
        // judge it against what its own connection already has waiting.
        mReceivedCommands.push_back(std::move(request));
        if (synchronous) {
            AnswerBesideRunningCommand();
            return;
        }
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo)) {
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo,
                           "%s(%s): queuing received command: %s %s", "CommandReceived",
                           GetName().c_str(), typeName, Ntwk::FormatPathForDisplay(path).c_str());
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo,
                           "%s(%s): waiting on: %s", "CommandReceived", GetName().c_str(),
                           Ntwk::FormatPathForDisplay(mAsyncCommandTracker.GetName()).c_str());
        }
        return;
    }
    if (mReceivedCommands.empty()) {
        Dispatch(request);
        return;
    }
    // Reached when a command has finished but the posted DrainQueue has not emptied the queue yet.
    // Dispatching the new request directly would let it overtake older ones.
    mReceivedCommands.push_back(std::move(request));
    while (!mReceivedCommands.empty()) {
        QueuedRequest front = std::move(mReceivedCommands.front());
        mReceivedCommands.pop_front();
        if (front.IsLive()) {
            // One live request is dispatched per arrival. The rest are left to DrainQueue, which
            // FinishAsyncCommand posts whenever requests are still waiting.
            Dispatch(front);
            break;
        }
    }
}

void ZovSrv_Server::Dispatch(const QueuedRequest& request)
{
    const SocketPtr connection = request.mConnection.lock();
    const bool wasRunning = mAsyncCommandTracker.InProgress();
    if (request.mToolCall)
        RunToolCall(request.mToolCall, connection);
    else
        DispatchCommand(request.mCommand, connection);
    // Records whose command now occupies the tracker, so that later requests from the same
    // connection do not overtake it. A request that finished within the call, or never started the
    // tracker, leaves these fields alone.
    if (!wasRunning && mAsyncCommandTracker.InProgress()) {
        mRunningConnection = request.mConnection;
        mRunningHadConnection = request.mHadConnection;
    }
}

// Walks the queue from front to back, answering synchronous requests whose connection has nothing
// ahead of them. With a post from A running and the queue A get, B set, B get, C get, only C's get
// is answered: A waits for its post, and B's set holds back B's get.
void ZovSrv_Server::AnswerBesideRunningCommand()
{
    // Connections with something queued ahead keep their order: a request of
    // theirs waits behind it, whatever its type. Requests of no connection
    // (the tool server's own) always wait.
    std::vector<std::weak_ptr<Ntwk_Socket>> waiting;
    if (mRunningHadConnection)
        waiting.push_back(mRunningConnection);
    const auto isWaiting = [&waiting](const QueuedRequest& request) {
        return std::any_of(waiting.begin(), waiting.end(),
                           [&request](const auto& other) { return request.IsFrom(other); });
    };
    // The walk also stops if the tracker becomes free, since the remaining entries are then
    // handled in their normal order by DrainQueue.
    for (auto entry = mReceivedCommands.begin();
         entry != mReceivedCommands.end() && mAsyncCommandTracker.InProgress();) {
        if (!entry->IsLive()) {
            entry = mReceivedCommands.erase(entry);
            continue;
        }
        if (!entry->mHadConnection || !entry->IsSynchronous() || isWaiting(*entry)) {
            // From here on this connection counts as waiting, so its later gets stay behind this
            // entry. A connection is added once, however many requests it has queued.
            if (entry->mHadConnection && !isWaiting(*entry))
                waiting.push_back(entry->mConnection);
            ++entry;
            continue;
        }
        // The request is moved out and erased before dispatch, so the queue holds no half-used
        // entry while its handler runs.
        const QueuedRequest request = std::move(*entry);
        entry = mReceivedCommands.erase(entry);
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo,
                           "%s(%s): answering %s %s beside %s", "CommandReceived",
                           GetName().c_str(), request.mCommand->TypeToString(),
                           Ntwk::FormatPathForDisplay(request.mCommand->GetPath()).c_str(),
                           Ntwk::FormatPathForDisplay(mAsyncCommandTracker.GetName()).c_str());
        // A get or subscription starts nothing and leaves the queue as it is,
        // so the walk goes on from the entry after it.
        const size_t offset = static_cast<size_t>(entry - mReceivedCommands.begin());
        DispatchCommand(request.mCommand, request.mConnection.lock());
        entry = mReceivedCommands.begin() +
                static_cast<std::ptrdiff_t>(std::min(offset, mReceivedCommands.size()));
    }
}

// Of these, sets, multi-sets and posts claim the tracker once their target is accepted, so they
// must arrive here only while it is free. Command types not listed are dropped without an answer.
void ZovSrv_Server::DispatchCommand(const CommandPtr& command, const SocketPtr& connection)
{
    switch (command->GetCommand()) {
    case Ntwk_Command::eCmd_Get:
        ReceiveGet(command, connection.get());
        break;
    case Ntwk_Command::eCmd_Set:
        if (command->IsMulti())
            ReceiveMultiSet(command, connection);
        else
            ReceiveSet(command, connection);
        break;
    case Ntwk_Command::eCmd_Post:
        ReceivePost(command, connection);
        break;
    case Ntwk_Command::eCmd_Update:
        ReceiveUpdate(command, connection);
        break;
    case Ntwk_Command::eCmd_Subscribe:
        ReceiveSubscribe(command, connection, true);
        break;
    case Ntwk_Command::eCmd_Unsubscribe:
        ReceiveSubscribe(command, connection, false);
        break;
    default:
        break;
    }
}

// Has to be reached exactly once for each started command, because until then sets and posts only
// pile up in the queue.
void ZovSrv_Server::FinishAsyncCommand()
{
    mAsyncCommandTracker.Finish();
    if (mReceivedCommands.empty())
        return;
    // Draining is posted rather than done here because a completion may run inside the command's
    // own Execute or property call, and the next command would then start nested in it. The weak
    // pointer covers a server destroyed before the posted call runs.
    ZovDispatch::PostOnMain([weak = WeakFromThis<ZovSrv_Server>()] {
        if (const auto self = weak.lock())
            self->DrainQueue();
    });
}

void ZovSrv_Server::DrainQueue()
{
    // A bounded slice per turn of the main loop, so that a long queue does not
    // hold up everything else queued there.
    for (size_t handled = 0; !mAsyncCommandTracker.InProgress() && !mReceivedCommands.empty();
         ++handled) {
        // The limit is checked before an entry is taken out, so nothing is lost when the rest is
        // left to the next turn. Dead entries count towards the slice as well, because the counter
        // also advances on continue.
        if (handled == Ntwk_Socket::kCommandSlice) {
            ZovDispatch::PostOnMain([weak = WeakFromThis<ZovSrv_Server>()] {
                if (const auto self = weak.lock())
                    self->DrainQueue();
            });
            return;
        }
        QueuedRequest front = std::move(mReceivedCommands.front());
        mReceivedCommands.pop_front();
        if (!front.IsLive())
            continue;
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo)) {
            // A live entry has either a socket command or a tool call, so if mCommand is null,
            // mToolCall can be used without a further check.
            const std::string path = front.mCommand ? front.mCommand->GetPath()
                                                    : front.mToolCall->mCommand->GetCachedPath();
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo,
                           "FinishAsyncCommand(%s): handling queued received command %s %s",
                           GetName().c_str(),
                           front.mCommand ? front.mCommand->TypeToString() : "post",
                           Ntwk::FormatPathForDisplay(path).c_str());
        }
        Dispatch(front);
    }
    // A command started in the loop may now be holding up gets from other connections that were
    // already queued, so these are given their chance here instead of waiting for the next
    // arrival.
    if (mAsyncCommandTracker.InProgress() && !mReceivedCommands.empty())
        AnswerBesideRunningCommand();
}

// ---- Set ----

void ZovSrv_Server::ReceiveSet(const CommandPtr& command, const SocketPtr& connection)
{
    const std::string path = StripTrailingSlash(command->GetPath());
    const ZovJsonDocumentPtr logged = LoggableData(command->GetDataRoot());
    const ZovErrorContext context(
        "set(" + GetClientName(connection.get()) + "," + GetName() + "): " + path, *logged);
    if (RequestLoggingApplies(path))
        ZovLog::Printf(
            eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s(%s - %p): %s -> %s",
            "ReceiveSet", GetName().c_str(), static_cast<void*>(connection.get()),
            Ntwk::FormatPathForDisplay(path).c_str(), ZovVar::ToJSONString(*logged).c_str());

    const Ntwk_SocketRequestContext::Scope requestScope(connection);
    const PathTarget target = PathToObject2(path);
    // With a sub-name, the set context names the property rather than the part inside it: for
    // "/x/p/k" with sub-name "k", the context path becomes "/x/p".
    std::string setPath = path;
    if (!target.mSubName.empty())
        Ntwk::RemoveLastPathComponent(setPath);
    const SetContextScope setScope(connection, setPath);

    if (!target.mObject) {
        // Looked at only when no object answers to the path. The flag is stored per connection and
        // only for boolean data; nothing is sent back in any case, so a client must not wait for a
        // reply.
        if (path == "/sleep") {
            bool value = false;
            if (connection && command->GetData() && command->GetDataRoot().IsBool() &&
                command->GetDataAsBool(value))
                mSleepFlags[connection.get()] = value;
            return;
        }
        if (path == "/Sleep")
            return;
        Zov::ReportError(ZovSrv_ErrorKeys::kInvalidObject, nullptr, "ReceiveSet",
                         Zov::FileNameOf(__FILE__), __LINE__, false);
        SendErrorTo(ZovSrv_ErrorKeys::kInvalidObject, command->GetURL(), connection);
        return;
    }
    if (target.mProperty.empty()) {
        SendErrorTo(ZovSrv_ErrorKeys::kInvalidProperty, command->GetURL(), connection);
        return;
    }
    if (target.mObject->IsPropertyReadOnly(target.mProperty)) {
        SendErrorTo(ZovSrv_ErrorKeys::kReadOnly, command->GetURL(), connection);
        return;
    }

    // Holds because Enqueue and DrainQueue dispatch only while the tracker is free, and
    // AnswerBesideRunningCommand lets only gets and subscriptions through. A second start here
    // would overwrite the name of the running command.
    ZOV_ASSERT(!mAsyncCommandTracker.InProgress());
    mAsyncCommandTracker.Start(path);
    ZovSrv_CurrentParameters parameters(command->GetURL());
    // Must come before the completion is made, since mPreUpdates is handed over by value and later
    // changes to the parameters would not reach it.
    ReadParameters(*command, parameters);

    const ZovSrv_Completion completion = MakeReplyCompletion(
        command->GetURL(), connection, parameters.mPreUpdates,
        [name = target.mProperty](ZovSrv_Server& self, const Ntwk_URL& url,
                                  const SocketPtr& connection, const ZovJsonDocumentPtr& data) {
            self.SendSetReply(url, connection, data, name);
        });

    bool useDefault = false;
    if (const ZovJsonDocumentPtr flag = command->GetParameterDocument("default"))
        useDefault = ZovVar::ToBool(*flag);
    // A true "default" parameter wins over any data sent along: the property is reset and the data
    // ignored.
    if (useDefault) {
        target.mObject->ResetPropertyValue(target.mProperty, completion);
    } else if (command->GetData()) {
        target.mObject->SetPropertyValueAsync(target.mProperty, command->GetDataRoot(), completion);
    } else {
        // A set without data is carried out as a set to null rather than being rejected.
        const ZovJsonValue null;
        target.mObject->SetPropertyValueAsync(target.mProperty, null, completion);
    }
}

// Builds the completion shared by socket sets and posts. On success it calls the given sender, on
// an error it sends an error reply, with the parameter at fault if nameParameter returns one, and
// in both cases it then frees the tracker.
ZovSrv_Completion ZovSrv_Server::MakeReplyCompletion(const Ntwk_URL& url,
                                                     const SocketPtr& connection, bool preUpdates,
                                                     ReplySender send, ParameterNamer nameParameter)
{
    ZovSrv_Completion completion = ZovSrv_MakeCompletion(
        [weakSelf = WeakFromThis<ZovSrv_Server>(), weakConnection = std::weak_ptr(connection), url,
         preUpdates, send = std::move(send),
         nameParameter = std::move(nameParameter)](const char* error, ZovJsonDocumentPtr data) {
            const auto self = weakSelf.lock();
            const auto connection = weakConnection.lock();
            if (self && connection) {
                const std::string parameter = error && nameParameter ? nameParameter(error) : "";
                if (error && !parameter.empty()) {
                    auto reply = std::make_shared<Ntwk_UpdateCommand>(url);
                    reply->SetStatus(ErrorKeyToStatus(error));
                    reply->SetError(error);
                    reply->SetErrorParameter(parameter);
                    static_cast<void>(self->SendCommand(reply, connection.get()));
                } else if (error) {
                    self->SendErrorTo(error, url, connection);
                } else {
                    // Pending updates go out ahead of the reply when the request asked for it, so
                    // the client has seen them by the time it gets the answer.
                    if (preUpdates)
                        self->FlushUpdates();
                    send(*self, url, connection, data);
                }
            }
            // Outside the connection check on purpose: a client that left gets no reply, but the
            // tracker must still be freed or the requests queued behind it would never run.
            if (self)
                self->FinishAsyncCommand();
        });
    // Work that drops its completion must not pass for a success.
    completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
    return completion;
}

void ZovSrv_Server::SendSetReply(const Ntwk_URL& url, const SocketPtr& connection,
                                 const ZovJsonDocumentPtr& data, const std::string& /*name*/)
{
    // Sets flush pending updates whether or not mPreUpdates was given, so the reply follows the
    // changes it caused.
    FlushUpdates();
    auto reply = std::make_shared<Ntwk_UpdateCommand>(url, data);
    SendCommand(reply, connection.get());
}

// ---- Multi-set ----

namespace {

// Shared by the completions of all entries, some of which may run after ReceiveMultiSet has
// returned. The connection is weak, so an unfinished multi-set does not keep a closed socket
// alive.
struct MultiSetState {
    size_t mAccepted = 0;
    size_t mCompleted = 0;
    const char* mError = nullptr;
    bool mFinished = false;
    std::shared_ptr<Ntwk_UpdateCommand> mReply;
    Ntwk_URL mURL;
    std::weak_ptr<Ntwk_Socket> mConnection;
    std::shared_ptr<ZovLog_Timer> mTimer;
};

} // namespace

// Sets every valid entry and answers the whole request once. If the second of three entries is
// read-only, the first and third are still set, but the client gets only the read-only error and
// no per-entry results.
void ZovSrv_Server::ReceiveMultiSet(const CommandPtr& command, const SocketPtr& connection)
{
    auto state = std::make_shared<MultiSetState>();
    state->mReply = std::make_shared<Ntwk_UpdateCommand>(command->GetURL());
    state->mURL = command->GetURL();
    state->mConnection = connection;
    ZOV_ASSERT(!mAsyncCommandTracker.InProgress());
    mAsyncCommandTracker.Start(command->GetPath());
    const ZovErrorContext context("mulit-set(" + GetClientName(connection.get()) + "," + GetName() +
                                  "): " + command->GetPath());
    // Kept in the shared state so that the timer lasts until finish resets it, not just until this
    // method returns.
    state->mTimer = std::make_shared<ZovLog_Timer>(eZovLog_Category_ServerSockets,
                                                   eZovLog_Severity_MoreInfo, "ReceiveMultiSet");
    if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo))
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_MoreInfo, "%s(%s - %p): %s",
                       "ReceiveMultiSet", GetName().c_str(), static_cast<void*>(connection.get()),
                       ZovVar::ToJSONString(*LoggableData(command->GetDataRoot())).c_str());

    const std::weak_ptr<ZovSrv_Server> weakSelf = WeakFromThis<ZovSrv_Server>();
    const auto finish = [weakSelf](const std::shared_ptr<MultiSetState>& st) {
        // Finish can be called twice when the last entry completes immediately: once from its
        // completion and again by the check after the loop. The flag makes the second call do
        // nothing, so there is one reply and one FinishAsyncCommand.
        if (st->mFinished)
            return;
        st->mFinished = true;
        const auto self = weakSelf.lock();
        if (!self)
            return;
        const auto target = st->mConnection.lock();
        if (target) {
            if (st->mError) {
                self->SendErrorTo(st->mError, st->mURL, target);
            } else {
                self->FlushUpdates();
                self->SendCommand(st->mReply, target.get());
            }
        }
        st->mTimer.reset();
        self->FinishAsyncCommand();
    };

    const size_t count = command->GetNumMultiEntries();
    // Starts at the full count and drops by one for each rejected entry, so entries not yet
    // reached still count as outstanding. With three entries, the first completing at once gives 1
    // of 3, which cannot finish the request early.
    state->mAccepted = count;
    {
        // The block limits the multi-set scope to the loop, so listeners are told of its end as
        // soon as all sets have been started, even if some complete later.
        const ZovSrv_StInMultiSet scope;
        for (size_t i = 0; i < count; ++i) {
            std::string entryPath;
            int32_t operation = 0;
            const ZovJsonValue* value = command->GetMultiEntry(i, entryPath, operation);
            if (RequestLoggingApplies(entryPath))
                ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s -> %s",
                               Ntwk::FormatPathForDisplay(entryPath).c_str(),
                               value ? ZovVar::ToJSONString(*LoggableData(*value)).c_str()
                                     : "null");
            const PathTarget target = PathToObject2(entryPath);
            if (!target.mObject || target.mProperty.empty()) {
                state->mError = ZovSrv_ErrorKeys::kInvalidProperty;
                --state->mAccepted;
                continue;
            }
            if (target.mObject->IsPropertyReadOnly(target.mProperty)) {
                state->mError = ZovSrv_ErrorKeys::kReadOnly;
                --state->mAccepted;
                continue;
            }
            std::string setPath = entryPath;
            if (!target.mSubName.empty())
                Ntwk::RemoveLastPathComponent(setPath);
            ZovSrv_Completion completion = ZovSrv_MakeCompletion(
                [weakSelf, state, finish, entryPath](const char* error, ZovJsonDocumentPtr data) {
                    if (!weakSelf.lock())
                        return;
                    // The first error is kept and ends the collecting of results, since finish
                    // sends the collected reply only when there is no error.
                    if (!state->mError) {
                        state->mError = error;
                        state->mReply->AddMultiCommand(
                            std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(entryPath, false), data));
                    }
                    if (++state->mCompleted == state->mAccepted)
                        finish(state);
                });
            completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
            // Covers only the call below, so code that handles the set later, after an
            // asynchronous step, no longer finds this path in GetSetContext.
            const SetContextScope setScope(connection, setPath);
            const ZovJsonValue null;
            target.mObject->SetPropertyValueAsync(target.mProperty, value ? *value : null,
                                                  completion);
        }
    }
    // Needed when no completion can trigger the finish: the request had no entries, all were
    // rejected (0 == 0), or the last ones were rejected after the others had completed.
    if (state->mCompleted == state->mAccepted)
        finish(state);
}

// ---- Post ----

void ZovSrv_Server::ExecuteGuarded(ZovSrv_Command* command, ZovSrv_Object* target,
                                   const ZovJsonDocumentPtr& data, const std::string& path,
                                   const ZovSrv_Completion& completion)
{
    try {
        command->Execute(target, data, completion);
    } catch (const ZovErrorException& e) {
        // Completions take the key as a plain pointer, while the exception's string ends with the
        // handler, so the key is interned. An empty key is replaced by the default error.
        completion(e.GetKey().empty() ? ZovSrv_ErrorKeys::kDefaultError : InternKey(e.GetKey()),
                   e.GetData());
    } catch (const std::exception& e) {
        completion(ZovSrv_ErrorKeys::kException,
                   DescriptionDocument("Exception in command: " + path + "exc: " +
                                       DemangledName(typeid(e)) + " it says: " + e.what()));
    } catch (...) {
        completion(ZovSrv_ErrorKeys::kDddException,
                   DescriptionDocument("Unrecognized ... ddd Exception in command: " + path));
    }
}

// Finds the command and the object it works on, then runs it under the tracker. As with sets, an
// unresolved path is answered before the tracker is claimed.
void ZovSrv_Server::ReceivePost(const CommandPtr& command, const SocketPtr& connection)
{
    ZovSrv_CurrentParameters parameters(command->GetURL());
    ReadParameters(*command, parameters);
    std::string path = StripTrailingSlash(command->GetPath());
    const ZovJsonDocumentPtr logged = LoggableData(command->GetDataRoot());
    const ZovErrorContext context(
        "post(" + GetClientName(connection.get()) + "," + GetName() + "): " + path, *logged);
    if (RequestLoggingApplies(path)) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s(%s - %p): %s",
                       "ReceivePost", GetName().c_str(), static_cast<void*>(connection.get()),
                       Ntwk::FormatPathForDisplay(path).c_str());
        if (command->GetData() && !command->GetDataRoot().IsNull())
            ZovLog::PrintString(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                                ZovVar::ToJSONString(*logged, true).c_str());
    }
    const Ntwk_SocketRequestContext::Scope requestScope(connection);

    std::shared_ptr<ZovSrv_Object> commandObject;
    std::shared_ptr<ZovSrv_Object> target;
    const std::shared_ptr<ZovSrv_Object> found = PathToObject(path);
    // A path leading directly to a command runs it on its parent. If the object found is something
    // else, the ancestor search is skipped and only the tool lookup remains.
    if (found && std::dynamic_pointer_cast<ZovSrv_Command>(found)) {
        commandObject = found;
        target = found->GetParent();
    } else if (!found) {
        const std::string name = Ntwk::GetLastPathComponent(path);
        Ntwk::RemoveLastPathComponent(path);
        const std::shared_ptr<ZovSrv_Object> parent = PathToObject(path);
        // Handles a command defined further up the tree. For "/a/b/run", where "/a/b" has the
        // command but no child object of that name, the search goes from "/a" upwards; the nearest
        // definition wins and runs on "/a/b", not on the ancestor that holds it.
        if (parent && parent->HasCommand(name))
            for (auto ancestor = parent->GetParent(); ancestor; ancestor = ancestor->GetParent())
                if (ZovSrv_Command* inherited = ancestor->FindCommand(name)) {
                    commandObject = inherited->SharedFromThis();
                    target = parent;
                    break;
                }
    }
    if (!commandObject)
        if (const auto registry = ZovSrv_Tools::GetRegistry(mRoot))
            if (const auto tool = ZovSrv_Tools::FindTool(registry.get(), path)) {
                commandObject = tool;
                target = tool->GetParent();
            }
    // Also catches a command that was found but has no parent, since there would be no object to
    // run it on.
    if (!commandObject || !target) {
        SendErrorTo(ZovSrv_ErrorKeys::kInvalidObject, command->GetURL(), connection);
        return;
    }

    ZOV_ASSERT(!mAsyncCommandTracker.InProgress());
    mAsyncCommandTracker.Start(path);
    ZovJsonDocumentPtr data = command->GetData();
    if (!data)
        data = std::make_shared<ZovJsonDocument>();
    // A missing or mistyped parameter is named in the answer, judged by what
    // the command declares; the arguments as posted.
    const auto posted = std::make_shared<ZovJsonDocument>();
    // This is a separate copy because data itself is handed to Execute; naming the parameter at
    // fault then does not depend on what the command does with it.
    posted->CopyFrom(*data, posted->GetAllocator());
    const ZovSrv_Completion completion = MakeReplyCompletion(
        command->GetURL(), connection, parameters.mPreUpdates,
        [](ZovSrv_Server& self, const Ntwk_URL& url, const SocketPtr& connection,
           const ZovJsonDocumentPtr& data) {
            self.SendCommand(std::make_shared<Ntwk_UpdateCommand>(url, data), connection.get());
        },
        [weakCommand = std::weak_ptr(commandObject), posted](const char* error) {
            const auto held = std::static_pointer_cast<ZovSrv_Command>(weakCommand.lock());
            return held ? ZovSrv_Tools::ParameterAtFault(*held, *posted, error) : std::string();
        });
    // The static cast is unchecked, so whatever is stored in commandObject above must be a
    // ZovSrv_Command. The shared pointers held here keep command and target alive while Execute
    // runs.
    ExecuteGuarded(static_cast<ZovSrv_Command*>(commandObject.get()), target.get(), data,
                   command->GetPath(), completion);
}

// Runs a post queued by QueuePost. The target may have been destroyed while the call waited; the
// caller is then told through its completion, and the tracker is never started.
void ZovSrv_Server::RunToolCall(const std::shared_ptr<ToolCall>& call, const SocketPtr& connection)
{
    const std::shared_ptr<ZovSrv_Object> target = call->mTarget.lock();
    if (!target) {
        call->mCompletion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    const Ntwk_SocketRequestContext::Scope requestScope(connection);
    const std::string path = call->mCommand->GetCachedPath();
    ZOV_ASSERT(!mAsyncCommandTracker.InProgress());
    mAsyncCommandTracker.Start(path);
    ZovSrv_Completion completion =
        ZovSrv_MakeCompletion([weakSelf = WeakFromThis<ZovSrv_Server>(),
                               call](const char* error, ZovJsonDocumentPtr data) {
            call->mCompletion(error, std::move(data));
            if (const auto self = weakSelf.lock())
                self->FinishAsyncCommand();
        });
    completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
    ExecuteGuarded(call->mCommand.get(), target.get(), call->mParameters, path, completion);
}

// ---- Data ----

void ZovSrv_Server::ReceiveUpdate(const CommandPtr& command, const SocketPtr& /*connection*/)
{
    if (command->GetError().empty() && command->GetParameterInt("func_id") == 0 &&
        !Zov::RunningUnderUnitTest())
        ZovLog::PrintString(eZovLog_Category_Sockets, eZovLog_Severity_Error,
                            "ZovSrv_Server::ReceiveUpdate(): Function not handled");
}

// ---- Replies and logging ----

void ZovSrv_Server::SendErrorTo(const char* key, const Ntwk_URL& url, const SocketPtr& connection)
{
    SendErrorReply(key, url, connection.get());
}

// For keys held in a string. The reply is built here with the status derived from the key, while
// the overload for static texts passes the work to SendErrorReply.
void ZovSrv_Server::SendErrorTo(const std::string& key, const Ntwk_URL& url,
                                const SocketPtr& connection)
{
    auto reply = std::make_shared<Ntwk_UpdateCommand>(url);
    reply->SetStatus(ErrorKeyToStatus(key.c_str()));
    reply->SetError(key);
    SendCommand(reply, connection.get());
}

// Gives the name used in log lines and error contexts: "-" without a connection, and "(S)"
// appended when the socket has a connected peer.
std::string ZovSrv_Server::GetClientName(Ntwk_Socket* connection) const
{
    if (!connection)
        return "-";
    std::string name = connection->GetClientName();
    if (const auto peer = connection->GetPeer())
        if (peer->IsConnected())
            name += "(S)";
    return name;
}

bool ZovSrv_Server::RequestLoggingApplies(const std::string& path) const
{
    if (!ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_Info))
        return false;
    // The server filter must match the name exactly, while the path filter may occur anywhere in
    // the path: "/a" also lets "/b/a/c" through. An empty filter lets everything through, and both
    // are read once, when the server is constructed.
    if (!mRequestLogServerFilter.empty() && mRequestLogServerFilter != GetName())
        return false;
    return mRequestLogPathFilter.empty() || path.find(mRequestLogPathFilter) != std::string::npos;
}

// Sends to one connection, or to every current one if connection is null. Returns whether at least
// one socket accepted the message.
bool ZovSrv_Server::SendCommand(const std::shared_ptr<Ntwk_Command>& command,
                                Ntwk_Socket* connection)
{
    if (!command)
        return false;
    bool logs = RequestLoggingApplies(command->GetPath());
    const size_t entries = command->IsMulti() ? command->GetNumMultiEntries() : 0;
    Ntwk_CommandPtr entry;
    // A multi command is logged if its own path or any entry's path passes the filters, and the
    // search stops at the first match. Once it qualifies, all its entries are printed, not just
    // the matching one.
    for (size_t i = 0; !logs && i < entries; ++i)
        if (command->GetMultiCommand(i, entry) && entry)
            logs = RequestLoggingApplies(entry->GetPath());
    if (logs) {
        std::string recipients;
        if (connection) {
            recipients = GetClientName(connection);
        } else {
            for (const SocketPtr& socket : mConnections)
                recipients += (recipients.empty() ? "" : ",") + GetClientName(socket.get());
        }
        const std::string data =
            command->GetData() ? ZovVar::ToJSONString(*LoggableData(command->GetDataRoot())) : "";
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "%s(%s - %p - %s to %s): %s %s", "SendCommand", GetName().c_str(),
                       static_cast<void*>(connection),
                       Ntwk_Command::OperationToString(command->GetOperation()), recipients.c_str(),
                       Ntwk::FormatPathForDisplay(command->GetPath()).c_str(), data.c_str());
        for (size_t i = 0; i < entries; ++i)
            if (command->GetMultiCommand(i, entry) && entry)
                ZovLog::Printf(
                    eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s(%d - %s): %s %s",
                    "SendCommand", static_cast<int>(i),
                    Ntwk_Command::OperationToString(entry->GetOperation()),
                    Ntwk::FormatPathForDisplay(entry->GetPath()).c_str(),
                    entry->GetData()
                        ? ZovVar::ToJSONString(*LoggableData(entry->GetDataRoot())).c_str()
                        : "");
    }
    if (connection)
        return connection->sendMessage(command);
    bool sent = false;
    for (const SocketPtr& socket : GetSockets())
        sent = socket->sendMessage(command) || sent;
    return sent;
}
