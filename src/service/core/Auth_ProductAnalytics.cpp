/*
 * Drives the process-wide analytics switch from the stored machine choice and flags a new
 * comparison with the account when patching it fails.
 */
#include "service/core/Auth_ProductAnalytics.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ErrorKeys.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Settings.h"
#include "telemetry/Cloud_Analytics.h"

#include <cstring>

Auth_ProductAnalytics::Auth_ProductAnalytics(Auth_Service& service)
    : mService(service), mSelf(std::make_shared<Auth_ProductAnalytics*>(this))
{
}

bool Auth_ProductAnalytics::IsSignedIn() const
{
    return mService.IsAccountSignedIn();
}

void Auth_ProductAnalytics::ApplyMachineChoice()
{
    const auto settings = mService.GetSettings();
    // A stored false stays off and a stored true stays on; with no settings object the switch goes
    // on.
    const std::optional<bool> choice = settings ? settings->GetProductAnalytics() : std::nullopt;
    // Unset counts as "yes", unless a damaged settings file lost the answer.
    Cloud_Analytics::SetProductAnalyticsEnabled(
        choice.value_or(!settings || !settings->ChoiceLost()));
}

std::function<void(const char*)> Auth_ProductAnalytics::ReconcileAgainOnFailure()
{
    // The weak pointer expires with mSelf, so a late completion does nothing. Null means success
    // and must be tested before strcmp reads the key.
    return [weak = std::weak_ptr<Auth_ProductAnalytics*>(mSelf)](const char* errorKey) {
        const auto self = weak.lock();
        if (!self || !errorKey || std::strcmp(errorKey, kPatchRefused) == 0)
            return;
        (*self)->mReconcilePending = true;
    };
}
