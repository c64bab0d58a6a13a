// The send side of a connection: replies in the framing of the connection's
// kind, and the per-connection queue that writes messages in gather batches
// on the connection's I/O thread.

#include "net/Ntwk_Connection.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ConnectionImpl.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/write.hpp>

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
    // A reply queued on the I/O thread inside a delivery joins the queue at
    // once and goes out with the others once the delivery returns.
    // Only the I/O thread looks at mReceiving; it does not overtake messages
    // posted from elsewhere that are still on their way.
    const bool onIOThread =
        static_cast<asio::io_context&>(asio::query(*executor, asio::execution::context))
            .get_executor()
            .running_in_this_thread();
    if (onIOThread && mReceiving && mImpl->mPostedSends.load() == 0) {
        PostSend(stream, generation, false);
        return true;
    }
    mImpl->mPostedSends.fetch_add(1);
    asio::post(*executor, [weak = WeakFromThis(), stream, generation]() {
        auto self = weak.lock();
        if (self)
            self->PostSend(stream, generation, true);
    });
    return true;
}

void Ntwk_Connection::FlushSendsAfterReceive()
{
    if (!mFlushAfterReceive)
        return;
    mFlushAfterReceive = false;
    if (!mSendQueue.empty() && mWritesInFlight.empty())
        ProcessSendMessageQueue(mIsConnected.load());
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
    if (posted)
        mImpl->mPostedSends.fetch_sub(1);
    if (mIsConnected.load() != generation) {
        ReleaseQueued(Footprint(*stream));
        return;
    }
    mSendQueue.push_back(stream);
    // Replies queued inside a delivery go out together once it returns.
    if (!posted && mReceiving)
        mFlushAfterReceive = true;
    else if (mWritesInFlight.empty())
        ProcessSendMessageQueue(generation);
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
    // The write log counts the messages' pieces, copied or not.
    int pieces = 0;
    const auto addPiece = [&buffers, &flat, &lastInFlat, &pieces](const char* bytes,
                                                                  std::size_t count) {
        ++pieces;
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
                       static_cast<unsigned long long>(total), pieces);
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
