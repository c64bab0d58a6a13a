#pragma once
// The main-thread implementation of the dispatcher: hands work to the main run
// loop (platform/ZovRunLoop). Every queued block holds the function and this
// object's owner token, so queued work never keeps it alive; a block that
// runs after it is gone drops its function.

#include "foundation/ZovEnableSharedFromThis.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatchImpl.h"

#include <map>
#include <memory>
#include <thread>
#include <utility>

class ZovDispatchOSX : public ZovDispatchImpl, public ZovEnableSharedFromThis<ZovDispatchOSX> {
public:
    // Records the calling thread as the main thread.
    ZovDispatchOSX();
    ~ZovDispatchOSX() override;

    int32_t Run() override;
    int32_t RunOnce() override;
    void Post(std::function<void()> fn, uint64_t delayUs) override;
    void Dispatch(std::function<void()> fn, bool wait) override;
    uint32_t StartTimer(std::function<void()> fn, uint64_t intervalUs) override;
    void StopTimer(uint32_t timerID) override;

private:
    std::thread::id mMainThread;
    // Closed by the destructor: blocks still queued then drop their functions.
    ZovRunLoop::OwnerToken mOwnerToken;
    // Timer id -> (run-loop timer, its function).
    std::map<uint32_t, std::pair<uint32_t, std::function<void()>>> mRunLoopTimers;
    uint32_t mNextTimerID = 1;
    // Queue immediate work on the main queue instead of the run loop. Read from
    // a built-in key whose default is off, so always off here.
    bool mUseMainQueue = false;
};

// Runs one queued function on the main thread: an empty function is skipped,
// a std::exception is reported once per source location and the loop goes on.
void OSMainThreadCallback(const std::function<void()>& fn);
