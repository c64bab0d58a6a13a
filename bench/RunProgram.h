#pragma once
// Runs a program to its end, as a benchmark's peer, with the output it would
// print thrown away.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zovbench {

// Which of the program's standard streams go to /dev/null.
enum class Quiet { kStderr, kAll };

// Its exit code; -1 when it did not exit normally (127 when it could not
// start).
inline int RunProgram(std::vector<std::string> args, Quiet quiet)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDWR);
        if (quiet == Quiet::kAll) {
            ::dup2(none, STDIN_FILENO);
            ::dup2(none, STDOUT_FILENO);
        }
        ::dup2(none, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace zovbench
