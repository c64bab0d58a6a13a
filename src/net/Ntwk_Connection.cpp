// Ntwk_Connection: the I/O contexts, adoption of accepted sockets, outgoing
// connections (over the local stream socket of the port for the loopback
// host, else over TCP), the read loop, the made/lost pairing, closing and
// destruction, the repeating timer, what it hands its framer and send queue,
// and the HTTP and WebSocket members, each handing over to the readers and
// writers of Ntwk_HTTP and Ntwk_WebSocket with the connection as their
// Ntwk_WireConnection.

#include "net/Ntwk_Connection.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovSemaphore.h"
#include "net/Ntwk_Cancellable.h"
#include "net/Ntwk_ConnectionImpl.h"
#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_SendQueue.h"
#include "net/Ntwk_WebSocket.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;

namespace {

// Guards the two context pointers below. InitContexts can replace both, so the getters copy them
// under this lock.
std::mutex sContextLock;
Ntwk_IOServicePtr sIOService;
Ntwk_IOServicePtr sLocalIOService;
// Counts over the whole process: the first connection gets 0, and the number wraps to 0 after 2^32
// connections.
std::atomic<uint32_t> sNextConnectionID{0};

// Slices in which a close waits for the I/O thread, checking in between
// whether that thread still runs.
constexpr uint64_t kCloseWaitSliceUs = 100000;

// Closes a socket without throwing.
template <class Socket> void CloseQuietly(Socket& socket)
{
    // The overload with an error code is what keeps close from throwing. The code is dropped
    // because the callers give the socket up whatever the outcome.
    boost::system::error_code ignored;
    socket.close(ignored);
}

// Closes and destroys a socket on its own I/O thread, or here when that
// context no longer runs.
template <class SocketPtr> void RetireSocket(SocketPtr socket)
{
    if (!socket)
        return;
    // A handler posted to a stopped context would not run, and on the socket's own thread there is
    // no one to hand over to, so both cases close inline.
    if (ContextOf(*socket).stopped() || RunsOnThisThread(*socket)) {
        CloseQuietly(*socket);
        return;
    }
    // The handler owns a reference, so the socket outlives this call and is closed on the thread
    // that runs its other handlers.
    asio::post(socket->get_executor(), [socket]() { CloseQuietly(*socket); });
}

// Gives the local end of the socket as text. An IPv6 address is put in brackets so that its colons
// stay apart from the port's: ::1 with port 80 reads "[::1]:80". A socket with no local endpoint
// to report gives "unresolved" instead of an exception.
std::string FormatEndpoint(const Ntwk_TcpSocket& socket)
{
    boost::system::error_code error;
    const auto endpoint = socket.local_endpoint(error);
    if (error)
        return "unresolved";
    const auto address = endpoint.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ":" + std::to_string(endpoint.port());
}

} // namespace

// The resolver is cancelled first, then each socket is moved out of its slot and retired.
// RetireSocket takes an empty slot as nothing to do, so this also works for a connection that
// never had a socket.
Ntwk_Connection::Impl::~Impl()
{
    if (mResolver)
        mResolver->cancel();
    RetireSocket(std::move(mTcpSocket));
    RetireSocket(std::move(mLocalSocket));
}

// ---------------------------------------------------------------------------
// I/O contexts

void Ntwk_Connection::InitContexts()
{
    // Connect calls this before each attempt, so it has to be cheap and repeatable: with running
    // contexts it changes nothing. The lock is held throughout, so two first callers cannot create
    // two pairs.
    std::lock_guard<std::mutex> lock(sContextLock);
    std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::Instance();
    if (!dispatch)
        return;
    // The TCP context decides for both: the two are created together and replaced together.
    // Sockets made on an old pair keep referring to that pair, not to the new one.
    if (!sIOService || sIOService->stopped()) {
        // The argument 1 is asio's concurrency hint: a single thread is expected to run the
        // context. The close logic relies on the same idea of one I/O thread for each context.
        sIOService = std::make_shared<asio::io_context>(1);
        sLocalIOService = std::make_shared<asio::io_context>(1);
        const uint32_t tcp = dispatch->AddContextWithIOContext("Socket", 1, 2, sIOService, false);
        const uint32_t local =
            dispatch->AddContextWithIOContext("LocalSocket", 1, 4, sLocalIOService, false);
        // A context nobody runs reads as stopped, so that closes do not wait
        // for it.
        if (tcp == ZovDispatch::kInvalidContextID)
            sIOService->stop();
        if (local == ZovDispatch::kInvalidContextID)
            sLocalIOService->stop();
    }
    // Reached with a stopped context when registering it failed just above. It is reported here,
    // and Connect then finds the context stopped and ends its attempt at once.
    if (sIOService->stopped()) {
        Zov::ReportAssert("!sIOService->stopped() && \"The io_service has not been run(); "
                          "networking will not work.                                         "
                          "Check that its associated context has been added to ZovDispatch.\"",
                          "InitContexts", Zov::FileNameOf(__FILE__), __LINE__);
    }
}

// Null until InitContexts has created the contexts. The returned pointer is a reference of its
// own, so the context stays alive for the caller even when InitContexts replaces it meanwhile.
Ntwk_IOServicePtr Ntwk_Connection::GetIOService()
{
    std::lock_guard<std::mutex> lock(sContextLock);
    return sIOService;
}

Ntwk_IOServicePtr Ntwk_Connection::GetLocalIOService()
{
    std::lock_guard<std::mutex> lock(sContextLock);
    return sLocalIOService;
}

// ---------------------------------------------------------------------------
// Limits

