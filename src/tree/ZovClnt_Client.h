#pragma once
// ZovClnt_Client: the client of another program's object-tree server. On top
// of Ntwk_Client (the connection and its retries) it
// - sends get, set, post, subscribe and unsubscribe requests and pairs each
//   reply with its completion through the "func_id" query parameter (ids are
//   shared by every client of the process: 1, 2, 3 ...);
// - can send one get request and block until its reply arrives (the reply is
//   taken on the network thread, so the main thread may block);
// - pings every 5 s and tells the server to drop a link silent for 25 s;
// - asks for UBJSON frames (command format 2) and reports itself awake;
// - follows the server's "/initialized", "/initialized_percent" and
//   "/initialized_status";
// - hands the updates the server pushes to the path listeners registered
//   for a path, exactly or for a path and everything below it.
//
// Main thread, except HandleCommandInt, the ping and SendRequestAndWait.
// A lost connection fails every pending completion with
// "zovsrv.invalid_socket" (and wakes a blocked SendRequestAndWait with it).

#include "tree/ZovSrv_ErrorKeys.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovSemaphore.h"
#include "net/Ntwk_Client.h"
#include "net/Ntwk_PathComponents.h"
#include "net/Ntwk_URL.h"
#include "tree/ZovClnt_PathListener.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Ntwk_Cancellable;

class ZovClnt_Client : public Ntwk_Client {
public:
    // error is empty on success; data is the reply's data, null when none.
    using Completion = std::function<void(const std::string& error, const ZovJsonValue& data)>;
    using RegistrationPtr = std::shared_ptr<ZovClnt_PathListenerRegistration>;

    static constexpr int64_t kDefaultPingIntervalMs = 5000;
    static constexpr const char* kInvalidSocket = ZovSrv_ErrorKeys::kInvalidSocket;
    static constexpr const char* kNotImplemented = ZovSrv_ErrorKeys::kNotImplemented;
    static constexpr const char* kRequestTimeout = ZovSrv_ErrorKeys::kRequestTimeout;

    // How DetachPathListener leaves the server: eDetach_Unsubscribe sends an
    // unsubscribe for each path whose last listener went.
    enum EDetachMode : int32_t { eDetach_Quiet = 0, eDetach_Unsubscribe = 2 };

    ZovClnt_Client(std::string clientName, std::string serviceType, int32_t port,
                   bool sendsConnectionInfo = true);
    ~ZovClnt_Client() override;

    // Ntwk_Socket_Owner
    void ConnectionMade(const SocketPtr& socket) override;
    void ConnectionLost(const SocketPtr& socket) override;
    void ConnectionLostInt(const SocketPtr& socket) override;
    [[nodiscard]] bool HandleCommandInt(const SocketPtr& socket, const CommandPtr& command) override;
    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override;

    // Ntwk_Client
    void Connect() override;
    void Shutdown() override;
    void SendConnectionInfoCommands(const SocketPtr& socket) override;

    virtual void OnInitialized() {}
    // Any thread. Without a socket nothing is sent and the completion is
    // never called.
    virtual void SendRequest(const Ntwk_URL& url, Completion completion);
    // Blocks the calling thread: "" on success (outData gets the reply's
    // data document), the reply's error key, or "zovsrv.invalid_socket",
    // "zovsrv.not_implemented" (another wait of this client is running) and
    // "zovsrv.request_timeout".
    virtual std::string SendRequestAndWait(const Ntwk_URL& url, ZovJsonDocumentPtr& outData);
    virtual void SubscribeToPath(const std::string& path, bool recursive);
    virtual void UpdatePathInt(const std::string& path, const ZovJsonValue& value,
                               const ZovJsonValue& parameters);
    virtual void ObjectAddedRemoved(const std::string& path, const Ntwk_PathComponents& components,
                                    bool added, const ZovJsonValue& value);
    virtual void HandleUpdateCommand(const CommandPtr& command, const SocketPtr& socket);
    virtual void HandleErrorReply(const CommandPtr& command);
    virtual void HandleLogCommand(const CommandPtr& /*command*/, const SocketPtr& /*socket*/) {}
    [[nodiscard]] virtual bool UsesPing() { return true; }
    [[nodiscard]] virtual bool SubscribesToInitialized() { return true; }
    virtual void HandlePostCommand(const Ntwk_URL& /*url*/, const ZovJsonValue& /*data*/,
                                   const ZovJsonValue& /*parameters*/)
    {
    }

    // Main thread. Without a socket an error line, and the completion is
    // never called.
    void PostCommand(const Ntwk_URL& url, const ZovJsonValue& value, Completion completion);
    // Main thread. updateLocally hands the value to this client's listeners
    // at once, as if the server had sent it (then no completion may be given).
    void SetValue(const Ntwk_URL& url, const ZovJsonValue& value, bool updateLocally,
                  Completion completion);
    void UnsubscribeToPath(const std::string& path, bool recursive);
    void OnSubscribeReply(const std::string& path, const std::string& error,
                          const ZovJsonValue& data);

