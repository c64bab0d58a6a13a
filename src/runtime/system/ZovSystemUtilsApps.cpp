// Running applications and processes: finding, launching, activating,
// terminating, waiting for exit and shutting down in escalating steps.

#include "runtime/system/ZovSystemUtils.h"

#include "platform/ZovWorkspace.h"
#include "runtime/system/ZovSystemUtilsLog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// True while the process exists. Only "no such process" means gone: a
// process the caller may not signal (EPERM) is alive.
bool ProcessExists(int32_t pid)
{
    // kill treats 0 and negative numbers as process groups, so they cannot stand for a single
    // process.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks whether the process could be signalled.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// What is left of a budget counted from start, in whole milliseconds.
int64_t RemainingMs(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget)
{
    // With a budget of 3000 ms and 1250.7 ms gone, 1749.3 ms are left and the result is 1749. Once
    // the budget is spent the result is 0, with which WaitForProcessExit checks once and does not
    // sleep.
    const auto left = budget - (std::chrono::steady_clock::now() - start);
    const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 1000000;
    return ms > 0 ? ms : 0;
}

std::string JoinPids(const std::vector<int64_t>& pids)
{
    std::string text;
    for (int64_t pid : pids) {
        if (!text.empty())
            text += ',';
        text += std::to_string(pid);
    }
    return text;
}

} // namespace

// Asks the workspace and not the kernel, unlike ProcessExists: a live process that the workspace
// does not know as an application counts as not running.
bool ZovSystemUtils::IsProcessRunning(int32_t pid)
{
    return ZovWorkspace::Shared()->RunningApplication(pid).has_value();
}

int32_t ZovSystemUtils::GetRunningAppPid(const std::string& bundleId)
{
    const std::vector<ZovRunningApp> apps = ZovWorkspace::Shared()->RunningApplications(bundleId);
    // With several instances the first one the workspace lists is taken; 0 means none.
    return apps.empty() ? 0 : apps.front().pid;
}

bool ZovSystemUtils::IsAppWithBundleIdentifierRunning(const std::string& bundleId)
{
    const std::vector<ZovRunningApp> apps = ZovWorkspace::Shared()->RunningApplications(bundleId);
    if (apps.empty())
        return false;
    ZovSystemUtilsLog::Line(eZovLog_Category_Launch, eZovLog_Severity_Debug, "%s - id %s, count=%d",
                            "IsAppWithBundleIdentifierRunning", bundleId.c_str(),
                            static_cast<int>(apps.size()));
    return true;
}

// Appends to pids without clearing it, so entries already there stay; when nothing runs the list
// is left untouched.
bool ZovSystemUtils::AreAppsWithBundleIdentifierRunning(const std::string& bundleId,
                                                        std::vector<int64_t>* pids)
{
    const std::vector<ZovRunningApp> apps = ZovWorkspace::Shared()->RunningApplications(bundleId);
    if (apps.empty())
        return false;
    ZovSystemUtilsLog::Line(eZovLog_Category_Launch, eZovLog_Severity_Debug, "%s - id %s, count=%d",
                            "AreAppsWithBundleIdentifierRunning", bundleId.c_str(),
                            static_cast<int>(apps.size()));
    if (pids)
        for (const ZovRunningApp& app : apps)
            pids->push_back(app.pid);
    return true;
}

bool ZovSystemUtils::LaunchProcess(const std::string& appPath, const std::vector<std::string>& args,
                                   int64_t* pid)
{
    // Cleared before the launch, so the caller reads 0 after a failure.
    if (pid)
        *pid = 0;
    // The joined text is for the log only. The launch gets the arguments as a list, so one that
    // contains spaces stays whole.
    std::string commandLine = appPath;
    for (const std::string& arg : args)
        commandLine += " " + arg;
    ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Info, commandLine.c_str());

    int64_t started = 0;
    std::string error;
    if (ZovWorkspace::Shared()->LaunchApplication(appPath, args, started, error)) {
        if (pid)
            *pid = started;
        return true;
    }
    // A failure without an error text is reported by the return value alone.
    if (!error.empty()) {
        ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Error,
                                "ZovSystemUtils::LaunchProcess - error launching app: %s",
                                appPath.c_str());
        ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Error, error.c_str());
    }
    return false;
}

bool ZovSystemUtils::ActivateRunningApp(const std::string& bundleId)
{
    const auto workspace = ZovWorkspace::Shared();
    const std::vector<ZovRunningApp> apps = workspace->RunningApplications(bundleId);
    return !apps.empty() && workspace->Activate(apps.front().pid);
}

