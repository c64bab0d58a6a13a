#pragma once
// Starts a program as a child process whose standard output is a pipe, for
// test fixtures that read what a helper program prints (its port line).

#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace zovtest {

// Runs args[0] with args. Returns the child's pid and sets out to the read end
// of its standard output, or returns -1 (out untouched) when no pipe could
// be made.
inline pid_t SpawnWithOutputPipe(std::vector<std::string> args, int& out)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out = fds[0];
    return pid;
}

} // namespace zovtest
