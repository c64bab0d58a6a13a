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
// and WebSocket frames are recognised message by message (Ntwk_Framing.cpp);
// outgoing messages go through a per-connection send queue on the I/O thread
// (Ntwk_SendQueue.cpp).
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
#include "foundation/ZovMemoryBlock.h"
#include "foundation/ZovMemoryStream.h"
#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_HTTPWire.h"
#include "net/Ntwk_WebSocket.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
class any_io_executor;
template <typename Protocol, typename Executor> class basic_stream_socket;
namespace ip {
class tcp;
}
namespace local {
class stream_protocol;
}
} // namespace boost::asio

namespace boost::system {
class error_code;
}

class ZovSemaphore;
class Ntwk_Cancellable;

using Ntwk_TcpSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::any_io_executor>;
using Ntwk_LocalSocket = boost::asio::basic_stream_socket<boost::asio::local::stream_protocol,
                                                          boost::asio::any_io_executor>;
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
    static constexpr uint64_t kMaxHeldBytes = 64ull * 1024 * 1024;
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

    // Hands a finished message to the send queue (any thread). A stream
    // still held elsewhere is written as it is when its turn comes; one handed
    // over by move is, when short, copied at once and let go on the caller's
    // thread.
    [[nodiscard]] bool QueueSend(const Ntwk_MessageStreamPtr& stream);
    [[nodiscard]] bool QueueSend(Ntwk_MessageStreamPtr&& stream);
    // Any thread: starts the read that IsReceiveBacklogged held back (in the
    // same connection cycle); nothing when no read is held.
    void ResumeReading();

    uint32_t GetConnectionID() const { return mConnectionID; }
    int32_t GetType() const { return mType.load(); }
    int32_t GetConnectedGeneration() const { return mIsConnected.load(); }
    int32_t GetGeneration() const { return mGeneration.load(); }
    uint64_t GetPendingBytes() const { return mPendingBytes; }
    // Memory taken by the messages queued to send and being written (any
    // thread).
    uint64_t GetQueuedBytes() const { return mQueuedBytes.load(); }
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
    // Readers: each reads at most one message at the start of the bytes and
    // returns how many it consumed, 0 while the message is incomplete.
    [[nodiscard]] bool IsHTTPMessage(const char* bytes, uint64_t length);
    uint64_t ReadFramedMessage(const char* bytes, uint64_t length);
    uint64_t ReadJsonRpcMessage(const char* bytes, uint64_t length);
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
        mMaxHeldBytes = limit;
        mHTTPExchange.Reader().SetMaxBody(limit);
    }

    uint32_t mConnectionID;
    std::atomic<int32_t> mIsConnected{0};
    std::atomic<int32_t> mGeneration{1};
    ZovMemoryBlock<char, 4> mReceiveBlock;
    uint64_t mPendingBytes = 0;
    // The WebSocket frame readers and the fragmented message in progress.
    Ntwk_WebSocketReader mWebSocketReader;
    std::atomic<int32_t> mType;
    // A message in the send queue with its queue charge. A short message
    // (Impl::kPackedMessage bytes or fewer, in one chunk) handed over by move
    // is copied as it is queued and its stream let go on the sender's
    // thread: its bytes wait in the queue's packed bytes (Impl), in queue
    // order, and mStream is null.
    struct QueuedMessage {
        Ntwk_MessageStreamPtr mStream;
        uint64_t mLength = 0;
        uint64_t mFootprint = 0;
    };
    std::deque<QueuedMessage> mSendQueue;
    // The messages of the write in flight (null for a packed one).
    std::vector<Ntwk_MessageStreamPtr> mWritesInFlight;
    uint32_t mWriteCount = 0;
    std::shared_ptr<ZovSemaphore> mCloseSemaphore;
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
    Ntwk::HTTPExchange& WireHTTPExchange() override { return mHTTPExchange; }

