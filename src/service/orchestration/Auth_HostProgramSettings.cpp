/*
 * Defines the two reply-limit keys and turns their current values into durations through one
 * shared range check.
 */
#include "service/orchestration/Auth_HostProgramSettings.h"

#include <algorithm>

namespace Auth_HostProgramSettings {

ZovFeatureKey_Int ReplyLimitMs("host_program_reply_limit_ms",
                               "Milliseconds a host program may take to answer the service.",
                               eFeatureKeySource_Configurable, 30000);

ZovFeatureKey_Int CanUpdateReplyLimitMs(
    "can_update_app_reply_limit_ms",
    "Milliseconds the recording application may take to say whether an app may be updated.",
    eFeatureKeySource_Configurable, 5000);

namespace {

std::chrono::microseconds LimitOf(ZovFeatureKey_Int& key)
{
    // A day at most, so that no value overflows the clock's arithmetic.
    constexpr int64_t kMaxMs = 24 * 3600 * 1000;
    // Read at each call, so a changed setting counts from the next call on.
    const int64_t ms = key.Get();
    // With a default of 30000, a value of 0 or -5 gives 30 s, 45000 gives 45 s, and 100000000 is
    // cut to 86400000, a day.
    return std::chrono::milliseconds(ms <= 0 ? key.GetDefault() : std::min(ms, kMaxMs));
}

} // namespace

std::chrono::microseconds ReplyLimit()
{
    return LimitOf(ReplyLimitMs);
}

std::chrono::microseconds CanUpdateReplyLimit()
{
    return LimitOf(CanUpdateReplyLimitMs);
}

} // namespace Auth_HostProgramSettings
