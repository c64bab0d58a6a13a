// The send side of a connection: the per-connection queue that writes
// messages in gather batches on the connection's I/O thread, or at once to an
// idle socket.

#include "net/Ntwk_SendQueue.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ConnectionImpl.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <shared_mutex>

namespace asio = boost::asio;

namespace {

// What a queued message takes: the memory of its blocks, which a small
// message fills only in part.
uint64_t Footprint(const Ntwk_MessageStream& stream)
{
    uint64_t bytes = 0;
    for (const auto& chunk : stream.GetChunks())
        bytes += chunk->Capacity();
    return std::max<uint64_t>(bytes, stream.GetLength());
}

// Asks for the cache lines of [at, at + bytes) to be owned by this core, so
// that the next message's writes there (lines the I/O thread read last) do
// not each wait for the other core. A hint only: nothing there is read or
// written, and addresses past the end of a block do no harm.
constexpr std::size_t kOwnedAhead = 256;
inline void OwnAhead(const void* at, std::size_t bytes)
{
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    for (std::size_t offset = 0; offset < bytes; offset += 64) {
        const auto* line = reinterpret_cast<const char*>(start + offset);
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("prefetchw %0" ::"m"(*line));
#else
        __builtin_prefetch(line, 1);
#endif
    }
}

std::size_t RoomOf(const Ntwk_PackedBytes& bytes)
{
    return bytes.capacity();
}
template <class T> std::size_t RoomOf(const std::vector<T>& list)
{
    return list.capacity() * sizeof(T);
}
void LetGo(Ntwk_PackedBytes& bytes)
{
    bytes.Release();
}
template <class T> void LetGo(std::vector<T>& list)
{
    std::vector<T>().swap(list);
}

// An emptied list or block of a connection: its room goes to the thread's
// spare when that has less (and it is not too large to keep), the rest is
// let go.
template <class Room> void KeepAsSpare(Room& spare, Room& room, std::size_t kept)
{
    room.clear();
    if (RoomOf(room) <= kept && RoomOf(spare) < RoomOf(room))
        std::swap(spare, room);
    LetGo(room);
}

// A list or block about to be filled, with no room of its own, takes the
// spare's.
template <class Room> void TakeSpare(Room& room, Room& spare)
{
    if (RoomOf(spare) != 0)
        std::swap(room, spare);
}

} // namespace

struct Ntwk_SendQueue::Spares {
    std::shared_ptr<Ntwk_PackedBytes> mFlat;
    Ntwk_PackedBytes mPacked;
    Ntwk_PackedBytes mPostedBytes;
    std::vector<Posted> mPosted;
    std::vector<Ntwk_MessageStreamPtr> mInFlight;
    std::vector<asio::const_buffer> mBuffers;
    std::vector<uint32_t> mStagedLengths;
};

Ntwk_SendQueue::Spares& Ntwk_SendQueue::ThreadSpares()
{
    static thread_local Spares tSpares;
    return tSpares;
}

Ntwk_SendQueue::Ntwk_SendQueue(Ntwk_Connection& connection, Ntwk_Connection::Impl& sockets)
    : mConnection(connection), mSockets(sockets)
{
}

bool Ntwk_SendQueue::IsDroppingSends() const
{
    // Also while the close that the overflow started is under way.
    const int32_t overflowed = mOverflowGeneration.load();
    const int32_t generation = mConnection.mIsConnected.load();
    return overflowed != 0 && (generation == 0 || generation == overflowed);
}

void Ntwk_SendQueue::LogRawBytes(const Ntwk_MessageStream& stream)
{
    if (!ZovLog::IsLineEnabled(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info))
        return;
    auto block = stream.Gather(0, stream.GetLength());
    ZovLog::PrintfHex(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info, block->Data(),
                      static_cast<std::size_t>(block->Size()), "%s(%u):", "TX",
                      mConnection.mConnectionID);
}