private:
    // Where a reader that consumed nothing stopped scanning the bytes now
    // held, so that the next read goes on from there instead of from the
    // message's first byte.
    struct HeldScan {
        enum EReader : uint8_t { eNone, eBlanks, eText, eBraces };
        EReader mReader = eNone;
        uint64_t mOffset = 0;
        int32_t mDepth = 0;
        bool mOpened = false;
        bool mInString = false;
        bool mEscape = false;
    };
    // The end of the first complete JSON object or array in the bytes (0 when
    // none yet), counting brackets outside strings only and going on from where scan
    // stopped (scan then holds where this one stopped). With stopAtNul a NUL
    // byte ends the scan (nulAt is then its index).
    static uint64_t ScanObject(const char* bytes, uint64_t length, bool stopAtNul, HeldScan& scan,
                               uint64_t& nulAt);
    uint64_t ReadTextMessage(const char* bytes, uint64_t length, uint64_t from);
    uint64_t SniffMessage(const char* bytes, uint64_t length);
    // A message too large to hold (for this connection, or with ofAll for all
    // connections together): logged, held bytes dropped, disconnected.
    void DropOversizedMessage(uint64_t size, const char* what, bool ofAll);
    // Takes the process-wide charge of held bytes to newCharge; false (and
    // unchanged) when that would go over the limit of all connections.
    [[nodiscard]] bool ReserveHeld(uint64_t newCharge);
    // Brings the charge to what the receive block really holds; frees the
    // block first when nothing is held and it grew large.
    void SettleHeld();
    // The send queue would go over its limit: logged once per connection
    // cycle, then closed on the I/O thread.
    void RefuseOverfullQueue(int32_t generation, uint64_t queued);
    // Gives back the queue charge of messages that leave the queue.
    void ReleaseQueued(uint64_t bytes);
    // Lets go of the messages of the write in flight and gives back their
    // charge (mSendLock held).
    void ReleaseWritesInFlight();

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
    void ProcessSendMessageQueue(int32_t generation);
    // write is the queue's number of the write, writeNumber the write log's;
    // posts is the context whose posted messages the write took over taking
    // (null: none).
    void WriteCompleted(int32_t generation, uint64_t write, uint32_t writeNumber,
                        uint64_t bytesWritten, const boost::system::error_code& error,
                        boost::asio::io_context* posts);
    // The I/O-thread half of QueueSend; posted tells a message that came
    // through a post from another thread (its caller takes it off the count
    // of posted sends). packed holds the bytes of a packed message.
    void PostSend(QueuedMessage message, const char* packed, int32_t generation, bool posted);
    // Drops the send queue and gives back its charge (mSendLock held).
    void DropSendQueue();
    // At the end of a delivery: writes what it queued (I/O thread).
    void FlushSendsAfterReceive();
    // On the I/O thread: closes from the main context once nothing is queued
    // or being written for the generation.
    void DisconnectWhenSent(int32_t generation);
    void LogRawBytes(const Ntwk_MessageStream& stream);
    void ConnectCompleted(bool local, const boost::system::error_code& error,
                          const std::function<void()>& completion);

    HeldScan mHeldScan;
    // The HTTP request being read and the answers owed to HTTP requests.
    Ntwk::HTTPExchange mHTTPExchange;
    uint64_t mMaxHeldBytes = kMaxHeldBytes;
    // This connection's share of the held bytes of all connections (the
    // receive block's capacity; I/O thread).
    uint64_t mHeldCharge = 0;
    // Memory of the messages between QueueSend and the end of their write.
    // It and the overflow mark have a line of their own, away from what the
    // I/O thread changes on every read: senders on other threads touch them
    // for every message.
    alignas(64) std::atomic<uint64_t> mQueuedBytes{0};
    // The connection cycle whose send queue overflowed (0: none).
    std::atomic<int32_t> mOverflowGeneration{0};
    // The connection cycle whose next read is held back (0: none; I/O
    // thread).
    alignas(64) int32_t mHeldReadGeneration = 0;
    // Raised by every close of the receiving side, so that a delivery loop
    // notices a close made from inside one of its calls.
    uint32_t mReceiveEpoch = 0;
    // DataReceived is running (I/O thread).
    bool mReceiving = false;
    // Replies were queued during the delivery in progress (I/O thread).
    bool mFlushAfterReceive = false;
};

using Ntwk_ConnectionPtr = std::shared_ptr<Ntwk_Connection>;
