#pragma once
// Stand-in of the anonymous analytics identifiers until the analytics land:
// RotateAll only counts its calls, so that sign-out can be checked.

#include <atomic>
#include <cstdint>

class Cloud_AnalyticsIDs {
public:
    // Replaces every anonymous identifier with a fresh one.
    static void RotateAll() { ++sRotations; }
    static uint32_t GetRotationCountForTesting() { return sRotations.load(); }

private:
    static inline std::atomic<uint32_t> sRotations{0};
};
