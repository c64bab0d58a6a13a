#pragma once
// Peers for connection tests: servers that accept TCP (127.0.0.1 and ::1,
// port 0) or local stream connections on the connections' own I/O contexts
// and hand each accepted socket to a new ConnectionRecorder, and plain
// blocking client sockets that read with a time limit.

#include "net/ConnectionRecorder.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_StreamSockets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace conntest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using local_stream = asio::local::stream_protocol;

// Runs fn on the thread of the I/O context and waits for it; here when the
// context no longer runs.
inline void RunOn(asio::io_context& io, const std::function<void()>& fn)
{
    if (io.stopped()) {
        fn();
        return;
    }
    std::promise<void> done;
    asio::post(io, [&]() {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

// Holds the thread of an I/O context until Release, so that work posted
// meanwhile queues up behind it.
class IOBlocker {
public:
    explicit IOBlocker(asio::io_context& io)
    {
        std::promise<void> started;
        asio::post(io, [this, &started, gate = mGate.get_future().share()]() {
            started.set_value();
            gate.wait();
        });
        started.get_future().wait();
    }
    ~IOBlocker() { Release(); }
    void Release()
    {
        if (!mReleased) {
            mReleased = true;
            mGate.set_value();
        }
    }

private:
    std::promise<void> mGate;
    bool mReleased = false;
};

inline bool Adopt(ConnectionRecorder& c, const std::shared_ptr<Ntwk_TcpSocket>& s, int32_t)
{
    return c.AdoptAcceptedTcp(s);
}
inline bool Adopt(ConnectionRecorder& c, const std::shared_ptr<Ntwk_LocalSocket>& s, int32_t port)
{
    return c.AdoptAcceptedLocal(s, port);
}

template <class Protocol> class Server {
public:
    using Socket = std::conditional_t<std::is_same_v<Protocol, asio::ip::tcp>, Ntwk_TcpSocket,
                                      Ntwk_LocalSocket>;
    using Acceptor = typename Protocol::acceptor;

    ~Server() { Stop(); }

    std::vector<std::shared_ptr<ConnectionRecorder>> Accepted() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAccepted;
    }
    // The index-th accepted connection, waiting for it.
    std::shared_ptr<ConnectionRecorder> WaitAccepted(size_t index) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                if (mAccepted.size() > index)
                    return mAccepted[index];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }
    int32_t Port() const { return mPort; }

    // Closes the acceptors and waits until their aborted accepts have run.
    void Stop()
    {
        if (mAcceptors.empty())
            return;
        RunOn(*mIO, [this]() {
            for (auto& a : mAcceptors) {
                boost::system::error_code ignored;
                a->close(ignored);
            }
        });
        RunOn(*mIO, []() {});
        mAcceptors.clear();
        for (auto& c : Accepted())
            c->Disconnect();
    }

protected:
    void Listen(const Ntwk_IOServicePtr& io, const typename Protocol::endpoint& endpoint)
    {
        mIO = io;
        auto acceptor = std::make_shared<Acceptor>(*io);
        acceptor->open(endpoint.protocol());
        acceptor->bind(endpoint);
        acceptor->listen();
        mAcceptors.push_back(acceptor);
        Accept(acceptor);
    }

    void Accept(const std::shared_ptr<Acceptor>& acceptor)
    {
        auto socket = std::make_shared<Socket>(*mIO);
        acceptor->async_accept(*socket,
                               [this, acceptor, socket](const boost::system::error_code& error) {
                                   if (error)
                                       return;
                                   auto connection = ConnectionRecorder::Make();
                                   {
                                       std::lock_guard<std::mutex> lock(mMutex);
                                       mAccepted.push_back(connection);
                                   }
                                   Adopt(*connection, socket, mPort);
                                   Accept(acceptor);
                               });
    }

    Ntwk_IOServicePtr mIO;
    std::vector<std::shared_ptr<Acceptor>> mAcceptors;
    int32_t mPort = 0;
    mutable std::mutex mMutex;
    std::vector<std::shared_ptr<ConnectionRecorder>> mAccepted;
};

class TcpServer : public Server<tcp> {
public:
    TcpServer()
    {
        Listen(Ntwk_Connection::GetIOService(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        mPort = mAcceptors[0]->local_endpoint().port();
        // "localhost" may resolve to ::1 first.
        try {
            Listen(mIO,
                   tcp::endpoint(asio::ip::address_v6::loopback(), static_cast<uint16_t>(mPort)));
        } catch (const boost::system::system_error&) {
        }
    }
};

// Listens on the local socket path of a port chosen from the process id, so
// that parallel test processes do not meet.
class LocalServer : public Server<local_stream> {
public:
    LocalServer()
    {
        for (int attempt = 0; attempt < 50 && mAcceptors.empty(); ++attempt) {
            const int32_t port = 20000 + (getpid() * 7 + attempt) % 10000;
            const std::string path = Ntwk_Connection::LocalSocketPath(port);
            if (::access(path.c_str(), F_OK) == 0)
                continue;
            try {
                mPort = port;
                Listen(Ntwk_Connection::GetLocalIOService(), local_stream::endpoint(path));
                mPath = path;
            } catch (const boost::system::system_error&) {
            }
        }
    }
    ~LocalServer()
    {
        Stop();
        if (!mPath.empty())
            ::unlink(mPath.c_str());
    }

private:
    std::string mPath;
};

// Reads until n bytes arrived, the peer closed or the time ran out.
template <class Socket>
std::string ReadBytes(Socket& socket, size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const ssize_t r =
            ::recv(socket.native_handle(), buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (r <= 0)
            break;
        out.append(buffer, static_cast<size_t>(r));
    }
    return out;
}

inline Ntwk_MessageStreamPtr Stream(const std::string& bytes)
{
    auto stream = std::make_shared<Ntwk_MessageStream>();
    stream->Write(bytes.data(), bytes.size());
    return stream;
}

} // namespace conntest
