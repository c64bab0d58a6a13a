/*
 * Sets the process-wide product-analytics switch and logs its changes.
 */
#include "service/core/Cloud_Analytics.h"

#include "foundation/log/ZovLog.h"

void Cloud_Analytics::SetProductAnalyticsEnabled(bool enabled)
{
    // exchange stores and returns the old value in one step, so only a call that changes it logs.
    if (sProductAnalytics.exchange(enabled) == enabled)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                       "%s - product analytics enabled: %s", "SetProductAnalyticsEnabled",
                       enabled ? "yes" : "no");
}