bool Ntwk_SendQueue::Queue(const Ntwk_MessageStreamPtr& stream, bool writeNow, bool handedOver)
{
    if (!stream)
        return false;
    LogRawBytes(*stream);
    asio::io_context* const socketContext = mSockets.mSocketContext.load();
    const int32_t generation = mConnection.mIsConnected.load();
    if (!socketContext || generation == 0)
        return false;
    // An empty message has nothing to write; it never enters the queue.
    if (stream->GetLength() == 0)
        return true;
    if (mOverflowGeneration.load() == generation)
        return false;
    asio::io_context& context = *socketContext;
    // Only the I/O thread looks at mReceiving.
    const bool onIOThread = context.get_executor().running_in_this_thread();
    const bool inDelivery = onIOThread && mConnection.mFramer.IsReceiving();
    // A reply outside a delivery goes straight to an idle socket, without
    // the trip through the I/O thread; a part the socket did not take goes
    // the usual way, ahead of anything sent after it.
    Ntwk_MessageStreamPtr rest;
    if (writeNow && !inDelivery && Footprint(*stream) <= Ntwk_ConnectionLimits::QueuedBytes() &&
        TryWriteNow(stream, generation, rest))
        return true;
    const bool counted = rest != nullptr;
    const Ntwk_MessageStreamPtr& message = counted ? rest : stream;
    // A short message nobody else holds is packed: no one can change it
    // before it is written, and the stream is let go here.
    const char* const packed =
        counted || (handedOver && stream.use_count() == 1) ? PackableBytes(*message) : nullptr;
    const uint64_t footprint = Footprint(*message);
    const uint64_t queued = mQueuedBytes.fetch_add(footprint) + footprint;
    if (queued > Ntwk_ConnectionLimits::QueuedBytes()) {
        ReleaseQueued(footprint);
        if (counted)
            mPostedSends.fetch_sub(1);
        RefuseOverfullQueue(generation, queued);
        return false;
    }
    // A reply queued on the I/O thread inside a delivery joins the queue at
    // once and goes out with the others once the delivery returns; it does
    // not overtake messages posted from elsewhere that are still on their
    // way.
    if (inDelivery && mPostedSends.load() == 0) {
        std::lock_guard<std::mutex> lock(mSendLock);
        PostSend(QueuedMessage{packed ? nullptr : message, message->GetLength(), footprint}, packed,
                 generation, false);
        return true;
    }
    if (!counted)
        mPostedSends.fetch_add(1);
    Post(context, message, packed, footprint, generation);
    return true;
}

bool Ntwk_SendQueue::QueueCopy(const char* bytes, uint64_t length)
{
    asio::io_context* const context = mSockets.mSocketContext.load();
    const int32_t generation = mConnection.mIsConnected.load();
    if (!context || generation == 0)
        return false;
    if (length == 0)
        return true;
    if (length > kPackedMessage || mPostedSends.load() != 0 ||
        !context->get_executor().running_in_this_thread() ||
        ZovLog::IsLineEnabled(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info)) {
        auto stream = Ntwk_MessageStream::Make();
        stream->Write(bytes, static_cast<std::size_t>(length));
        return Queue(stream, false, true);
    }
    if (mOverflowGeneration.load() == generation)
        return false;
    const bool receiving = mConnection.mFramer.IsReceiving();
    // Only this thread changes the writes in flight (and the packed bytes):
    // it may look without the lock.
    if (receiving || !mWritesInFlight.empty()) {
        // Inside a delivery, or behind a write in flight: the bytes wait at
        // the end of the packed bytes and join the queue, all at once, when
        // the delivery ends or the write completes. Senders elsewhere look
        // at the queue only.
        const uint64_t queued = mQueuedBytes.load() + mStagedLength + length;
        if (queued > Ntwk_ConnectionLimits::QueuedBytes()) {
            RefuseOverfullQueue(generation, queued);
            return false;
        }
        // Bytes staged for an ended connection cycle never go out.
        if (mStagedLength != 0 && mStagedGeneration != generation)
            DropStaged();
        mStagedGeneration = generation;
        if (RoomOf(mPackedBytes) == 0)
            TakeSpare(mPackedBytes, ThreadSpares().mPacked);
        if (RoomOf(mStagedLengths) == 0)
            TakeSpare(mStagedLengths, ThreadSpares().mStagedLengths);
        mPackedBytes.Append(bytes, static_cast<std::size_t>(length));
        mStagedLength += length;
        mStagedLengths.push_back(static_cast<uint32_t>(length));
        if (receiving)
            mFlushAfterReceive = true;
        return true;
    }
    const uint64_t queued = mQueuedBytes.fetch_add(length) + length;
    if (queued > Ntwk_ConnectionLimits::QueuedBytes()) {
        ReleaseQueued(length);
        RefuseOverfullQueue(generation, queued);
        return false;
    }
    std::lock_guard<std::mutex> lock(mSendLock);
    PostSend(QueuedMessage{nullptr, length, length}, bytes, generation, false);
    return true;
}

