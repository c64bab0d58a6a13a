/*
 * Changes how the kernel schedules the calling thread and remembers the quality-of-service class
 * last applied to it. A JSON record is taken apart by small lookup helpers that tolerate missing
 * members, and each object found drives one setter. The setters translate their argument into a
 * Linux policy, a nice level or deadline figures, make the system call and turn its outcome into a
 * bool. Policy and nice level are shared state of the thread, so the order of calls matters: a
 * later setter can overwrite what an earlier one put in place. The class and relative priority
 * live in thread-local variables, which the state logger reads back.
 */
#include "foundation/ZovThreadPriority.h"

#include "foundation/ZovThread.h"
#include "foundation/log/ZovThreadLog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr ZovLog_Severity eError = eZovLog_Severity_Error;
constexpr ZovLog_Severity eInfo = eZovLog_Severity_Info;
constexpr ZovLog_Severity eMoreInfo = eZovLog_Severity_MoreInfo;

// One copy per thread, so no lock is needed. Only SetMacOSQualityOfService writes these two; a
// later call to another setter changes the real scheduling but leaves the recorded class as it
// was.
thread_local int tQualityOfService = 0;
thread_local int tRelativePriority = 0;

void* Self() { return reinterpret_cast<void*>(pthread_self()); }

// Returns the name by value. Callers keep it in a local string because the log calls take a
// c_str() that must stay valid until they return.
std::string SelfName() { return ZovThread::GetThreadNameString(ZovThread::GetCurrentThreadID()); }

const char* YesNo(bool value) { return value ? "y" : "n"; }

