/*
 * Binds and listens in Start, then runs one self-renewing chain of asynchronous accepts per
 * acceptor: StartAccept waits, AcceptHandler vets the connection, has the owner create a socket,
 * records and adopts it, and calls StartAccept again. Each start builds its own Acceptors object,
 * whose identity tells a late handler whether its start is still the current one. mAcceptorsMutex
 * guards the pointer to that object, mMutex the socket table. SetOwner has to come before
 * connections arrive, since a handler that finds no owner drops its connection and accepts no
 * more.
 */
#include "net/Ntwk_Socket_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Owner.h"
#include "net/Ntwk_StreamSockets.h"
#include "platform/ZovSocketTable.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace asio = boost::asio;
using TcpAcceptor = asio::basic_socket_acceptor<asio::ip::tcp, Ntwk_SocketExecutor>;
using LocalAcceptor =
    asio::basic_socket_acceptor<asio::local::stream_protocol, Ntwk_SocketExecutor>;

// Shared between the server and the pending accept handlers, so the acceptor and the socket being
// accepted into outlive Stop until the last handler has run.
struct Ntwk_Socket_Server::Acceptors {
    std::shared_ptr<TcpAcceptor> mTcpAcceptor;
    Ntwk_TcpSocketPtr mTcpWaiting;
    std::shared_ptr<LocalAcceptor> mLocalAcceptor;
    Ntwk_LocalSocketPtr mLocalWaiting;
    // The local socket this server made, to remove it again on Stop.
    std::string mLocalPath;
    // Device and inode identify the socket file itself; the path alone could by now name a file
    // that another process put there.
    dev_t mLocalDevice = 0;
    ino_t mLocalInode = 0;
};

namespace {

// How long Stop waits for an I/O thread to close an acceptor.
constexpr std::chrono::seconds kCloseWait{5};

const char* Where(bool loopback)
{
    return loopback ? "loopback" : "all interfaces";
}

// Closes one kind of acceptor and its waiting socket on their I/O thread,
// the only thread that touches them once accepting has started; the pending
// accept then completes with the aborted error. Waits for the close, so that
// the port is free again when Stop returns (a restart binds it at once); on
// that I/O thread itself, or when its context no longer runs, it closes here.
template <class Acceptor, class Socket>
void CloseOn(const Ntwk_IOServicePtr& io, const std::shared_ptr<void>& keep,
             std::shared_ptr<Acceptor>& acceptor, std::shared_ptr<Socket>& waiting)
{
    // The usual case for the local pair when the local acceptor is switched off or was left out.
    if (!acceptor && !waiting)
        return;
    // The references point into the Acceptors object that keep holds, so they stay valid even if
    // the closure runs after the caller has given up waiting.
    auto close = [keep, &acceptor, &waiting] {
        boost::system::error_code ignored;
        if (acceptor)
            acceptor->close(ignored);
        if (waiting)
            waiting->close(ignored);
        acceptor.reset();
        waiting.reset();
    };
    // Posting and waiting would never finish on a stopped context, and on the I/O thread itself it
    // would block the very thread that has to run the closure.
    if (!io || io->stopped() || io->get_executor().running_in_this_thread()) {
        close();
        return;
    }
    // The closure shares the promise, so a close that runs after the timeout still has a promise
    // to fulfil.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> closed = done->get_future();
    asio::post(*io, [close, done] {
        close();
        done->set_value();
    });
    // After a timeout Stop simply goes on; the posted closure stays queued and closes the acceptor
    // when the I/O thread reaches it.
    closed.wait_for(kCloseWait);
}

bool IsLoopback(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
}

// Another account of this machine may reach the loopback port as well as the
// user's own programs: unless remote connections are allowed, a loopback peer
// is served only when its socket belongs to this user or to root (the
// kernel's socket table tells). Logs the refusal.
bool AdmitsTcpPeer(Ntwk_TcpSocket& socket)
{
    if (ConfigKey_AllowRemoteConnections.Get())
        return true;
    boost::system::error_code error;
    const asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return false; // gone already
    if (!IsLoopback(peer.address()))
        return true;
    const asio::ip::tcp::endpoint own = socket.local_endpoint(error);
    if (error)
        return false;
    // The peer's socket: its own end is our remote one.
    const std::optional<uint32_t> owner = ZovSocketTable::Get()->FindTcpOwner(
        {peer.address().to_string(), peer.port()}, {own.address().to_string(), own.port()});
    const uint32_t self = static_cast<uint32_t>(::geteuid());
    // An owner that could not be found counts as a refusal, just like a foreign one; the two cases
    // differ in the log line alone.
    if (owner && (*owner == self || *owner == 0))
        return true;
    const std::string from = peer.address().to_string() + ":" + std::to_string(peer.port());
    if (owner)
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                       "Refused connection from %s on port %d: its socket belongs to user %u, "
                       "not to this user (%u)",
                       from.c_str(), static_cast<int>(own.port()), *owner, self);
    else
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                       "Refused connection from %s on port %d: the owner of its socket is unknown",
                       from.c_str(), static_cast<int>(own.port()));
    return false;
}

} // namespace

