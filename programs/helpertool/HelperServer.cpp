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
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <string_view>
#include <thread>

using ZovHelper::Value;

#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace {

// Asks the kernel to attach the sender's credentials, and a pidfd of the
// sender where it can, to every message read from `fd`. Set on the
// listening socket, accepted connections inherit it.
bool PassSenders(int fd)
{
    const int on = 1;
    // Kernels before 6.5 lack SO_PASSPIDFD; the credentials serve alone there.
    setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// Who sent one run of bytes: the credentials the kernel recorded when they
// were sent and, where the kernel hands one out, a pidfd of that process.
struct Sender {
    bool mHasCredentials = false;
    ucred mCredentials{};
    int mPidfd = -1; // owned
    bool mTruncated = false;

    Sender() = default;
    ~Sender()
    {
        if (mPidfd >= 0) {
            close(mPidfd);
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
};

// Takes the control messages of one read: the sender's credentials and
// pidfd are kept; any descriptors passed along are closed unread.
void TakeControl(msghdr& msg, Sender& sender)
{
    sender.mTruncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) {
            continue;
        }
        const std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
        const unsigned char* data = CMSG_DATA(c);
        if (c->cmsg_type == SCM_CREDENTIALS && bytes >= sizeof(ucred)) {
            std::memcpy(&sender.mCredentials, data, sizeof(ucred));
            sender.mHasCredentials = true;
        } else if (c->cmsg_type == SCM_PIDFD && bytes >= sizeof(int)) {
            int pidfd = -1;
            std::memcpy(&pidfd, data, sizeof pidfd);
            if (sender.mPidfd >= 0) {
                close(sender.mPidfd);
            }
            sender.mPidfd = pidfd;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            for (std::size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
                int passed = -1;
                std::memcpy(&passed, data + i, sizeof passed);
                close(passed);
            }
        }
    }
}

// Every run of bytes on a connection is taken only from the process that
// made it, and only while that process runs an allowed program, both judged
// from what the kernel recorded when the bytes were sent. A process that
// merely holds a copy of the connection (a child that kept it, a process it
// was passed to) is refused, whatever the connecting process runs by then.
class SenderCheck {
public:
    SenderCheck(const HelperPeer& connector, const std::vector<std::string>& allowed)
        : mConnector(connector), mAllowed(allowed)
    {
    }

    // On refusal `why` says what was wrong.
    [[nodiscard]] bool Accepts(Sender& sender, std::string& why) const
    {
        if (sender.mTruncated || !sender.mHasCredentials || sender.mCredentials.pid <= 0) {
            why = "bytes without their sender's credentials";
            return false;
        }
        const pid_t pid = sender.mCredentials.pid;
        if (pid != mConnector.mPid || !HelperPidfdAlive(mConnector.mPidfd)) {
            why = "bytes sent by process " + std::to_string(pid) + ", not by the checked peer " +
                  std::to_string(mConnector.mPid);
            return false;
        }
        if (sender.mPidfd < 0) {
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            sender.mPidfd = HelperPidfdStartedBy(pid, now);
        }
        HelperPeer seen;
        if (sender.mPidfd < 0 ||
            !HelperPeer::RunsAllowedProgram(sender.mPidfd, pid, mAllowed, seen)) {
            why = "bytes sent by process " + std::to_string(pid) + " running '" + seen.mExecutable +
                  "', which is not an allowed client";
            return false;
        }
        return true;
    }

private:
    const HelperPeer& mConnector;
    const std::vector<std::string>& mAllowed;
};

// One connection's bytes. A copy's per-chunk progress messages are gathered
// and written in batches (when enough have piled up or some time has passed
// since the last write), so a large copy is not held up by one socket write
// per chunk; a chunk that follows a stall goes out at once. Other messages
// go out at once, and a reply flushes everything before it, keeping the
// order.
class Connection {
public:
    Connection(int fd, const SenderCheck& senders) : mFd(fd), mSenders(senders) {}

    enum class Read { eRequest, eClosed, eMalformed, eForeignSender };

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
            // Room for the credentials, a pidfd and a few passed descriptors.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                                          CMSG_SPACE(16 * sizeof(int))];
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // One read returns bytes of one sender only: the kernel does not
            // join runs sent with different credentials.
            const ssize_t n = recvmsg(mFd, &msg, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            Sender sender;
            TakeControl(msg, sender);
            if (n <= 0) {
                return Read::eClosed;
            }
            if (!mSenders.Accepts(sender, mRefusal)) {
                return Read::eForeignSender;
            }
            mIn.append(buf, static_cast<std::size_t>(n));
        }
    }

    const std::string& Refusal() const { return mRefusal; }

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
    const SenderCheck& mSenders;
    std::string mRefusal;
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
    if (!PassSenders(fd)) {
        error = path + ": SO_PASSCRED: " + std::strerror(errno);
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
    if (!PassSenders(fd)) {
        error = std::string("the passed socket refuses SO_PASSCRED: ") + std::strerror(errno);
        return false;
    }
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

    // Kernels that copy the option only when a connection is accepted need
    // it on the connection too.
    PassSenders(fd);
    // Running out of memory ends this connection, never the tool.
    try {
        ServeRequests(fd, peer);
    } catch (const std::exception& e) {
        syslog(LOG_NOTICE, "Request failed (%s), closing connection.", e.what());
    }
    close(fd);
}

void HelperServer::ServeRequests(int fd, const HelperPeer& peer) const
{
    const SenderCheck senders(peer, mConfig.mAllowedClients);
    Connection connection(fd, senders);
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
        if (r == Connection::Read::eForeignSender) {
            // Nothing of what came before on this connection can be trusted
            // to frame the rest: the connection ends, its pending request
            // unrun.
            syslog(LOG_NOTICE, "Refused %s, closing connection.", connection.Refusal().c_str());
            break;
        }
        connection.Reply(mService.Handle(request, send));
    }
}
