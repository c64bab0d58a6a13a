#include "app/standins/AuthApp_CliController.h"

#include "app/AuthApp_Trace.h"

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
    std::fputs("command-line mode is not built yet\n", stderr);
    std::fflush(stderr);
    if (mFinish)
        mFinish(1);
}