Ntwk_Socket_Server::Ntwk_Socket_Server(bool localEnabled)
    : mLocalEnabled(localEnabled ? 1 : 0), mFailLowPorts(ConfigKey_4405925792136944275.Get())
{
}

Ntwk_Socket_Server::~Ntwk_Socket_Server()
{
    // No weak reference can be locked any more at this point, so accept handlers still queued
    // return without touching the server.
    Stop();
}

void Ntwk_Socket_Server::SetOwner(std::weak_ptr<Ntwk_Socket_Owner> owner)
{
    mOwner = std::move(owner);
}

std::vector<Ntwk_Socket_Server::SocketPtr> Ntwk_Socket_Server::GetSockets() const
{
    // Callers get their own strong references and can walk the list without the lock while I/O
    // threads add sockets.
    std::lock_guard lock(mMutex);
    return {mSockets.begin(), mSockets.end()};
}

std::string Ntwk_Socket_Server::GetLocalSocketPath() const
{
    std::lock_guard lock(mAcceptorsMutex);
    return mAcceptors ? mAcceptors->mLocalPath : std::string();
}

bool Ntwk_Socket_Server::Start(int32_t port, bool loopback)
{
    Ntwk_Connection::InitContexts();
    // Stopping first releases the port and the local path of an earlier start, so a restart on the
    // same port can bind again.
    Stop();
    ZovLog::PrintfWithLocation(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "Start",
                               __FILE__, __LINE__, " %d %s", port, Where(loopback));
    mPort = port;
    const Ntwk_IOServicePtr io = Ntwk_Connection::GetIOService();
    auto acceptors = std::make_shared<Acceptors>();
    // Everything is assembled in a local Acceptors object that is published after the last step
    // that can throw. On failure Stop therefore finds no acceptors of this start and mainly puts
    // mPort back to 0, while the half-built ones close as the local pointer goes away.
    try {
        if (!io)
            throw std::runtime_error("no I/O context (the dispatcher is not running)");
        const asio::ip::tcp::endpoint endpoint(
            loopback ? asio::ip::address(asio::ip::address_v4::loopback())
                     : asio::ip::address(asio::ip::address_v4::any()),
            static_cast<unsigned short>(port));
        acceptors->mTcpAcceptor = std::make_shared<TcpAcceptor>(*io);
        acceptors->mTcpAcceptor->open(endpoint.protocol());
        // Lets a restarted server bind its port while connections of the previous run still linger
        // in TIME_WAIT.
        acceptors->mTcpAcceptor->set_option(asio::socket_base::reuse_address(true));
        acceptors->mTcpAcceptor->bind(endpoint);
        acceptors->mTcpAcceptor->listen(kBacklog);
        // Tests the requested port, not the bound one: 49999 fails and 50000 passes, and 0 fails
        // too, whichever port the system chose. As it comes after bind and listen, a port already
        // in use is reported as that error instead.
        if (mFailLowPorts && port <= 49999)
            throw std::runtime_error("ports below 50000 are switched off for this server");
        acceptors->mTcpWaiting = std::make_shared<Ntwk_TcpSocket>(*io);
        // Replaces the requested port by the real one; after a request for port 0 this is the
        // number GetPort and the log lines show.
        mPort = acceptors->mTcpAcceptor->local_endpoint().port();
        // The local socket is named for the port served, also when port 0
        // asked for any free one.
        if (mLocalEnabled && !StartLocal(acceptors, mPort))
            acceptors->mLocalAcceptor.reset();
    } catch (const boost::system::system_error& e) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
                       "failure trying to listen on port %d: system_error %d (%s): %s", port,
                       e.code().value(), e.code().category().name(), e.code().message().c_str());
        Stop();
        return false;
    } catch (const std::exception& e) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
                       "failure trying to listen on port %d: %s", port, e.what());
        Stop();
        return false;
    }
    {
        // Has to precede the first accept: a handler that finds mAcceptors different from its own
        // object takes the server for stopped and does not accept again.
        std::lock_guard lock(mAcceptorsMutex);
        mAcceptors = acceptors;
    }
    StartAccept<false>(acceptors);
    if (acceptors->mLocalAcceptor)
        StartAccept<true>(acceptors);
    return true;
}