namespace {
// The count and both limits are atomics, so they can be read and changed from different threads
// without a lock. The limits start at the constants of Ntwk_Connection.
std::atomic<uint64_t> sHeldBytesNow{0};
std::atomic<uint64_t> sHeldBytesLimit{Ntwk_Connection::kMaxHeldBytesOfAll};
std::atomic<uint64_t> sQueuedBytesLimit{Ntwk_Connection::kMaxQueuedBytes};
} // namespace

uint64_t Ntwk_ConnectionLimits::HeldBytesOfAll()
{
    return sHeldBytesLimit.load();
}

uint64_t Ntwk_ConnectionLimits::QueuedBytes()
{
    return sQueuedBytesLimit.load();
}

// Hands out the counter itself and not its value, so that the code holding the bytes can add to
// and subtract from the one total shared by all connections.
std::atomic<uint64_t>& Ntwk_ConnectionLimits::HeldBytesNow()
{
    return sHeldBytesNow;
}

uint64_t Ntwk_Connection::GetHeldBytesOfAll()
{
    return sHeldBytesNow.load();
}

void Ntwk_Connection::SetLimitsForTesting(uint64_t heldBytesOfAll, uint64_t queuedBytes)
{
    // Zero stands for the built-in limit: a call with (0, 500) restores kMaxHeldBytesOfAll and
    // sets the queue limit to 500. A limit of zero bytes therefore cannot be set.
    sHeldBytesLimit.store(heldBytesOfAll ? heldBytesOfAll : kMaxHeldBytesOfAll);
    sQueuedBytesLimit.store(queuedBytes ? queuedBytes : kMaxQueuedBytes);
}

// ---------------------------------------------------------------------------
// Construction and destruction

Ntwk_Connection::Ntwk_Connection(int32_t type)
    : mConnectionID(sNextConnectionID.fetch_add(1)), mType(type), mImpl(std::make_unique<Impl>()),
      mFramer(*this), mSends(std::make_unique<Ntwk_SendQueue>(*this, *mImpl))
{
    NTWK_CONN_LOG(ServerSockets, Info, "Ntwk_Connection %p", static_cast<void*>(this));
}

Ntwk_Connection::~Ntwk_Connection()
{
    NTWK_CONN_LOG(ServerSockets, Info, "~Ntwk_Connection %p, mIsConnected=%d",
                  static_cast<void*>(this), mIsConnected.load());
    // The owner has to disconnect first: by now the derived part of the object is gone, so a loss
    // could no longer reach its ConnectionLost. The state is reported and then cleared.
    if (mIsConnected.load() != 0)
        Zov::ReportAssert("mIsConnected == 0", "~Ntwk_Connection", "Ntwk_Connection", __LINE__);
    mIsConnected.store(0);
    mImpl.reset();
    mSends.reset();
    // WireHTTPExchange released its unique_ptr into this atomic, which makes the destructor the
    // owner. The pointer is null when no HTTP was spoken, and deleting null does nothing.
    delete mHTTPExchange.load();
}

// Creates the exchange on first use, without a lock. Each thread that finds none builds one, and a
// compare-exchange lets exactly one of them in; later calls take the early return.
Ntwk::HTTPExchange& Ntwk_Connection::WireHTTPExchange()
{
    // The acquire load pairs with the release side of the exchange below, so a thread that sees
    // the pointer also sees the finished object behind it.
    if (Ntwk::HTTPExchange* exchange = mHTTPExchange.load(std::memory_order_acquire))
        return *exchange;
    auto made = std::make_unique<Ntwk::HTTPExchange>();
    // The limit is set before the object is published, so no other thread can use a reader that
    // lacks it. Zero leaves the reader's own limit in place.
    if (const uint64_t limit = mHTTPMaxBody.load())
        made->Reader().SetMaxBody(limit);
    Ntwk::HTTPExchange* expected = nullptr;
    // On success the unique_ptr gives up ownership to the atomic. On failure it deletes the
    // surplus object at return, and expected has been filled with the winner's pointer.
    if (mHTTPExchange.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    // Another thread made it first.
    return *expected;
}

// ---------------------------------------------------------------------------
// Connection events

void Ntwk_Connection::HandleConnectionMade()
{
    // mIsConnected holds 0 while unconnected, else the generation of the running cycle. Swapping
    // from 0 lets one caller through, so ConnectionMade runs once for each cycle. With generation
    // 5, made stores 5; lost swaps 5 back to 0 and raises the generation to 6, so the next cycle
    // stores 6. A generation must not be 0, or it would read as unconnected.
    int32_t expected = 0;
    if (!mIsConnected.compare_exchange_strong(expected, mGeneration.load()))
        return;
    NTWK_CONN_LOG(ClientSockets, Info, "%s(%p)", "HandleConnectionMade", static_cast<void*>(this));
    ConnectionMade();
}

void Ntwk_Connection::HandleConnectionLost()
{
    // The counterpart of HandleConnectionMade, called from read errors, the posted close steps and
    // Disconnect. Whoever swaps first reports the loss; the others find 0 and return, so these
    // paths may overlap freely.
    int32_t expected = mGeneration.load();
    if (!mIsConnected.compare_exchange_strong(expected, 0))
        return;
    NTWK_CONN_LOG(ClientSockets, Info, "%s(%p)", "HandleConnectionLost", static_cast<void*>(this));
    // Raised before the callback, so that a connection made from within ConnectionLost already
    // gets a new number. Posted work that remembered the old number then no longer matches.
    mGeneration.fetch_add(1);
    ConnectionLost();
}

// ---------------------------------------------------------------------------
// Adoption

bool Ntwk_Connection::AdoptAcceptedTcp(const Ntwk_TcpSocketPtr& socket)
{
    // Runs before the check for null, so handing in no socket still ends the connection that was
    // there.
    Disconnect();
    if (!socket) {
        NTWK_CONN_LOG(ClientSockets, Error, "%s(%p) invalid input socket", "AdoptAcceptedTcp",
                      static_cast<void*>(this));
        return false;
    }
    // The function is called before TakeOverSocket returns, which is why capturing the socket by
    // reference is enough. Its exceptions are caught there too.
    return TakeOverSocket("AdoptAcceptedTcp", [this, &socket]() {
        if (ZovLog::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info))
            ZovLog::PrintfWithLocation(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                                       "AdoptAcceptedTcp", __FILE__, __LINE__, "%s",
                                       FormatEndpoint(*socket).c_str());
        // Held for the store alone: TakeOverSocket takes the same lock next, and a shared_mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        mImpl->mTcpSocket = socket;
        mImpl->SlotsChanged();
    });
}

