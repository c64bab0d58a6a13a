#pragma once
// Ntwk_Connection: one stream connection of the network layer, over a TCP
// socket or a local (UNIX-domain) stream socket, and the framing it reads and
// writes on the object-tree port.
//
// All socket work runs on two I/O threads: "Socket" for every TCP socket,
// acceptor, resolver completion and TCP timer, "LocalSocket" for every local
// stream socket (InitContexts makes both on the first network use). A
// connection is owned by shared pointers; each asynchronous step holds a weak
// reference and the connection generation and does nothing when either is
// stale.
//
// Received bytes are cut into messages by the connection's kind: tagged
// "JSON"/"UBJS" frames, NUL-terminated text, JSON-RPC objects, HTTP requests
// and WebSocket frames are recognised message by message by the connection's
// framer (Ntwk_Framer); outgoing messages go through its send queue on the
// I/O thread (Ntwk_SendQueue).
//
// Memory is bounded against peers that send without end or never read: the
// bytes held for one incomplete message, the bytes held by all connections
// together and the bytes queued to send on one connection each have a limit;
// the connection that would go over one is disconnected, with one log line.
//
// The HTTP and WebSocket readers and writers (Ntwk_HTTP.h, Ntwk_WebSocket.h)
// act on the connection through Ntwk_WireConnection, which this class
// implements.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovMemoryStream.h"
#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_Framer.h"
#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_HTTPWire.h"
#include "net/Ntwk_WebSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace boost::system {
class error_code;
}

class Ntwk_Cancellable;
class Ntwk_SendQueue;

// The stream sockets of the two I/O contexts (net/Ntwk_StreamSockets.h).
class Ntwk_TcpSocket;
class Ntwk_LocalSocket;
using Ntwk_TcpSocketPtr = std::shared_ptr<Ntwk_TcpSocket>;
using Ntwk_LocalSocketPtr = std::shared_ptr<Ntwk_LocalSocket>;
using Ntwk_IOServicePtr = std::shared_ptr<boost::asio::io_context>;
using Ntwk_MessageStream = ZovMemoryStream<char, 4096>;
using Ntwk_MessageStreamPtr = std::shared_ptr<Ntwk_MessageStream>;

