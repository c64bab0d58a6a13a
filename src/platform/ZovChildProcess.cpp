/*
 * Finds programs in PATH and runs them as child processes, handing back process ids, exit codes or
 * collected output. Spawn and RunWithMergedOutput prepare file actions and pass them to
 * SpawnWithActions, the one place that calls posix_spawn. A started child has to be waited for
 * once: Run does so at once, SpawnDetached on a background thread, RunWithMergedOutput after the
 * output has ended, and a caller of plain Spawn through Wait.
 */
#include "platform/ZovChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ZovChildProcess {

std::string FindProgram(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = ::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) the first pass takes 0 to 8, the second 9 to 13, and
    // start becomes 14, which ends the loop. An empty entry, as in "a::b", is skipped and does not
    // mean the current folder.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat st {};
            // The regular-file test is needed because access with X_OK also succeeds for a folder
            // that may be searched.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// posix_spawn with the prepared file actions: default signal dispositions
// and an empty signal mask in the child. 0 or the error number.
int SpawnWithActions(const std::string& program, const std::vector<std::string>& args,
                     const posix_spawn_file_actions_t& actions, bool newSession, pid_t& pid)
{
    // argv only borrows the strings' buffers, so program and args must stay unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    // Ignored signals and the signal mask survive exec, so both are reset here; otherwise a caller
    // that ignores SIGPIPE would pass that on to the child.
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc;
}

} // namespace

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options, std::string* error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY | O_CREAT,
                                         0660);
    if (options.discardError)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY | O_CREAT,
                                         0660);
    pid_t pid = -1;
    const int rc = SpawnWithActions(program, args, actions, options.newSession, pid);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error number, so the text comes from rc and not from errno.
        if (error)
            *error = std::strerror(rc);
        return -1;
    }
    return pid;
}

namespace {

// The exit code of the child (its status, or its signal's number); -1 with
// the error number when it cannot be waited for (again after EINTR).
int WaitForExit(pid_t pid, int& errorNumber)
{
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        errorNumber = got < 0 ? errno : ECHILD;
        return -1;
    }
    // Exit statuses and signal numbers share one range: exit(9) and a death by SIGKILL both give
    // 9.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    errorNumber = ECHILD;
    return -1;
}

} // namespace

int Wait(pid_t pid)
{
    // To waitpid, 0 and negative ids mean groups of children, -1 being any child, so the -1 of a
    // failed Spawn must not reach it.
    if (pid <= 0)
        return -1;
    int ignored = 0;
    return WaitForExit(pid, ignored);
}

int Run(const std::string& program, const std::vector<std::string>& args, const Options& options,
        std::string* error)
{
    const pid_t pid = Spawn(program, args, options, error);
    return pid < 0 ? -1 : Wait(pid);
}

pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const Options& options, std::string* error)
{
    const pid_t pid = Spawn(program, args, options, error);
    // This Wait consumes the child's status, so the caller must not wait for the pid itself.
    if (pid > 0)
        std::thread([pid] { Wait(pid); }).detach();
    return pid;
}

MergedRun RunWithMergedOutput(const std::string& program, const std::vector<std::string>& args,
                              std::string& output)
{
    MergedRun run;
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.failedStep = MergedRun::eStart;
        run.errorNumber = errno;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies the child keeps.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = SpawnWithActions(program, args, actions, false, pid);
    // The write end is closed right after the start, because read reports the end only once no
    // process holds it, this one included.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        run.failedStep = MergedRun::eStart;
        run.errorNumber = rc;
        return run;
    }

    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0)
            break;
        if (errno == EINTR)
            continue;
        run.failedStep = MergedRun::eRead;
        run.errorNumber = errno;
        break;
    }
    ::close(fds[0]);

    // After a failed read the read end is already closed, so a child still writing gets SIGPIPE or
    // EPIPE and does not block on a full pipe. errorNumber keeps the read's error unless the wait
    // fails too.
    run.exitCode = WaitForExit(pid, run.errorNumber);
    if (run.exitCode < 0)
        run.failedStep = MergedRun::eWait;
    return run;
}

} // namespace ZovChildProcess