bool Ntwk_Socket_Server::ClearLocalSocketPath(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is judged as a link and refused,
    // whatever it points to. A path that does not exist is the normal case and counts as cleared.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                       "%s is not a socket of this user; left alone.  Not creating domain socket "
                       "server.",
                       path.c_str());
        return false;
    }
    // A file that vanished between the check and the removal leaves the path just as free, so
    // ENOENT is no failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ZovLog::Printf(
            eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
            "Error %d deleting local socket path %s.  Not creating domain socket server.", errno,
            path.c_str());
        ZOV_ASSERT(false);
        return false;
    }
    return true;
}

// Returning false leaves out the local acceptor alone, while an exception from open, bind or
// listen here reaches the handlers in Start and fails the whole start.
bool Ntwk_Socket_Server::StartLocal(const std::shared_ptr<Acceptors>& acceptors, int32_t port)
{
    const Ntwk_IOServicePtr io = Ntwk_Connection::GetLocalIOService();
    const std::string path = Ntwk_Connection::LocalSocketPath(port);
    if (!io || !ClearLocalSocketPath(path))
        return false;
    auto acceptor = std::make_shared<LocalAcceptor>(*io);
    acceptor->open(asio::local::stream_protocol());
    // On Linux the mode of an unbound socket becomes the mode of the file
    // that bind makes, so the socket never exists with a wider one.
    ::fchmod(acceptor->native_handle(), S_IRUSR | S_IWUSR);
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(asio::local::stream_protocol::endpoint(path));
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    acceptor->listen(kBacklog);
    // Taken after bind, which creates the file; Stop compares these numbers before it removes
    // anything.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        acceptors->mLocalDevice = st.st_dev;
        acceptors->mLocalInode = st.st_ino;
    }
    acceptors->mLocalPath = path;
    // Set last, once the socket listens, because Start takes a non-null local acceptor as the sign
    // to begin accepting on it.
    acceptors->mLocalAcceptor = std::move(acceptor);
    acceptors->mLocalWaiting = std::make_shared<Ntwk_LocalSocket>(*io);
    return true;
}

void Ntwk_Socket_Server::Stop()
{
    ZovLog::PrintfWithLocation(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "Stop",
                               __FILE__, __LINE__, " %d", mPort.load());
    std::shared_ptr<Acceptors> acceptors;
    {
        std::lock_guard lock(mAcceptorsMutex);
        // Taking the object out under the lock makes the check at the end of AcceptHandler fail,
        // which ends the chain. The lock is released before CloseOn, because a handler on the I/O
        // thread may need it before it can get to the posted close.
        acceptors.swap(mAcceptors);
    }
    if (acceptors) {
        if (!acceptors->mLocalPath.empty()) {
            // Remove the socket file this server made, and only that one.
            struct stat st {};
            if (::lstat(acceptors->mLocalPath.c_str(), &st) == 0 &&
                st.st_dev == acceptors->mLocalDevice && st.st_ino == acceptors->mLocalInode)
                ::unlink(acceptors->mLocalPath.c_str());
        }
        // Each of the two calls can block for up to kCloseWait.
        CloseOn(Ntwk_Connection::GetIOService(), acceptors, acceptors->mTcpAcceptor,
                acceptors->mTcpWaiting);
        CloseOn(Ntwk_Connection::GetLocalIOService(), acceptors, acceptors->mLocalAcceptor,
                acceptors->mLocalWaiting);
    }
    mPort = 0;
    std::lock_guard lock(mMutex);
    // The loop walks a copy, and the mutex is recursive, so a DeleteSocket call made on this
    // thread during Disconnect can erase from the table without upsetting the iteration.
    const std::set<SocketPtr> sockets = mSockets;
    for (const SocketPtr& socket : sockets)
        socket->Disconnect();
    mSockets.clear();
}

namespace {

// The acceptor and waiting socket of one kind (TCP, or local when Local).
template <bool Local> auto& AcceptorOf(Ntwk_Socket_Server::Acceptors& acceptors)
{
    if constexpr (Local)
        return acceptors.mLocalAcceptor;
    else
        return acceptors.mTcpAcceptor;
}

// Returns a reference to the pointer itself, which lets AcceptHandler move the accepted socket out
// and put a fresh one in its place.
template <bool Local> auto& WaitingOf(Ntwk_Socket_Server::Acceptors& acceptors)
{
    if constexpr (Local)
        return acceptors.mLocalWaiting;
    else
        return acceptors.mTcpWaiting;
}

} // namespace

// The pending accept holds the server weakly, so it does not keep it alive, but holds the
// acceptors strongly, because asio works on both sockets until the handler has run.
template <bool Local>
void Ntwk_Socket_Server::StartAccept(const std::shared_ptr<Acceptors>& acceptors)
{
    AcceptorOf<Local>(*acceptors)
        ->async_accept(*WaitingOf<Local>(*acceptors), [weak = WeakFromThis(), acceptors](
                                                          const boost::system::error_code& error) {
            if (const auto self = weak.lock())
                self->AcceptHandler<Local>(acceptors, error.value(), error ? error.message() : "");
        });
}

