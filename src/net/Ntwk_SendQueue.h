#pragma once
// Ntwk_SendQueue: the sending half of a Ntwk_Connection. Finished messages
// are handed to it on any thread; it writes them on the connection's I/O
// thread in gather batches (or, for a reply to an idle socket, at once on the
// sender's thread), charges what waits against the limit on queued bytes and
// refuses a peer that stops reading. Owned by its connection; included by the
// connection's own source files only.

#include "foundation/ZovSpinLock.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Fifo.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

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
    // Keeps the first size bytes.
    void Truncate(std::size_t size) { mSize = std::min(mSize, size); }
    // Empty, and the room given back.
    void Release()
    {
        mData.reset();
        mSize = 0;
        mCapacity = 0;
    }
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

class Ntwk_SendQueue {
public:
    // Its connection, and the connection's socket slots it writes to.
    Ntwk_SendQueue(Ntwk_Connection& connection, Ntwk_Connection::Impl& sockets);
    Ntwk_SendQueue(const Ntwk_SendQueue&) = delete;
    Ntwk_SendQueue& operator=(const Ntwk_SendQueue&) = delete;

    // QueueSend; with writeNow (a reply in the plain framing) the message
    // may be written on the calling thread (TryWriteNow). handedOver: the
    // caller let go of its reference, so that a short message whose stream
    // nobody else holds can be packed.
    [[nodiscard]] bool Queue(const Ntwk_MessageStreamPtr& stream, bool writeNow, bool handedOver);
    // Queue of a copy of bytes: on the I/O thread, with nothing posted ahead,
    // packed into the queue at once; elsewhere (or too long to pack) as a
    // message made of them.
    [[nodiscard]] bool QueueCopy(const char* bytes, uint64_t length);
    // At the end of a delivery: writes what it queued (I/O thread).
    void FlushSendsAfterReceive();
    // On the I/O thread: closes from the main context once nothing is queued
    // or being written for the generation (takes the send lock).
    void DisconnectWhenSentLocked(int32_t generation);
    // The sending side closed: the messages queued and being written are let
    // go and their charge given back.
    void Close();
    // A read came: the next message may go straight to the socket again.
    void ClearWroteNow() { mWroteNow.store(false, std::memory_order_relaxed); }

    uint64_t GetQueuedBytes() const { return mQueuedBytes.load(); }
    [[nodiscard]] bool IsDroppingSends() const;

private:
    // A message in the send queue with its queue charge. A short message
    // (kPackedMessage bytes or fewer, in one chunk) handed over by move is
    // copied as it is queued and its stream let go on the sender's thread:
    // its bytes wait in mPackedBytes, in queue order, and mStream is null.
    struct QueuedMessage {
        Ntwk_MessageStreamPtr mStream;
        uint64_t mLength = 0;
        uint64_t mFootprint = 0;
    };
    struct Posted {
        QueuedMessage mMessage;
        int32_t mGeneration = 0;
    };

    // Pieces of messages up to kCopiedPiece bytes, copied together for the
    // write in progress (I/O thread only; the write's completion holds it
    // too).
    static constexpr std::size_t kCopiedPiece = 1024;
    // A message of up to this many bytes in one chunk is packed as it is
    // queued (QueuedMessage): no larger than a copied piece, so that packed
    // bytes always fit the flat block of the write.
    static constexpr std::size_t kPackedMessage = kCopiedPiece;
    static constexpr std::size_t kWriteFlatCapacity = 2 * (Ntwk_Connection::kWriteBatchLimit + 1);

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

