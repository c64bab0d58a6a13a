#pragma once
// The settings of the messages to the host programs beside the service.

#include "runtime/featurekeys/ZovFeatureKey.h"

#include <chrono>

namespace Auth_HostProgramSettings {

// How long a connected host program may take to answer
// "/IsPlugInUsed", "/UpdatePlugInStatus" and the get of "/plugins" (each)
// before the caller gets the answer for a missing peer:
// "host_program_reply_limit_ms" (30 s).
extern ZovFeatureKey_Int ReplyLimitMs;
// The same for "/sessions/can_update_app", which an application install waits
// on: "can_update_app_reply_limit_ms" (5 s).
extern ZovFeatureKey_Int CanUpdateReplyLimitMs;

// A limit as the layers give it now: the default for a value that is not
// above 0, a day at most.
[[nodiscard]] std::chrono::microseconds ReplyLimit();
[[nodiscard]] std::chrono::microseconds CanUpdateReplyLimit();

} // namespace Auth_HostProgramSettings
