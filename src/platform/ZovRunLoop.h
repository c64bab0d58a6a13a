#pragma once
// The process's main run loop. On Linux it is an asio I/O context that the
// main thread runs; this class gives it the shape the rest of the system
// expects of a run loop and of the main queue: blocks performed on the loop
// (with a wake-up), work queued after a delay, a synchronous hand-over from
// another thread, repeating timers, bounded runs and a stop.
//
// Every operation except RunInMode may be called from any thread. Work runs
// on the thread inside RunInMode, one function at a time, in queue order.
// The loop keeps itself alive while idle (as the main queue keeps the main
// run loop alive), so a run ends by Stop or by its time limit, never because
// nothing is left to do.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

class ZovRunLoop {
public:
    // Results of RunInMode, with the values of the platform's run-loop results.
    enum ERunResult : int32_t {
        eRunFinished = 1,      // no sources or timers left (never here, see above)
        eRunStopped = 2,       // Stop was called
        eRunTimedOut = 3,      // the time limit passed
        eRunHandledSource = 4, // one function ran and the caller asked to return then
    };

    using TimerID = uint32_t;

    // The main run loop of the process. It lives until the process ends.
    static ZovRunLoop& GetMain();

    ZovRunLoop();
    ~ZovRunLoop();
    ZovRunLoop(const ZovRunLoop&) = delete;
    ZovRunLoop& operator=(const ZovRunLoop&) = delete;

    // Queues fn to run once on the loop's thread; never runs it in the caller's
    // frame. An exception that leaves fn leaves RunInMode.
    void PerformBlock(std::function<void()> fn);
    // Wakes a loop that waits for work. An asio loop wakes by itself when work
    // is queued, so this only exists for callers written for run loops that do
    // not.
    void WakeUp();

    // Queues fn to run on the loop's thread once the delay has passed.
    void PerformAfter(std::chrono::microseconds delay, std::function<void()> fn);

    // Work queued on behalf of an owner: when it comes to run after the
    // owner's token was closed, fn is dropped; otherwise runner(fn) runs it.
    // Tokens are flags kept for the life of the process and never reused, so
    // queued work tests them with one load, without reference counting, and
    // never keeps its owner alive.
    using OwnerToken = const std::atomic<bool>*;
    using Runner = void (*)(const std::function<void()>& fn);
    static OwnerToken OpenOwnerToken();
    static void CloseOwnerToken(OwnerToken token);
    void PerformBlock(std::function<void()> fn, OwnerToken owner, Runner runner);
    void PerformAfter(std::chrono::microseconds delay, std::function<void()> fn, OwnerToken owner,
                      Runner runner);

    // Runs fn on the loop's thread and returns once it has run; an exception
    // from fn is rethrown here instead of leaving the loop. Called on the
    // loop's thread it runs fn at once. Blocks while the loop is not run.
    void PerformSync(const std::function<void()>& fn);

    // Adds a repeating timer: the first call of fn comes one interval from now,
    // then every interval; missed expiries are skipped, not caught up. fn runs
    // directly on the loop (an exception leaves RunInMode; the timer stays).
    TimerID AddTimer(std::chrono::microseconds interval, std::function<void()> fn);
    // Removes a timer; an unknown id does nothing. Returns whether it existed.
    bool RemoveTimer(TimerID id);

    // Runs the loop on the calling thread until Stop, until the limit passes
    // (0: run only what is ready), or, when asked, until one function ran.
    ERunResult RunInMode(std::chrono::microseconds limit, bool returnAfterSourceHandled);
    // Makes the current run return, or the next one when none is in progress.
    void Stop();

    // Whether a run that handled work watches for more before it sleeps, and
    // only then: for 50 µs, or up to 400 µs while the sleeps after the watch
    // keep ending in work soon (ZovWatchWindow). Off by default: the loop
    // sleeps as soon as nothing is ready, so a service that is not asked
    // anything takes no processor time. The watch trades processor time for
    // the latency of a wake-up; bench/runtime weighs the two.
    void SetWatchAfterWork(bool watch);
    // How often a run waited for work (a wait that finds work ready runs it
    // at once, without sleeping).
    [[nodiscard]] uint64_t GetSleepCount() const;

    // How much work the calling thread has queued on any run loop so far
    // (blocks, delayed work, synchronous hand-overs and timer changes). Work
    // queued on a loop runs in the order of its queueing, so a thread that
    // sees the count unchanged since it queued a block knows that nothing it
    // queued since comes after that block.
    [[nodiscard]] static uint64_t GetQueuedFromThisThread();

    // True on the thread that is running the loop right now.
    [[nodiscard]] bool IsLoopThread() const;

    // The I/O context behind the loop, for sources that need one (signal sets).
    std::shared_ptr<boost::asio::io_context> GetIOContext() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};
