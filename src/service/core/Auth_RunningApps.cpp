/*
 * Keeps one pid for each bundle path and mirrors the map into the served applications as a running
 * version, where an empty version means not running. Register handles reported starts and stops,
 * while Check drops entries whose process ended without a report. The served folders are addressed
 * by the bundle's stem, the map by its full path.
 */
#include "service/core/Auth_RunningApps.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Service.h"

#include <set>
#include <stdexcept>

namespace {

constexpr const char* kRegisterSyncContext = "Register Running App (ZOVCH)";

void LogApp(const char* format, const char* function, int32_t pid, const std::string& path)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, path.c_str(),
                               format, function, pid);
}

std::string StemOf(const std::filesystem::path& path)
{
    // A bundle path may end in a separator: its name is the last element.
    std::filesystem::path name = path.filename();
    // For "/Apps/Foo.app/" the filename is empty, so the parent's last element "Foo.app" is taken
    // and the stem is "Foo".
    if (name.empty())
        name = path.parent_path().filename();
    return name.stem().string();
}

} // namespace

Auth_RunningApps::Auth_RunningApps(Auth_Service& service) : mService(service) {}

void Auth_RunningApps::Register(const std::string& path, int32_t pid, bool running)
{
    const std::filesystem::path key(path);
    const auto entry = mApps.find(key);
    if (running) {
        // A repeated start with the same pid ends here, before the bundle's version is read again.
        // A different pid replaces the old one.
        if (entry != mApps.end() && entry->second == pid)
            return;
        LogApp("%s - registered app with pid %d", "RegisterRunningApp", pid, path);
        mApps[key] = pid;
        const std::string version = ZovStringUtils::MakeSortableVersion(
            ZovSystemUtils::ReadBundleVersionFromPlist(path, true));
        if (!mService.ServedFolders().SetRunningVersion(StemOf(key), version))
            mService.SyncDiskPlugins(kRegisterSyncContext);
        return;
    }
    // A stop for a path that was never registered, or was already dropped by Check, changes
    // nothing.
    if (entry == mApps.end())
        return;
    // A late stop of an earlier instance must not clear the one that runs now.
    if (entry->second != pid && ZovSystemUtils::IsProcessRunning(entry->second)) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, path.c_str(),
                                   "%s - ignored unregistering pid %d, app runs with pid %d",
                                   "RegisterRunningApp", pid, entry->second);
        return;
    }
    // Reached when the pid matches or the recorded process has already ended. With 200 recorded, a
    // stop for 100 gets here only if 200 is no longer running.
    LogApp("%s - unregistered app with pid %d", "RegisterRunningApp", pid, path);
    const bool found = mService.ServedFolders().SetRunningVersion(StemOf(key), std::string());
    mApps.erase(entry);
    if (!found)
        mService.SyncDiskPlugins(kRegisterSyncContext);
}

void Auth_RunningApps::Check()
{
    // Ended paths are collected first because erasing from the map inside the range loop would
    // invalidate its iterator.
    std::set<std::filesystem::path> ended;
    for (const auto& [path, pid] : mApps) {
        if (ZovSystemUtils::IsProcessRunning(pid))
            continue;
        LogApp("%s - detected app with pid %d no longer running", "RunningAppsTimer", pid,
               path.string());
        ended.insert(path);
    }
    for (const std::filesystem::path& path : ended) {
        mService.ServedFolders().SetRunningVersion(StemOf(path), std::string());
        mApps.erase(path);
    }
}

std::map<std::string, int32_t> Auth_RunningApps::Get() const
{
    std::map<std::string, int32_t> result;
    for (const auto& [path, pid] : mApps)
        result.emplace(path.string(), pid);
    return result;
}

void Auth_RunningApps::StartTimer()
{
    // The service must already be owned by a shared_ptr; during its constructor the weak pointer
    // is still empty and this throws.
    const std::weak_ptr<Auth_Service> weak = mService.weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    mTimer = mService.GetContext().dispatch.StartTimer(
        0,
        [weak] {
            if (const auto service = weak.lock())
                service->RunningAppsTimer();
        },
        Auth_Service::kRunningAppsInterval);
}

void Auth_RunningApps::StopTimer()
{
    // Zero means no timer, so stopping twice or before a start is harmless.
    if (mTimer == 0)
        return;
    mService.GetContext().dispatch.StopTimer(0, mTimer, false);
    mTimer = 0;
}