// The kernel's scheduling attribute record (sched_setattr(2)); glibc has no
// wrapper for it.
struct SchedAttr
{
    // Tells the kernel how large a record the caller knows, so it must be filled in before the
    // system call. The order and widths of the fields are the kernel's and must not change.
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    // Counts for the time-sharing policies, while sched_priority counts for SCHED_FIFO and
    // SCHED_RR.
    int32_t sched_nice;
    uint32_t sched_priority;
    // The three deadline figures are in nanoseconds and matter for SCHED_DEADLINE.
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// The first 0 means the calling thread and the last one means no flags. On failure the reason is
// left in errno, which the caller has to read before another call changes it.
bool SetSchedAttr(SchedAttr& attr)
{
    attr.size = sizeof attr;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

// Sets policy and nice level of the calling thread; returns 0 or the errno.
int SetPolicyAndNice(int policy, int nice)
{
    // SCHED_OTHER and SCHED_IDLE accept no static priority but 0; their urgency comes from the
    // nice level or from the policy itself.
    sched_param param{};
    param.sched_priority = 0;
    // The pthread call returns its error number instead of setting errno, unlike setpriority
    // below, so the two failures are collected differently.
    if (int rc = pthread_setschedparam(pthread_self(), policy, &param); rc != 0)
        return rc;
    // An idle thread keeps its old nice level: for the background class the mapped 19 is not
    // applied, since the policy alone already puts the thread behind the others.
    if (policy == SCHED_IDLE)
        return 0;
    errno = 0;
    // Linux keeps a nice level per thread, so passing the thread id limits the change to this
    // thread. Lowering the value, which makes the thread more urgent, needs a privilege or a
    // suitable resource limit.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0)
        return errno;
    return 0;
}

// Accepts a null object and answers null, so lookups can be chained without checks in between. The
// pointer refers into the record and is good only while the record lives unchanged.
const ZovJsonValue* Member(const ZovJsonValue* object, const char* name)
{
    if (!object || !object->IsObject())
        return nullptr;
    auto it = object->FindMember(name);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

// A member of another type counts as absent, so a step written as `true` or `1` instead of an
// object is skipped without an error.
const ZovJsonValue* ObjectMember(const ZovJsonValue* object, const char* name)
{
    const ZovJsonValue* member = Member(object, name);
    return member && member->IsObject() ? member : nullptr;
}

// An integer member that holds anything else reads as 0.
int IntMember(const ZovJsonValue* object, const char* name)
{
    const ZovJsonValue* member = Member(object, name);
    return member && member->IsInt() ? member->GetInt() : 0;
}

// Whole numbers are accepted as well as fractions; an absent or non-numeric member reads as 0.
float NumberMember(const ZovJsonValue* object, const char* name)
{
    const ZovJsonValue* member = Member(object, name);
    return member && member->IsNumber() ? member->GetFloat() : 0.0f;
}

// Only a literal JSON true counts; an absent member, a 1 or the string "true" all read as false.
bool TrueMember(const ZovJsonValue* object, const char* name)
{
    const ZovJsonValue* member = Member(object, name);
    return member && member->IsTrue();
}

} // namespace

bool ZovApplySchedulingRecord(const ZovJsonValue& record)
{
    const ZovJsonValue* mac = ObjectMember(&record, "mac");
    if (!mac)
        return true;
    // In the steps below `ok` stands after the call, so that a failed step does not short-circuit
    // the following ones. Putting it first would skip every step after the first failure.
    bool ok = true;
    if (const ZovJsonValue* policies = ObjectMember(mac, "policies")) {
        if (ObjectMember(policies, "standard"))
            ok = SetMacOSStandardPolicy() && ok;
        if (const ZovJsonValue* extended = ObjectMember(policies, "extended"))
            ok = SetMacOSExtendedPolicy(TrueMember(extended, "timeshare")) && ok;
        // Runs after "standard" and "extended", so when several are present the deadline policy
        // replaces theirs.
        if (const ZovJsonValue* rt = ObjectMember(policies, "time_constraint")) {
            float period, computation, constraint;
            // "period" serves only as a switch here: its presence selects the three separate
            // figures and its value is not read. Without it the record's top-level "period_us" is
            // used for all three, so 10000 gives a period, a computation and a constraint of
            // 10,000,000 ns each.
            if (Member(rt, "period")) {
                period = NumberMember(rt, "period_us");
                computation = NumberMember(rt, "computation_us");
                constraint = NumberMember(rt, "constraint_us");
            } else {
                period = computation = constraint = NumberMember(&record, "period_us");
            }
            ok = SetMacOSRealTimePolicy(TrueMember(rt, "preemptible"), period, computation,
                                        constraint) &&
                 ok;
        }
        // Has to follow "standard" and a time-sharing "extended", which both set the nice level to
        // 0 and would wipe out the importance.
        if (const ZovJsonValue* precedence = ObjectMember(policies, "precedence"))
            ok = SetMacOSPrecedencePolicy(IntMember(precedence, "importance")) && ok;
        if (const ZovJsonValue* posix = ObjectMember(&record, "posix"))
            ok = SetPosixThreadPriority(IntMember(posix, "policy"), IntMember(posix, "priority")) &&
                 ok;
    }
    // Comes last, so a class that is applied overrides the policy chosen above. A missing or
    // non-string class name gives index 0, which changes nothing and counts as success.
    if (const ZovJsonValue* qos = ObjectMember(mac, "quality_of_service")) {
        const ZovJsonValue* name = Member(qos, "class");
        const int index = name && name->IsString()
                              ? ZovThread::QualityOfServiceFromName(name->GetString())
                              : 0;
        ok = SetMacOSQualityOfService(index, IntMember(qos, "relative_priority")) && ok;
    }
    return ok;
}

ZovLinuxQualityOfService ZovMapQualityOfService(int index, int relativePriority)
{
    int base;
    int policy = SCHED_OTHER;
    switch (index) {
    case 1: base = -10; break; // user interactive
    case 2: base = -5; break;  // user initiated
    case 3: base = 0; break;   // default
    case 4: base = 5; break;   // utility
    case 5:                    // background: only runs when nothing else wants the CPU
        base = 19;
        policy = SCHED_IDLE;
        break;
    default: return {SCHED_OTHER, 0};
    }
    // A relative priority lowers the thread within its class, one nice level a step.
    const int rel = std::clamp(relativePriority, -15, 0);
    // Subtracting a negative step raises the nice value. Index 2 with -3 gives -5 + 3 = -2; index
    // 4 with -15 gives 20, which is cut to 19. A positive relative priority has already become 0,
    // so it cannot lift a thread above its class.
    return {policy, std::clamp(base - rel, -20, 19)};
}

ZovGenericPriority ZovMapGenericPriority(int priority)
{
    ZovGenericPriority result{};
    result.mPriority = std::clamp(priority, 0, 10);
    result.mPolicy = result.mPriority > 0 ? SCHED_RR : SCHED_OTHER;
    result.mMin = sched_get_priority_min(result.mPolicy);
    result.mMax = sched_get_priority_max(result.mPolicy);
    // Multiplying before dividing keeps the precision of the integer arithmetic. With Linux's
    // round-robin range of 1 to 99, priority 1 gives 1 + 98 / 10 = 10, priority 5 gives 1 + 490 /
    // 10 = 50 and priority 10 gives 99. For SCHED_OTHER both limits are 0, and so is the result.
    result.mSchedPriority = result.mMin + (result.mMax - result.mMin) * result.mPriority / 10;
    return result;
}

uint32_t ZovMicrosecondsToAbsoluteTime(double microseconds)
{
    // The kernel's time base is the nanosecond (numerator and denominator 1).
    const double product = microseconds * 1000.0;
    // Adding half a unit away from zero and then truncating does the rounding: 10.7 becomes 11.2
    // and then 11.
    const double rounded = product < 0 ? product - 0.5 : product + 0.5;
    // The step through int64_t makes the cut to 32 bits well defined, as converting an
    // out-of-range double straight to uint32_t is not. Values wrap from about 4.29 seconds:
    // 5,000,000 microseconds are 5,000,000,000 ns and come out as 705,032,704.
    return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(rounded)));
}