bool Ntwk_Connection::AdoptAcceptedLocal(const Ntwk_LocalSocketPtr& socket, int32_t serverPort)
{
    Disconnect();
    if (ZovLog::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info))
        ZovLog::PrintfWithLocation(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                                   "AdoptAcceptedLocal", __FILE__, __LINE__, "%d", serverPort);
    if (!socket) {
        NTWK_CONN_LOG(ClientSockets, Error, "%s(%p) invalid local socket", "AdoptAcceptedLocal",
                      static_cast<void*>(this));
        return false;
    }
    // The same handover as for TCP, with the other slot filled. The port does not enter into it;
    // it is logged above and not kept.
    return TakeOverSocket("AdoptAcceptedLocal", [this, &socket]() {
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        mImpl->mLocalSocket = socket;
        mImpl->SlotsChanged();
    });
}

// Steps shared by both kinds of adoption: store the socket, issue a read ticket, report the
// connection, start reading. Returns false after any exception, with the connection closed again.
bool Ntwk_Connection::TakeOverSocket(const char* function, const std::function<void()>& store)
{
    try {
        store();
        {
            std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
            // CloseStepOne left the ticket at 0, with which StartRead returns without waiting. The
            // new ticket also tells reads of this socket from those before it.
            mImpl->mReadTicket = Impl::NewReadTicket();
        }
        // Comes before StartRead, so that ConnectionMade has run before the first bytes can
        // arrive.
        HandleConnectionMade();
        StartRead();
        return true;
    } catch (...) {
        NTWK_CONN_LOG(ClientSockets, Error, "%s(%p) exception calling async_read_some", function,
                      static_cast<void*>(this));
        // Adoption runs on the I/O thread of the socket: this closes inline.
        Disconnect();
        return false;
    }
}

// ---------------------------------------------------------------------------
// Read loop

void Ntwk_Connection::StartRead()
{
    // The slots and the ticket are copied together under the lock and used after it is released.
    // The copies keep the socket alive through this call even if another thread releases the slot.
    Ntwk_TcpSocketPtr tcp;
    Ntwk_LocalSocketPtr local;
    Impl::ReadTicket ticket = 0;
    {
        std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
        tcp = mImpl->mTcpSocket;
        local = mImpl->mLocalSocket;
        ticket = mImpl->mReadTicket;
    }
    // A ticket of 0 means that a close has run. Returning here ends the read loop, since no
    // further wait is set.
    if (ticket == 0 || (!tcp && !local))
        return;
    // Waits for the socket to become readable without a buffer, and reads
    // then into the I/O thread's: an idle connection holds no read buffer.
    auto weak = WeakFromThis();
    if (tcp) {
        // The handler holds both the connection and the socket weakly, so a wait that may last for
        // hours keeps neither of them alive.
        tcp->async_wait(asio::socket_base::wait_read,
                        [weak, socket = std::weak_ptr<Ntwk_TcpSocket>(tcp)](
                            const boost::system::error_code& error) {
                            if (auto self = weak.lock())
                                self->ReadReady(false, socket, error);
                        });
    } else {
        local->async_wait(asio::socket_base::wait_read,
                          [weak, socket = std::weak_ptr<Ntwk_LocalSocket>(local)](
                              const boost::system::error_code& error) {
                              if (auto self = weak.lock())
                                  self->ReadReady(true, socket, error);
                          });
    }
}

template <class Socket>
void Ntwk_Connection::ReadReady(bool local, const std::weak_ptr<Socket>& socket,
                                const boost::system::error_code& error)
{
    // Converting to weak_ptr<void> drops the socket's type but keeps its ownership, so
    // ReadCompleted needs no template and can still tell which socket the read came from.
    const std::weak_ptr<void> id = socket;
    // One buffer serves the connections of this thread in turn. The bytes are good until the
    // handler returns, so whoever receives them must copy what is to be kept.
    Impl::ReadBuffer& buffer = Impl::ThreadReadBuffer();
    const auto bytes = reinterpret_cast<const char*>(buffer.data());
    const std::shared_ptr<Socket> open = socket.lock();
    // A socket that is gone without an error code is reported as operation_aborted, so that
    // ReadCompleted takes its error path and not that of an empty read.
    if (error || !open) {
        ReadCompleted(local, id, error ? error : asio::error::operation_aborted, 0, bytes);
        return;
    }
    boost::system::error_code readError;
    // A readiness notice does not promise data. A blocking read would then hold up the I/O thread,
    // and with it the other connections it runs.
    if (!open->non_blocking())
        open->non_blocking(true, readError);
    // One read for each notice, of at most kReadBufferSize bytes. What remains in the socket makes
    // the next wait finish at once, so other connections get their turn in between.
    const std::size_t transferred =
        readError ? 0 : open->read_some(asio::buffer(buffer.data(), kReadBufferSize), readError);
    if (readError == asio::error::would_block || readError == asio::error::try_again) {
        // Readable, and nothing to read after all: wait again.
        StartRead();
        return;
    }
    ReadCompleted(local, id, readError, transferred, bytes);
}

