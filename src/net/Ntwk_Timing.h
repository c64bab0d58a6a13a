#pragma once
// Message timing and the process identifier that peers see.
//
// Messages carry time stamps only while the log category ClientSockets stands
// at debug: TimingNow then reads the steady clock, otherwise it gives
// kNotTimed, which every user reads as "not timed".

#include <cstdint>
#include <limits>
#include <string>

namespace Ntwk {

constexpr int64_t kNotTimed = std::numeric_limits<int64_t>::min();

[[nodiscard]] bool IsTimingOn();
// Steady-clock nanoseconds while timing is on, else kNotTimed.
int64_t TimingNow();
// Microseconds of system time of a steady-clock reading in nanoseconds.
int64_t SteadyToSystemMicros(int64_t steadyNanos);

// A random identifier made on the first call and kept for the life of the
// process (36 characters with dashes).
const std::string& GetProcessID();

} // namespace Ntwk
