#pragma once
// The private part of Ntwk_Connection: its sockets, resolver, read buffer and
// gather list, and the asio types they need. Included by the connection's own
// source files only.

#include "foundation/ZovSpinLock.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

// A log line, formatted only when its category admits the severity.
#define NTWK_CONN_LOG(category, severity, ...)                                                     \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, eZovLog_Severity_##severity))       \
            ZovLog::Printf(eZovLog_Category_##category, eZovLog_Severity_##severity, __VA_ARGS__); \
    } while (0)

// The I/O context a socket (or timer) was made on, and whether the calling
// thread is the one running it.
template <class IOObject> boost::asio::io_context& ContextOf(IOObject& object)
{
    return static_cast<boost::asio::io_context&>(
        boost::asio::query(object.get_executor(), boost::asio::execution::context));
}
template <class IOObject> bool RunsOnThisThread(IOObject& object)
{
    return ContextOf(object).get_executor().running_in_this_thread();
}

// The limits in force (SetLimitsForTesting replaces them).
namespace Ntwk_ConnectionLimits {
uint64_t HeldBytesOfAll();
uint64_t QueuedBytes();
// The held bytes of all connections now.
std::atomic<uint64_t>& HeldBytesNow();
} // namespace Ntwk_ConnectionLimits

// Bytes appended one message at a time; clearing keeps the room. A plain
// copy per append (what std::vector's insert spends on a range dwarfs a
// message of a few dozen bytes).
class Ntwk_PackedBytes {
public:
    const char* data() const { return mData.get(); }
    std::size_t size() const { return mSize; }
    std::size_t capacity() const { return mCapacity; }
    // Where the next append goes (its room may still move when it grows).
    const char* end() const { return mData.get() + mSize; }
    void clear() { mSize = 0; }
    void swap(Ntwk_PackedBytes& other) noexcept
    {
        std::swap(mData, other.mData);
        std::swap(mSize, other.mSize);
        std::swap(mCapacity, other.mCapacity);
    }
    void Append(const char* bytes, std::size_t count)
    {
        if (mCapacity - mSize < count)
            Grow(mSize + count);
        std::memcpy(mData.get() + mSize, bytes, count);
        mSize += count;
    }
    // Room for capacity bytes in all: appends up to it never move the bytes.
    void Reserve(std::size_t capacity)
    {
        if (capacity > mCapacity)
            Grow(capacity);
    }
    // Drops the first count bytes.
    void EraseFront(std::size_t count)
    {
        std::memmove(mData.get(), mData.get() + count, mSize - count);
        mSize -= count;
    }

private:
    void Grow(std::size_t needed)
    {
        const std::size_t capacity = std::max({needed, 2 * mCapacity, kLeastRoom});
        std::unique_ptr<char[]> data(new char[capacity]);
        if (mSize != 0)
            std::memcpy(data.get(), mData.get(), mSize);
        mData = std::move(data);
        mCapacity = capacity;
    }

    static constexpr std::size_t kLeastRoom = 4096;

    std::unique_ptr<char[]> mData;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};

class Ntwk_Connection::Impl {
public:
    // 32768 bytes, kept as 16-bit elements so that the buffer is aligned:
    // one for each I/O thread, which reads into it what a readable socket
    // holds and hands it on at once (ThreadReadBuffer).
    using ReadBuffer = std::array<uint16_t, kReadBufferSize / 2>;
    static ReadBuffer& ThreadReadBuffer()
    {
        static thread_local ReadBuffer tBuffer{};
        return tBuffer;
    }
    // What stands for a connection's reading while it is open: made when a
    // socket is taken over, dropped when it closes, so that a read that
    // finds another one (or none) after a delivery knows the socket went.
    // It holds no bytes: an idle connection waits for its socket to become
    // readable without a buffer of its own.
    struct ReadSlot {};
    using ReadBufferPtr = std::shared_ptr<ReadSlot>;
    using Resolver = boost::asio::ip::tcp::resolver;

