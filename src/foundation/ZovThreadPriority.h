#pragma once
// Scheduling of the calling thread. The original platform offers thread
// policies (standard, extended, real-time, precedence) and quality-of-service
// classes; here they map onto what Linux has: nice levels, SCHED_OTHER,
// SCHED_RR, SCHED_IDLE and SCHED_DEADLINE. Every function acts on the calling
// thread and returns true on success; a refusal by the kernel (EPERM without
// CAP_SYS_NICE) is logged and the thread runs on with what it had.

#include "foundation/json/ZovJsonValue.h"

#include <cstdint>
#include <string>

// Quality-of-service index 0 (unspecified) .. 5 (background) onto a Linux
// policy and nice level.
struct ZovLinuxQualityOfService
{
    int mPolicy; // SCHED_OTHER or SCHED_IDLE
    int mNice;   // -20 .. 19
};

// The mapping of a quality-of-service index with its relative priority (0 or
// below, as on the original platform: lower is less urgent). Index 0 and
// unknown indexes give the default time-sharing policy at nice 0.
ZovLinuxQualityOfService ZovMapQualityOfService(int index, int relativePriority);

// Generic priority 0..10 (clamped) onto a POSIX policy and scheduling
// priority: 0 is SCHED_OTHER, above 0 SCHED_RR at that tenth of its range.
struct ZovGenericPriority
{
    int mPriority; // the clamped priority
    int mPolicy;
    int mSchedPriority;
    int mMin;
    int mMax;
};
ZovGenericPriority ZovMapGenericPriority(int priority);

// Microseconds to the kernel's absolute-time units (nanoseconds here),
// rounded half away from zero, low 32 bits kept.
uint32_t ZovMicrosecondsToAbsoluteTime(double microseconds);

[[nodiscard]] bool SetMacOSStandardPolicy();
[[nodiscard]] bool SetMacOSExtendedPolicy(bool timeshare);
[[nodiscard]] bool SetMacOSRealTimePolicy(bool preemptible, float periodUs, float computationUs,
                            float constraintUs);
[[nodiscard]] bool SetMacOSPrecedencePolicy(int importance);
[[nodiscard]] bool SetMacOSQualityOfService(int index, int relativePriority);
[[nodiscard]] bool SetPosixThreadPriority(int policy, int priority);
[[nodiscard]] bool SetPriorityGeneric(int priority);

// The calling thread's quality-of-service index and relative priority as last
// set through SetMacOSQualityOfService on it (0, 0 when never set).
int ZovCurrentQualityOfService(int* relativePriority);

// Logs how the calling thread is scheduled (only when the Threads category
// admits more_info), in the words of the original platform's policies.
void ZovLogSchedulingState(const std::string& threadName);

// Applies a scheduling record to the calling thread:
//   {"mac": {"policies": {"standard": {}, "extended": {"timeshare": b},
//            "time_constraint": {...}, "precedence": {"importance": n}},
//            "quality_of_service": {"class": name, "relative_priority": n}},
//    "posix": {"policy": n, "priority": n}, "period_us": n}
// Each step runs only when its object is there ("posix" only together with
// "policies"); true unless a step that ran failed.
[[nodiscard]] bool ZovApplySchedulingRecord(const ZovJsonValue& record);