// Takes up the reading that ReadCompleted left off when the receiver was backlogged. It may be
// called from another thread: the work is posted to the socket's executor, and it does nothing
// when the connection has no socket or is not connected.
void Ntwk_Connection::ResumeReading()
{
    const auto executor = mImpl->SocketExecutor();
    const int32_t generation = mIsConnected.load();
    if (!executor || generation == 0)
        return;
    asio::post(*executor, [weak = WeakFromThis(), generation]() {
        auto self = weak.lock();
        // Three conditions in two tests: a read is being held, it was held in the cycle this call
        // was made for, and that cycle still runs. Without them a second wait could be started
        // beside a running one, or on the socket of a later connection.
        if (!self || self->mHeldReadGeneration != generation ||
            self->mIsConnected.load() != generation)
            return;
        // Clearing the mark makes a second resume that was queued for the same pause do nothing.
        self->mHeldReadGeneration = 0;
        self->StartRead();
    });
}

void Ntwk_Connection::ReadCompleted(bool local, const std::weak_ptr<void>& socket,
                                    const boost::system::error_code& error, std::size_t transferred,
                                    const char* bytes)
{
    // The socket this read was started on must still be the connection's: a
    // completion of an earlier socket (closed and released meanwhile) is stale.
    auto isCurrent = [this, local, &socket]() {
        // Compares ownership and not addresses: neither side ordering before the other means both
        // share one control block. This holds even when the read's socket has already been
        // destroyed and a new one lies at the same address.
        std::shared_ptr<void> slot;
        {
            std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
            if (local)
                slot = mImpl->mLocalSocket;
            else
                slot = mImpl->mTcpSocket;
        }
        return slot && !socket.owner_before(slot) && !slot.owner_before(socket);
    };
    if (!error) {
        Impl::ReadTicket ticket = 0;
        {
            std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
            ticket = mImpl->mReadTicket;
        }
        if (ticket == 0 || !isCurrent())
            return;
        // Each read lets the next message go straight to the socket again.
        mSends->ClearWroteNow();
        // Runs without the lock, since the receiver may disconnect or even reconnect from in here.
        // That is why the ticket was noted before and is compared again below.
        DataReceived(bytes, transferred);
        bool same = false;
        {
            std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
            same = mImpl->mReadTicket == ticket;
        }
        if (same && isCurrent()) {
            // With a backlog no new wait is set; the cycle's number is noted for ResumeReading.
            // Unread data then stays in the kernel, and once its buffers are full a TCP peer has
            // to slow down.
            if (IsReceiveBacklogged())
                mHeldReadGeneration = mIsConnected.load();
            else
                StartRead();
        }
        return;
    }

    // A peer that closes in an orderly way arrives here as well, since asio reports the end of the
    // stream as an error.
    if (!local) {
        NTWK_CONN_LOG(ClientSockets, Warn, "ReadHandler: %p, %d, %s", static_cast<void*>(this),
                      error.value(), error.message().c_str());
    } else {
        NTWK_CONN_LOG(ClientSockets, Error, "LocalReadHandler: %p, %d, %s",
                      static_cast<void*>(this), error.value(), error.message().c_str());
    }
    // The error of a socket that was closed or replaced must not end the connection that holds the
    // slot now.
    if (!isCurrent())
        return;
    if (!local && mType.load() == eType_JsonRpc) {
        // A JSON-RPC peer often closes right after its last request: its reply
        // still gets out before the loss is reported. Only this cycle's loss.
        const int32_t cycle = mIsConnected.load();
        // The 30000 microseconds are 30 ms. If the connection is closed and made again within that
        // time, mIsConnected holds the new generation, the comparison with cycle fails and the new
        // connection is left alone.
        ZovDispatch::PostOnMainAfter(std::chrono::microseconds(30000),
                                     [weak = WeakFromThis(), cycle]() {
                                         auto self = weak.lock();
                                         if (self && self->mIsConnected.load() == cycle)
                                             self->HandleConnectionLost();
                                     });
        return;
    }
    HandleConnectionLost();
}

// ---------------------------------------------------------------------------
// Closing

void Ntwk_Connection::Disconnect()
{
    if (IsConnected()) {
        void* tcp = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
            // Taken for the log line alone. The pointer is not followed after the lock is
            // released.
            tcp = mImpl->mTcpSocket.get();
        }
        NTWK_CONN_LOG(ClientSockets, Info, "%s(%p) - socket %p", "Disconnect",
                      static_cast<void*>(this), tcp);
    }
    SafelyCloseSocket(false);
    SafelyCloseSocket(true);
    // Covers the closes done inline, which do not report the loss themselves. If the posted step
    // has already reported it, this does nothing.
    HandleConnectionLost();
}

