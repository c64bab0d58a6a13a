#pragma once
// ZovSrv_Server: the object-tree server. A network server whose sockets
// deliver protocol messages, and a property listener of the objects it
// serves. It answers get, set (one property or many), post, subscribe and
// unsubscribe on the tree of its root, pushes merged change updates to the
// subscribers, answers a few paths itself ("/ping" on the network thread,
// "/sleep", "/connected", the challenge paths) and hands JSON-RPC to the tool
// server, whose tool calls run through the same request queue as posts.
//
// Requests are handled one asynchronous command at a time: while a set,
// multi-set, post or tool call runs, everything received waits in the
// received-command queue, in arrival order over all connections. Requests of
// a connection that went away are dropped when they arrive or reach the
// front. Each connection hands over its received commands a bounded slice
// per turn of the main loop (Ntwk_Socket::kCommandSlice), and the queue is
// worked off in slices of the same size, so that one connection's burst
// does not hold up the others.
//
// Request handling runs on the main thread. The server lock (recursive)
// guards the path registry, the update queue and the update batches, which
// change notifications reach on any thread; updates are sent after it is
// released. Always owned by a shared pointer.

#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovErrorException.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Server.h"
#include "tree/MCP_Server.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_PathCallbacks.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_ServerLink.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class Ntwk_Socket;
class ZovSrv_Command;
class ZovSrv_Object;
class ZovSrv_Parameters;
class ZovSrv_Root;
class ZovSrv_UpdateBatch;

class ZovSrv_StInMultiSetListener : public ZovListener<ZovSrv_StInMultiSetListener> {
public:
    virtual void MultiSetEnded() = 0;
};

// Exists while a multi-set applies its entries; at most one at a time.
class ZovSrv_StInMultiSet : public ZovBroadcaster<ZovSrv_StInMultiSetListener> {
public:
    ZovSrv_StInMultiSet();
    ~ZovSrv_StInMultiSet() override;
    ZovSrv_StInMultiSet(const ZovSrv_StInMultiSet&) = delete;
    ZovSrv_StInMultiSet& operator=(const ZovSrv_StInMultiSet&) = delete;

    static ZovSrv_StInMultiSet* GetCurrent() { return sInMultiSet; }

private:
    static inline ZovSrv_StInMultiSet* sInMultiSet = nullptr;
    bool mOwnsCurrent = false;
};