void Ntwk_SendQueue::Post(asio::io_context& context, const Ntwk_MessageStreamPtr& message,
                          const char* packed, uint64_t footprint, int32_t generation)
{
    const uint64_t length = message->GetLength();
    bool schedule = false;
    {
        std::lock_guard<ZovSpinLock> lock(mPostLock);
        // A turn due on another I/O thread (the socket of an ended cycle
        // lived there) takes only stale messages: this one goes on its own.
        if (mPostContext == nullptr || mPostContext == &context) {
            mPosted.push_back(
                Posted{QueuedMessage{packed ? nullptr : message, length, footprint}, generation});
            if (packed)
                mPostedBytes.Append(packed, length);
            OwnAhead(mPosted.data() + mPosted.size(), 2 * sizeof(Posted));
            OwnAhead(mPostedBytes.end(), kOwnedAhead);
            schedule = mPostContext == nullptr;
            mPostContext = &context;
            if (!schedule)
                return;
        }
    }
    if (schedule) {
        asio::post(context, [weak = mConnection.WeakFromThis(), &context]() {
            if (auto self = weak.lock())
                self->mSends->TakePosted(context);
        });
        return;
    }
    asio::post(context, [weak = mConnection.WeakFromThis(), message, length, footprint,
                         generation]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        Ntwk_SendQueue& sends = *self->mSends;
        std::lock_guard<std::mutex> lock(sends.mSendLock);
        sends.mPostedSends.fetch_sub(1);
        sends.PostSend(QueuedMessage{std::move(message), length, footprint}, nullptr, generation,
                       true);
    });
}

bool Ntwk_SendQueue::SwapPosted(asio::io_context& context)
{
    // The lists the senders fill next: the turn's own, or the spares.
    if (RoomOf(mTaking) == 0 || RoomOf(mTakingBytes) == 0) {
        Spares& spares = ThreadSpares();
        if (RoomOf(mTaking) == 0)
            TakeSpare(mTaking, spares.mPosted);
        if (RoomOf(mTakingBytes) == 0)
            TakeSpare(mTakingBytes, spares.mPostedBytes);
    }
    std::lock_guard<ZovSpinLock> lock(mPostLock);
    if (mPostContext != &context)
        return false;
    mTaking.swap(mPosted);
    mTakingBytes.swap(mPostedBytes);
    mPostContext = nullptr;
    return true;
}

void Ntwk_SendQueue::TakePosted(asio::io_context& context)
{
    std::lock_guard<std::mutex> lock(mSendLock);
    if (!SwapPosted(context))
        return;
    std::vector<Posted>& taking = mTaking;
    const char* bytes = mTakingBytes.data();
    for (Posted& posted : taking) {
        const char* packed = TakePacked(posted.mMessage, bytes);
        PostSend(std::move(posted.mMessage), packed, posted.mGeneration, true);
    }
    // The count drops once for the whole turn: no one looks at it while the
    // send lock is held.
    mPostedSends.fetch_sub(static_cast<uint32_t>(taking.size()));
    taking.clear();
    mTakingBytes.clear();
}