// The part of a close that stops all activity but leaves the socket object in its slot, so that
// handlers still on their way have something to compare with. ReleaseSocket empties the slot
// afterwards.
void Ntwk_Connection::CloseStepOne(bool local)
{
    {
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        if (mImpl->mResolver)
            mImpl->mResolver->cancel();
        // Makes the completion of a connection attempt still under way stale: Connect's handlers
        // compare the number they were given with this one.
        ++mImpl->mAttempt;
        if (local && mImpl->mLocalSocket)
            CloseQuietly(*mImpl->mLocalSocket);
        if (!local && mImpl->mTcpSocket)
            CloseQuietly(*mImpl->mTcpSocket);
        // Ends the read loop: StartRead and ReadCompleted both return on a ticket of 0.
        mImpl->mReadTicket = 0;
    }
    // From here on the protocol state is cleared. Half a message left in the framer or in one of
    // the readers would otherwise be joined to the first bytes of the next connection on this
    // object.
    mFramer.Close();
    if (Ntwk::HTTPExchange* exchange = mHTTPExchange.load())
        exchange->Reset();
    mWebSocketReader = Ntwk_WebSocketReader();
    mSends->Close();
}

// Empties the slot if it still holds the socket the close was begun for. The pointer serves as an
// identity and is not followed, so a late or repeated call leaves a newer socket alone.
void Ntwk_Connection::ReleaseSocket(bool local, const void* socket)
{
    std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
    if (local && mImpl->mLocalSocket.get() == socket) {
        mImpl->mResolver.reset();
        mImpl->mLocalSocket.reset();
    } else if (!local && mImpl->mTcpSocket.get() == socket) {
        mImpl->mResolver.reset();
        mImpl->mTcpSocket.reset();
    }
    mImpl->SlotsChanged();
}

