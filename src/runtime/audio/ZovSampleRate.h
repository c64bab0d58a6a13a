#pragma once
// The audio sample rates the system supports, in hertz.

#include <array>

inline constexpr std::array<double, 6> kZovSupportedSampleRates = {44100.0, 48000.0,  88200.0,
                                                                   96000.0, 176400.0, 192000.0};

// True when the rate is a whole number of hertz and one of the supported rates.
[[nodiscard]] bool IsValidSampleRate(double rate);