class ZovSrv_Server : public Ntwk_Server,
                      public ZovSrv_PropertyListener,
                      public ZovSrv_GetRequest,
                      public MCP_RequestQueue,
                      public ZovSrv_ServerLink {
public:
    using SocketPtr = std::shared_ptr<Ntwk_Socket>;
    using SocketSet = std::set<SocketPtr>;
    using SocketSetPtr = std::shared_ptr<SocketSet>;
    using UpdatePtr = std::shared_ptr<Ntwk_UpdateCommand>;

    static constexpr uint32_t kConnectionTimeoutMs = 30000;
    static constexpr const char* kToolServerName = "zov-orlen-mcp-server";

    class AsyncCommandTrackerListener : public ZovListener<AsyncCommandTrackerListener> {
    public:
        virtual void Started(const std::string& name) = 0;
        virtual void Finished() = 0;
    };

    // The asynchronous command in progress, if any.
    class AsyncCommandTracker : public ZovBroadcaster<AsyncCommandTrackerListener> {
    public:
        void Start(const std::string& name);
        void Finish();
        [[nodiscard]] bool InProgress() const { return mInProgress; }
        const std::string& GetName() const { return mName; }

    private:
        std::string mName;
        bool mInProgress = false;
    };

    // One change update waiting to be sent, and to whom.
    struct UpdateEntry {
        std::string mPath;
        UpdatePtr mUpdate;
        SocketSetPtr mRecipients;
    };
    using UpdateEntries = std::vector<UpdateEntry>;

    // Ntwk_Server's arguments and the root (null: a plain one at start).
    ZovSrv_Server(std::string serviceType, std::string serviceName, std::string name, int32_t port,
                  std::string description, bool localSocket, std::shared_ptr<ZovSrv_Root> root);
    ~ZovSrv_Server() override;

    // Life (main thread).
    [[nodiscard]] virtual bool StartServer();
    virtual void Shutdown();
    virtual void OnStart() {}
    virtual void StopServer();
    virtual void UnloadSession();
    virtual void OnSessionHook() {}
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }
    virtual void SendSetReply(const Ntwk_URL& url, const SocketPtr& connection,
                              const ZovJsonDocumentPtr& data, const std::string& name);
    virtual void OnReplyHook() {}

    // Socket owner.
    void ConnectionMade(const SocketPtr& socket) override;
    void ConnectionLost(const SocketPtr& socket) override;
    [[nodiscard]] bool HandleCommandInt(const SocketPtr& socket,
                                        const CommandPtr& command) override;
    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override;
    void JsonRpcReceived(const ZovJsonDocumentPtr& document) override;
    SocketPtr CreateSocket(const Ntwk_ServiceInfo* info) override;
    std::vector<SocketPtr> GetSockets() override;

    // Requests (main thread).
    void ReceiveSet(const CommandPtr& command, const SocketPtr& connection);
    virtual void ReceiveMultiSet(const CommandPtr& command, const SocketPtr& connection);
    void ReceivePost(const CommandPtr& command, const SocketPtr& connection);
    void ReceiveUpdate(const CommandPtr& command, const SocketPtr& connection);
    void ReceiveSubscribe(const CommandPtr& command, const SocketPtr& connection, bool subscribe);
    void FinishAsyncCommand();

    // The tool server's queue: a tool call runs like a post of the command
    // on target, in turn with the other asynchronous commands.
    void QueuePost(const std::shared_ptr<ZovSrv_Command>& command,
                   const std::shared_ptr<ZovSrv_Object>& target,
                   const ZovJsonDocumentPtr& parameters, ZovSrv_Completion completion) override;

    // Replies. connection null: every connection.
    [[nodiscard]] bool SendCommand(const std::shared_ptr<Ntwk_Command>& command,
                                   Ntwk_Socket* connection) override;
    void SendErrorTo(const char* key, const Ntwk_URL& url, const SocketPtr& connection);
    void SendErrorTo(const std::string& key, const Ntwk_URL& url, const SocketPtr& connection);
    std::string GetServerName() const override { return GetName(); }
    std::string GetServerName() override { return GetName(); }
    std::string GetClientName(Ntwk_Socket* connection) const override;
    [[nodiscard]] bool RequestLoggingApplies(const std::string& path) const override;
    void ReceiveSleepGet(const std::shared_ptr<Ntwk_Command>& command,
                         Ntwk_Socket* connection) override;
    void ReceiveConnectedGet(const std::shared_ptr<Ntwk_Command>& command,
                             Ntwk_Socket* connection) override;

    // Subscriptions.
    [[nodiscard]] const char* SubscribeToPath(const std::string& path,
                                              ZovSrv_Parameters& parameters,
                                              const SocketPtr& connection, bool subscribe,
                                              ZovJsonDocument* replyData,
                                              const SocketSetPtr& recipients);
    [[nodiscard]] const char*
    SubscribeToProperty(const std::string& path, const std::shared_ptr<ZovSrv_Object>& object,
                        const std::string& name, ZovSrv_Parameters& parameters,
                        const SocketPtr& connection, bool subscribe, ZovJsonDocument* replyData,
                        const SocketSetPtr& recipients);
    [[nodiscard]] const char* ConnectPath(const std::string& path,
                                          const std::shared_ptr<ZovSrv_Object>& object,
                                          const std::string& name, ZovSrv_Parameters& parameters,
                                          const SocketPtr& connection);
    [[nodiscard]] const char* DisconnectPath(const std::string& path,
                                             const std::shared_ptr<ZovSrv_Object>& object,
                                             const std::string& name, ZovSrv_Parameters& parameters,
                                             const SocketPtr& connection);
    void AddPropertyCallback(ZovSrv_Object* object, const std::string& name);
    void RemovePropertyCallback(ZovSrv_Object* object, const std::string& name);

    // Change receivers (any thread; take the server lock).
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                     const Ntwk_PathComponents& components, const std::string& name,
                                     ZovSrv_Visibility visibility,
                                     const ZovJsonDocumentPtr& value) override;
    void PropertiesChanged(ZovSrv_Object* object, const std::string& path,
                           const Ntwk_PathComponents& components,
                           const ZovSrv_PropertyChanges& changes) override;
    struct ObjectChanges {
        ZovSrv_Object* mObject;
        std::string mPath;
        Ntwk_PathComponents mComponents;
        ZovSrv_PropertyChanges mChanges;
    };
    void ObjectsPropertiesChanged(const std::vector<ObjectChanges>& changes);
    void ChildChanged(ZovSrv_Object* child, const std::string& childPath,
                      const Ntwk_PathComponents& components, int32_t code) override;
    void ChildrenChanged(const std::string& parentPath, const Ntwk_PathComponents& parentComponents,
                         const std::vector<ZovSrv_Object*>& children, int32_t code,
                         const std::function<void(size_t)>& perChild) override;

    void AddUpdateToQueue(const std::string& path, const UpdatePtr& update,
                          const SocketSetPtr& recipients);
    void FlushUpdates();

    // Connections and their state.
    void SetConnectionTimeout(int64_t ms) override;
    // The connection timeout StartServer sets (0: none; kConnectionTimeoutMs
    // unless the owner hands another). None while the daemon runs in its test
    // mode or under a debugger.
    void SetStartConnectionTimeout(int64_t ms) { mStartConnectionTimeout = ms; }
    int64_t GetConnectionTimeout() override { return mConnectionTimeout; }
    // An update batch on the heap, for the built-in objects' link.
    void BeginUpdateBatch(const char* tag) override;
    void EndUpdateBatch() override;
    [[nodiscard]] bool GetSleepFlag(Ntwk_Socket* connection) const;
    const AsyncCommandTracker& GetAsyncCommandTracker() const { return mAsyncCommandTracker; }
    AsyncCommandTracker& GetAsyncCommandTracker() { return mAsyncCommandTracker; }
    size_t GetNumQueuedCommands() const { return mReceivedCommands.size(); }
    size_t GetNumQueuedUpdates();
    const std::shared_ptr<MCP_Server>& GetToolServer() const { return mToolServer; }
    std::recursive_mutex& GetLock() { return mLock; }
    // Registry inspection (tests, diagnostics); call under the lock.
    const ZovSrv_PathCallbacks& GetPathCallbacks() const { return mPathCallbacks; }

    // The set context: the connection whose set is applied now and the path
    // of the property being set. Main thread only.
    struct SetContext {
        std::weak_ptr<Ntwk_Socket> mConnection;
        std::string mPath;
    };
    class SetContextScope {
    public:
        SetContextScope(const SocketPtr& connection, std::string path);
        ~SetContextScope();
        SetContextScope(const SetContextScope&) = delete;
        SetContextScope& operator=(const SetContextScope&) = delete;

    private:
        SetContext mPrevious;
    };
    static SetContext GetSetContext();

