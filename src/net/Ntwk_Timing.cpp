/*
 * Gates steady-clock readings on a log level checked anew at each call, converts them to system
 * time, and holds one lazily made process identifier.
 */
#include "net/Ntwk_Timing.h"

#include "foundation/log/ZovLogCategories.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovUID.h"

#include <chrono>

namespace Ntwk {

bool IsTimingOn()
{
    return ZovLogCategories::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Debug);
}

int64_t TimingNow()
{
    if (!IsTimingOn())
        return kNotTimed;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// kNotTimed is not tested for here, so callers must rule it out first.
int64_t SteadyToSystemMicros(int64_t steadyNanos)
{
    const ZovSteadyTimePoint steady{std::chrono::nanoseconds(steadyNanos)};
    // The count is returned unscaled: microseconds rest on the tick of SteadyToSystemTime's
    // result.
    return SteadyToSystemTime(steady).time_since_epoch().count();
}

const std::string& GetProcessID()
{
    // Initialised once, even when threads race on the first call.
    static const std::string sProcessID = ZovUID::Generate().ToDashedString();
    return sProcessID;
}

} // namespace Ntwk
