#pragma once
// Stand-in of the command-line controller: its Run answers --version (the
// version line and the Done banner, exit code 0); anything else it says that
// command-line mode is not built yet and ends the application with exit code 1.

#include "app/AuthApp_Options.h"

#include <functional>

class AuthApp_CliController {
public:
    // finish(exitCode) ends the application.
    AuthApp_CliController(AuthApp_Options options, std::function<void(int)> finish);
    void Run();

private:
    AuthApp_Options mOptions;
    std::function<void(int)> mFinish;
};