// Closes one socket by one of three routes: inline on its own I/O thread or without a running
// context, posted and waited for, or posted without waiting. Closing and releasing are two posted
// steps, because the handlers aborted by the first must run before the second.
void Ntwk_Connection::SafelyCloseSocket(bool local)
{
    // Kept as an identity for ReleaseSocket and for the log, and not followed after the lock is
    // released.
    const void* socket = nullptr;
    bool onOwnThread = false;
    {
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        if (local && mImpl->mLocalSocket) {
            socket = mImpl->mLocalSocket.get();
            onOwnThread = RunsOnThisThread(*mImpl->mLocalSocket);
        } else if (!local && mImpl->mTcpSocket) {
            socket = mImpl->mTcpSocket.get();
            onOwnThread = RunsOnThisThread(*mImpl->mTcpSocket);
        }
    }
    // With an empty slot CloseStepOne does not run, so the attempt number and the protocol state
    // stay as they are.
    if (!socket)
        return;
    const Ntwk_IOServicePtr io = local ? GetLocalIOService() : GetIOService();
    const Ntwk_IOServicePtr other = local ? GetIOService() : GetLocalIOService();
    NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - socket %p",
                  static_cast<void*>(this), socket);

    // On the connection's own I/O thread (or with that thread gone) nobody
    // would run posted close steps while this waits: close here. The aborted
    // completions then find the socket released and do nothing; Disconnect
    // reports the loss.
    if (onOwnThread || !io || io->stopped()) {
        CloseStepOne(local);
        ReleaseSocket(local, socket);
        NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - socket - FINISHED",
                      static_cast<void*>(this));
        return;
    }
    // On the other I/O thread the close is posted but not waited for, so that
    // the two I/O threads can never wait on each other.
    const bool wait = !(other && other->get_executor().running_in_this_thread());

    // Each close waits on its own semaphore, so that a close step that runs
    // after its caller stopped waiting cannot satisfy a later close.
    auto semaphore = std::make_shared<ZovSemaphore>(0, false);
    // 0: step one not started; 1: claimed by the I/O thread; 2: step one done
    // there; 3: claimed by the caller.
    auto stage = std::make_shared<std::atomic<int>>(0);
    auto weak = WeakFromThis();
    // The steps hold the context weakly: a stopped context that keeps its
    // queued steps must not keep itself alive through them.
    std::weak_ptr<asio::io_context> weakIO = io;
    asio::post(*io, [weak, weakIO, semaphore, stage, local, socket]() {
        auto self = weak.lock();
        auto io = weakIO.lock();
        NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - post1",
                      static_cast<void*>(self.get()));
        int expected = 0;
        // The exchange fails when the waiting caller has claimed the close by storing 3. The
        // semaphore is signalled on this path too, or a caller still waiting would stay in its
        // loop as long as the context runs.
        if (!self || !io || !stage->compare_exchange_strong(expected, 1)) {
            semaphore->Signal();
            return;
        }
        self->CloseStepOne(local);
        // Tells a caller that has seen the context stop that step one no longer touches the
        // connection, so its short sleep loop can end.
        stage->store(2);
        NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - post1 finished",
                      static_cast<void*>(self.get()));
        // Behind the completions the close aborted.
        asio::post(*io, [weak, semaphore, local, socket]() {
            auto self = weak.lock();
            NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - post2",
                          static_cast<void*>(self.get()));
            if (self) {
                // Reported before the slot is emptied and the semaphore signalled, so a caller
                // that waits returns from here with ConnectionLost already run.
                self->HandleConnectionLost();
                self->ReleaseSocket(local, socket);
            }
            semaphore->Signal();
            if (self)
                NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - post2 finished",
                              static_cast<void*>(self.get()));
        });
    });
    if (!wait)
        return;

    // Wait returns false when a slice ends without a signal. A slice is 100000 microseconds, so a
    // context that stops in the middle of a close is noticed after about 100 ms instead of
    // blocking the caller for good.
    while (!semaphore->Wait(kCloseWaitSliceUs)) {
        if (!io->stopped())
            continue;
        // The I/O thread stopped: its queued steps will never run.
        int expected = 0;
        // Moving from 0 to 3 claims step one for this thread. The compare-exchange on both sides
        // makes sure that CloseStepOne runs on one of them and not on both.
        if (stage->compare_exchange_strong(expected, 3)) {
            CloseStepOne(local);
            break;
        }
        // Step one is running or ran there; its second step will not run.
        while (stage->load() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
    // Needed when the second posted step did not run. When it did, the slot no longer holds this
    // socket and is left as it is.
    ReleaseSocket(local, socket);
    NTWK_CONN_LOG(ClientSockets, Info, "SafelyCloseSocket(%p) - socket - FINISHED",
                  static_cast<void*>(this));
}

// ---- outgoing connections

namespace {

// Whether the program listening on a connected local socket runs as this
// user or as root: the socket file lies in /tmp, where any account can put
// one first and answer in the service's name.
bool IsTrustedLocalPeer(int fd, uid_t& peerUid)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A failed call or an answer of unexpected size counts as a mismatch, which sends the caller
    // over TCP.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return false;
    peerUid = credentials.uid;
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

} // namespace

std::string Ntwk_Connection::LocalSocketPath(int32_t port)
{
    // Port 8080, for example, gives "/tmp/zovra_8080". The service has to listen under the same
    // name for a local connection to come about.
    return "/tmp/zovra_" + std::to_string(port);
}

bool Ntwk_Connection::UsesLocalSocket(const std::string& host, int32_t port)
{
    // The comparison is exact, so any other spelling of the host is reached over TCP.
    if (host != "127.0.0.1" && host != "localHost")
        return false;
    return std::find(std::begin(kTcpOnlyPorts), std::end(kTcpOnlyPorts), port) ==
           std::end(kTcpOnlyPorts);
}

// Starts an attempt and returns; what was connected before is closed first. The completion gets no
// result: it runs after success and after failure alike, so the caller has to ask the connection
// for its state. It is not called when the connection is destroyed before an asynchronous step
// ends.
void Ntwk_Connection::Connect(const std::string& host, int32_t port,
                              std::function<void()> completion)
{
    // Calling an empty std::function throws, so an empty one is replaced here and the paths below
    // can call it without a test.
    if (!completion)
        completion = []() {};
    InitContexts();
    // Has to come before the attempt number is taken below: closing a socket raises mAttempt,
    // which would make the new attempt stale from the start.
    Disconnect();
    if (ZovLog::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info))
        ZovLog::PrintfWithLocation(eZovLog_Category_ClientSockets, eZovLog_Severity_Info, "Connect",
                                   __FILE__, __LINE__, "%s:%d %p", host.c_str(), port,
                                   static_cast<void*>(this));
    auto weak = WeakFromThis();
    const bool local = UsesLocalSocket(host, port);
    const Ntwk_IOServicePtr io = local ? GetLocalIOService() : GetIOService();
    if (!io || io->stopped()) {
        // No I/O thread runs the attempt: it ends here.
        completion();
        return;
    }
    // The number marks the handlers of this attempt. If it is 3 and a close then raises mAttempt
    // to 4, a handler carrying 3 reports operation_aborted even though its socket did connect.
    const uint32_t attempt = ++mImpl->mAttempt;
    // Builds the final handler for one transport. The fallback from the local socket to TCP gets a
    // second one with the same attempt number, so both count as one attempt with one completion.
    auto finishOver = [weak, completion, attempt](bool overLocal) {
        return [weak, completion, overLocal, attempt](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (!self)
                return;
            self->ConnectCompleted(
                overLocal,
                self->mImpl->mAttempt.load() == attempt ? error : asio::error::operation_aborted,
                completion);
        };
    };
    auto finish = finishOver(local);
    // One attempt over TCP to a numeric address (on the TCP I/O thread's
    // context); done gets its outcome.
    auto connectTcp = [weak](const std::string& address, int32_t tcpPort,
                             const std::function<void(const boost::system::error_code&)>& done) {
        // The connection and the context are looked up when this runs, not when it is defined: as
        // a fallback it is called later, from a handler on the other I/O thread.
        auto self = weak.lock();
        const Ntwk_IOServicePtr tcpIO = GetIOService();
        if (!self || !tcpIO || tcpIO->stopped()) {
            done(asio::error::operation_aborted);
            return;
        }
        // Stored in the slot before the connect starts, so that a close during the attempt finds
        // it. The slot is also what keeps the socket alive, since async_connect does not own it.
        auto socket = std::make_shared<Ntwk_TcpSocket>(*tcpIO);
        {
            std::lock_guard<std::shared_mutex> lock(self->mImpl->mLock);
            self->mImpl->mTcpSocket = socket;
            self->mImpl->SlotsChanged();
            self->mImpl->mReadTicket = Impl::NewReadTicket();
        }
        // Takes the result of two steps: an address that does not parse sets it, opening is then
        // skipped, and the failure is delivered like one from open.
        boost::system::error_code openError;
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, openError),
                                               static_cast<uint16_t>(tcpPort));
        if (!openError)
            socket->open(endpoint.protocol(), openError);
        if (openError) {
            // Posted and not called directly, so that the outcome arrives on the TCP I/O thread,
            // as that of a real connect does.
            asio::post(*tcpIO, [done, openError]() { done(openError); });
            return;
        }
        socket->async_connect(endpoint, done);
    };

    if (local) {
        auto socket = std::make_shared<Ntwk_LocalSocket>(*io);
        {
            std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
            mImpl->mLocalSocket = socket;
            mImpl->SlotsChanged();
            mImpl->mReadTicket = Impl::NewReadTicket();
        }
        boost::system::error_code error;
        if (!socket->is_open())
            socket->open(asio::local::stream_protocol(), error);
        if (error) {
            asio::post(*io, [finish, error]() { finish(error); });
            return;
        }
        // The listener is checked before a byte goes either way; one of
        // another account is left, and the port reached over TCP instead.
        socket->async_connect(
            asio::local::stream_protocol::endpoint(LocalSocketPath(port)),
            [weak, socket, port, finish, connectTcp,
             finishTcp = finishOver(false)](const boost::system::error_code& error) {
                uid_t peerUid = 0;
                // On an error the peer is not looked at and finish passes the failure on;
                // otherwise finish gets success once the peer's account has been checked.
                if (error || IsTrustedLocalPeer(socket->native_handle(), peerUid)) {
                    finish(error);
                    return;
                }
                auto self = weak.lock();
                if (!self)
                    return;
                NTWK_CONN_LOG(ClientSockets, Warn,
                              "%s is served by another account (uid %u), not this service: "
                              "connecting over TCP",
                              LocalSocketPath(port).c_str(), static_cast<unsigned>(peerUid));
                {
                    std::lock_guard<std::shared_mutex> lock(self->mImpl->mLock);
                    // The slot may have been emptied or filled anew while the connect was running;
                    // a newer socket stays in place.
                    if (self->mImpl->mLocalSocket == socket) {
                        self->mImpl->mLocalSocket.reset();
                        self->mImpl->SlotsChanged();
                    }
                }
                boost::system::error_code ignored;
                socket->close(ignored);
                connectTcp("127.0.0.1", port, finishTcp);
            });
        return;
    }

    // A numeric address needs no resolver: asio's resolver runs a thread of
    // its own that lives as long as the I/O context.
    boost::system::error_code parseError;
    // The parsed address is thrown away: it is the error that tells a numeric host from a name.
    // connectTcp parses the text again.
    static_cast<void>(asio::ip::make_address(host, parseError));
    if (!parseError) {
        connectTcp(host, port, finish);
        return;
    }

    auto resolver = std::make_shared<Impl::Resolver>(*io);
    auto socket = std::make_shared<Ntwk_TcpSocket>(*io);
    {
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        // Kept so that CloseStepOne can cancel a lookup that is still running. The socket is
        // stored along with it, although it is opened only after an address is known.
        mImpl->mResolver = resolver;
        mImpl->mTcpSocket = socket;
        mImpl->SlotsChanged();
        mImpl->mReadTicket = Impl::NewReadTicket();
    }
    // With address_configured the system's resolver leaves out address families for which this
    // machine has no address of its own.
    resolver->async_resolve(
        host, std::to_string(port), asio::ip::resolver_base::address_configured,
        [weak, completion, finish, attempt](const boost::system::error_code& error,
                                            const Impl::Resolver::results_type& results) {
            auto self = weak.lock();
            if (!self)
                return;
            // A failed or outdated lookup calls the completion without going through
            // ConnectCompleted, as nothing was connected that would have to be reported.
            if (error || results.empty() || self->mImpl->mAttempt.load() != attempt) {
                completion();
                return;
            }
            Ntwk_TcpSocketPtr tcp;
            {
                std::shared_lock<std::shared_mutex> lock(self->mImpl->mLock);
                tcp = self->mImpl->mTcpSocket;
            }
            // A close may have emptied the slot between the comparison above and the copy.
            if (!tcp) {
                completion();
                return;
            }
            // Only the first address is tried.
            const asio::ip::tcp::endpoint endpoint = results.begin()->endpoint();
            boost::system::error_code openError;
            if (!tcp->is_open())
                tcp->open(endpoint.protocol(), openError);
            if (openError) {
                finish(openError);
                return;
            }
            // The attempt number is compared again inside finish, since a close can also come
            // while the connect is running.
            tcp->async_connect(endpoint, finish);
        });
}