const char* Ntwk_SendQueue::TakePacked(const QueuedMessage& message, const char*& bytes)
{
    if (message.mStream)
        return nullptr;
    const char* packed = bytes;
    bytes += message.mLength;
    return packed;
}

void Ntwk_SendQueue::Enqueue(QueuedMessage&& message, const char* packed)
{
    EnqueueStaged();
    if (!packed) {
        ++mStreamEntries;
        mSendQueue.push_back(std::move(message));
        return;
    }
    if (RoomOf(mPackedBytes) == 0)
        TakeSpare(mPackedBytes, ThreadSpares().mPacked);
    mPackedBytes.Append(packed, message.mLength);
    AddPackedEntry(message.mLength, message.mFootprint);
}

void Ntwk_SendQueue::AddPackedEntry(uint64_t length, uint64_t footprint)
{
    mSendQueue.push_back(QueuedMessage{nullptr, length, footprint});
}

void Ntwk_SendQueue::DropStaged()
{
    mPackedBytes.Truncate(mPackedBytes.size() - mStagedLength);
    mStagedLength = 0;
    mStagedLengths.clear();
}

void Ntwk_SendQueue::EnqueueStaged()
{
    if (mStagedLength == 0)
        return;
    if (mStagedGeneration != mConnection.mIsConnected.load()) {
        DropStaged();
        return;
    }
    mQueuedBytes.fetch_add(mStagedLength);
    mStagedLength = 0;
    // Each as if it had been queued on its own.
    for (const uint32_t length : mStagedLengths)
        AddPackedEntry(length, length);
    mStagedLengths.clear();
}

void Ntwk_SendQueue::TakePostedLocked(asio::io_context& context)
{
    if (!SwapPosted(context))
        return;
    std::vector<Posted>& taking = mTaking;
    const char* bytes = mTakingBytes.data();
    uint64_t stale = 0;
    const int32_t connected = mConnection.mIsConnected.load();
    for (Posted& posted : taking) {
        const char* packed = TakePacked(posted.mMessage, bytes);
        if (posted.mGeneration != connected)
            stale += posted.mMessage.mFootprint;
        else
            Enqueue(std::move(posted.mMessage), packed);
    }
    if (stale != 0)
        ReleaseQueued(stale);
    mPostedSends.fetch_sub(static_cast<uint32_t>(taking.size()));
    taking.clear();
    mTakingBytes.clear();
}

asio::io_context* Ntwk_SendQueue::ClaimPosted(asio::io_context& context)
{
    std::lock_guard<ZovSpinLock> lock(mPostLock);
    if (mPostContext != nullptr && mPostContext != &context)
        return nullptr;
    mPostContext = &context;
    return &context;
}

