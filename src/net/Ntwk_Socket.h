#pragma once
// Ntwk_Socket: the protocol connection of a socket owner (Ntwk_Socket_Owner):
// one per connection of a server, one per client.
//
// On top of Ntwk_Connection, which owns the stream, the I/O threads and the
// framing, the socket
// - turns every received text message or frame into an Ntwk_Command, offers
//   it to the owner on the network thread and hands whatever is left to the
//   main thread in order; one turn of the main loop takes what the sockets
//   of a network thread handed over, a slice of each;
// - answers the connection-information handshake and the two socket options
//   itself (Ntwk_SocketHandshake); everything else reaches the owner's
//   CommandReceived on the main thread;
// - sends commands in the command format and JSON encoding the peer chose;
// - disconnects a peer that stays silent longer than its activity time-out;
// - can be linked to another socket of the same process (an in-process
//   pair): messages then go straight to the other socket, off the wire.
//
// Made only by an owner's CreateSocket and owned by shared pointers; posted
// work holds weak references and does nothing once the socket is gone.

#include "net/Ntwk_ActivitySweep.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Fifo.h"
#include "net/Ntwk_LinkMode.h"
#include "net/Ntwk_ServiceInfo.h"
#include "net/Ntwk_SocketActivity.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Ntwk_Socket_Owner;

class Ntwk_Socket : public Ntwk_Connection {
public:
    // info is the service information of a client's socket (null for the
    // sockets of a server); type is the initial connection kind (0).
    Ntwk_Socket(std::weak_ptr<Ntwk_Socket_Owner> owner, const Ntwk_ServiceInfo* info, int32_t type);
    ~Ntwk_Socket() override;

    // True while the in-process peer exists; false once a peer it was given
    // is gone; otherwise the connection's answer.
    [[nodiscard]] bool IsConnected() const override;
    void ConnectionMade() override;
    void ConnectionLost() override;
    void TextMessageReceived(const char* bytes, uint64_t length) override;
    void DeliverJsonRCPInt(const ZovJsonDocumentPtr& document) override;
    [[nodiscard]] bool IsReceiveBacklogged() override;

    // Any thread: sends one command in the socket's format and encoding.
    // True only when it was handed to the connection's send queue (false
    // for a command handed to an in-process peer, which receives it).
    virtual bool sendMessage(const Ntwk_CommandPtr& command, const Ntwk_URL* urlOverride = nullptr);
    // Main thread: the socket options; everything else to the owner.
    virtual void HandleSocketCommand(const Ntwk_CommandPtr& command);

    // Hands one received command to the owner (on the delivering thread
    // first, then on the main thread); fromPeer for the in-process peer's.
    void DeliverCommandInt(const Ntwk_CommandPtr& command, bool fromPeer);
    // Main thread: one command of the handshake table, else to the owner.
    void receivedCommand(const Ntwk_CommandPtr& command);

    // Most received commands handed to the owner in one turn of the main
    // loop.
    static constexpr size_t kCommandSlice = 32;
    // Received commands waiting for the main thread above which the socket
    // reads no more, and below which it reads again.
    static constexpr size_t kMaxPendingCommands = 1024;
    static constexpr size_t kResumePendingCommands = 256;

    // Received commands still waiting for the main thread (any thread).
    size_t GetNumPendingCommands() const;

    // The text and its terminating NUL as one message (status 200).
    [[nodiscard]] bool SendText(const std::string& text);

    // Main thread: the activity time-out in milliseconds (0: no check);
    // restarts the check when it changes.
    void SetActivityTimeout(int64_t ms);
    int64_t GetActivityTimeout() const { return mActivityTimeoutMs; }
    int64_t GetLastActivity() const { return mActivity.GetLast(); }
    // I/O thread: one expiry of the activity check (the sweep's call); false
    // once it cut the peer, which ends the check.
    bool ActivityExpiry(int64_t now, bool first, int64_t timeoutMs);