bool SetMacOSStandardPolicy()
{
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: SetMacOSStandardPolicy", Self());
    // Also resets the nice level, so an importance set earlier on this thread is lost.
    const int rc = SetPolicyAndNice(SCHED_OTHER, 0);
    if (rc != 0) {
        ZovThreadLog::Write(eError, name.c_str(), "%p: SetMacOSStandardPolicy returned error %d",
                            Self(), rc);
        return false;
    }
    return true;
}

bool SetMacOSExtendedPolicy(bool timeshare)
{
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: SetMacOSExtendedPolicy timeshare:%s",
                        Self(), YesNo(timeshare));
    // Time-sharing is SCHED_OTHER; a fixed priority is round-robin at its lowest level.
    int rc;
    if (timeshare) {
        rc = SetPolicyAndNice(SCHED_OTHER, 0);
    } else {
        sched_param param{};
        // Linux refuses round-robin with priority 0, hence the query for the lowest valid level.
        // The nice level is left alone, as it has no influence under this policy.
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        rc = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    if (rc != 0) {
        ZovThreadLog::Write(eError, name.c_str(),
                            "%p: SetMacOSExtendedPolicy timeshare:%s returned error %d", Self(),
                            YesNo(timeshare), rc);
        return false;
    }
    return true;
}

// The kernel requires computation <= constraint <= period and refuses the call otherwise.
// `preemptible` appears only in the log lines and does not alter the request.
bool SetMacOSRealTimePolicy(bool preemptible, float periodUs, float computationUs,
                            float constraintUs)
{
    const std::string name = SelfName();
    const uint32_t period = ZovMicrosecondsToAbsoluteTime(periodUs);
    const uint32_t computation = ZovMicrosecondsToAbsoluteTime(computationUs);
    const uint32_t constraint = ZovMicrosecondsToAbsoluteTime(constraintUs);
    ZovThreadLog::Write(
        eInfo, name.c_str(),
        "%p: SetMacOSRealTimePolicy period:%d, computation:%d, constraint:%d, preemptible:%s",
        Self(), int(period), int(computation), int(constraint), YesNo(preemptible));
    // The real-time policy is the deadline scheduler: run `computation` within
    // `constraint` of the start of every `period`. It is always preemptible here.
    SchedAttr attr{};
    attr.sched_policy = SCHED_DEADLINE;
    attr.sched_runtime = computation;
    attr.sched_deadline = constraint;
    attr.sched_period = period;
    if (!SetSchedAttr(attr)) {
        ZovThreadLog::Write(eError, name.c_str(),
                            "%p: SetMacOSRealTimePolicy period:%d, computation:%d, constraint:%d, "
                            "preemptible:%s returned error %d",
                            Self(), int(period), int(computation), int(constraint),
                            YesNo(preemptible), errno);
        return false;
    }
    return true;
}

bool SetMacOSPrecedencePolicy(int importance)
{
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: SetMacOSPrecedencePolicy importance:%d",
                        Self(), importance);
    // Importance is relative to the process: one nice level per step, higher is more urgent.
    errno = 0;
    // Importance 5 becomes nice -5, and 25 is cut to -20. Only the nice level changes, so this
    // refines a time-sharing policy already in place and does not select one.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::clamp(-importance, -20, 19)) !=
        0) {
        ZovThreadLog::Write(eError, name.c_str(),
                            "%p: SetMacOSPrecedencePolicy importance:%d returned error %d", Self(),
                            importance, errno);
        return false;
    }
    return true;
}

bool SetMacOSQualityOfService(int index, int relativePriority)
{
    // Index 0 leaves both the scheduling and the recorded class untouched, so a class set earlier
    // remains in force.
    if (index == 0)
        return true;
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(), "%p: SetMacOSQualityOfService qos:%s, rel:%d",
                        Self(), ZovThread::QualityOfServiceName(index, false), relativePriority);
    const ZovLinuxQualityOfService mapped = ZovMapQualityOfService(index, relativePriority);
    if (int rc = SetPolicyAndNice(mapped.mPolicy, mapped.mNice); rc != 0) {
        ZovThreadLog::Write(eError, name.c_str(),
                            "%p: SetMacOSQualityOfService qos:%s, rel:%d returned error %d",
                            Self(), ZovThread::QualityOfServiceName(index, false),
                            relativePriority, rc);
        return false;
    }
    // Recorded only after the kernel accepted the change; after a refusal the previous values are
    // still reported. The relative priority is kept as passed in, not as clamped by the mapping.
    tQualityOfService = index;
    tRelativePriority = relativePriority;
    return true;
}

