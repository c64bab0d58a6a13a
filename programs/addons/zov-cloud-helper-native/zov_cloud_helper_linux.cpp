/*
 * Finds the running helper through the workspace, borrows the framework in its bundle for one
 * codec call, and starts or ends the helper. A codec call goes from LoadFramework through
 * SetupBundles, which opens both libraries, to the entry point and then UnloadFramework. The
 * library handles and looked-up functions are file-level state that lasts for one such call, so a
 * codec call must finish before the next begins. Ending a process escalates from workspace
 * requests to plain signals, with ProcessSignals standing between this code and the system.
 */
#include "zov_cloud_helper_linux.h"

#include "platform/ZovConsoleLog.h"
#include "zov_addon_codes.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ZovCloudHelper {

namespace {

// The loaded libraries and the looked-up functions of the call under way.
void* sFrameworkBundle = nullptr;
void* sSentryBundle = nullptr;
void* sSentryStartFunc = nullptr;
// Rewritten by each successful GetFrameworkString; UnloadFramework leaves it as it is.
std::string sCloudHelperPath;

} // namespace

// Non-null only while LoadFramework is using the framework.
LaunchFunction sInitFunc = nullptr;

namespace {

class RealProcessSignals final : public ProcessSignals {
public:
    int Send(int32_t pid, int signal) override { return ::kill(pid, signal) == 0 ? 0 : errno; }

    bool Exists(int32_t pid) override
    {
        // Signal 0 delivers nothing and only tests the target. EPERM still means that the process
        // exists, under another user.
        if (::kill(pid, 0) != 0 && errno != EPERM)
            return false;
        // A zombie has ended; only its parent's wait is still to come.
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The process may have ended between the probe and this read.
        if (!std::getline(in, line))
            return false;
        // The line reads "pid (name) state ...", and the name may itself hold spaces or
        // parentheses, so the last ")" is the one to search for. In "412 (a) b) Z 1" the state two
        // characters after it is Z. A line that cannot be parsed counts as a living process.
        const size_t close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ||
               (line[close + 2] != 'Z' && line[close + 2] != 'X');
    }

