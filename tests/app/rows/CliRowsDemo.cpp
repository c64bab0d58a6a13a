// cli_rows_demo: the command-line controller's progress display driven by
// its arguments, for the tests that watch it on a pseudo-terminal or in
// tmux until the downloads that draw rows for real arrive. Steps, in order:
//
//     row:LABEL:PERCENT   a progress value for the label's row
//     done:LABEL          the row completed
//     log:TEXT            a result line (written above the rows)
//     wait                waits for SIGINT or SIGTERM, which ends the run as
//                         the program's stop signals do (128 + the signal)
//
// Without a wait the run ends with Exit(0). The exit code is the run's.

#include "app/AuthApp_CliController.h"
#include "app/AuthApp_Options.h"

#include <signal.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    int exitCode = -1;
    AuthApp_CliController controller(
        AuthApp_Options{}, AuthApp_CliServices::MakeLive(), [&](int code) { exitCode = code; },
        nullptr, AuthApp_CliController::Streams{});
    for (int i = 1; i < argc && exitCode < 0; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string kind = step.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (kind == "row") {
            const size_t last = rest.rfind(':');
            controller.Display().UpdateRow(rest.substr(0, last),
                                           std::atof(rest.c_str() + last + 1));
        } else if (kind == "done") {
            controller.Display().CompleteRow(rest);
        } else if (kind == "log") {
            controller.CliLog("%s", rest.c_str());
        } else if (kind == "wait") {
            int signal = 0;
            sigwait(&stops, &signal);
            controller.Interrupted(signal);
        }
    }
    if (exitCode < 0)
        controller.Exit(0);
    return exitCode;
}
