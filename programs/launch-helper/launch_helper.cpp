// The desktop-application launcher: starts Zov Vadazid from the Applications
// folder without a window, unless it runs already, logs the outcome and
// exits 0 in every case.

#include "platform/ZovConsoleLog.h"
#include "platform/ZovSystemFolders.h"
#include "platform/ZovWorkspace.h"

namespace {

constexpr const char* kDesktopAppIdentifier = "com.electron.zovrazov-connect";
constexpr const char* kDesktopAppName = "Zov Vadazid.app";
constexpr const char* kNoWindow = "--no-window";

void LaunchDesktopApp(ZovWorkspace& workspace)
{
    if (!workspace.RunningApplications(kDesktopAppIdentifier).empty()) {
        ZovConsoleLog("Zov Vadazid is already running.");
        return;
    }
    const std::string path =
        (ZovSystemFolders::Find(ZovSystemFolders::eApplications, ZovSystemFolders::eLocalDomain) /
         kDesktopAppName)
            .string();
    int64_t pid = 0;
    std::string error;
    if (workspace.LaunchApplication(path, {kNoWindow}, pid, error))
        ZovConsoleLog("Successfully launched Zov Vadazid.");
    else
        ZovConsoleLog("Failed to launch Zov Vadazid: %s", error.c_str());
}

} // namespace

int main()
{
    LaunchDesktopApp(*ZovWorkspace::Shared());
    return 0;
}
