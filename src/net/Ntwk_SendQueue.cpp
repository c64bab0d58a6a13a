// The send side of a connection: replies in the framing of the connection's
// kind, and the per-connection queue that writes messages in gather batches
// on the connection's I/O thread.

#include "net/Ntwk_Connection.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ConnectionImpl.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <optional>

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

} // namespace

bool Ntwk_Connection::IsDroppingSends() const
{
    // Also while the close that the overflow started is under way.
    const int32_t overflowed = mOverflowGeneration.load();
    const int32_t generation = mIsConnected.load();
    return overflowed != 0 && (generation == 0 || generation == overflowed);
}

bool Ntwk_Connection::SendResponse(const Ntwk_MessageStreamPtr& stream, int32_t status)
{
    switch (mType.load()) {
    case eType_WebSocketHixie:
        return SendWebSocketMessageOrig(stream);
    case eType_WebSocket:
        return SendWebSocketMessage(stream);
    case eType_HTTP:
        return SendHTTPResponse(stream, "application/json", status);
    default:
        return QueueSend(stream);
    }
}

void Ntwk_Connection::LogRawBytes(const Ntwk_MessageStream& stream)
{
    if (!ZovLog::IsLineEnabled(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info))
        return;
    auto block = stream.Gather(0, stream.GetLength());
    ZovLog::PrintfHex(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info, block->Data(),
                      static_cast<std::size_t>(block->Size()), "%s(%u):", "TX", mConnectionID);
}

bool Ntwk_Connection::QueueSend(const Ntwk_MessageStreamPtr& stream)
{
    if (!stream)
        return false;
    LogRawBytes(*stream);
    const auto executor = mImpl->SocketExecutor();
    const int32_t generation = mIsConnected.load();
    if (!executor || generation == 0)
        return false;
    // An empty message has nothing to write; it never enters the queue.
    if (stream->GetLength() == 0)
        return true;
    if (mOverflowGeneration.load() == generation)
        return false;
    const uint64_t footprint = Footprint(*stream);
    const uint64_t queued = mQueuedBytes.fetch_add(footprint) + footprint;
    if (queued > Ntwk_ConnectionLimits::QueuedBytes()) {
        ReleaseQueued(footprint);
        RefuseOverfullQueue(generation, queued);
        return false;
    }
    bool onIOThread = false;
    const uint64_t written = WriteDirectOrCountPost(*stream, generation, onIOThread);
    if (onIOThread) {
        PostSend(stream, generation, false);
        return true;
    }
    const uint64_t length = stream->GetLength();
    if (written == length) {
        ReleaseQueued(footprint);
        return true;
    }
    // What the direct write left goes through the queue, charged as itself.
    Ntwk_MessageStreamPtr rest = stream;
    if (written != 0) {
        rest = std::make_shared<Ntwk_MessageStream>();
        stream->ForEachChunk(written, length - written,
                             [&rest](const char* bytes, std::size_t n) { rest->Write(bytes, n); });
        mQueuedBytes.fetch_add(Footprint(*rest));
        ReleaseQueued(footprint);
    }
    asio::post(*executor, [weak = WeakFromThis(), rest, generation]() {
        auto self = weak.lock();
        if (self)
            self->PostSend(rest, generation, true);
    });
    return true;
}

uint64_t Ntwk_Connection::WriteDirectOrCountPost(const Ntwk_MessageStream& stream,
                                                 int32_t generation, bool& onIOThread)
{
    constexpr int kMaxPieces = 16;
    // The slot lock also keeps the socket from being closed (and its
    // descriptor reused) during the write.
    std::lock_guard<std::mutex> lock(mImpl->mLock);
    int fd = -1;
    if (mImpl->mTcpSocket) {
        onIOThread = RunsOnThisThread(*mImpl->mTcpSocket);
        if (mImpl->mTcpSocket->is_open())
            fd = mImpl->mTcpSocket->native_handle();
    } else if (mImpl->mLocalSocket) {
        onIOThread = RunsOnThisThread(*mImpl->mLocalSocket);
        if (mImpl->mLocalSocket->is_open())
            fd = mImpl->mLocalSocket->native_handle();
    }
    // On the I/O thread a message joins the queue at once, unless messages
    // posted from elsewhere are still on their way: it comes after them.
    if (onIOThread && mImpl->mPostedSends == 0)
        return 0;
    onIOThread = false;
    uint64_t written = 0;
    // The write log of the queue numbers every write: with it on, all go
    // through the queue.
    const bool logsWrites =
        mImpl->mTcpSocket &&
        ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug);
    if (fd >= 0 && mImpl->mPostedSends == 0 && !mImpl->mIOSending && !logsWrites &&
        mImpl->mDirectWrites < Impl::kMaxDirectWrites && mIsConnected.load() == generation) {
        ++mImpl->mDirectWrites;
        iovec pieces[kMaxPieces];
        int count = 0;
        bool fits = true;
        stream.ForEachChunk(0, stream.GetLength(), [&](const char* bytes, std::size_t n) {
            if (count == kMaxPieces) {
                fits = false;
                return;
            }
            pieces[count++] = iovec{const_cast<char*>(bytes), n};
        });
        if (fits) {
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                written = static_cast<uint64_t>(n);
        }
    }
    if (written != stream.GetLength())
        ++mImpl->mPostedSends;
    return written;
}

