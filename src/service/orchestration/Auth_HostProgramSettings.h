#pragma once
// The settings of the messages to the host programs beside the service.

#include "runtime/featurekeys/ZovFeatureKey.h"

#include <chrono>

namespace Auth_HostProgramSettings {

// How long a connected host program may take to answer
// "/sessions/can_update_app", "/IsPlugInUsed", "/UpdatePlugInStatus" and the
// get of "/plugins" (each) before the caller gets the answer for a missing
// peer: "host_program_reply_limit_ms" (30 s).
extern ZovFeatureKey_Int ReplyLimitMs;

// The limit as the layers give it now: the default for a value that is not
// above 0, a day at most.
[[nodiscard]] std::chrono::microseconds ReplyLimit();

} // namespace Auth_HostProgramSettings
