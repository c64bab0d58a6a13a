// What the placement of the maker's applications adds on the bundle ids:
// the install kind, its subfolder, and whether an application runs.

#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Utils.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"

namespace {

// Kind 6 is never required from the caller's data: GetAppInstallKind derives it from kind 5, and
// GetInstallKindSubfolder then tests for it.
constexpr int32_t kKelto2Installer = 5;
constexpr int32_t kKelto2ZovcInstaller = 6;

} // namespace

int32_t Auth_OrchestrationUtils::GetAppInstallKind(int32_t appKind, const ZovJsonValue& appData)
{
    // Any kind other than 5 comes back unchanged, so a 6 passed in stays 6, and data that is not
    // an object cannot alter a 5.
    if (appKind != kKelto2Installer || !appData.IsObject())
        return appKind;
    const auto found = appData.FindMember("zovc_install");
    // Only a JSON boolean true turns 5 into 6; a missing member, false, the number 1 or the string
    // "true" leaves 5.
    const bool zovc =
        found != appData.MemberEnd() && found->value.IsBool() && found->value.GetBool();
    return zovc ? kKelto2ZovcInstaller : appKind;
}

std::string Auth_OrchestrationUtils::GetInstallKindSubfolder(int32_t itemType)
{
    // Kind 5 gives an empty subfolder, so pass the result of GetAppInstallKind.
    return itemType == kKelto2ZovcInstaller ? "apps" : "";
}

bool Auth_OrchestrationUtils::UsesDeveloperReleasePhases(const std::string& appType)
{
    return appType == "orlen_builder_sdk";
}

bool Auth_OrchestrationUtils::IsAppRunningByName(const std::string& name)
{
    // A name may map to several bundle ids; the first running one settles it, and no ids means
    // false.
    for (const std::string& bundleID : Auth_Utils::GetBundleIDsForAppName(name))
        if (ZovSystemUtils::AreAppsWithBundleIdentifierRunning(bundleID, nullptr))
            return true;
    return false;
}

bool Auth_OrchestrationUtils::IsOrlenRunning()
{
    return ZovSystemUtils::IsAppWithBundleIdentifierRunning("com.zovra.orlen");
}

bool Auth_OrchestrationUtils::IsMixerConsoleAppRunning()
{
    return ZovSystemUtils::IsAppWithBundleIdentifierRunning("com.zovra.console3");
}