bool SetPosixThreadPriority(int policy, int priority)
{
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(),
                        "thread(%p): SetPosixThreadPriority - policy %d, sched_priority %d", Self(),
                        policy, priority);
    sched_param param{};
    // Both numbers go to the system unconverted, so the policy must be a Linux policy number and
    // the priority must fit it: 0 for SCHED_OTHER, 1 to 99 for SCHED_RR.
    param.sched_priority = priority;
    if (int rc = pthread_setschedparam(pthread_self(), policy, &param); rc != 0) {
        ZovThreadLog::Write(
            eError, name.c_str(),
            "thread(%p): SetPosixThreadPriority - policy %d, sched_priority %d returned error %d",
            Self(), policy, priority, rc);
        return false;
    }
    return true;
}

bool SetPriorityGeneric(int priority)
{
    int oldPolicy = 0;
    sched_param param{};
    // The current settings are read only to show the old priority in the log, yet a failure here
    // ends the call before anything is changed.
    if (pthread_getschedparam(pthread_self(), &oldPolicy, &param) != 0)
        return false;
    const ZovGenericPriority mapped = ZovMapGenericPriority(priority);
    const std::string name = SelfName();
    ZovThreadLog::Write(eMoreInfo, name.c_str(),
                        "thread(%p): SetPriorityGeneric - inPriority %d, policy %d, sched_priority "
                        "%d -> %d, min/max %d / %d",
                        Self(), mapped.mPriority, mapped.mPolicy, param.sched_priority,
                        mapped.mSchedPriority, mapped.mMin, mapped.mMax);
    // Saved because `param` is reused for the request, and the error line still has to show the
    // old value.
    const int oldSchedPriority = param.sched_priority;
    param.sched_priority = mapped.mSchedPriority;
    const int rc = pthread_setschedparam(pthread_self(), mapped.mPolicy, &param);
    if (rc != 0) {
        // Without CAP_SYS_NICE the round-robin policy is refused; the thread
        // keeps its time-sharing policy.
        ZovThreadLog::Write(eError, name.c_str(),
                            "thread(%p): SetPriorityGeneric - inPriority %d, policy %d, "
                            "sched_priority %d -> %d returned error %d",
                            Self(), mapped.mPriority, mapped.mPolicy, oldSchedPriority,
                            mapped.mSchedPriority, rc);
    }
    return rc == 0;
}

int ZovCurrentQualityOfService(int* relativePriority)
{
    if (relativePriority)
        *relativePriority = tRelativePriority;
    return tQualityOfService;
}

// The line that tells how the new thread is scheduled: the original
// platform's policy words, answered from what Linux reports.
void ZovLogSchedulingState(const std::string& name)
{
    // Leaves before the system calls below, which serve only this one line.
    if (!ZovThreadLog::Admits(eMoreInfo))
        return;
    SchedAttr attr{};
    attr.size = sizeof attr;
    const bool haveAttr = syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
    // If the attribute call fails, the policy comes from the older query and the deadline figures
    // stay at their initial 0.
    const int policy = haveAttr ? int(attr.sched_policy) : sched_getscheduler(0);
    const bool timeshare = policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE;
    const bool realTime = policy == SCHED_DEADLINE;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int posixPolicy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &posixPolicy, &param);
    int rel = 0;
    const int qos = ZovCurrentQualityOfService(&rel);
    // A round-robin thread, for example, reads std:n, ext:y(ts=n), rt:n. The nice level is negated
    // to match the importance scale, so nice -5 shows as prec:y(5).
    ZovThreadLog::Write(eMoreInfo, name.c_str(),
                        "%p: std:%s,ext:%s(ts=%s), rt:%s(p=%d,cmp:%d,cns:%d,pre:%s), prec:%s(%d), "
                        "ptpol:%d, ptpri:%d qos:%s, rpri:%d for thread: ",
                        Self(), YesNo(policy == SCHED_OTHER), YesNo(!realTime),
                        YesNo(timeshare), YesNo(realTime), int(uint32_t(attr.sched_period)),
                        int(uint32_t(attr.sched_runtime)), int(uint32_t(attr.sched_deadline)),
                        YesNo(realTime), YesNo(nice != 0), -nice, posixPolicy,
                        param.sched_priority, ZovThread::QualityOfServiceName(qos, true), rel);
}
