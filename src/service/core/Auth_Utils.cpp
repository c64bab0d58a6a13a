/*
 * Helpers for analytics properties, JSON text lookup, list checks and stopping applications by
 * name. The application helpers share one constant table from names to bundle IDs: termination
 * looks a name up there, finds the running pids of each bundle ID and ends them one by one. The
 * other helpers keep no state, though the analytics fields draw on the current daemon when there
 * is one.
 */
#include "service/core/Auth_Utils.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"

#include "tree/ZovSrv_ErrorKeys.h"
#include <algorithm>

// Writes the common fields into properties, first turning a non-object into an empty object, which
// drops its former value. A given appVersion wins over the daemon's; with neither, app_version
// stays as it was, and so does platform without a daemon.
void Auth_Utils::AddAnalyticsCommonFields(ZovJsonValue& properties,
                                          ZovJson::MemoryPoolAllocator& allocator,
                                          const std::optional<std::string>& appId,
                                          const std::optional<std::string>& appVersion)
{
    if (!properties.IsObject())
        properties.SetObject();
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    auto set = [&](const char* name, const std::string& text) {
        // Removing first replaces a field already present, since AddMember would append a second
        // member of the same name.
        properties.RemoveMember(name);
        properties.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(text, allocator),
                             allocator);
    };
    set("zov_app_id", ZovStringUtils::ToLowerCopy(appId.value_or("Zov_Vadazid")));
    if (appVersion)
        set("app_version", *appVersion);
    else if (daemon)
        set("app_version", daemon->mVersion);
    if (daemon)
        set("platform", ZovDaemon::GetPlatformName());
    // Analytics consumers parse this form.
    set("os_version", "Mac OSX " + ZovSystemUtils::GetOSVersionString());
}

std::string Auth_Utils::StringMember(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    // The explicit length keeps text after an embedded NUL; a member that is not a string reads as
    // empty.
    return member.IsString() ? std::string(member.GetString(), member.GetStringLength())
                             : std::string();
}

std::string Auth_Utils::StringMember(const ZovJsonDocumentPtr& document, const char* name)
{
    return document ? StringMember(*document, name) : std::string();
}

bool Auth_Utils::IsOrlenComponentWithWrappers(const std::string& type)
{
    return type == "orlencomponent_with_wrappers";
}

// An empty list gives false, as if it set no limit: {} with "b" is false, {"a"} with "b" is true,
// {"a"} with "a" is false.
bool Auth_Utils::DoesNotContain(const std::vector<std::string>& list, const std::string& text)
{
    return !list.empty() && std::find(list.begin(), list.end(), text) == list.end();
}

namespace {

struct NameToBundleIds {
    const char* mName;
    std::vector<std::string> mBundleIds;
};

// Names match exactly, case included, and a bundle ID may sit under two names: the mixer helper's
// is listed by itself and under kelto-console, so terminating kelto-console targets the helper
// too.
const std::vector<NameToBundleIds>& NameToBundleIdMap()
{
    static const std::vector<NameToBundleIds> kMap = {
        {"ORLEN", {"com.zovra.orlen"}},
        {"ORLEN-Play", {"com.zovra.orlen-play"}},
        {"kelto-console", {"com.zovra.console3", "com.zovra.zov_mixer_helper"}},
        {"Zov_Mixer_Helper", {"com.zovra.zov_mixer_helper"}},
        {"Zov_Services", {"com.zovra.zov-services"}},
        {"Zov_Assistant", {"com.zovra.assistant"}},
        {"Zov_MCP", {"com.zovra.zovmcp"}},
        {"console", {"com.zovra.console2"}},
    };
    return kMap;
}

} // namespace

std::vector<std::string> Auth_Utils::GetBundleIDsForAppName(const std::string& name)
{
    for (const NameToBundleIds& entry : NameToBundleIdMap())
        if (name == entry.mName)
            return entry.mBundleIds;
    return {};
}

bool Auth_Utils::IsCatalogueBundleID(const std::string& bundleID)
{
    for (const NameToBundleIds& entry : NameToBundleIdMap())
        if (std::find(entry.mBundleIds.begin(), entry.mBundleIds.end(), bundleID) !=
            entry.mBundleIds.end())
            return true;
    return false;
}

// Returns null when nothing failed, which includes finding no process running; an unknown name or
// any failed step gives kAuthCommandFailed. One failure does not end the loop, so the remaining
// processes are still tried.
const char* Auth_Utils::TerminateProcessesForName(const std::string& name, bool force, bool wait)
{
    constexpr const char* kFunction = "TerminateProcessesForName";
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info, "%s: %s", kFunction,
                   name.c_str());
    const std::vector<std::string> bundleIds = GetBundleIDsForAppName(name);
    if (bundleIds.empty()) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                       "%s: no bundle IDs found for app name %s", kFunction, name.c_str());
        return ZovSrv_ErrorKeys::kAuthCommandFailed;
    }
    bool failed = false;
    for (const std::string& bundleId : bundleIds) {
        std::vector<int64_t> pids;
        if (!ZovSystemUtils::AreAppsWithBundleIdentifierRunning(bundleId, &pids))
            continue;
        for (const int64_t pid : pids) {
            const auto id = static_cast<long long>(pid);
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "%s: about to terminate pid %lld for bundle ID %s", kFunction, id,
                           bundleId.c_str());
            if (!ZovSystemUtils::TerminateProcess(static_cast<int32_t>(pid), force)) {
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                               "%s: failed to terminate pid %lld for bundle ID %s", kFunction, id,
                               bundleId.c_str());
                failed = true;
            }
            // The wait runs for each pid in turn, even after a failed terminate, so timeouts add
            // up: three processes that never exit cost three full waits.
            if (wait && !ZovSystemUtils::WaitForProcessExit(static_cast<int32_t>(pid), 10000)) {
                ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                               "%s: Bundle id '%s' and pid %lld timed out waiting to exit after "
                               "terminate!",
                               kFunction, bundleId.c_str(), id);
                failed = true;
            }
        }
    }
    return failed ? ZovSrv_ErrorKeys::kAuthCommandFailed : nullptr;
}
