/*
 * Supplies the log with folder paths, daemon identity and machine facts, all looked up at the time
 * of each call. Each identity getter first copies the shared pointer in ZovDaemon::sCurrent, so
 * the daemon it reads stays alive to the end of the call, and answers with empty text while none
 * is published. Install hands the log a new instance.
 */
#include "runtime/system/ZovDaemonLogEnvironment.h"

#include "runtime/system/ZovDaemon.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"

std::string ZovDaemonLogEnvironment::GetLogsFolder() const
{
    return ZovFileUtils::GetLogsFolder().string();
}

std::string ZovDaemonLogEnvironment::GetAppSettingsPath(const std::string& appName) const
{
    return appName.empty() ? std::string() : ZovFileUtils::GetAppSettingsPath(appName).string();
}

std::string ZovDaemonLogEnvironment::GetDaemonName() const
{
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    return daemon ? daemon->GetDaemonName() : std::string();
}

std::string ZovDaemonLogEnvironment::GetVersion() const
{
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    return daemon ? daemon->mVersion : std::string();
}

std::string ZovDaemonLogEnvironment::GetBuildDate() const
{
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    return daemon ? daemon->mBuildTime : std::string();
}

ZovLogSystemFacts ZovDaemonLogEnvironment::GetSystemFacts() const
{
    ZovLogSystemFacts facts = MachineFacts();
    facts.mOSVersion = ZovSystemUtils::GetOSVersionString();
    facts.mUserName = ZovSystemUtils::GetUserName();
    // The starting facts from MachineFacts stand unless ZovSystemUtils reports a count above zero,
    // so a 0 or negative answer never replaces them.
    if (const int32_t cpus = ZovSystemUtils::GetLogicalCPUCount(); cpus > 0)
        facts.mCPUs = unsigned(cpus);
    if (const uint64_t memory = ZovSystemUtils::GetPhysicalMemory(); memory > 0)
        facts.mMemoryBytes = memory;
    return facts;
}

void ZovDaemonLogEnvironment::Install()
{
    ZovLogEnvironment::SetCurrent(std::make_shared<ZovDaemonLogEnvironment>());
}
