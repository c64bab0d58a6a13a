#pragma once
// Background activities that keep the machine from idling and sleeping
// during long work, shaped after the platform's process-information
// activities. On Linux an activity holds a logind inhibitor lock
// ("idle:sleep", mode "block") taken over the system bus; where no bus or
// logind answers, the activity holds nothing and the work simply runs.
// Tests install ZovActivityInhibitorFake (platform/testing) with SetShared.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZovActivityInhibitor {
public:
    // One started activity; the lock goes when End is called or the last
    // reference is released.
    class Activity {
    public:
        virtual ~Activity() = default;
        virtual void End() = 0;
    };

    virtual ~ZovActivityInhibitor() = default;
    virtual std::shared_ptr<Activity> Begin(const std::string& reason) = 0;

    static std::shared_ptr<ZovActivityInhibitor> Shared();
    // Null restores the logind one.
    static void SetShared(std::shared_ptr<ZovActivityInhibitor> inhibitor);
};