void Ntwk_Connection::ConnectCompleted(bool local, const boost::system::error_code& error,
                                       const std::function<void()>& completion)
{
    // A failed attempt calls neither ConnectionMade nor ConnectionLost: mIsConnected has stayed at
    // 0. The socket remains in its slot until the next close.
    if (error) {
        completion();
        return;
    }
    if (local)
        NTWK_CONN_LOG(ClientSockets, Info, "Local Connection made %p", static_cast<void*>(this));
    else
        NTWK_CONN_LOG(ClientSockets, Info, "Connection made %p", static_cast<void*>(this));
    // The order matters: the connection counts as made before the completion runs, and the
    // completion runs before the first read, so it can send or prepare before any data arrives. If
    // it disconnects, the ticket is 0 and StartRead does nothing.
    HandleConnectionMade();
    completion();
    StartRead();
}

// The context that belongs to the socket held at this moment, TCP before local, or null when both
// slots are empty.
Ntwk_IOServicePtr Ntwk_Connection::GetOwnIOService() const
{
    bool tcp = false;
    bool local = false;
    {
        std::shared_lock<std::shared_mutex> lock(mImpl->mLock);
        tcp = mImpl->mTcpSocket != nullptr;
        local = mImpl->mLocalSocket != nullptr;
    }
    return tcp ? GetIOService() : local ? GetLocalIOService() : nullptr;
}

// ---- the repeating timer

std::shared_ptr<Ntwk_Cancellable>
Ntwk_Connection::StartTimer(int64_t periodMs, std::function<void()> function, bool immediate)
{
    // The timer is given the context of the present socket. A later connection of the other kind
    // does not move it.
    return Ntwk_Cancellable::Start(GetOwnIOService(), periodMs, std::move(function), immediate);
}