class Ntwk_Connection : public ZovEnableSharedFromThis<Ntwk_Connection>,
                        public Ntwk_WireConnection {
public:
    enum EType : int32_t {
        eType_Sniffing = 0,
        eType_WebSocketHixie = 1,
        eType_WebSocket = 2,
        eType_HTTP = 3,
        eType_HTTPResponse = 4,
        eType_JsonRpc = 5,
    };

    // Bytes of one read (into a buffer of the I/O thread's: an idle
    // connection holds none).
    static constexpr std::size_t kReadBufferSize = 32768;
    // A batch of queued messages stops growing once it holds more than this.
    static constexpr uint64_t kWriteBatchLimit = 32767;
    // Most bytes held for one message not received completely; a peer that
    // goes over it is disconnected.
    static constexpr uint64_t kMaxHeldBytes = Ntwk_Framer::kMaxHeldBytes;
    // Most bytes held for incomplete messages by all connections of the
    // process together; the connection whose message would go over it is
    // disconnected.
    static constexpr uint64_t kMaxHeldBytesOfAll = 256ull * 1024 * 1024;
    // Most bytes of messages queued to send on one connection and not yet
    // written; a peer that stops reading is disconnected once its queue would
    // go over it.
    static constexpr uint64_t kMaxQueuedBytes = 64ull * 1024 * 1024;
    // A receive block larger than this is freed once nothing is held in it.
    static constexpr uint64_t kKeptReceiveBlock = 4 * kReadBufferSize;
    // Ports reached over TCP even on the loopback host.
    static constexpr int32_t kTcpOnlyPorts[3] = {4710, 4723, 4793};

    class Impl;

    explicit Ntwk_Connection(int32_t type = eType_Sniffing);
    virtual ~Ntwk_Connection();
    Ntwk_Connection(const Ntwk_Connection&) = delete;
    Ntwk_Connection& operator=(const Ntwk_Connection&) = delete;

    // The two I/O contexts: made and registered with the dispatcher on the
    // first call (nothing without a dispatcher), made anew when the dispatcher
    // stopped the earlier ones.
    static void InitContexts();
    static Ntwk_IOServicePtr GetIOService();
    static Ntwk_IOServicePtr GetLocalIOService();

    // The local socket path of a port, and whether Connect reaches host:port
    // over it.
    static std::string LocalSocketPath(int32_t port);
    [[nodiscard]] static bool UsesLocalSocket(const std::string& host, int32_t port);

    [[nodiscard]] virtual bool IsConnected() const { return mIsConnected.load() != 0; }
    virtual void ConnectionMade() = 0;
    virtual void ConnectionLost() = 0;
    // One outgoing message in the framing of the connection's kind; the status
    // matters only to HTTP. True when the message was queued.
    [[nodiscard]] virtual bool SendResponse(const Ntwk_MessageStreamPtr& stream, int32_t status);
    // One HTTP request (main context).
    virtual void HTTPRequestReceived(const std::string& method, const std::string& target,
                                     const std::string& body);
    // One chunk of received bytes (the connection's I/O thread).
    virtual void DataReceived(const char* bytes, uint64_t length);
    // One complete message: a whole tagged frame, or text with its NUL.
    virtual void TextMessageReceived(const char* bytes, uint64_t length);
    // One JSON-RPC message.
    virtual void DeliverJsonRCPInt(const ZovJsonDocumentPtr& document);

    // Takes over a socket accepted by a server; true when it now reads.
    [[nodiscard]] bool AdoptAcceptedTcp(const Ntwk_TcpSocketPtr& socket);
    [[nodiscard]] bool AdoptAcceptedLocal(const Ntwk_LocalSocketPtr& socket, int32_t serverPort);
    // Closes what socket the connection has and reports the loss; returns once
    // the close has run on the I/O thread (at once when called there).
    void Disconnect();
    // Each reported at most once per connection cycle.
    void HandleConnectionMade();
    void HandleConnectionLost();

    // One attempt to connect; the completion runs once on the attempt's I/O
    // thread (not when the connection is gone by then).
    void Connect(const std::string& host, int32_t port, std::function<void()> completion);
    // A repeating function on the connection's I/O thread until the handle
    // goes; empty without a socket.
    std::shared_ptr<Ntwk_Cancellable> StartTimer(int64_t periodMs, std::function<void()> function,
                                                 bool immediate);
    // The I/O context of the socket the connection has; null without one.
    Ntwk_IOServicePtr GetOwnIOService() const;

    // Hands a finished message to the send queue (any thread). A stream
    // still held elsewhere is written as it is when its turn comes; one handed
    // over by move is, when short, copied at once and let go on the caller's
    // thread.
    [[nodiscard]] bool QueueSend(const Ntwk_MessageStreamPtr& stream);
    [[nodiscard]] bool QueueSend(Ntwk_MessageStreamPtr&& stream);
    // Hands a copy of a short finished message to the send queue (any
    // thread). On the connection's I/O thread, with nothing posted ahead of
    // it, its bytes join the queue at once and no message is made for them
    // (an echo, or an answer made while a delivery runs); elsewhere it goes
    // as a message of its own.
    [[nodiscard]] bool QueueSendCopy(const char* bytes, uint64_t length);
    // Any thread: starts the read that IsReceiveBacklogged held back (in the
    // same connection cycle); nothing when no read is held.
    void ResumeReading();

    uint32_t GetConnectionID() const { return mConnectionID; }
    int32_t GetType() const { return mType.load(); }
    int32_t GetConnectedGeneration() const { return mIsConnected.load(); }
    int32_t GetGeneration() const { return mGeneration.load(); }
    uint64_t GetPendingBytes() const { return mFramer.GetPendingBytes(); }
    // Memory taken by the messages queued to send and being written (any
    // thread).
    uint64_t GetQueuedBytes() const;
    // The send queue of the current (or the just closed) connection cycle
    // went over its limit: the connection drops what it is given.
    [[nodiscard]] bool IsDroppingSends() const;

    // Memory taken by held incomplete messages over all connections.
    static uint64_t GetHeldBytesOfAll();
    // Replace the limits on held bytes of all connections and on queued bytes
    // per connection (0: back to the defaults); for tests that need not feed
    // hundreds of MiB.
    static void SetLimitsForTesting(uint64_t heldBytesOfAll, uint64_t queuedBytes);

protected:
    // The HTTP and WebSocket readers, as the framer calls them: each reads at
    // most one message at the start of the bytes and returns how many it
    // consumed, 0 while the message is incomplete.
    uint64_t ReadHTTPMessage(const char* bytes, uint64_t length);
    uint64_t ReadWebSocketMessage(const char* bytes, uint64_t length);
    uint64_t ReadWebSocketMessageOrig(const char* bytes, uint64_t length);

    // Writers of the framings that wrap a message.
    [[nodiscard]] bool SendWebSocketMessage(const Ntwk_MessageStreamPtr& stream);
    [[nodiscard]] bool SendWebSocketMessageOrig(const Ntwk_MessageStreamPtr& stream);
    [[nodiscard]] bool SendHTTPResponse(const Ntwk_MessageStreamPtr& stream,
                                        const std::string& contentType, int32_t status);

    // I/O thread, after each read: true holds the next read back until
    // ResumeReading, while the receiver has more than it can take now.
    [[nodiscard]] virtual bool IsReceiveBacklogged() { return false; }

    void SetType(int32_t type) { mType.store(type); }
    // Lowers the cap on held bytes (tests that need not feed 64 MiB).
    void SetMaxHeldBytes(uint64_t limit)
    {
        mFramer.SetMaxHeldBytes(limit);
        mHTTPMaxBody.store(limit);
        if (Ntwk::HTTPExchange* exchange = mHTTPExchange.load())
            exchange->Reader().SetMaxBody(limit);
    }

    uint32_t mConnectionID;
    std::atomic<int32_t> mIsConnected{0};
    std::atomic<int32_t> mGeneration{1};
    // The WebSocket frame readers and the fragmented message in progress.
    Ntwk_WebSocketReader mWebSocketReader;
    std::atomic<int32_t> mType;
    std::unique_ptr<Impl> mImpl;

    // What the HTTP and WebSocket readers and writers need of the connection.
    uint32_t WireConnectionID() const override { return mConnectionID; }
    void WireSetType(int32_t type) override { SetType(type); }
    [[nodiscard]] bool WireQueueSend(const Ntwk_StreamPtr& stream) override
    {
        return QueueSend(stream);
    }
    void WireTextMessage(const char* bytes, uint64_t length) override
    {
        TextMessageReceived(bytes, length);
    }
    void WirePostHTTPRequest(std::string method, std::string target, std::string body) override;
    void WirePostDisconnect() override;
    Ntwk::HTTPExchange& WireHTTPExchange() override;

private:
    friend class Ntwk_Framer;
    friend class Ntwk_SendQueue;

    // The common end of both adoptions: store the socket, report the
    // connection made, start reading; on an exception close again.
    [[nodiscard]] bool TakeOverSocket(const char* function, const std::function<void()>& store);
    void SafelyCloseSocket(bool local);
    // Releases the slot when it still holds that socket.
    void ReleaseSocket(bool local, const void* socket);
    void CloseStepOne(bool local);
    void StartRead();
    // Reads what came on a socket that has become readable, then as
    // ReadCompleted; its socket as there.
    template <class Socket>
    void ReadReady(bool local, const std::weak_ptr<Socket>& socket,
                   const boost::system::error_code& error);
    // The completion of a read started on socket (held weakly, so that a
    // later socket at the same address is never taken for it) into bytes.
    void ReadCompleted(bool local, const std::weak_ptr<void>& socket,
                       const boost::system::error_code& error, std::size_t transferred,
                       const char* bytes);
    // At the end of a delivery: writes what it queued (I/O thread).
    void FlushSendsAfterReceive();
    void ConnectCompleted(bool local, const boost::system::error_code& error,
                          const std::function<void()>& completion);

    // An HTTP request was refused: nothing more is read (false before the
    // first HTTP request).
    [[nodiscard]] bool IsHTTPRefused() const
    {
        const Ntwk::HTTPExchange* exchange = mHTTPExchange.load(std::memory_order_acquire);
        return exchange != nullptr && exchange->Refused();
    }

    // The HTTP request being read and the answers owed to HTTP requests:
    // made by the first HTTP message (on whichever thread comes first) and
    // kept to the end, so that a connection that never speaks HTTP holds
    // none of it. Its body limit, 0 for the reader's own.
    std::atomic<Ntwk::HTTPExchange*> mHTTPExchange{nullptr};
    std::atomic<uint64_t> mHTTPMaxBody{0};
    Ntwk_Framer mFramer;
    std::unique_ptr<Ntwk_SendQueue> mSends;
    // The connection cycle whose next read is held back (0: none; I/O
    // thread).
    int32_t mHeldReadGeneration = 0;
};

using Ntwk_ConnectionPtr = std::shared_ptr<Ntwk_Connection>;
