#include "HelperPeer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return mFd; }

private:
    int mFd;
};

} // namespace

// From the pidfd's fdinfo.
pid_t HelperPidOfPidfd(int pidfd)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("Pid:", 0) == 0) {
            return static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10));
        }
    }
    return -1;
}

bool HelperPidfdAlive(int pidfd)
{
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

namespace {

// Start time of a process in clock ticks since boot, or 0 when unknown.
unsigned long long StartTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the command name start at the third (state); start time
    // is the twenty-second.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

// A pidfd for the process that made the connection. Kernels that hand it out
// with the socket give exactly that process; older ones get one by the
// credentials' process id.
int PeerPidfd(int fd, pid_t pid, const timespec& acceptedAt)
{
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0) {
        return pidfd;
    }
    return HelperPidfdStartedBy(pid, acceptedAt);
}

} // namespace

int HelperPidfdStartedBy(pid_t pid, const timespec& seenAt)
{
    const long hz = sysconf(_SC_CLK_TCK);
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        return -1;
    }
    const unsigned long long started = StartTicks(pid);
    const auto seenTicks = static_cast<unsigned long long>(seenAt.tv_sec) * hz +
                           static_cast<unsigned long long>(seenAt.tv_nsec) / (1000000000 / hz);
    if (started == 0 || started > seenTicks) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

HelperPeer::~HelperPeer()
{
    if (mPidfd >= 0) {
        close(mPidfd);
    }
}

bool HelperPeer::Check(int fd, const timespec& acceptedAt, const std::vector<std::string>& allowed,
                       HelperPeer& peer)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        return false;
    }
    peer.mPid = cred.pid;
    peer.mUid = cred.uid;
    peer.mGid = cred.gid;

    Fd pidfd(PeerPidfd(fd, cred.pid, acceptedAt));
    if (pidfd.Get() < 0 || !RunsAllowedProgram(pidfd.Get(), cred.pid, allowed, peer)) {
        return false;
    }
    if (peer.mPidfd >= 0) {
        close(peer.mPidfd);
    }
    peer.mPidfd = fcntl(pidfd.Get(), F_DUPFD_CLOEXEC, 0);
    return peer.mPidfd >= 0;
}

bool HelperPeer::RunsAllowedProgram(int pidfd, pid_t pid, const std::vector<std::string>& allowed,
                                    HelperPeer& peer)
{
    if (pid <= 0 || HelperPidOfPidfd(pidfd) != pid) {
        return false;
    }
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    char name[PATH_MAX];
    const ssize_t n = readlink(exe.c_str(), name, sizeof name - 1);
    peer.mExecutable.clear();
    if (n > 0) {
        peer.mExecutable.assign(name, static_cast<std::size_t>(n));
    }
    struct stat program;
    if (stat(exe.c_str(), &program) != 0) {
        return false;
    }
    // The process must still be the one of the pidfd: had it ended, its id
    // could have gone to another process whose program was just examined.
    if (!HelperPidfdAlive(pidfd)) {
        return false;
    }
    for (const std::string& path : allowed) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_dev == program.st_dev &&
            st.st_ino == program.st_ino) {
            return true;
        }
    }
    return false;
}
