#include "HelperServer.h"

#include "HelperPeer.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>
#include <thread>

using ZovHelper::Value;

namespace {

// One connection's bytes. A copy's per-chunk progress messages are gathered
// and written in batches (when enough have piled up or some time has passed
// since the last write), so a large copy is not held up by one socket write
// per chunk; a chunk that follows a stall goes out at once. Other messages
// go out at once, and a reply flushes everything before it, keeping the
// order.
class Connection {
public:
    explicit Connection(int fd) : mFd(fd) {}

    enum class Read { eRequest, eClosed, eMalformed };

    Read Next(Value& request)
    {
        for (;;) {
            std::size_t used = 0;
            switch (ZovHelper::DecodeFrame(mIn, request, used)) {
            case ZovHelper::FrameStatus::eComplete:
                mIn.erase(0, used);
                return Read::eRequest;
            case ZovHelper::FrameStatus::eMalformed:
                return Read::eMalformed;
            case ZovHelper::FrameStatus::eNeedMore:
                break;
            }
            char buf[65536];
            const ssize_t n = recv(mFd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return Read::eClosed;
            }
            mIn.append(buf, static_cast<std::size_t>(n));
        }
    }

    void Progress(std::string_view frame, bool frequent)
    {
        mOut.append(frame);
        if (!frequent || mOut.size() >= kBatchBytes || Now() - mLastFlush >= kBatchDelay) {
            Flush();
        }
    }

    void Reply(const Value& reply)
    {
        mOut += ZovHelper::EncodeFrame(reply);
        Flush();
    }

private:
    static constexpr std::size_t kBatchBytes = 32 * 1024;
    static constexpr auto kBatchDelay = std::chrono::milliseconds(20);

    // Asked once per progress message: the coarse clock's few milliseconds
    // of resolution are plenty for the batch delay, and it costs a read of
    // memory where the fine one reads the time stamp counter.
    static std::chrono::nanoseconds Now()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    // A peer that went away loses its messages; the request still finishes.
    void Flush()
    {
        std::size_t sent = 0;
        while (!mBroken && sent < mOut.size()) {
            const ssize_t n = send(mFd, mOut.data() + sent, mOut.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                mBroken = true;
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        mOut.clear();
        mLastFlush = Now();
    }

    int mFd;
    std::string mIn;
    std::string mOut;
    bool mBroken = false;
    std::chrono::nanoseconds mLastFlush = Now();
};

} // namespace

HelperServer::HelperServer(const HelperConfig& config, const HelperService& service)
    : mConfig(config), mService(service)
{
}

HelperServer::~HelperServer()
{
    if (mListenFd >= 0) {
        close(mListenFd);
    }
}

bool HelperServer::Listen(const std::string& path, std::string& error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    gid_t groupId = static_cast<gid_t>(-1);
    if (!mConfig.mSocketGroup.empty()) {
        const struct group* g = getgrnam(mConfig.mSocketGroup.c_str());
        if (g == nullptr) {
            error = "unknown group '" + mConfig.mSocketGroup + "'";
            return false;
        }
        groupId = g->gr_gid;
    }

    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // No moment in which others could connect through wider permissions.
    const mode_t old = umask(0117);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    umask(old);
    if (bound != 0 || chown(path.c_str(), static_cast<uid_t>(-1), groupId) != 0 ||
        chmod(path.c_str(), 0660) != 0 || listen(fd, SOMAXCONN) != 0) {
        error = path + ": " + std::strerror(bound != 0 ? bindErr : errno);
        close(fd);
        return false;
    }
    mListenFd = fd;
    return true;
}

bool HelperServer::Adopt(int fd, std::string& error)
{
    int listening = 0;
    int type = 0;
    socklen_t len = sizeof listening;
    socklen_t typeLen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_STREAM) {
        error = "the passed descriptor is not a listening stream socket";
        return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    mListenFd = fd;
    return true;
}

void HelperServer::Run()
{
    for (;;) {
        const int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors or memory: wait a little for some to
                // come back rather than spin.
                syslog(LOG_NOTICE, "accept failed: %s", std::strerror(errno));
                poll(nullptr, 0, 100);
            }
            continue;
        }
        timespec acceptedAt{};
        clock_gettime(CLOCK_BOOTTIME, &acceptedAt);
        std::thread([this, fd, acceptedAt] { Serve(fd, acceptedAt); }).detach();
    }
}

void HelperServer::Serve(int fd, const timespec& acceptedAt) const
{
    HelperPeer peer;
    if (!HelperPeer::Check(fd, acceptedAt, mConfig.mAllowedClients, peer)) {
        syslog(LOG_NOTICE, "Peer %d (uid %u) runs '%s', which is not an allowed client.",
               static_cast<int>(peer.mPid), static_cast<unsigned>(peer.mUid),
               peer.mExecutable.c_str());
        syslog(LOG_NOTICE, "The peer does not meet code signing requirement, closing connection.");
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return;
    }
    if (peer.mPid >= 1) {
        syslog(LOG_NOTICE, "Configuring message event handler for peer '%d' connection.",
               static_cast<int>(peer.mPid));
    } else {
        syslog(LOG_NOTICE, "Configuring message event handler for peer connection.");
    }

    // Running out of memory ends this connection, never the tool.
    try {
        ServeRequests(fd);
    } catch (const std::exception& e) {
        syslog(LOG_NOTICE, "Request failed (%s), closing connection.", e.what());
    }
    close(fd);
}

void HelperServer::ServeRequests(int fd) const
{
    Connection connection(fd);
    const HelperService::ProgressSender send = [&](std::string_view frame, bool frequent) {
        connection.Progress(frame, frequent);
    };
    for (;;) {
        Value request;
        const Connection::Read r = connection.Next(request);
        if (r == Connection::Read::eClosed) {
            syslog(LOG_NOTICE, "The remote peer closed the connection.");
            break;
        }
        if (r == Connection::Read::eMalformed) {
            syslog(LOG_NOTICE, "Received a malformed message, closing connection.");
            break;
        }
        connection.Reply(mService.Handle(request, send));
    }
}
