// Background activities and privacy permissions.

#include "runtime/system/ZovSystemUtils.h"

#include "foundation/log/ZovLog.h"
#include "platform/ZovActivityInhibitor.h"

class ZovSystemUtils::Activity {
public:
    explicit Activity(std::shared_ptr<ZovActivityInhibitor::Activity> held) : mHeld(std::move(held))
    {
    }
    std::shared_ptr<ZovActivityInhibitor::Activity> mHeld;
};

ZovSystemUtils::ActivityToken ZovSystemUtils::BeginBackgroundActivity(const char* reason)
{
    auto held = ZovActivityInhibitor::Shared()->Begin(reason ? reason : "Zov background work");
    return held ? std::make_shared<Activity>(std::move(held)) : nullptr;
}

void ZovSystemUtils::EndBackgroundActivity(const ActivityToken& token)
{
    if (token && token->mHeld)
        token->mHeld->End();
}

// Linux has no per-application privacy permissions for the microphone, the
// whole disk or the screen: access is governed by the user's ordinary
// rights, so each permission answers as granted (as the platform's systems
// before these permissions did), nothing can be requested and there is no
// settings page to open. This is the one place that says so.

namespace {
const char* const kPrivacySettingsPages[] = {
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture",
};
} // namespace

ZovSystemUtils::EPermissionState ZovSystemUtils::GetPermissionState(EPermissionType type)
{
    switch (type) {
    case ePermissionType_Microphone:
    case ePermissionType_FullDiskAccess:
    case ePermissionType_ScreenRecording:
        return ePermission_Authorized;
    }
    return ePermission_Unknown;
}

bool ZovSystemUtils::RequestPermission(EPermissionType /*type*/)
{
    return false;
}

void ZovSystemUtils::OpenPrivacySettings(int32_t index)
{
    if (index < 0 || index > 2)
        return;
    ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Debug,
                   "%s - no privacy settings on this system for %s", "OpenPrivacySettings",
                   kPrivacySettingsPages[index]);
}