    void Pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
};

// Owned by root or the caller, and writable by no one else.
bool IsTrusted(const struct stat& st)
{
    // A root-owned folder with mode 0755 passes, while 0775 fails on the group's write bit.
    return (st.st_uid == 0 || st.st_uid == ::getuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsTrustedFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsTrusted(st);
}

// Opens the library at path when it and the helper's folders above it may be
// trusted; null otherwise. A link is followed: the file it leads to and that
// file's folder must be trusted too, and the file is loaded by that real path.
void* OpenTrustedLibrary(const std::string& path)
{
    // Each step cuts one name off the end: "/opt/h/Contents/Frameworks/a.so" gives
    // "/opt/h/Contents/Frameworks", then "/opt/h/Contents", then "/opt/h".
    const std::string frameworks = path.substr(0, path.rfind('/'));
    const std::string contents = frameworks.substr(0, frameworks.rfind('/'));
    const std::string bundle = contents.substr(0, contents.rfind('/'));
    if (!IsTrustedFolder(bundle) || !IsTrustedFolder(contents) || !IsTrustedFolder(frameworks))
        return nullptr;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return nullptr;
    const std::string real = resolved;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsTrusted(st) ||
        !IsTrustedFolder(real.substr(0, real.rfind('/'))))
        return nullptr;
    // RTLD_NOW makes a missing symbol fail here instead of in the middle of the codec call, and
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    return ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Returns with both handles set or throws with both cleared. The paths are built before the names
// are checked, so when no helper runs the error is kNotRunning even for a bad name.
void SetupBundles(ZovWorkspace& workspace, const std::string& bundleId,
                  const std::string& frameworkName, const std::string& crashLibraryName)
{
    const std::string frameworkPath = GetFrameworkString(workspace, bundleId, frameworkName);
    const std::string crashPath = GetFrameworkString(workspace, bundleId, crashLibraryName);
    if (!IsPlainFileName(frameworkName) || !IsPlainFileName(crashLibraryName))
        throw Error(kBundleNotOk);
    if (!sFrameworkBundle)
        sFrameworkBundle = OpenTrustedLibrary(frameworkPath);
    if (!sSentryBundle)
        sSentryBundle = OpenTrustedLibrary(crashPath);
    if (!sFrameworkBundle || !sSentryBundle) {
        // One of the two may have opened; it is closed before the throw so that the next call
        // starts afresh.
        UnloadFramework();
        throw Error(kBundleNotOk);
    }
}

} // namespace

ProcessSignals& RealSignals()
{
    // Created on first use and kept until the process exits, so callers may hold the reference.
    static RealProcessSignals signals;
    return signals;
}

bool IsPlainFileName(const std::string& name)
{
    // The explicit length of 2 puts the NUL into the searched set; without it the string would end
    // after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string GetFrameworkString(ZovWorkspace& workspace, const std::string& bundleId,
                               const std::string& name)
{
    const std::vector<ZovRunningApp> apps = workspace.RunningApplications(bundleId);
    if (apps.empty())
        throw Error(kNotRunning);
    sCloudHelperPath = apps.front().bundlePath;
    return sCloudHelperPath + "/Contents/Frameworks/" + name;
}

int LoadFramework(ZovWorkspace& workspace, InitParams& block, const std::string& bundleId,
                  const std::string& frameworkName, const std::string& crashLibraryName)
{
    SetupBundles(workspace, bundleId, frameworkName, crashLibraryName);
    // The crash-report client's start is looked up as the framework expects
    // it beside itself, never called; where the client lives inside the
    // framework it may be absent.
    sSentryStartFunc = ::dlsym(sSentryBundle, "start");
    sInitFunc = reinterpret_cast<LaunchFunction>(::dlsym(sFrameworkBundle, kLaunchFunctionName));
    // Output buffers that the framework puts in the block are heap memory which the caller frees,
    // so they remain valid after the unload below.
    const int result = sInitFunc ? sInitFunc(0, nullptr, &block) : ZovAddon::eInvalidArgs;
    UnloadFramework();
    return result;
}

void UnloadFramework()
{
    // The loader keeps the framework's code mapped (it is marked not to be
    // deleted); closing balances the open and lets the next call reuse it.
    if (sFrameworkBundle)
        ::dlclose(sFrameworkBundle);
    if (sSentryBundle)
        ::dlclose(sSentryBundle);
    sFrameworkBundle = nullptr;
    sSentryBundle = nullptr;
    sInitFunc = nullptr;
    sSentryStartFunc = nullptr;
}

bool IsRunning(ZovWorkspace& workspace, const std::string& bundleId)
{
    // An ended instance at the front does not hide a live one further on.
    for (const ZovRunningApp& app : workspace.RunningApplications(bundleId))
        if (!app.terminated)
            return true;
    return false;
}

std::string ApplicationPath(const std::string& folder, const std::string& applicationName)
{
    // "/opt/" and "/opt" both give "/opt/app" for the name "app". An empty folder leaves the name
    // alone, since a slash added there would make it a path from the root.
    if (folder.empty() || folder.back() == '/')
        return folder + applicationName;
    return folder + "/" + applicationName;
}

int Launch(ZovWorkspace& workspace, const std::string& folder, const std::string& applicationName,
           const std::string& bundleId)
{
    if (IsRunning(workspace, bundleId))
        return ZovAddon::eAlreadyRunning;
    int64_t pid = 0;
    std::string error;
    // Success means that the workspace accepted the launch. The process id is not passed on, and
    // nothing here waits for the application to come up.
    if (!workspace.LaunchApplication(ApplicationPath(folder, applicationName), {}, pid, error)) {
        ZovConsoleLog("error %s", error.c_str());
        return ZovAddon::eLaunchFailed;
    }
    return ZovAddon::eSuccess;
}

bool WaitAppTerminated(ProcessSignals& signals, int32_t pid)
{
    // Ten probes with nine pauses between them: about 0.9 s with the real signals. The first probe
    // comes without a pause, so a process that is already gone costs no wait.
    for (int probe = 0; probe < 10; ++probe) {
        if (probe > 0)
            signals.Pause();
        if (!signals.Exists(pid))
            return true;
    }
    return false;
}

namespace {

// Tries the workspace's plain request, then its forced one, then SIGTERM and SIGKILL, and stops at
// the first that ends the process. A refused request is not waited for.
int TerminateOne(ZovWorkspace& workspace, ProcessSignals& signals, int32_t pid)
{
    if (workspace.Terminate(pid, false) && WaitAppTerminated(signals, pid))
        return ZovAddon::eSuccess;
    if (workspace.Terminate(pid, true) && WaitAppTerminated(signals, pid))
        return ZovAddon::eSuccess;
    for (const int signal : {SIGTERM, SIGKILL}) {
        const int sent = signals.Send(pid, signal);
        // EPERM means that this signal was not delivered, so a process that is gone all the same
        // ended by other means and counts as not running.
        if ((sent == 0 || sent == EPERM) && !signals.Exists(pid))
            return sent == 0 ? ZovAddon::eSuccess : ZovAddon::eNotRunning;
    }
    return ZovAddon::eTerminateFailed;
}

// -1 < 0 < 11 < 10.
int Rank(int outcome)
{
    // The codes are not in order of weight, as 11 is weaker than 10, so they are mapped to ranks
    // that can be compared. eNone falls to 0 and gives way to the outcomes ranked above it.
    switch (outcome) {
    case ZovAddon::eSuccess:
        return 1;
    case ZovAddon::eNotRunning:
        return 2;
    case ZovAddon::eTerminateFailed:
        return 3;
    default:
        return 0;
    }
}

} // namespace

int Terminate(ZovWorkspace& workspace, ProcessSignals& signals, const std::string& bundleId)
{
    int result = ZovAddon::eNone;
    // A failure does not stop the loop. Outcomes 0, 10 and 11 rank 1, 3 and 2, so the result is
    // 10. If the listed instances have all ended already, it stays -1.
    for (const ZovRunningApp& app : workspace.RunningApplications(bundleId)) {
        if (app.terminated)
            continue;
        const int outcome = TerminateOne(workspace, signals, app.pid);
        if (Rank(outcome) > Rank(result))
            result = outcome;
    }
    return result;
}

} // namespace ZovCloudHelper