// True means that at least one instance was found, not that any has quit. Instances already marked
// as terminated are skipped, even with force.
bool ZovSystemUtils::TerminateApps(const std::string& bundleId, bool force)
{
    const auto workspace = ZovWorkspace::Shared();
    const std::vector<ZovRunningApp> apps = workspace->RunningApplications(bundleId);
    for (const ZovRunningApp& app : apps)
        if (!app.terminated)
            workspace->Terminate(app.pid, force);
    return !apps.empty();
}

bool ZovSystemUtils::TerminateProcess(int32_t pid, bool force)
{
    const auto workspace = ZovWorkspace::Shared();
    const std::optional<ZovRunningApp> app = workspace->RunningApplication(pid);
    // A forced request still goes to an application already marked as terminated; a plain one is
    // refused.
    if (!app || (!force && app->terminated))
        return false;
    workspace->Terminate(pid, force);
    return true;
}

// Polls, since the process need not be a child of this one. A process that is already gone gives
// true whatever the limit; with a limit below 1 that first check is the only one.
bool ZovSystemUtils::WaitForProcessExit(int32_t pid, int64_t limitMs)
{
    if (!ProcessExists(pid))
        return true;
    if (limitMs < 1)
        return false;
    // Limits up to 10 ms are polled every millisecond, longer ones every 10 ms. The loop counts
    // the requested sleep and not the measured time, and it rounds up to whole steps: a limit of
    // 25 sleeps three times, 30 ms in all.
    const int64_t stepMs = limitMs <= 10 ? 1 : 10;
    for (int64_t slept = 0; slept < limitMs;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        slept += stepMs;
        if (!ProcessExists(pid))
            return true;
    }
    return false;
}

// Escalates in three steps: a plain terminate request through the workspace, SIGTERM to each
// process still listed, then a forced terminate. Each of the first two steps has 3000 ms for all
// its processes together, so the waits add up to about 6 seconds however many instances run. An
// application that is not running counts as shut down. The call blocks its thread throughout.
bool ZovSystemUtils::ShutdownAppByBundleId(const std::string& bundleId)
{
    using namespace std::chrono;
    constexpr nanoseconds kBudget = milliseconds(3000);

    std::vector<int64_t> pids;
    if (!AreAppsWithBundleIdentifierRunning(bundleId, &pids))
        return true;
    ZovSystemUtilsLog::Line(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                            "%s - shutting down '%s' (pids: [%s])", "ShutdownAppByBundleId",
                            bundleId.c_str(), JoinPids(pids).c_str());

    // Each step's own result does not matter: the check at the end decides.
    static_cast<void>(TerminateApps(bundleId, false));
    // The clock starts after every instance has been asked, and all the waits share it: if the
    // first process takes 2000 ms to exit, the second gets the remaining 1000 ms.
    const auto t0 = steady_clock::now();
    for (int64_t pid : pids)
        static_cast<void>(WaitForProcessExit(static_cast<int32_t>(pid), RemainingMs(t0, kBudget)));

    // Asks by bundle id again instead of reusing pids, so processes that have quit drop out and an
    // instance started meanwhile is included.
    std::vector<int64_t> remaining;
    static_cast<void>(AreAppsWithBundleIdentifierRunning(bundleId, &remaining));
    // A fresh budget for the SIGTERM step. The processes are signalled one after another, each
    // wait coming before the next signal; once the budget is spent, the later ones still get their
    // signal but only a single check.
    const auto t1 = steady_clock::now();
    for (int64_t pid : remaining) {
        // Passing 0 or a negative pid to kill would signal a whole group of processes, possibly
        // including this one.
        if (pid <= 0)
            continue;
        ZovSystemUtilsLog::Line(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                                "%s - AE Quit did not stop pid %lld for '%s'; sending SIGTERM",
                                "ShutdownAppByBundleId", static_cast<long long>(pid),
                                bundleId.c_str());
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        static_cast<void>(WaitForProcessExit(static_cast<int32_t>(pid), RemainingMs(t1, kBudget)));
    }

    if (IsAppWithBundleIdentifierRunning(bundleId)) {
        ZovSystemUtilsLog::Line(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                                "%s - SIGTERM did not stop '%s'; force-terminating",
                                "ShutdownAppByBundleId", bundleId.c_str());
        static_cast<void>(TerminateApps(bundleId, true));
    }
    // Decided by a new query right after the forced request, with no wait in between, so an
    // instance the workspace still lists at that moment gives false.
    return !IsAppWithBundleIdentifierRunning(bundleId);
}