// ---- HTTP and WebSocket

uint64_t Ntwk_Connection::ReadHTTPMessage(const char* bytes, uint64_t length)
{
    return Ntwk::ReadHTTPMessage(*this, bytes, length);
}

void Ntwk_Connection::HTTPRequestReceived(const std::string& method, const std::string& target,
                                          const std::string& body)
{
    Ntwk::HTTPRequestReceived(*this, method, target, body);
}

uint64_t Ntwk_Connection::ReadWebSocketMessage(const char* bytes, uint64_t length)
{
    // The reader is a member because it may need state from one call to the next; CloseStepOne
    // replaces it with a fresh one.
    return mWebSocketReader.ReadWebSocketMessage(*this, bytes, length);
}

uint64_t Ntwk_Connection::ReadWebSocketMessageOrig(const char* bytes, uint64_t length)
{
    return mWebSocketReader.ReadWebSocketMessageOrig(*this, bytes, length);
}

bool Ntwk_Connection::SendWebSocketMessage(const Ntwk_MessageStreamPtr& stream)
{
    // A null stream gives false and nothing is written; the other two senders below do the same.
    return stream && Ntwk::SendWebSocketMessage(*this, *stream);
}

bool Ntwk_Connection::SendWebSocketMessageOrig(const Ntwk_MessageStreamPtr& stream)
{
    return stream && Ntwk::SendWebSocketMessageOrig(*this, *stream);
}

bool Ntwk_Connection::SendHTTPResponse(const Ntwk_MessageStreamPtr& stream,
                                       const std::string& contentType, int32_t status)
{
    return stream && Ntwk::SendHTTPResponse(*this, *stream, contentType, status);
}

void Ntwk_Connection::WirePostHTTPRequest(std::string method, std::string target, std::string body)
{
    // Takes the request from the thread that read it to the main thread. The strings are moved
    // into the task, so it does not depend on the reader's buffers, and the weak pointer lets the
    // task end quietly when the connection is gone.
    ZovDispatch::PostOnMain([weak = WeakFromThis(), method = std::move(method),
                             target = std::move(target), body = std::move(body)]() {
        if (auto self = weak.lock())
            self->HTTPRequestReceived(method, target, body);
    });
}

void Ntwk_Connection::WirePostDisconnect()
{
    // Behind the answer that was just queued: the close waits until it is
    // written, so a refused peer reads its status before the connection goes.
    const auto executor = mImpl->SocketExecutor();
    const int32_t generation = mIsConnected.load();
    // Without a socket or a running cycle there is no queue to wait for. The disconnect is still
    // posted and not done here, because a reader may be the caller and closing resets the readers.
    if (!executor || generation == 0) {
        ZovDispatch::PostOnMain([weak = WeakFromThis()]() {
            if (auto self = weak.lock())
                self->Disconnect();
        });
        return;
    }
    // The generation goes along so that the close is tied to this cycle and not to a connection
    // made later on the same object.
    boost::asio::post(*executor, [weak = WeakFromThis(), generation]() {
        if (auto self = weak.lock())
            self->mSends->DisconnectWhenSentLocked(generation);
    });
}

// ---- the framer and the send queue

void Ntwk_Connection::DataReceived(const char* bytes, uint64_t length)
{
    // Called by ReadCompleted with the thread's shared read buffer, so the framer has to copy
    // whatever it keeps beyond this call.
    mFramer.Receive(bytes, length);
}

void Ntwk_Connection::FlushSendsAfterReceive()
{
    mSends->FlushSendsAfterReceive();
}

bool Ntwk_Connection::SendResponse(const Ntwk_MessageStreamPtr& stream, int32_t status)
{
    // Picks the framing by the type the connection has at this moment. The status has a place in
    // an HTTP answer alone; for the other types it is dropped.
    switch (mType.load()) {
    case eType_WebSocketHixie:
        return SendWebSocketMessageOrig(stream);
    case eType_WebSocket:
        return SendWebSocketMessage(stream);
    case eType_HTTP:
        return SendHTTPResponse(stream, "application/json", status);
    default:
        return mSends->Queue(stream, true, false);
    }
}

bool Ntwk_Connection::QueueSend(const Ntwk_MessageStreamPtr& stream)
{
    return mSends->Queue(stream, false, false);
}

bool Ntwk_Connection::QueueSend(Ntwk_MessageStreamPtr&& stream)
{
    // The pointer is moved into a local first, so the caller's is empty afterwards, whether or not
    // the queue takes the message.
    const Ntwk_MessageStreamPtr message = std::move(stream);
    return mSends->Queue(message, false, true);
}

bool Ntwk_Connection::QueueSendCopy(const char* bytes, uint64_t length)
{
    return mSends->QueueCopy(bytes, length);
}

uint64_t Ntwk_Connection::GetQueuedBytes() const
{
    return mSends->GetQueuedBytes();
}

bool Ntwk_Connection::IsDroppingSends() const
{
    return mSends->IsDroppingSends();
}

void Ntwk_Connection::TextMessageReceived(const char* bytes, uint64_t length)
{
    // The level is asked first, so that the hex text is not made for each message when the
    // category is off. The bytes are logged here and nothing else is done with them.
    if (bytes && ZovLog::IsLineEnabled(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info))
        ZovLog::PrintfHex(eZovLog_Category_RawTransmissions, eZovLog_Severity_Info, bytes,
                          static_cast<std::size_t>(length), "%s(%u):", "RX", mConnectionID);
}

void Ntwk_Connection::DeliverJsonRCPInt(const ZovJsonDocumentPtr& /*document*/) {}