private:
    friend class ZovSrv_UpdateBatch;

    // A received command, or a tool call of the tool server.
    struct ToolCall {
        std::shared_ptr<ZovSrv_Command> mCommand;
        std::weak_ptr<ZovSrv_Object> mTarget;
        ZovJsonDocumentPtr mParameters;
        ZovSrv_Completion mCompletion;
    };
    struct QueuedRequest {
        CommandPtr mCommand;
        std::weak_ptr<Ntwk_Socket> mConnection;
        bool mHadConnection = false;
        std::shared_ptr<ToolCall> mToolCall;
        [[nodiscard]] bool IsLive() const;
        // A get or (un)subscription: answered at once, nothing left running.
        [[nodiscard]] bool IsSynchronous() const;
        [[nodiscard]] bool IsFrom(const std::weak_ptr<Ntwk_Socket>& connection) const;
    };

    // The completion of a set or post: the error reply (naming the
    // parameter it is about when nameParameter gives one) or, after the
    // pending updates when preUpdates, send's reply; then the queue moves on.
    using ReplySender = std::function<void(ZovSrv_Server&, const Ntwk_URL&, const SocketPtr&,
                                           const ZovJsonDocumentPtr&)>;
    using ParameterNamer = std::function<std::string(const char* error)>;
    ZovSrv_Completion MakeReplyCompletion(const Ntwk_URL& url, const SocketPtr& connection,
                                          bool preUpdates, ReplySender send,
                                          ParameterNamer nameParameter = {});
    // The listener name of a subscription: the property, or the whole
    // object's (recursive or not).
    static std::string ListenerName(const std::string& property, bool recursive);
    void Enqueue(QueuedRequest request, const char* typeName, const std::string& path);
    void Dispatch(const QueuedRequest& request);
    void DispatchCommand(const CommandPtr& command, const SocketPtr& connection);
    void RunToolCall(const std::shared_ptr<ToolCall>& call, const SocketPtr& connection);
    void DrainQueue();
    // While an asynchronous command runs: answers the queued gets and
    // subscriptions of other connections that wait behind nothing of their own
    // connection, so one slow command does not hold every client.
    void AnswerBesideRunningCommand();
    [[nodiscard]] bool HandleChallenge(const SocketPtr& socket, const CommandPtr& command);
    // Runs command on target and turns whatever it throws into a call of
    // the completion.
    static void ExecuteGuarded(ZovSrv_Command* command, ZovSrv_Object* target,
                               const ZovJsonDocumentPtr& data, const std::string& path,
                               const ZovSrv_Completion& completion);
    void RemoveSubscriptions(const SocketPtr& socket);
    void RemoveCallbacksFor(const std::vector<std::pair<std::string, bool>>& paths);

    void HandlePropertyChanged(const SetContext& context, ZovSrv_UpdateBatch* batch,
                               ZovSrv_Object* object, const std::string& objectPath,
                               const Ntwk_PathComponents& components, const std::string& name,
                               ZovSrv_Visibility visibility, const ZovJsonDocumentPtr& value);
    void MakeChildUpdate(ZovSrv_Object* child, const std::string& childPath, int32_t code,
                         const SocketSetPtr& recipients, ZovSrv_UpdateBatch* batch);
    void AddEntry(UpdateEntries& entries, const std::string& path, const UpdatePtr& update,
                  const SocketSetPtr& recipients);
    static std::map<SocketPtr, Ntwk_CommandPtr> GroupPerConnection(UpdateEntries entries,
                                                                   bool forceMulti);
    std::shared_ptr<MCP_ReplySink> SinkFor(const SocketPtr& socket);

    std::shared_ptr<ZovSrv_Root> mRoot;
    std::set<SocketPtr> mConnections;
    std::deque<QueuedRequest> mReceivedCommands;
    AsyncCommandTracker mAsyncCommandTracker;
    // The connection of the asynchronous command in progress (none for a
    // request of no connection): its later requests wait for it.
    std::weak_ptr<Ntwk_Socket> mRunningConnection;
    bool mRunningHadConnection = false;
    UpdateEntries mUpdateQueue;
    ZovSrv_UpdateBatch* mBatchHead = nullptr;
    bool mFlushScheduled = false;
    ZovSrv_PathCallbacks mPathCallbacks;
    mutable std::recursive_mutex mLock;
    std::map<Ntwk_Socket*, bool> mSleepFlags;
    int64_t mConnectionTimeout = 0;
    int64_t mStartConnectionTimeout = kConnectionTimeoutMs;
    std::vector<std::unique_ptr<ZovSrv_UpdateBatch>> mLinkBatches;
    std::string mRequestLogPathFilter;
    std::string mRequestLogServerFilter;
    std::shared_ptr<MCP_Server> mToolServer;
    // The reply sinks of connections that spoke JSON-RPC, until they go.
    std::map<Ntwk_Socket*, std::shared_ptr<MCP_ReplySink>> mSinks;
};
