// Ntwk_Connection::Connect: one attempt to connect to a host and port, over
// the local stream socket of the port for the loopback host, else over TCP.

#include "net/Ntwk_Connection.h"

#include "net/Ntwk_ConnectionImpl.h"

#include <boost/asio/connect.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <shared_mutex>
#include <string>

namespace asio = boost::asio;

namespace {

// Whether the program listening on a connected local socket runs as this
// user or as root: the socket file lies in /tmp, where any account can put
// one first and answer in the service's name.
bool IsTrustedLocalPeer(int fd, uid_t& peerUid)
{
    // The kernel fills these in for a connected local socket, so the peer cannot choose what they
    // say.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A failed or short answer counts as a refusal, and peerUid then keeps the caller's value.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return false;
    peerUid = credentials.uid;
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

} // namespace

std::string Ntwk_Connection::LocalSocketPath(int32_t port)
{
    // The port alone determines the path: 8080 gives "/tmp/zovra_8080".
    return "/tmp/zovra_" + std::to_string(port);
}

bool Ntwk_Connection::UsesLocalSocket(const std::string& host, int32_t port)
{
    if (host != "127.0.0.1" && host != "localHost")
        return false;
    // A port listed in kTcpOnlyPorts goes over TCP even on the loopback host.
    return std::find(std::begin(kTcpOnlyPorts), std::end(kTcpOnlyPorts), port) ==
           std::end(kTcpOnlyPorts);
}

// Takes one of three routes: the local socket, TCP to a numeric address, or a name lookup followed
// by TCP. The completion gets no result and runs after failure as well as success, so the caller
// must look at the connection to learn the outcome. It is not called when the connection is
// destroyed before the handler runs.
void Ntwk_Connection::Connect(const std::string& host, int32_t port,
                              std::function<void()> completion)
{
    if (!completion)
        completion = []() {};
    InitContexts();
    Disconnect();
    if (ZovLog::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info))
        ZovLog::PrintfWithLocation(eZovLog_Category_ClientSockets, eZovLog_Severity_Info, "Connect",
                                   __FILE__, __LINE__, "%s:%d %p", host.c_str(), port,
                                   static_cast<void*>(this));
    // Handlers hold the connection weakly, so a pending attempt does not keep it alive.
    auto weak = WeakFromThis();
    const bool local = UsesLocalSocket(host, port);
    const Ntwk_IOServicePtr io = local ? GetLocalIOService() : GetIOService();
    if (!io || io->stopped()) {
        // No I/O thread runs the attempt: it ends here.
        completion();
        return;
    }
    // Each handler keeps the number of its own attempt. If attempt 4 connects after attempt 5 has
    // begun, the numbers differ and ConnectCompleted gets operation_aborted: the completion of 4
    // still runs, but no reading starts for it.
    const uint32_t attempt = ++mImpl->mAttempt;
    // The transport is a parameter because an attempt begun on the local socket can end over TCP,
    // and ConnectCompleted must be told which one was made.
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
        auto self = weak.lock();
        // Looked up here rather than taken from io, which is the local context when the fallback
        // below makes this call.
        const Ntwk_IOServicePtr tcpIO = GetIOService();
        if (!self || !tcpIO || tcpIO->stopped()) {
            done(asio::error::operation_aborted);
            return;
        }
        auto socket = std::make_shared<Ntwk_TcpSocket>(*tcpIO);
        {
            // The slots are shared between threads: writers take the lock exclusively, and the
            // resolve handler reads the socket under a shared lock.
            std::lock_guard<std::shared_mutex> lock(self->mImpl->mLock);
            self->mImpl->mTcpSocket = socket;
            self->mImpl->SlotsChanged();
            self->mImpl->mReadBuffer = Impl::NewReadBuffer();
        }
        boost::system::error_code openError;
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, openError),
                                               static_cast<uint16_t>(tcpPort));
        if (!openError)
            socket->open(endpoint.protocol(), openError);
        if (openError) {
            // Posted rather than called, so the outcome arrives on the I/O context and not inside
            // this call.
            asio::post(*tcpIO, [done, openError]() { done(openError); });
            return;
        }
        // The handler does not hold the socket; the mTcpSocket slot does. Destroying the socket
        // while the connect is pending ends it with operation_aborted.
        socket->async_connect(endpoint, done);
    };

    if (local) {
        auto socket = std::make_shared<Ntwk_LocalSocket>(*io);
        {
            std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
            mImpl->mLocalSocket = socket;
            mImpl->SlotsChanged();
            mImpl->mReadBuffer = Impl::NewReadBuffer();
        }
        boost::system::error_code error;
        // Opened by hand so that a failure, such as running out of descriptors, is caught before
        // the connect starts.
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
                // The error is tested first, because a socket that failed to connect has no peer
                // to ask about. The captured pointer keeps the descriptor valid here even if the
                // slot has been emptied.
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
                    // A newer Connect may have put its own socket in the slot, and that one must
                    // stay.
                    if (self->mImpl->mLocalSocket == socket) {
                        self->mImpl->mLocalSocket.reset();
                        self->mImpl->SlotsChanged();
                    }
                }
                boost::system::error_code ignored;
                socket->close(ignored);
                // The numeric address avoids a lookup. finishTcp carries the same attempt number
                // as finish but reports the connection as TCP.
                connectTcp("127.0.0.1", port, finishTcp);
            });
        return;
    }

    // A numeric address needs no resolver: asio's resolver runs a thread of
    // its own that lives as long as the I/O context.
    boost::system::error_code parseError;
    // Only the success of the parse matters here; connectTcp parses the address again for its
    // endpoint.
    static_cast<void>(asio::ip::make_address(host, parseError));
    if (!parseError) {
        connectTcp(host, port, finish);
        return;
    }

    auto resolver = std::make_shared<Impl::Resolver>(*io);
    auto socket = std::make_shared<Ntwk_TcpSocket>(*io);
    {
        std::lock_guard<std::shared_mutex> lock(mImpl->mLock);
        // Resolver and socket are stored before the lookup starts, so both are in place when its
        // handler runs.
        mImpl->mResolver = resolver;
        mImpl->mTcpSocket = socket;
        mImpl->SlotsChanged();
        mImpl->mReadBuffer = Impl::NewReadBuffer();
    }
    resolver->async_resolve(
        host, std::to_string(port), asio::ip::resolver_base::address_configured,
        [weak, completion, finish, attempt](const boost::system::error_code& error,
                                            const Impl::Resolver::results_type& results) {
            auto self = weak.lock();
            if (!self)
                return;
            // A failed or empty lookup, or one overtaken by a newer attempt, ends here without
            // touching the socket, which may belong to that newer attempt.
            if (error || results.empty() || self->mImpl->mAttempt.load() != attempt) {
                completion();
                return;
            }
            Ntwk_TcpSocketPtr tcp;
            {
                // The lock covers only the copy of the pointer. The copy keeps the socket alive
                // for the steps below, even if the slot is emptied meanwhile.
                std::shared_lock<std::shared_mutex> lock(self->mImpl->mLock);
                tcp = self->mImpl->mTcpSocket;
            }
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
            tcp->async_connect(endpoint, finish);
        });
}

void Ntwk_Connection::ConnectCompleted(bool local, const boost::system::error_code& error,
                                       const std::function<void()>& completion)
{
    // A failure does nothing but run the completion; no retry starts from here.
    if (error) {
        completion();
        return;
    }
    if (local)
        NTWK_CONN_LOG(ClientSockets, Info, "Local Connection made %p", static_cast<void*>(this));
    else
        NTWK_CONN_LOG(ClientSockets, Info, "Connection made %p", static_cast<void*>(this));
    // The order matters: the connection is marked as made before the completion runs, and the
    // completion has returned before this function starts reading.
    HandleConnectionMade();
    completion();
    StartRead();
}
