/*
 * Answers one command-line run synchronously: the text goes to stdout or stderr and the exit code
 * to the finish callback, which Run calls last and at most once.
 */
#include "app/standins/AuthApp_CliController.h"

#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_Trace.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

AuthApp_CliController::AuthApp_CliController(AuthApp_Options options,
                                             std::function<void(int)> finish)
    : mOptions(std::move(options)), mFinish(std::move(finish))
{
}

void AuthApp_CliController::Run()
{
    AuthApp_Trace::Add("AuthApp_CliController run");
    if (mOptions.mVersion) {
        const auto& state = AuthApp_LaunchState::Get();
        // Bold green and its reset are written only to a terminal, so a pipe or file gets no
        // escape codes.
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        std::printf("zovchcli %s.%s\n\n%s\u2728 Done.%s\n", state.version.c_str(),
                    state.buildNumber.c_str(), terminal ? "\x1b[1m\x1b[32m" : "",
                    terminal ? "\x1b[0m" : "");
        // Flushed before finish, which may end the process.
        std::fflush(stdout);
        if (mFinish)
            mFinish(0);
        return;
    }
    std::fputs("command-line mode is not built yet\n", stderr);
    std::fflush(stderr);
    if (mFinish)
        mFinish(1);
}
