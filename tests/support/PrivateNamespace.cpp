/*
 * Runs a function in a forked child with its own mount namespace, so that its mounts vanish with
 * the child. The child sends one message over a pipe: a tag letter, R for refused or D for done,
 * then the text. The parent reads it to the end, reaps the child and turns tag and exit status
 * into a ChildResult. Only the returned string comes back; variables the function changes stay
 * changed in the child alone.
 */
#include "support/PrivateNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace zovtest {
namespace {

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an id map in a single write, so a short write counts as failure instead of
    // being continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Enters the namespaces; empty on success, else the reason.
std::string EnterNamespaces()
{
    // Read before unshare: in a new user namespace without maps both calls give the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS) refused: ") + std::strerror(errno);
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER|CLONE_NEWNS) refused: ") +
                   std::strerror(errno);
        // Without privileges the kernel refuses gid_map until setgroups is denied. For uid 1000
        // the map line below is "0 1000 1": root inside is 1000 outside.
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "user namespace maps refused";
    }
    // Mounts may be shared with the parent namespace; without this, the function's mounts could
    // spread to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private refused: ") + std::strerror(errno);
    return {};
}

} // namespace

ChildResult RunInPrivateMountNamespace(const std::function<std::string()>& fn)
{
    ChildResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.mRefused = true;
        result.mText = "pipe failed";
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        result.mRefused = true;
        result.mText = "fork failed";
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string refused = EnterNamespaces();
        if (!refused.empty()) {
            WriteAll(fds[1], "R" + refused);
            ::_exit(0);
        }
        std::string text;
        try {
            text = "D" + fn();
        } catch (const std::exception& e) {
            // A thrown exception still counts as finished, told apart only by its text.
            text = std::string("Dexception: ") + e.what();
        }
        WriteAll(fds[1], text);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reading comes before waitpid, since a child with more text than the pipe holds would
        // block and never exit.
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.mFinished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    if (!text.empty()) {
        result.mRefused = text[0] == 'R';
        result.mText = text.substr(1);
    }
    return result;
}

std::map<std::string, std::string> KeyValueLines(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    // Splits at the first '=', so "a=b=c" gives a the value "b=c"; lines without one are dropped
    // and a repeated key keeps its last value.
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

} // namespace zovtest