    Impl() = default;
    // Sockets still held are closed and destroyed on their own I/O thread,
    // where their outstanding operations run.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The I/O context of the socket in a slot (null with none), kept with
    // the slots under mLock and read without it by senders on any thread. On
    // a line of its own: the lock's line moves between threads.
    alignas(64) std::atomic<boost::asio::io_context*> mSocketContext{nullptr};
    // Brings mSocketContext to the slots (mLock held).
    void SlotsChanged()
    {
        mSocketContext.store(mTcpSocket     ? &ContextOf(*mTcpSocket)
                             : mLocalSocket ? &ContextOf(*mLocalSocket)
                                            : nullptr);
    }

    // The slots below are set and released on the owner's threads and read on
    // the I/O threads; the lock guards the slots, not the sockets' operations.
    // Whatever changes a slot, or closes its socket, holds it alone; what
    // only looks at them (a read's checks, a write straight to the socket)
    // shares it.
    alignas(64) std::shared_mutex mLock;
    Ntwk_TcpSocketPtr mTcpSocket;
    Ntwk_LocalSocketPtr mLocalSocket;
    std::shared_ptr<Resolver> mResolver;
    ReadBufferPtr mReadBuffer;
    // The gather list of the write in progress (I/O thread only).
    std::vector<boost::asio::const_buffer> mWriteBuffers;
    // Pieces of messages up to kCopiedPiece bytes, copied together for the
    // write in progress (I/O thread only; the write's completion holds it
    // too).
    static constexpr std::size_t kCopiedPiece = 1024;
    // A message of up to this many bytes in one chunk is packed as it is
    // queued (QueuedMessage): no larger than a copied piece, so that packed
    // bytes always fit the flat block of the write.
    static constexpr std::size_t kPackedMessage = kCopiedPiece;
    // The bytes of the packed messages in the send queue, in queue order,
    // from mPackedRead on (I/O thread, under mSendLock).
    Ntwk_PackedBytes mPackedBytes;
    std::size_t mPackedRead = 0;
    // The bytes of a message short enough to pack (null: it keeps its
    // stream).
    static const char* PackableBytes(const Ntwk_MessageStream& stream)
    {
        // An empty message keeps its stream: the write passes it over.
        const auto& chunks = stream.GetChunks();
        if (stream.GetLength() == 0 || stream.GetLength() > kPackedMessage || chunks.empty() ||
            stream.GetLength() > chunks.front()->Size())
            return nullptr;
        return chunks.front()->Data();
    }
    static constexpr std::size_t kWriteFlatCapacity = 2 * (kWriteBatchLimit + 1);
    std::shared_ptr<Ntwk_PackedBytes> mWriteFlat;
    // A refusal's answer is still being written: close once the queue is
    // empty (I/O thread only; the generation it was asked for).
    int32_t mDisconnectWhenSent = 0;
    // Numbers the writes of the queue; mWritesInFlight belongs to the write
    // numbered mInFlightWrite (both under mSendLock). A completion of an
    // earlier cycle frees the in-flight slot only when it is its own write.
    uint64_t mNextWrite = 0;
    uint64_t mInFlightWrite = 0;
    // The queue charge of mWritesInFlight, added up as the write takes them
    // (under mSendLock).
    uint64_t mInFlightFootprint = 0;
    // Posted messages whose PostSend has not run yet: a reply queued on the
    // I/O thread does not overtake them.
    alignas(64) std::atomic<uint32_t> mPostedSends{0};
    // Those messages, in the order they were queued, with the generation
    // each was queued for: one posted turn of the I/O thread of mPostContext
    // takes all that are there, so that a burst from another thread wakes
    // that thread once, not once a message (mPostLock guards them; a spin
    // lock, as the sender and the I/O thread take it by turns for a few
    // instructions each).
    // A packed message copies its bytes to mPostedBytes, behind those of
    // the packed messages posted before it, and leaves its stream to the
    // sender.
    ZovSpinLock mPostLock;
    struct Posted {
        QueuedMessage mMessage;
        int32_t mGeneration = 0;
    };
    std::vector<Posted> mPosted;
    Ntwk_PackedBytes mPostedBytes;
    boost::asio::io_context* mPostContext = nullptr;
    // The turn's own lists, kept for their capacity (I/O thread only).
    std::vector<Posted> mTaking;
    Ntwk_PackedBytes mTakingBytes;
    // Hands a message to the I/O thread of context, behind those posted
    // before it; packed holds its bytes when it is packed.
    static void Post(Ntwk_Connection& connection, boost::asio::io_context& context,
                     const Ntwk_MessageStreamPtr& message, const char* packed, uint64_t footprint,
                     int32_t generation);
    // The posted turn: each message as PostSend takes it, in order (the I/O
    // thread of context).
    static void TakePosted(Ntwk_Connection& connection, boost::asio::io_context& context);
    // Swaps the posted messages into mTaking when the turn due is the one of
    // context, which then is due no more.
    [[nodiscard]] bool SwapPosted(boost::asio::io_context& context);
    // The bytes of a taken posted message when it is packed (bytes: where
    // the next packed one's start, moved past these), else null.
    static const char* TakePacked(const QueuedMessage& message, const char*& bytes);
    // Adds a message to the end of the send queue, packed with its bytes
    // when packed is not null (mSendLock held).
    static void Enqueue(Ntwk_Connection& connection, QueuedMessage&& message, const char* packed);
    // Moves the posted messages into the send queue when the turn due is the
    // one of context, dropping those of an ended cycle, for the caller to
    // write in one batch (mSendLock held).
    static void TakePostedLocked(Ntwk_Connection& connection, boost::asio::io_context& context);
    // A write about to start stands in for the posted turn of context: its
    // completion takes what senders post meanwhile, so that they need not
    // wake the I/O thread. Null when another context's turn is due
    // (mSendLock held).
    static boost::asio::io_context* ClaimPosted(Ntwk_Connection& connection,
                                                boost::asio::io_context& context);
    // Guards the send queue, the writes in flight and their count: the I/O
    // thread holds it while it changes them or starts a write, a sender on
    // another thread while it writes to an idle socket itself. Taken before
    // mLock, never inside it.
    alignas(64) std::mutex mSendLock;
    // A message went straight to the socket since the last read or the last
    // write of the I/O thread: the messages behind it go through the queue,
    // so that a burst is written in batches, not one call each.
    std::atomic<bool> mWroteNow{false};