void Ntwk_Connection::SettleSending()
{
    std::lock_guard<std::mutex> lock(mImpl->mLock);
    mImpl->mIOSending = !mSendQueue.empty() || !mWritesInFlight.empty();
}

void Ntwk_Connection::FlushSendsAfterReceive()
{
    if (!mFlushAfterReceive)
        return;
    mFlushAfterReceive = false;
    if (!mSendQueue.empty() && mWritesInFlight.empty())
        ProcessSendMessageQueue(mIsConnected.load());
    SettleSending();
}

void Ntwk_Connection::RefuseOverfullQueue(int32_t generation, uint64_t queued)
{
    if (mOverflowGeneration.exchange(generation) == generation)
        return;
    NTWK_CONN_LOG(ClientSockets, Error,
                  "Ntwk_Connection(%p) the peer does not read: %llu bytes to send would go over "
                  "the limit of %llu bytes; disconnecting",
                  static_cast<void*>(this), static_cast<unsigned long long>(queued),
                  static_cast<unsigned long long>(Ntwk_ConnectionLimits::QueuedBytes()));
    const auto executor = mImpl->SocketExecutor();
    if (!executor)
        return;
    asio::post(*executor, [weak = WeakFromThis(), generation]() {
        auto self = weak.lock();
        if (self && self->mIsConnected.load() == generation)
            self->Disconnect();
    });
}

void Ntwk_Connection::ReleaseQueued(uint64_t bytes)
{
    uint64_t current = mQueuedBytes.load();
    while (!mQueuedBytes.compare_exchange_weak(current, current - std::min(current, bytes))) {
    }
}

template <class Messages> void Ntwk_Connection::ReleaseQueued(const Messages& messages)
{
    uint64_t bytes = 0;
    for (const Ntwk_MessageStreamPtr& message : messages)
        if (message)
            bytes += Footprint(*message);
    ReleaseQueued(bytes);
}

template void Ntwk_Connection::ReleaseQueued(const std::deque<Ntwk_MessageStreamPtr>&);
template void Ntwk_Connection::ReleaseQueued(const std::vector<Ntwk_MessageStreamPtr>&);

void Ntwk_Connection::PostSend(const Ntwk_MessageStreamPtr& stream, int32_t generation, bool posted)
{
    const bool current = mIsConnected.load() == generation;
    {
        std::lock_guard<std::mutex> lock(mImpl->mLock);
        if (posted)
            --mImpl->mPostedSends;
        if (current)
            mImpl->mIOSending = true;
    }
    if (!current) {
        ReleaseQueued(Footprint(*stream));
        return;
    }
    mSendQueue.push_back(stream);
    // Replies queued inside a delivery go out together once it returns.
    if (!posted && mReceiving) {
        mFlushAfterReceive = true;
        return;
    }
    if (mWritesInFlight.empty())
        ProcessSendMessageQueue(generation);
    SettleSending();
}