template <bool Local>
void Ntwk_Socket_Server::AcceptHandler(const std::shared_ptr<Acceptors>& acceptors, int error,
                                       const std::string& message)
{
    const char* function = Local ? "LocalAcceptHandler" : "AcceptHandler";
    if (error) {
        // The cancel of the waiting accept when the server stops is expected.
        const ZovLog_Severity severity =
            error == ECANCELED ? eZovLog_Severity_Debug : eZovLog_Severity_Warn;
        ZovLog::PrintfWithLocation(eZovLog_Category_ServerSockets, severity, function, __FILE__,
                                   __LINE__, "%s got error: %d, %s", function, error,
                                   message.c_str());
        return;
    }
    // The slot is null when CloseOn ran after the accept had succeeded but before this handler was
    // called.
    auto accepted = std::move(WaitingOf<Local>(*acceptors));
    if (!accepted) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                       "%s error: no accepted socket", function);
        return;
    }
    const auto owner = mOwner.lock();
    if (!owner)
        return;

    bool admitted = true;
    if constexpr (!Local) {
        // Checked before CreateSocket, so a refused peer never gets a protocol socket or reaches
        // the owner. The handler still runs on to the next accept, so one refusal does not stop
        // the server.
        admitted = AdmitsTcpPeer(*accepted);
        if (!admitted) {
            boost::system::error_code ignored;
            accepted->shutdown(asio::socket_base::shutdown_both, ignored);
            accepted->close(ignored);
        }
    }
    SocketPtr socket = admitted ? owner->CreateSocket(nullptr) : nullptr;
    if (Local)
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "Accepted local socket from port %d", mPort.load());
    else if (admitted)
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "Accepted socket %p from port %d", static_cast<void*>(socket.get()),
                       mPort.load());
    if (socket) {
        // In the table before the adoption reports it made, so that the
        // owner's main-thread events always find it there.
        {
            std::lock_guard lock(mMutex);
            mSockets.insert(socket);
        }
        bool adopted = false;
        if constexpr (Local)
            adopted = socket->AdoptAcceptedLocal(accepted, mPort);
        else
            adopted = socket->AdoptAcceptedTcp(accepted);
        // A connection that could not be taken over leaves the table again; otherwise it would
        // stay listed until Stop.
        if (!adopted) {
            std::lock_guard lock(mMutex);
            mSockets.erase(socket);
        }
    }

    {
        // Compares identity rather than testing for null: after a quick Stop and Start the server
        // has acceptors again, but not these, and the old chain must still end.
        std::lock_guard lock(mAcceptorsMutex);
        if (mAcceptors != acceptors)
            return; // stopped meanwhile
    }
    Ntwk_Connection::InitContexts();
    using Waiting = typename std::remove_reference_t<decltype(accepted)>::element_type;
    // The previous socket now belongs to the accepted connection, so the next accept needs an
    // empty one, made on the same executor as its acceptor.
    WaitingOf<Local>(*acceptors) =
        std::make_shared<Waiting>(AcceptorOf<Local>(*acceptors)->get_executor());
    StartAccept<Local>(acceptors);
}

void Ntwk_Socket_Server::DeleteSocket(const SocketPtr& socket)
{
    ZovLog::PrintfWithLocation(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                               "DeleteSocket", __FILE__, __LINE__, "%p",
                               static_cast<void*>(socket.get()));
    if (!ZovDispatch::IsMainThread()) {
        ZOV_ASSERT(false);
        return;
    }
    // The caller's reference may be to a pointer that goes away during the erase or the
    // disconnect; this copy keeps the socket alive to the end of the function.
    const SocketPtr held = socket;
    {
        std::lock_guard lock(mMutex);
        // A socket missing from the table is merely logged and is still disconnected below, after
        // the lock has been released.
        if (mSockets.erase(held) == 0)
            ZovLog::Printf(eZovLog_Category_Sockets, eZovLog_Severity_Info,
                           "ERROR: Unabled to find socket to delete");
    }
    if (held)
        held->Disconnect();
}

// Nothing is adopted here: the socket is returned unconnected, and the caller has to join it to
// its other end. It stays in the table until DeleteSocket or Stop.
Ntwk_Socket_Server::SocketPtr Ntwk_Socket_Server::AddInProcessSocket()
{
    const auto owner = mOwner.lock();
    if (!owner)
        return nullptr;
    SocketPtr socket = owner->CreateSocket(nullptr);
    if (socket) {
        std::lock_guard lock(mMutex);
        mSockets.insert(socket);
    }
    return socket;
}
