#pragma once
// System services the rest of the system needs, as static operations: facts
// about the machine and the process, running applications and processes
// (find, launch, activate, terminate, wait, shut down in escalating steps),
// background activities, privacy permissions, bundle versions, URLs for
// running applications, opening and revealing files, the Dock and the
// bundles an installer package installs.
//
// Every operation runs on the calling thread and blocks it; none throws.
// Applications, URLs and files go through the shared workspace
// (platform/ZovWorkspace.h), activities through the shared inhibitor
// (platform/ZovActivityInhibitor.h); tests install fakes there.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZovSystemUtils {
public:
    enum EPermissionType : int32_t {
        ePermissionType_Microphone = 0,
        ePermissionType_FullDiskAccess = 1,
        ePermissionType_ScreenRecording = 2,
    };

    enum EPermissionState : int32_t {
        ePermission_NotDetermined = 0,
        ePermission_Denied = 1,
        ePermission_Authorized = 2,
        ePermission_Restricted = 3,
        ePermission_Unknown = 4,
    };

    // What to remove from the Dock.
    struct DockAppList {
        std::vector<std::string> paths;
        std::vector<std::string> bundleIds;
    };

    // A started background activity (null when none was started).
    class Activity;
    using ActivityToken = std::shared_ptr<Activity>;

    // ---- system information
    static int32_t GetLogicalCPUCount();
    static uint32_t GetCPUFrequencyMHz();
    static std::string GetCPUDescription();
    static std::string GetOSVersionString();
    static std::pair<int32_t, int32_t> GetOSVersion();
    static std::string GetUserName();
    static uint64_t GetPhysicalMemory();
    static uint64_t GetResidentMemory();

    // ---- applications and processes
    [[nodiscard]] static bool IsProcessRunning(int32_t pid);
    static int32_t GetRunningAppPid(const std::string& bundleId);
    [[nodiscard]] static bool IsAppWithBundleIdentifierRunning(const std::string& bundleId);
    [[nodiscard]] static bool AreAppsWithBundleIdentifierRunning(const std::string& bundleId,
                                                   std::vector<int64_t>* pids = nullptr);
    [[nodiscard]] static bool LaunchProcess(const std::string& appPath, const std::vector<std::string>& args,
                              int64_t* pid = nullptr);
    [[nodiscard]] static bool ActivateRunningApp(const std::string& bundleId);
    [[nodiscard]] static bool TerminateApps(const std::string& bundleId, bool force);
    [[nodiscard]] static bool TerminateProcess(int32_t pid, bool force);
    [[nodiscard]] static bool WaitForProcessExit(int32_t pid, int64_t limitMs);
    [[nodiscard]] static bool ShutdownAppByBundleId(const std::string& bundleId);

    // ---- background activities
    static ActivityToken BeginBackgroundActivity(const char* reason = nullptr);
    static void EndBackgroundActivity(const ActivityToken& token);

    // ---- privacy permissions
    static EPermissionState GetPermissionState(EPermissionType type);
    [[nodiscard]] static bool RequestPermission(EPermissionType type);
    static void OpenPrivacySettings(int32_t index);

    // ---- bundles
    static std::string GetBundleVersion(const std::string& bundlePath, bool appendBuild);
    static std::string ReadBundleVersionFromPlist(const std::string& bundlePath, bool appendBuild);
    [[nodiscard]] static bool OpenURLInRunningApplication(const std::string& url, const std::string& bundleId);
    static void OpenFile(const std::string& path);
    static void RevealInFinder(const std::string& path);
    [[nodiscard]] static bool IsPlistEmpty(const std::string& path);

    // ---- the Dock
    [[nodiscard]] static bool UnpinApplicationFromDock(const DockAppList& list);
    [[nodiscard]] static bool PinApplicationToDock(const std::string& appPath);
    [[nodiscard]] static bool RefreshDock();
    // The Dock's preferences file: "Preferences/com.apple.dock.plist" under
    // the user's Library folder, unless set (an empty path restores it).
    static std::string GetDockPreferencesPath();
    static void SetDockPreferencesPath(const std::string& path);
    // The program that restarts the Dock, with its arguments; empty (the
    // default) when there is no Dock process to restart.
    static void SetDockRestartCommand(const std::vector<std::string>& command);

    // ---- installer packages
    static std::set<std::string> GetComponentPathsFromPkg(const std::string& pkgPath);
    // The folders a package's bundles may be installed under; a component
    // path elsewhere is refused.
    static std::vector<std::string> GetPackageComponentRoots();
    static void SetPackageComponentRoots(const std::vector<std::string>& roots);
};
