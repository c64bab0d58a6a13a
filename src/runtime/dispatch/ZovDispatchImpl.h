#pragma once
// The way the dispatcher reaches the process's main thread. Everything the
// dispatcher does for the main context other than timers (posts, delayed posts,
// dispatches) ends in an implementation of this interface.

#include <cstdint>
#include <functional>

class ZovDispatchImpl {
public:
    virtual ~ZovDispatchImpl() = default;

    // One bounded pass of the main run loop; returns the run loop's result code.
    virtual int32_t Run() = 0;
    // One pass of at most 10 ms; returns the run loop's result code.
    virtual int32_t RunOnce() = 0;
    // Queues fn to run once on the main thread, after delayUs microseconds
    // (0: as soon as the loop gets to it). Never runs fn in the caller's frame.
    virtual void Post(std::function<void()> fn, uint64_t delayUs) = 0;
    // Runs fn on the main thread: at once when called there, otherwise queued,
    // and with wait set the call returns only after fn has run.
    virtual void Dispatch(std::function<void()> fn, bool wait) = 0;
    // Repeating main-loop timers, for the main thread only.
    virtual uint32_t StartTimer(std::function<void()> fn, uint64_t intervalUs) = 0;
    virtual void StopTimer(uint32_t timerID) = 0;
};