    // QueueSend; with writeNow (a reply in the plain framing) the message
    // may be written on the calling thread (TryWriteNow). handedOver: the
    // caller let go of its reference, so that a short message whose stream
    // nobody else holds can be packed.
    [[nodiscard]] static bool Queue(Ntwk_Connection& connection,
                                    const Ntwk_MessageStreamPtr& stream, bool writeNow,
                                    bool handedOver);
    // Writes the message at once when nothing of the connection is queued,
    // being written or on its way to the I/O thread: true when all of it
    // went out. A part left over is handed back in rest, already counted as
    // posted so that nothing overtakes it. The queue's own functions run
    // with mSendLock held.
    [[nodiscard]] static bool TryWriteNow(Ntwk_Connection& connection,
                                          const Ntwk_MessageStreamPtr& stream, int32_t generation,
                                          Ntwk_MessageStreamPtr& rest);
    // Number of the outgoing attempt; a close ends the attempt in progress, so
    // its late completions know they are stale.
    std::atomic<uint32_t> mAttempt{0};

    static ReadBufferPtr NewReadBuffer() { return std::make_shared<ReadSlot>(); }

    // The I/O executor of the socket in its slot, if any.
    std::optional<boost::asio::any_io_executor> SocketExecutor()
    {
        if (boost::asio::io_context* context = mSocketContext.load())
            return context->get_executor();
        return std::nullopt;
    }
};
