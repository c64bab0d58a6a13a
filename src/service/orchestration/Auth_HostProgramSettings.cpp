#include "service/orchestration/Auth_HostProgramSettings.h"

#include <algorithm>

namespace Auth_HostProgramSettings {

ZovFeatureKey_Int ReplyLimitMs("host_program_reply_limit_ms",
                               "Milliseconds a host program may take to answer the service.",
                               eFeatureKeySource_Configurable, 30000);

std::chrono::microseconds ReplyLimit()
{
    // A day at most, so that no value overflows the clock's arithmetic.
    constexpr int64_t kMaxMs = 24 * 3600 * 1000;
    const int64_t ms = ReplyLimitMs.Get();
    return std::chrono::milliseconds(ms <= 0 ? ReplyLimitMs.GetDefault() : std::min(ms, kMaxMs));
}

} // namespace Auth_HostProgramSettings