    void LogRawBytes(const Ntwk_MessageStream& stream);
    // Hands a message to the I/O thread of context, behind those posted
    // before it; packed holds its bytes when it is packed.
    void Post(boost::asio::io_context& context, const Ntwk_MessageStreamPtr& message,
              const char* packed, uint64_t footprint, int32_t generation);
    // The posted turn: each message as PostSend takes it, in order (the I/O
    // thread of context).
    void TakePosted(boost::asio::io_context& context);
    // Swaps the posted messages into mTaking when the turn due is the one of
    // context, which then is due no more.
    [[nodiscard]] bool SwapPosted(boost::asio::io_context& context);
    // The bytes of a taken posted message when it is packed (bytes: where
    // the next packed one's start, moved past these), else null.
    static const char* TakePacked(const QueuedMessage& message, const char*& bytes);
    // Adds a message to the end of the send queue, packed with its bytes
    // when packed is not null (mSendLock held).
    void Enqueue(QueuedMessage&& message, const char* packed);
    // Gives the bytes copied in during the delivery their entries in the
    // queue and their charge (mSendLock held).
    void EnqueueStaged();
    // Lets go of the staged bytes (those of an ended cycle).
    void DropStaged();
    // The entry of a message whose length bytes are already in
    // mPackedBytes.
    void AddPackedEntry(uint64_t length, uint64_t footprint);
    // Moves the posted messages into the send queue when the turn due is the
    // one of context, dropping those of an ended cycle, for the caller to
    // write in one batch (mSendLock held).
    void TakePostedLocked(boost::asio::io_context& context);
    // A write about to start stands in for the posted turn of context: its
    // completion takes what senders post meanwhile, so that they need not
    // wake the I/O thread. Null when another context's turn is due
    // (mSendLock held).
    boost::asio::io_context* ClaimPosted(boost::asio::io_context& context);
    // Writes the message at once when nothing of the connection is queued,
    // being written or on its way to the I/O thread: true when all of it
    // went out. A part left over is handed back in rest, already counted as
    // posted so that nothing overtakes it. The queue's own functions run
    // with mSendLock held.
    [[nodiscard]] bool TryWriteNow(const Ntwk_MessageStreamPtr& stream, int32_t generation,
                                   Ntwk_MessageStreamPtr& rest);
    // The send queue would go over its limit: logged once per connection
    // cycle, then closed on the I/O thread.
    void RefuseOverfullQueue(int32_t generation, uint64_t queued);
    // Gives back the queue charge of messages that leave the queue.
    void ReleaseQueued(uint64_t bytes);
    // Lets go of the messages of the write in flight and gives back their
    // charge (mSendLock held).
    void ReleaseWritesInFlight();
    // Drops the send queue and gives back its charge (mSendLock held).
    void DropSendQueue();
    // The I/O-thread half of Queue; posted tells a message that came
    // through a post from another thread (its caller takes it off the count
    // of posted sends). packed holds the bytes of a packed message.
    void PostSend(QueuedMessage message, const char* packed, int32_t generation, bool posted);
    void ProcessSendMessageQueue(int32_t generation);
    // write is the queue's number of the write, writeNumber the write log's;
    // posts is the context whose posted messages the write took over taking
    // (null: none).
    void WriteCompleted(int32_t generation, uint64_t write, uint32_t writeNumber,
                        uint64_t bytesWritten, const boost::system::error_code& error,
                        boost::asio::io_context* posts);
    // On the I/O thread: closes from the main context once nothing is queued
    // or being written for the generation (mSendLock held).
    void DisconnectWhenSent(int32_t generation);
    // Nothing is queued or being written: the room of the lists and blocks
    // goes back, so that an idle connection holds none. The calling (I/O)
    // thread keeps one spare of each, up to kKeptRoom bytes, which the next
    // burst of any of its connections takes, so that bursts do not each
    // allocate and fault in their room anew (mSendLock held).
    void GiveBackRoom();
    // The spares of the calling thread, and how large a spare may be.
    struct Spares;
    static Spares& ThreadSpares();
    static constexpr std::size_t kKeptRoom = 256 * 1024;

    Ntwk_Connection& mConnection;
    Ntwk_Connection::Impl& mSockets;

    Ntwk_Fifo<QueuedMessage> mSendQueue;
    // The messages of the write in flight (null for a packed one).
    std::vector<Ntwk_MessageStreamPtr> mWritesInFlight;
    uint32_t mWriteCount = 0;
    // The gather list of the write in progress (I/O thread only).
    std::vector<boost::asio::const_buffer> mWriteBuffers;
    // The bytes of the packed messages in the send queue, in queue order,
    // from mPackedRead on (I/O thread, under mSendLock).
    Ntwk_PackedBytes mPackedBytes;
    std::size_t mPackedRead = 0;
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
    // Replies were queued during the delivery in progress (I/O thread).
    bool mFlushAfterReceive = false;
    // Bytes copied in (QueueCopy) during a delivery or behind a write in
    // flight: they wait at the end of mPackedBytes, with no entry in the
    // queue and no charge yet, until the delivery ends, the write completes
    // or another message joins the queue behind them (I/O thread only).
    uint64_t mStagedLength = 0;
    // Their lengths, message by message, and the connection cycle they were
    // queued for.
    std::vector<uint32_t> mStagedLengths;
    int32_t mStagedGeneration = 0;
    // Entries of the queue that keep their stream (the others are packed).
    uint64_t mStreamEntries = 0;
    // Posted messages whose PostSend has not run yet: a reply queued on the
    // I/O thread does not overtake them.
    std::atomic<uint32_t> mPostedSends{0};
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
    std::vector<Posted> mPosted;
    Ntwk_PackedBytes mPostedBytes;
    boost::asio::io_context* mPostContext = nullptr;
    // The turn's own lists, kept for their capacity (I/O thread only).
    std::vector<Posted> mTaking;
    Ntwk_PackedBytes mTakingBytes;
    // Guards the send queue, the writes in flight and their count: the I/O
    // thread holds it while it changes them or starts a write, a sender on
    // another thread while it writes to an idle socket itself. Taken before
    // the socket slots' lock, never inside it.
    std::mutex mSendLock;
    // A message went straight to the socket since the last read or the last
    // write of the I/O thread: the messages behind it go through the queue,
    // so that a burst is written in batches, not one call each.
    std::atomic<bool> mWroteNow{false};
    // Memory of the messages between Queue and the end of their write.
    std::atomic<uint64_t> mQueuedBytes{0};
    // The connection cycle whose send queue overflowed (0: none).
    std::atomic<int32_t> mOverflowGeneration{0};
};
