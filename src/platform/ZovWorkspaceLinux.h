#pragma once
// The workspace on Linux: running applications are the processes whose
// executable (/proc/PID/exe) lies in a bundle's "Contents/MacOS" folder,
// named by that bundle's CFBundleIdentifier; a quit request is SIGTERM, a
// forced end SIGKILL; applications start with posix_spawn in a session of
// their own; URLs and files open through xdg-open. A URL for a running
// application starts its executable with the URL as argument, as desktop
// applications on Linux forward it to their running instance. There is no
// window system here to bring a window to the front, so Activate answers
// false.

#include "platform/ZovWorkspace.h"

#include <map>
#include <mutex>

class ZovWorkspaceLinux : public ZovWorkspace {
public:
    // procRoot is "/proc" except in tests.
    explicit ZovWorkspaceLinux(std::string procRoot = "/proc", std::string opener = "xdg-open");

    std::vector<ZovRunningApp> RunningApplications(const std::string& bundleId) override;
    std::map<std::string, std::vector<ZovRunningApp>>
    RunningApplicationsOf(const std::set<std::string>& bundleIds) override;
    std::optional<ZovRunningApp> RunningApplication(int32_t pid) override;
    [[nodiscard]] bool Terminate(int32_t pid, bool force) override;
    [[nodiscard]] bool Activate(int32_t pid) override;
    [[nodiscard]] bool LaunchApplication(const std::string& bundlePath, const std::vector<std::string>& args,
                           int64_t& pid, std::string& error) override;
    [[nodiscard]] bool OpenURLWithApplication(const std::string& url, const std::string& bundlePath,
                                std::string& error) override;
    [[nodiscard]] bool OpenURL(const std::string& url) override;
    [[nodiscard]] bool OpenFile(const std::string& path) override;
    [[nodiscard]] bool SelectFile(const std::string& path) override;

private:
    std::optional<ZovRunningApp> AppOfProcess(int32_t pid);
    // The ids of /proc's processes, in ascending order.
    std::vector<int32_t> ProcessIds() const;
    std::string BundleIdOf(const std::string& bundlePath);
    [[nodiscard]] bool RunOpener(const std::string& argument);

    std::string mProcRoot;
    std::string mOpener;
    std::mutex mMutex;
    // Bundle identifiers by bundle path and the Info.plist's modification time.
    std::map<std::string, std::pair<int64_t, std::string>> mIdentifiers;
};
