/*
 * Gives the calling thread its own network namespace by unsharing it and returning it to the saved
 * one on destruction. The constructor saves a descriptor of the old namespace first, since that is
 * the only way back.
 */
#include "support/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zovtest {

NetworkNamespace::NetworkNamespace()
{
    mSaved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mSaved < 0) {
        mReason =
            std::string("cannot open the thread's network namespace: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        mReason = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
        return;
    }
    mEntered = true;
    if (Run("ip link set lo up") != 0) {
        mReason = "the ip tool (iproute2) is missing or refused";
        mEntered = false;
    }
}

NetworkNamespace::~NetworkNamespace()
{
    if (mSaved >= 0) {
        // A failed loopback step clears mEntered after the thread has already moved, so a set
        // reason also sends it back.
        if (mEntered || !mReason.empty())
            ::setns(mSaved, CLONE_NEWNET);
        ::close(mSaved);
    }
}

int NetworkNamespace::Run(const std::string& command) const
{
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = std::system(quiet.c_str());
    // A shell ended by a signal has no exit status and gives -1.
    if (status < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace zovtest
