// The account's side of the product-analytics consent: the desktop
// application's served object carries the account's value, so these
// operations live with the served objects.

#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ErrorKeys.h"
#include "service/core/Auth_ProductAnalytics.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "telemetry/Cloud_Analytics.h"

const char* Auth_ProductAnalytics::SetChoice(bool choice)
{
    const auto settings = mService.GetSettings();
    if (!settings)
        return Ntwk_ErrorKeys::kInvalidObject;
    if (!IsSignedIn()) {
        settings->SetProductAnalytics(choice);
        Cloud_Analytics::SetProductAnalyticsEnabled(choice);
        // Kept and retried, but not saved: the answer says so.
        return settings->LastWriteFailed() ? ZovErrorKeys::kFileWriteError : nullptr;
    }
    const auto app = mService.GetVadazidApp();
    if (!app)
        return Ntwk_ErrorKeys::kInvalidObject;
    // The machine keeps the choice whatever the account answers, and an
    // opt-out takes effect before the account has been written.
    settings->SetProductAnalytics(choice);
    if (!choice)
        Cloud_Analytics::SetProductAnalyticsEnabled(false);
    app->SetProductAnalyticsEnabled(choice, ReconcileAgainOnFailure());
    // The account has it, this machine keeps it and retries the save: the
    // answer says it is not saved here, as signed out.
    return settings->LastWriteFailed() ? ZovErrorKeys::kFileWriteError : nullptr;
}

void Auth_ProductAnalytics::AccountValueChanged(Auth_SrvCloudApp& app, bool accountValue)
{
    bool effective = accountValue;
    const auto settings = mService.GetSettings();
    if (mReconcilePending && settings) {
        mReconcilePending = false;
        const std::optional<bool> machine = settings->GetProductAnalytics();
        const bool machineAllows = machine.value_or(!settings->ChoiceLost());
        if (machine == false && accountValue) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_Info))
                ZovLog::PrintString(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                                    "AccountValueChanged: this machine opted out, writing it to "
                                    "the account");
            app.SetProductAnalyticsEnabled(false, ReconcileAgainOnFailure());
            effective = false;
        } else if (machineAllows && !accountValue) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_Info))
                ZovLog::PrintString(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                                    "AccountValueChanged: the account opted out, saving it for "
                                    "this machine");
            settings->SetProductAnalytics(false);
            effective = false;
        } else {
            effective = machineAllows && accountValue;
        }
    }
    Cloud_Analytics::SetProductAnalyticsEnabled(effective);
}