    // The name the peer gave itself, or "http"/"webs" for a web peer that
    // gave none; "-" otherwise.
    std::string GetClientName() const;
    const std::string& GetPeerNetworkID() const;
    const std::string& GetPeerProcessID() const;

    int32_t GetCommandFormat() const { return mCommandFormat.load(std::memory_order_relaxed); }
    void SetCommandFormat(int32_t format)
    {
        mCommandFormat.store(format, std::memory_order_relaxed);
    }
    int32_t GetEncoding() const { return mEncoding.load(std::memory_order_relaxed); }
    void SetEncoding(int32_t encoding) { mEncoding.store(encoding, std::memory_order_relaxed); }

    // The client's fields (main thread).
    const Ntwk_ServiceInfo& GetServiceInfo() const;
    void SetServicePort(int32_t port);
    // The other socket of an in-process pair (any thread).
    std::shared_ptr<Ntwk_Socket> GetPeer() const;
    void SetPeer(const std::shared_ptr<Ntwk_Socket>& peer);
    // InProcess: a message to the peer is handled before sendMessage returns
    // (any thread).
    Ntwk_LinkMode GetLinkMode() const { return mLinkMode.load(); }
    void SetLinkMode(Ntwk_LinkMode mode) { mLinkMode.store(mode); }
    int32_t GetConnectAttempts() const { return mConnectAttempts.load(); }
    void SetConnectAttempts(int32_t attempts) { mConnectAttempts.store(attempts); }

    std::shared_ptr<Ntwk_Socket_Owner> GetOwner() const { return mOwner.lock(); }

    // The sockets one delivering thread handed over for a turn of the main
    // loop (Ntwk_Socket.cpp).
    struct ReadyBatch;

private:
    void ApplyHandshake(const Ntwk_CommandPtr& command);
    void ProcessPendingCommands();
    // Asks the main thread for a turn for this socket's waiting commands,
    // shared with the other sockets the calling thread handed over since.
    void SchedulePendingCommands();
    // Main thread: a slice of the commands of each socket of the batch.
    static void TakeReadySockets(ReadyBatch& batch);
    void StartActivityTimer();
    void StopActivityTimer();
    void HandleActivityTimeout();

    std::weak_ptr<Ntwk_Socket_Owner> mOwner;
    // The client's service (null for a socket a server accepted, which has
    // none: it is by far the most common kind).
    std::unique_ptr<Ntwk_ServiceInfo> mServiceInfo;
    std::weak_ptr<Ntwk_Socket> mPeer;
    // The socket was given a peer (guarded by mPeerMutex).
    bool mLinked = false;
    mutable std::mutex mPeerMutex;
    // What the peer said of itself in the handshake (main thread): made by
    // the first such message, which most peers never send.
    struct PeerNames {
        std::string mNetworkID;
        std::string mProcessID;
        std::string mClientName = "-";
    };
    std::unique_ptr<PeerNames> mPeerNames;
    // Written on connection (I/O thread) and by the client (main thread).
    std::atomic<int32_t> mConnectAttempts{0};
    std::atomic<Ntwk_LinkMode> mLinkMode{Ntwk_LinkMode::Live};
    std::atomic<int32_t> mCommandFormat{0};
    std::atomic<int32_t> mEncoding{0};
    int64_t mActivityTimeoutMs = 0;
    Ntwk_SocketActivity mActivity;
    // Received commands waiting for the main thread, and whether a turn of the
    // main loop is asked for them (guarded by mPendingMutex).
    Ntwk_Fifo<Ntwk_CommandPtr> mPendingCommands;
    bool mPendingScheduled = false;
    // Reading stopped for the commands waiting (guarded by mPendingMutex).
    bool mReadingHeld = false;
    mutable std::mutex mPendingMutex;
    Ntwk_ActivitySweep::Slot mActivitySlot;
};

using Ntwk_SocketPtr = std::shared_ptr<Ntwk_Socket>;