void Ntwk_Connection::ProcessSendMessageQueue(int32_t generation)
{
    if (generation == 0)
        return;
    std::vector<asio::const_buffer>& buffers = mImpl->mWriteBuffers;
    buffers.clear();
    // Small pieces are copied into one flat block, so that a batch of small
    // messages is one buffer of the write, not one each. The block never
    // grows past its first capacity: buffers into it stay valid.
    std::shared_ptr<std::vector<char>>& flat = mImpl->mWriteFlat;
    if (!flat || flat.use_count() != 1) {
        flat = std::make_shared<std::vector<char>>();
        flat->reserve(Impl::kWriteFlatCapacity);
    }
    flat->clear();
    bool lastInFlat = false;
    const auto addPiece = [&buffers, &flat, &lastInFlat](const char* bytes, std::size_t count) {
        if (count > Impl::kCopiedPiece || flat->size() + count > flat->capacity()) {
            buffers.emplace_back(bytes, count);
            lastInFlat = false;
            return;
        }
        const char* at = flat->data() + flat->size();
        flat->insert(flat->end(), bytes, bytes + count);
        if (lastInFlat)
            buffers.back() =
                asio::const_buffer(buffers.back().data(), buffers.back().size() + count);
        else
            buffers.emplace_back(at, count);
        lastInFlat = true;
    };
    uint64_t total = 0;
    while (!mSendQueue.empty()) {
        Ntwk_MessageStreamPtr message = std::move(mSendQueue.front());
        mSendQueue.pop_front();
        const uint64_t length = message ? message->GetLength() : 0;
        // Empty messages add no buffer; they must not hold up the queue.
        if (length == 0)
            continue;
        total += length;
        message->ForEachChunk(0, length, addPiece);
        mWritesInFlight.push_back(std::move(message));
        if (total > kWriteBatchLimit)
            break;
    }
    if (buffers.empty()) {
        if (mImpl->mDisconnectWhenSent == generation)
            DisconnectWhenSent(generation);
        return;
    }

    Ntwk_TcpSocketPtr tcp;
    Ntwk_LocalSocketPtr local;
    {
        std::lock_guard<std::mutex> lock(mImpl->mLock);
        tcp = mImpl->mTcpSocket;
        local = mImpl->mLocalSocket;
    }
    // The completion keeps the messages alive while the write may still read
    // them, even when a close drops the queue meanwhile.
    // So does it keep the flat block, given back before the next batch.
    auto keep = std::make_shared<std::vector<Ntwk_MessageStreamPtr>>(mWritesInFlight);
    auto weak = WeakFromThis();
    if (local) {
        asio::async_write(*local, buffers,
                          [weak, keep, flat = flat, generation](
                              const boost::system::error_code& error, std::size_t written) mutable {
                              flat.reset();
                              if (auto self = weak.lock())
                                  self->WriteCompleted(generation, 0, written, error);
                          });
        return;
    }
    if (!tcp) {
        ReleaseQueued(mWritesInFlight);
        mWritesInFlight.clear();
        return;
    }
    const uint32_t writeNumber = ++mWriteCount;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Debug,
                       "write_async(s %p) %u(%llu x %d)", static_cast<void*>(this), writeNumber,
                       static_cast<unsigned long long>(total), static_cast<int>(buffers.size()));
    asio::async_write(*tcp, buffers,
                      [weak, keep, flat = flat, generation, writeNumber](
                          const boost::system::error_code& error, std::size_t written) mutable {
                          flat.reset();
                          if (auto self = weak.lock())
                              self->WriteCompleted(generation, writeNumber, written, error);
                      });
}

void Ntwk_Connection::WriteCompleted(int32_t generation, uint32_t writeNumber,
                                     uint64_t bytesWritten, const boost::system::error_code& error)
{
    const int32_t connected = mIsConnected.load();
    if (connected == 0 || connected != generation)
        return;
    if (writeNumber != 0 &&
        ZovLog::IsLineEnabled(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Debug,
                       "write_async(c %p) %u(%llu)", static_cast<void*>(this), writeNumber,
                       static_cast<unsigned long long>(bytesWritten));
    if (error) {
        const ZovLog_Severity severity = error == boost::system::errc::broken_pipe
                                             ? eZovLog_Severity_Info
                                             : eZovLog_Severity_Error;
        if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, severity))
            ZovLog::Printf(eZovLog_Category_ServerSockets, severity,
                           "boost::asio::async_write_some failed.(%p) %llu bytes: %d, %s",
                           static_cast<void*>(this), static_cast<unsigned long long>(bytesWritten),
                           error.value(), error.message().c_str());
    }
    ReleaseQueued(mWritesInFlight);
    mWritesInFlight.clear();
    if (!mSendQueue.empty())
        ProcessSendMessageQueue(generation);
    else if (mImpl->mDisconnectWhenSent == generation)
        DisconnectWhenSent(generation);
    SettleSending();
}

void Ntwk_Connection::DisconnectWhenSent(int32_t generation)
{
    if (mIsConnected.load() != generation)
        return;
    if (!mWritesInFlight.empty() || !mSendQueue.empty()) {
        mImpl->mDisconnectWhenSent = generation;
        return;
    }
    mImpl->mDisconnectWhenSent = 0;
    ZovDispatch::PostOnMain([weak = WeakFromThis(), generation]() {
        auto self = weak.lock();
        if (self && self->mIsConnected.load() == generation)
            self->Disconnect();
    });
}
