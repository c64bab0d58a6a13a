#pragma once
// Child processes started directly with an argument vector (posix_spawn),
// never through a shell: the program, its arguments, optionally standard
// output and error sent to /dev/null. A started child has default signal
// dispositions and an empty signal mask whatever the caller's are.

#include <string>
#include <sys/types.h>
#include <vector>

namespace ZovChildProcess {

struct Options {
    bool discardOutput = false; // standard output to /dev/null
    bool discardError = false;  // standard error to /dev/null
    bool newSession = false;    // its own session, so it outlives ours
};

// The first executable regular file of that name in the folders of PATH; a
// name with a '/' is taken as it is when executable; empty when none.
std::string FindProgram(const std::string& name);

// Starts program (a path; argv[0] is the path) with the arguments. The
// child's process id, or -1 with the reason in error.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const Options& options = {}, std::string* error = nullptr);

// Waits for a child: its exit status, or the number of the signal that ended
// it; -1 when it cannot be waited for.
int Wait(pid_t pid);

// Spawn and wait: the exit code as Wait gives it; -1 when it did not start.
int Run(const std::string& program, const std::vector<std::string>& args,
        const Options& options = {}, std::string* error = nullptr);

// Starts a child that runs on its own (an application, an opener) and is
// reaped by a background thread when it ends, so it never lingers as a
// zombie.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const Options& options = {}, std::string* error = nullptr);

// ---- a child run to its end with its output collected

// How RunWithMergedOutput ended. A failed step leaves its errno; a failed
// read still waits for the child, so the exit code is known.
struct MergedRun {
    enum EStep { eNone, eStart, eRead, eWait };
    int exitCode = -1; // as Wait gives it; -1 when not started or not waited for
    EStep failedStep = eNone;
    int errorNumber = 0; // errno of the failed step
};

// Starts program (a path, used unchanged) with the arguments, its standard
// output and standard error on one pipe, so that `output` receives both in
// the order they were written; standard input, the environment and the
// working folder are inherited. Reads until every process holding the pipe
// has closed it, then waits for the child (again after EINTR). The pipe's
// ends are close-on-exec in this process, so children started meanwhile by
// other threads never hold it open.
MergedRun RunWithMergedOutput(const std::string& program, const std::vector<std::string>& args,
                              std::string& output);

} // namespace ZovChildProcess
