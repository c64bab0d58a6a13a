#pragma once
// A peer of the server on plain POSIX sockets, as another program would be:
// it connects over TCP or the local socket, writes text messages (with their
// NUL) or tagged frames and reads what comes back, with generous time limits.
// Also a holder that keeps a TCP port taken, and a stale socket file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace rawpeer {

class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : mFd(fd) {}
    RawPeer(RawPeer&& other) noexcept
        : mFd(std::exchange(other.mFd, -1)), mHeld(std::move(other.mHeld)),
          mIdle(std::move(other.mIdle))
    {
    }
    RawPeer& operator=(RawPeer&& other) noexcept
    {
        Close();
        mFd = std::exchange(other.mFd, -1);
        mHeld = std::move(other.mHeld);
        mIdle = std::move(other.mIdle);
        return *this;
    }
    ~RawPeer() { Close(); }

    // A listener on 127.0.0.1:port (0: any), or an empty peer when the port
    // is taken already.
    static RawPeer Listen(int32_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::close(fd);
            return RawPeer();
        }
        return RawPeer(fd);
    }

    static RawPeer ConnectTcp(int32_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return RawPeer();
        }
        return RawPeer(fd);
    }

    static RawPeer ConnectLocal(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = LocalAddress(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return RawPeer();
        }
        return RawPeer(fd);
    }

    bool Connected() const { return mFd >= 0; }

    // Runs while the peer waits for bytes.
    void SetIdle(std::function<void()> idle) { mIdle = std::move(idle); }

    int32_t Port() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (mFd < 0 || ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return -1;
        return ntohs(address.sin_port);
    }

    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (mFd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return mFd >= 0;
    }
    bool SendText(const std::string& text) { return Send(text + std::string(1, '\0')); }

    // The next text message without its NUL; empty on time-out or close.
    std::string ReadText(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t nul = mHeld.find('\0');
            if (nul != std::string::npos) {
                std::string text = mHeld.substr(0, nul);
                mHeld.erase(0, nul + 1);
                return text;
            }
            if (!Fill(deadline))
                return "";
        }
    }

    // The next tagged frame, header included; empty on time-out or close.
    std::string ReadFrame(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (mHeld.size() >= 8) {
                uint32_t length = 0;
                std::memcpy(&length, mHeld.data() + 4, 4); // little-endian host
                if (mHeld.size() >= 8 + static_cast<size_t>(length)) {
                    std::string frame = mHeld.substr(0, 8 + length);
                    mHeld.erase(0, 8 + length);
                    return frame;
                }
            }
            if (!Fill(deadline))
                return "";
        }
    }

    // The next n bytes as they came; fewer on time-out or close.
    std::string ReadBytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (mHeld.size() < n && Fill(deadline)) {
        }
        std::string bytes = mHeld.substr(0, n);
        mHeld.erase(0, bytes.size());
        return bytes;
    }

    // Everything that arrives until the other side closes; closed tells
    // whether it did within the limit.
    std::string ReadUntilClose(bool& closed,
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        closed = false;
        while (mFd >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (!Readable())
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            mHeld.append(buffer, static_cast<size_t>(n));
        }
        return std::exchange(mHeld, std::string());
    }

    // Everything that arrives until the other side closes or the limit
    // passes; closed tells which.
    std::string ReadUntilClose(std::chrono::milliseconds limit, bool* closed = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool open = true;
        while (open && std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            open = mFd >= 0 && (left.count() <= 0 || Fill(deadline));
        }
        if (closed)
            *closed = !open;
        return std::exchange(mHeld, std::string());
    }

    // True when the other side closes within the limit (bytes that arrive
    // meanwhile are dropped).
    bool WaitForClose(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (mFd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (!Readable())
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    void Close()
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

private:
    static sockaddr_in Loopback(int32_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Waits a short while for bytes, letting the idle function run (the
    // test's main loop, which the server needs to answer).
    bool Readable()
    {
        if (mIdle)
            mIdle();
        pollfd p{mFd, POLLIN, 0};
        return ::poll(&p, 1, 10) > 0;
    }

    bool Fill(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (mFd < 0 || left.count() <= 0)
            return false;
        if (!Readable())
            return true; // nothing yet: the caller asks again
        char buffer[4096];
        const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        mHeld.append(buffer, static_cast<size_t>(n));
        return true;
    }

public:
    static sockaddr_un LocalAddress(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

private:
    int mFd = -1;
    std::string mHeld;
    std::function<void()> mIdle;
};

// A port that was free a moment ago.
inline int32_t FreePort()
{
    RawPeer probe = RawPeer::Listen(0);
    return probe.Port();
}

// A port below 50000 that was free a moment ago.
inline int32_t FreeLowPort()
{
    for (int32_t port = 40000 + static_cast<int32_t>(::getpid() % 9000); port < 50000; ++port)
        if (RawPeer::Listen(port).Connected())
            return port;
    return -1;
}

// A socket file nobody listens on any more, as a crashed server leaves it.
inline void MakeStaleSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = RawPeer::LocalAddress(path);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

} // namespace rawpeer