    // Path listeners (main thread). Registers the listener for the path
    // (once per listener; further paths join its registration); subscribe
    // sends a subscription when this is the path's first listener of that
    // kind and there is a socket.
    ZovClnt_PathListenerRegistration*
    AddPathListener(const std::string& path, const std::shared_ptr<ZovClnt_PathListener>& listener,
                    bool recursive, bool subscribe = false);
    void RemovePathListener(const std::string& path, ZovClnt_PathListenerRegistration* registration,
                            int32_t mode, bool recursive);
    static void DetachPathListener(ZovClnt_PathListenerRegistration* registration, int32_t mode);

    [[nodiscard]] bool IsInitialized() const { return mInitialized; }
    double GetInitializedPercent() const { return mInitializedPercent; }
    const std::string& GetInitializedStatus() const { return mInitializedStatus; }
    int64_t GetPingIntervalMs() const { return mPingIntervalMs; }
    // Exact and recursive registrations of a path.
    std::array<int32_t, 2> GetPathListenerCounts(const std::string& path) const;
    std::size_t GetPendingCompletionCount() const;
    // For tests of the blocking request.
    void SetWaitTimeoutUs(int64_t us) { mWaitTimeoutUs = us; }
    void SetPingIntervalMs(int64_t ms) { mPingIntervalMs = ms; }
    static int64_t PeekNextFuncID() { return sNextFuncID.load(); }

protected:
    // One tick of the ping timer of the socket's connection (network thread).
    void DoPingTimer(const SocketPtr& socket);

    bool mSleeping = false;
    bool mInitialized = false;
    double mInitializedPercent = 0;
    std::string mInitializedStatus;

private:
    // The recursive registrations met above the entries of one run of a
    // multi-entry update, and how many levels each entry still walks.
    struct MultiContext {
        std::vector<ZovClnt_PathListenerRegistration*> mRecursive;
        int mLevels = 0;
    };

    // Takes a func_id, puts it into the URL and keeps the completion, noting
    // the socket the request goes out on.
    int64_t RegisterCompletion(Ntwk_URL& url, Completion completion,
                               const std::shared_ptr<Ntwk_Socket>& socket);
    // The completion of the id, taken out (empty when none); writes the
    // timing line.
    Completion TakeCompletion(int64_t funcID, const Ntwk_Command& reply);
    // Matches a reply to its completion; false when it is no reply.
    [[nodiscard]] bool MatchReply(const CommandPtr& command);
    // Calls the completions of the requests sent on the socket with the error.
    void FailPendingCompletions(const std::weak_ptr<Ntwk_Socket>& socket, const char* error);
    // Without a socket nothing; else registers a non-empty completion and
    // sends the command made for the URL with its func_id.
    void SendWithCompletion(const Ntwk_URL& url, Completion completion,
                            const std::function<CommandPtr(const Ntwk_URL&)>& make);
    void HandleMultiUpdate(const CommandPtr& command, const SocketPtr& socket);
    void HandleEntry(const std::string& path, int32_t operation, const ZovJsonValue& value,
                     const ZovJsonValue& parameters);
    std::vector<ZovClnt_PathListenerRegistration*> CollectPathListeners(const std::string& path,
                                                                        bool limited);
    template <class F> void NotifyPathListeners(const std::string& path, F&& f);
    void ClearPathListenerState();
    void SendSubscription(const std::string& path, bool recursive, bool subscribe);

    std::map<int64_t, Completion> mCallbacks;
    std::map<int64_t, int64_t> mSendTimes;
    // The socket each waiting request went out on (guarded by mCallbackMutex).
    std::map<int64_t, std::weak_ptr<Ntwk_Socket>> mCallbackSockets;
    mutable std::recursive_mutex mCallbackMutex;
    std::shared_ptr<Ntwk_Cancellable> mPingTimer;
    int64_t mPingIntervalMs = kDefaultPingIntervalMs;
    std::string mLogPathFilter;

    CommandPtr mWaitReply;
    ZovSemaphore mWaitSemaphore{0};
    std::atomic<int64_t> mWaitFuncID{0};
    // The socket the blocked request went out on (guarded by mCallbackMutex).
    const Ntwk_Socket* mWaitSocket = nullptr;
    int64_t mWaitTimeoutUs;

    std::unordered_multimap<std::string, ZovClnt_PathListenerRegistration*> mPathListeners;
    std::unordered_multimap<std::string, ZovClnt_PathListenerRegistration*> mRecursivePathListeners;
    std::map<std::string, std::array<int32_t, 2>> mPathListenerCounts;
    std::set<RegistrationPtr> mRegistrations;
    MultiContext* mMultiContext = nullptr;

    static std::atomic<int64_t> sNextFuncID;
};
