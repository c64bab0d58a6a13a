#pragma once
// The private part of Ntwk_Connection: its socket slots, resolver and read
// buffer, and the asio types they need. Included by the connection's own
// source files only.

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_StreamSockets.h"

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
    // What stands for a connection's reading while it is open: a number
    // drawn when a socket is taken over, 0 once it closes, so that a read
    // that finds another one (or none) after a delivery knows the socket
    // went. It holds no bytes: an idle connection waits for its socket to
    // become readable without a buffer of its own.
    using ReadTicket = uint64_t;
    using Resolver = boost::asio::ip::tcp::resolver;

    Impl() = default;
    // Sockets still held are closed and destroyed on their own I/O thread,
    // where their outstanding operations run.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The I/O context of the socket in a slot (null with none), kept with
    // the slots under mLock and read without it by senders on any thread.
    // No member sits on a cache line of its own: a connection is small, as
    // most of them are idle.
    std::atomic<boost::asio::io_context*> mSocketContext{nullptr};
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
    std::shared_mutex mLock;
    Ntwk_TcpSocketPtr mTcpSocket;
    Ntwk_LocalSocketPtr mLocalSocket;
    std::shared_ptr<Resolver> mResolver;
    ReadTicket mReadTicket = 0;
    // Number of the outgoing attempt; a close ends the attempt in progress, so
    // its late completions know they are stale.
    std::atomic<uint32_t> mAttempt{0};

    static ReadTicket NewReadTicket()
    {
        static std::atomic<ReadTicket> sLast{0};
        return sLast.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    // The I/O executor of the socket in its slot, if any.
    std::optional<boost::asio::any_io_executor> SocketExecutor()
    {
        if (boost::asio::io_context* context = mSocketContext.load())
            return context->get_executor();
        return std::nullopt;
    }
};
