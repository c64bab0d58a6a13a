/*
 * Carries one request to a Unix socket and brings the answer back, with all blocking work on a
 * thread of its own. The thread connects, compares the peer's uid, writes the whole frame and then
 * decodes what arrives, leaving after the first message with a "code" key or the first failure.
 * Results reach the caller only as calls posted to the main context, which share ownership of the
 * handlers and so can run after the connection is gone. Close wakes the thread, joins it and only
 * then releases the descriptor.
 */
#include "service/install/HelperToolConnection.h"

#include "runtime/dispatch/ZovDispatch.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

std::unique_ptr<HelperToolConnection> HelperToolConnection::Open(const std::string& socketPath,
                                                                 uid_t expectedPeerUid,
                                                                 std::string frame,
                                                                 Handlers handlers)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // The tool takes only bytes that carry their sender's credentials; the
    // kernel attaches them from the start when the sender asks for them too.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    return std::unique_ptr<HelperToolConnection>(new HelperToolConnection(
        fd, socketPath, expectedPeerUid, std::move(frame), std::move(handlers)));
}

HelperToolConnection::HelperToolConnection(int fd, std::string socketPath, uid_t expectedPeerUid,
                                           std::string frame, Handlers handlers)
    : mFd(fd), mSocketPath(std::move(socketPath)), mExpectedPeerUid(expectedPeerUid),
      mFrame(std::move(frame)), mHandlers(std::make_shared<Handlers>(std::move(handlers)))
{
    // Started in the body, when every member is already initialized, because Run reads them at
    // once.
    mThread = std::thread([this] { Run(); });
}

HelperToolConnection::~HelperToolConnection()
{
    Close();
}

void HelperToolConnection::Close()
{
    {
        std::lock_guard lock(mMutex);
        mClosed = true;
        // Shutdown makes a blocked send or recv return, so the join below can finish. The
        // descriptor itself stays open until the thread has ended; closed earlier, its number
        // could be reused and the thread would work on a stranger's file.
        if (mFd >= 0)
            shutdown(mFd, SHUT_RDWR);
    }
    if (mThread.joinable())
        mThread.join();
    std::lock_guard lock(mMutex);
    if (mFd >= 0) {
        close(mFd);
        mFd = -1;
    }
}

void HelperToolConnection::Run()
{
    const std::shared_ptr<Handlers> handlers = mHandlers;
    const auto fail = [this, handlers](std::string what) {
        // After Close the shutdown looks like an end of stream; this test keeps it from being
        // posted as an error.
        if (mClosed)
            return;
        ZovDispatch::PostOnMain([handlers, what = std::move(what)] { handlers->mOnError(what); });
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The array must also hold the terminating zero: with Linux's 108 bytes, a path of 107
    // characters fits and one of 108 is refused.
    if (mSocketPath.size() >= sizeof addr.sun_path) {
        fail("socket path too long");
        return;
    }
    std::memcpy(addr.sun_path, mSocketPath.c_str(), mSocketPath.size() + 1);
    int rc;
    do {
        rc = connect(mFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        fail(std::string("connect: ") + std::strerror(errno));
        return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // For the connecting side the kernel reports the credentials of the process that called
    // listen, taken at that moment.
    if (getsockopt(mFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        fail(std::string("SO_PEERCRED: ") + std::strerror(errno));
        return;
    }
    if (cred.uid != mExpectedPeerUid) {
        fail("peer runs as uid " + std::to_string(cred.uid) + ", expected " +
             std::to_string(mExpectedPeerUid));
        return;
    }
    for (std::size_t sent = 0; sent < mFrame.size();) {
        // MSG_NOSIGNAL turns a peer that has hung up into an EPIPE error here instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(mFd, mFrame.data() + sent, mFrame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(std::string("send: ") + std::strerror(errno));
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    std::size_t start = 0;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = recv(mFd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n == 0 ? "end of stream" : std::string("recv: ") + std::strerror(errno));
            return;
        }
        // Drops the frames already decoded and keeps the incomplete tail. If 150 bytes held one
        // frame of 100, start is 100 and the remaining 50 stay in front of the new bytes.
        in.erase(0, start);
        start = 0;
        in.append(buf.data(), static_cast<std::size_t>(n));
        std::vector<ZovHelper::Value> messages;
        bool replied = false;
        bool malformed = false;
        while (!replied) {
            ZovHelper::Value message;
            std::size_t used = 0;
            const auto status =
                ZovHelper::DecodeFrame(std::string_view(in).substr(start), message, used);
            if (status == ZovHelper::FrameStatus::eNeedMore)
                break;
            if (status == ZovHelper::FrameStatus::eMalformed) {
                malformed = true;
                break;
            }
            start += used;
            replied = message.Find("code") != nullptr;
            messages.push_back(std::move(message));
        }
        // Posted before the malformed case is reported, so complete frames that came ahead of the
        // bad bytes are still delivered.
        if (!messages.empty() && !mClosed)
            ZovDispatch::PostOnMain([handlers, messages = std::move(messages)]() mutable {
                handlers->mOnMessages(std::move(messages));
            });
        // Leaving without fail means the tool closing its end after the reply is no error.
        if (replied)
            return;
        if (malformed) {
            fail("malformed frame");
            return;
        }
    }
}
