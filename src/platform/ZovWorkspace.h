#pragma once
// The workspace: running applications (found by bundle identifier or process
// id), launching, activating and terminating them, and opening URLs and
// files. Shaped after the platform's workspace and running-application
// objects. The shared instance is the Linux one (ZovWorkspaceLinux) unless a
// test installs a fake (ZovWorkspaceFake) with SetShared.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ZovRunningApp {
    int32_t pid = 0;
    std::string bundleId;
    std::string bundlePath;  // the bundle folder, such as ".../Name.app"
    bool terminated = false; // has exited and waits to be reaped
};

class ZovWorkspace {
public:
    virtual ~ZovWorkspace() = default;

    static std::shared_ptr<ZovWorkspace> Shared();
    // Installs the workspace every caller gets; null restores the Linux one.
    static void SetShared(std::shared_ptr<ZovWorkspace> workspace);

    // Every running instance of the bundle identifier, in the order the
    // system lists them.
    virtual std::vector<ZovRunningApp> RunningApplications(const std::string& bundleId) = 0;
    // The running instances of several bundle identifiers, by identifier
    // (those with none left out), from one reading of the process list
    // where the workspace has one.
    virtual std::map<std::string, std::vector<ZovRunningApp>>
    RunningApplicationsOf(const std::set<std::string>& bundleIds);
    virtual std::optional<ZovRunningApp> RunningApplication(int32_t pid) = 0;
    // A quit request (the application may refuse it) or, forced, an
    // immediate end. True when the request was delivered.
    [[nodiscard]] virtual bool Terminate(int32_t pid, bool force) = 0;
    // Brings the instance to the front; true when that was done.
    [[nodiscard]] virtual bool Activate(int32_t pid) = 0;
    // Starts the bundle's executable with the arguments; false with the
    // reason in error.
    [[nodiscard]] virtual bool LaunchApplication(const std::string& bundlePath,
                                   const std::vector<std::string>& args, int64_t& pid,
                                   std::string& error) = 0;
    // Hands the URL to the application of the bundle without activating it.
    [[nodiscard]] virtual bool OpenURLWithApplication(const std::string& url, const std::string& bundlePath,
                                        std::string& error) = 0;
    // Opens a URL or a file with its default application.
    [[nodiscard]] virtual bool OpenURL(const std::string& url) = 0;
    [[nodiscard]] virtual bool OpenFile(const std::string& path) = 0;
    // Shows the path selected in a file-manager window.
    [[nodiscard]] virtual bool SelectFile(const std::string& path) = 0;
};