bool Ntwk_SendQueue::TryWriteNow(const Ntwk_MessageStreamPtr& stream, int32_t generation,
                                 Ntwk_MessageStreamPtr& rest)
{
    // The write log numbers the writes of the I/O thread: with it on, every
    // message goes there.
    if (mWroteNow.load(std::memory_order_relaxed) ||
        ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        return false;
    std::unique_lock<std::mutex> send(mSendLock, std::try_to_lock);
    if (!send.owns_lock() || mPostedSends.load() != 0 || !mSendQueue.empty() ||
        !mWritesInFlight.empty() || mDisconnectWhenSent != 0)
        return false;
    constexpr std::size_t kMostPieces = 64;
    iovec pieces[kMostPieces];
    std::size_t count = 0;
    bool fits = true;
    const uint64_t length = stream->GetLength();
    stream->ForEachChunk(0, length, [&](const char* bytes, std::size_t size) {
        if (count == kMostPieces) {
            fits = false;
            return;
        }
        pieces[count++] = iovec{const_cast<char*>(bytes), size};
    });
    if (!fits)
        return false;
    msghdr header{};
    header.msg_iov = pieces;
    header.msg_iovlen = count;
    ssize_t written = -1;
    {
        // The slot lock keeps the socket from being closed (and its number
        // reused) while this writes to it. Shared: the I/O thread that reads
        // the peer's next request meanwhile only looks at the slots too, and
        // must not wait for this write (nor this write wake it).
        std::shared_lock<std::shared_mutex> slots(mSockets.mLock);
        if (mConnection.mIsConnected.load() != generation)
            return false;
        int fd = -1;
        if (mSockets.mTcpSocket && mSockets.mTcpSocket->is_open())
            fd = mSockets.mTcpSocket->native_handle();
        else if (mSockets.mLocalSocket && mSockets.mLocalSocket->is_open())
            fd = mSockets.mLocalSocket->native_handle();
        if (fd < 0)
            return false;
        // Marked before the write: the peer may answer at once, and the read
        // of its next request (which clears the mark on the I/O thread) must
        // not come before the mark, or the mark would stay and the reply to
        // that request would take the trip through the I/O thread.
        mWroteNow.store(true);
        // One piece (a small reply) needs no gather list: send spares the
        // kernel reading and checking one.
        do
            written = count == 1 ? ::send(fd, pieces[0].iov_base, pieces[0].iov_len,
                                          MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::sendmsg(fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (written < 0 && errno == EINTR);
    }
    // Nothing taken (a full socket, or an error the I/O thread's write will
    // meet and report): the message goes the usual way, and the next one
    // may try again.
    if (written <= 0) {
        mWroteNow.store(false, std::memory_order_relaxed);
        return false;
    }
    ++mWriteCount;
    if (static_cast<uint64_t>(written) == length)
        return true;
    auto left = Ntwk_MessageStream::Make();
    stream->ForEachChunk(
        static_cast<uint64_t>(written), length - static_cast<uint64_t>(written),
        [&left](const char* bytes, std::size_t size) { left->Write(bytes, size); });
    mPostedSends.fetch_add(1);
    rest = std::move(left);
    return false;
}

void Ntwk_SendQueue::FlushSendsAfterReceive()
{
    if (!mFlushAfterReceive)
        return;
    mFlushAfterReceive = false;
    std::lock_guard<std::mutex> lock(mSendLock);
    EnqueueStaged();
    if (!mSendQueue.empty() && mWritesInFlight.empty())
        ProcessSendMessageQueue(mConnection.mIsConnected.load());
}

void Ntwk_SendQueue::RefuseOverfullQueue(int32_t generation, uint64_t queued)
{
    if (mOverflowGeneration.exchange(generation) == generation)
        return;
    NTWK_CONN_LOG(ClientSockets, Error,
                  "Ntwk_Connection(%p) the peer does not read: %llu bytes to send would go over "
                  "the limit of %llu bytes; disconnecting",
                  static_cast<void*>(&mConnection), static_cast<unsigned long long>(queued),
                  static_cast<unsigned long long>(Ntwk_ConnectionLimits::QueuedBytes()));
    const auto executor = mSockets.SocketExecutor();
    if (!executor)
        return;
    asio::post(*executor, [weak = mConnection.WeakFromThis(), generation]() {
        auto self = weak.lock();
        if (self && self->mIsConnected.load() == generation)
            self->Disconnect();
    });
}

void Ntwk_SendQueue::ReleaseQueued(uint64_t bytes)
{
    if (bytes == 0)
        return;
    uint64_t current = mQueuedBytes.load();
    while (!mQueuedBytes.compare_exchange_weak(current, current - std::min(current, bytes))) {
    }
}

void Ntwk_SendQueue::DropSendQueue()
{
    uint64_t bytes = 0;
    for (const QueuedMessage& message : mSendQueue)
        bytes += message.mFootprint;
    ReleaseQueued(bytes);
    mSendQueue.clear();
    mPackedBytes.clear();
    mPackedRead = 0;
    mStagedLength = 0;
    mStagedLengths.clear();
    mStreamEntries = 0;
}

void Ntwk_SendQueue::ReleaseWritesInFlight()
{
    ReleaseQueued(mInFlightFootprint);
    mInFlightFootprint = 0;
    mWritesInFlight.clear();
}

void Ntwk_SendQueue::PostSend(QueuedMessage message, const char* packed, int32_t generation,
                              bool posted)
{
    if (mConnection.mIsConnected.load() != generation) {
        ReleaseQueued(message.mFootprint);
        return;
    }
    Enqueue(std::move(message), packed);
    // Replies queued inside a delivery go out together once it returns.
    if (!posted && mConnection.mFramer.IsReceiving())
        mFlushAfterReceive = true;
    else if (mWritesInFlight.empty())
        ProcessSendMessageQueue(generation);
}

void Ntwk_SendQueue::ProcessSendMessageQueue(int32_t generation)
{
    if (generation == 0)
        return;
    EnqueueStaged();
    std::vector<asio::const_buffer>& buffers = mWriteBuffers;
    buffers.clear();
    // Small pieces are copied into one flat block, so that a batch of small
    // messages is one buffer of the write, not one each. The block never
    // grows past its first capacity: buffers into it stay valid.
    std::shared_ptr<Ntwk_PackedBytes>& flat = mWriteFlat;
    Spares& spares = ThreadSpares();
    if (!flat || flat.use_count() != 1) {
        flat = std::move(spares.mFlat);
        if (!flat)
            flat = std::make_shared<Ntwk_PackedBytes>();
    }
    // Also for a block that came from the packed bytes (below).
    flat->Reserve(kWriteFlatCapacity);
    if (RoomOf(buffers) == 0)
        TakeSpare(buffers, spares.mBuffers);
    if (RoomOf(mWritesInFlight) == 0)
        TakeSpare(mWritesInFlight, spares.mInFlight);
    flat->clear();
    bool lastInFlat = false;
    // A piece of the message being added went into the write as it is.
    bool inPlace = false;
    // The write log counts the messages' pieces, copied or not.
    int pieces = 0;
    const auto addPiece = [&buffers, &flat, &lastInFlat, &inPlace, &pieces](const char* bytes,
                                                                            std::size_t count) {
        ++pieces;
        if (count > kCopiedPiece || flat->size() + count > flat->capacity()) {
            buffers.emplace_back(bytes, count);
            lastInFlat = false;
            inPlace = true;
            return;
        }
        const char* at = flat->end();
        flat->Append(bytes, count);
        if (lastInFlat)
            buffers.back() =
                asio::const_buffer(buffers.back().data(), buffers.back().size() + count);
        else
            buffers.emplace_back(at, count);
        lastInFlat = true;
    };
    // The completion keeps the messages whose bytes the write reads in place
    // alive, even when a close drops the queue meanwhile; what was copied
    // needs only the flat block, given back before the next batch.
    std::shared_ptr<std::vector<Ntwk_MessageStreamPtr>> keep;
    uint64_t total = 0;
    // A packed message always goes into the flat block: the batch holds at
    // most kWriteBatchLimit bytes before it.
    static_assert(kWriteFlatCapacity >= Ntwk_Connection::kWriteBatchLimit + kPackedMessage);
    Ntwk_PackedBytes& packed = mPackedBytes;
    if (mStreamEntries == 0 && mPackedRead == 0 && !mSendQueue.empty() &&
        packed.size() <= Ntwk_Connection::kWriteBatchLimit) {
        // Only packed messages wait, all of them in the packed bytes, and
        // the batch takes them all: the write takes that block as it is, in
        // place of a copy of it.
        flat->swap(packed);
        packed.clear();
        for (const QueuedMessage& queued : mSendQueue) {
            mInFlightFootprint += queued.mFootprint;
            ++pieces;
            mWritesInFlight.emplace_back();
        }
        mSendQueue.clear();
        total = flat->size();
        buffers.emplace_back(flat->data(), flat->size());
    }
    while (!mSendQueue.empty()) {
        QueuedMessage queued = std::move(mSendQueue.front());
        mSendQueue.pop_front();
        Ntwk_MessageStreamPtr& message = queued.mStream;
        if (message)
            --mStreamEntries;
        if (!message) {
            const char* bytes = packed.data() + mPackedRead;
            mPackedRead += queued.mLength;
            total += queued.mLength;
            mInFlightFootprint += queued.mFootprint;
            addPiece(bytes, static_cast<std::size_t>(queued.mLength));
            mWritesInFlight.emplace_back();
            if (total > Ntwk_Connection::kWriteBatchLimit)
                break;
            continue;
        }
        const uint64_t length = message->GetLength();
        // Empty messages add no buffer; they must not hold up the queue.
        if (length == 0)
            continue;
        total += length;
        mInFlightFootprint += queued.mFootprint;
        inPlace = false;
        message->ForEachChunk(0, length, addPiece);
        if (inPlace) {
            if (!keep)
                keep = std::make_shared<std::vector<Ntwk_MessageStreamPtr>>();
            keep->push_back(message);
        }
        mWritesInFlight.push_back(std::move(message));
        if (total > Ntwk_Connection::kWriteBatchLimit)
            break;
    }
    // What was copied is done with: the packed bytes start again when all
    // are taken, and give back the room of those taken once that is the
    // larger part.
    if (mPackedRead == packed.size()) {
        packed.clear();
        mPackedRead = 0;
    } else if (mPackedRead >= Ntwk_Connection::kReadBufferSize &&
               2 * mPackedRead >= packed.size()) {
        packed.EraseFront(mPackedRead);
        mPackedRead = 0;
    }
    if (buffers.empty()) {
        if (mDisconnectWhenSent == generation)
            DisconnectWhenSent(generation);
        return;
    }

    Ntwk_TcpSocketPtr tcp;
    Ntwk_LocalSocketPtr local;
    {
        std::shared_lock<std::shared_mutex> lock(mSockets.mLock);
        tcp = mSockets.mTcpSocket;
        local = mSockets.mLocalSocket;
    }
    auto weak = mConnection.WeakFromThis();
    const uint64_t write = ++mNextWrite;
    mInFlightWrite = write;
    if (local) {
        asio::io_context* const posts = ClaimPosted(ContextOf(*local));
        asio::async_write(*local, buffers,
                          [weak, keep, flat = flat, generation, write, posts](
                              const boost::system::error_code& error, std::size_t written) mutable {
                              flat.reset();
                              if (auto self = weak.lock())
                                  self->mSends->WriteCompleted(generation, write, 0, written, error,
                                                               posts);
                          });
        return;
    }
    if (!tcp) {
        ReleaseWritesInFlight();
        return;
    }
    const uint32_t writeNumber = ++mWriteCount;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Debug,
                       "write_async(s %p) %u(%llu x %d)", static_cast<void*>(&mConnection),
                       writeNumber, static_cast<unsigned long long>(total), pieces);
    asio::io_context* const posts = ClaimPosted(ContextOf(*tcp));
    asio::async_write(*tcp, buffers,
                      [weak, keep, flat = flat, generation, write, writeNumber,
                       posts](const boost::system::error_code& error, std::size_t written) mutable {
                          flat.reset();
                          if (auto self = weak.lock())
                              self->mSends->WriteCompleted(generation, write, writeNumber, written,
                                                           error, posts);
                      });
}

void Ntwk_SendQueue::WriteCompleted(int32_t generation, uint64_t write, uint32_t writeNumber,
                                    uint64_t bytesWritten, const boost::system::error_code& error,
                                    asio::io_context* posts)
{
    const int32_t connected = mConnection.mIsConnected.load();
    if (connected == 0 || connected != generation) {
        // The cycle of this write has ended, but its messages may still hold
        // the in-flight slot (a loss without a close keeps them): free it,
        // or what the next cycle queued would wait for this completion
        // forever.
        std::lock_guard<std::mutex> lock(mSendLock);
        EnqueueStaged();
        if (posts)
            TakePostedLocked(*posts);
        if (mInFlightWrite != write || mWritesInFlight.empty()) {
            // What it took goes out now when nothing else is being written.
            if (posts && mWritesInFlight.empty() && !mSendQueue.empty())
                ProcessSendMessageQueue(mConnection.mIsConnected.load());
            return;
        }
        ReleaseWritesInFlight();
        if (connected == 0 || mConnection.mIsConnected.load() != connected)
            return;
        if (!mSendQueue.empty()) {
            ProcessSendMessageQueue(connected);
            return;
        }
        mWroteNow.store(false, std::memory_order_relaxed);
        GiveBackRoom();
        if (mDisconnectWhenSent == connected)
            DisconnectWhenSent(connected);
        return;
    }
    if (writeNumber != 0 &&
        ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Debug,
                       "write_async(c %p) %u(%llu)", static_cast<void*>(&mConnection), writeNumber,
                       static_cast<unsigned long long>(bytesWritten));
    if (error) {
        const ZovLog_Severity severity = error == boost::system::errc::broken_pipe
                                             ? eZovLog_Severity_Info
                                             : eZovLog_Severity_Error;
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, severity))
            ZovLog::Printf(eZovLog_Category_ServerSockets, severity,
                           "boost::asio::async_write_some failed.(%p) %llu bytes: %d, %s",
                           static_cast<void*>(&mConnection),
                           static_cast<unsigned long long>(bytesWritten), error.value(),
                           error.message().c_str());
    }
    std::lock_guard<std::mutex> lock(mSendLock);
    EnqueueStaged();
    ReleaseWritesInFlight();
    if (posts)
        TakePostedLocked(*posts);
    if (mSendQueue.empty())
        mWroteNow.store(false, std::memory_order_relaxed);
    if (!mSendQueue.empty()) {
        ProcessSendMessageQueue(generation);
        return;
    }
    GiveBackRoom();
    if (mDisconnectWhenSent == generation)
        DisconnectWhenSent(generation);
}

void Ntwk_SendQueue::GiveBackRoom()
{
    if (!mSendQueue.empty() || !mWritesInFlight.empty() || mStagedLength != 0)
        return;
    Spares& spares = ThreadSpares();
    KeepAsSpare(spares.mInFlight, mWritesInFlight, kKeptRoom);
    KeepAsSpare(spares.mBuffers, mWriteBuffers, kKeptRoom);
    KeepAsSpare(spares.mPacked, mPackedBytes, kKeptRoom);
    KeepAsSpare(spares.mStagedLengths, mStagedLengths, kKeptRoom);
    mPackedRead = 0;
    KeepAsSpare(spares.mPosted, mTaking, kKeptRoom);
    KeepAsSpare(spares.mPostedBytes, mTakingBytes, kKeptRoom);
    if (mWriteFlat && mWriteFlat.use_count() == 1 && !spares.mFlat)
        spares.mFlat = std::move(mWriteFlat);
    mWriteFlat.reset();
    std::lock_guard<ZovSpinLock> lock(mPostLock);
    if (mPostContext == nullptr && mPosted.empty()) {
        KeepAsSpare(spares.mPosted, mPosted, kKeptRoom);
        KeepAsSpare(spares.mPostedBytes, mPostedBytes, kKeptRoom);
    }
}

void Ntwk_SendQueue::DisconnectWhenSent(int32_t generation)
{
    if (mConnection.mIsConnected.load() != generation)
        return;
    if (!mWritesInFlight.empty() || !mSendQueue.empty()) {
        mDisconnectWhenSent = generation;
        return;
    }
    mDisconnectWhenSent = 0;
    ZovDispatch::PostOnMain([weak = mConnection.WeakFromThis(), generation]() {
        auto self = weak.lock();
        if (self && self->mIsConnected.load() == generation)
            self->Disconnect();
    });
}

void Ntwk_SendQueue::DisconnectWhenSentLocked(int32_t generation)
{
    std::lock_guard<std::mutex> lock(mSendLock);
    DisconnectWhenSent(generation);
}

void Ntwk_SendQueue::Close()
{
    std::lock_guard<std::mutex> send(mSendLock);
    ReleaseWritesInFlight();
    DropSendQueue();
    mFlushAfterReceive = false;
    GiveBackRoom();
}
