#pragma once
// The process-wide scheduler. It owns numbered execution contexts, each an
// event loop run by one or more threads, and runs work on them: posted at
// once, after a delay or bounded by a counter of pending posts, dispatched
// (optionally waiting for it), or repeatedly on a timer.
//
// Context 0 is the main context: its work runs on the main thread, in the main
// run loop. It also has one thread of its own, "ZovContextMain", which only
// drives the timers of context 0 and hands each expiry to the main thread, at
// most one pending run per timer. Context 1, "ZovContextLowP", is made with two
// threads by the application at the end of its start-up; contexts added at run
// time take ids from 4.
//
// One counted instance per process (ZovSingleton): the first CreateInstance
// initialises it on the thread that becomes the main thread, the last
// DeleteInstance shuts every context down. Every operation may be called from
// any thread. Delays and intervals are microsecond counts.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovSingleton.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace boost::asio {
class io_context;
}

class ZovDispatchImpl;

class ZovDispatch : public ZovSingleton<ZovDispatch>, public ZovEnableSharedFromThis<ZovDispatch> {
public:
    static constexpr uint32_t kInvalidContextID = 0xFFFFFFFFu;
    // No time limit for RemoveContext.
    static constexpr std::chrono::microseconds kForever = std::chrono::microseconds::max();
    // The main context (the main thread) and the low-priority one.
    static constexpr uint32_t kMainContextID = 0;
    static constexpr uint32_t kLowContextID = 1;

    class Context;

    ZovDispatch();
    ~ZovDispatch();
    ZovDispatch(const ZovDispatch&) = delete;
    ZovDispatch& operator=(const ZovDispatch&) = delete;

    // Records the calling thread as the main thread, makes the main-thread
    // implementation and context 0. Called by the singleton's first creation.
    void Initialize();
    // Stops and releases every context; later work is dropped or refused.
    void Shutdown();

    // (Re)creates fixed context 0..3 with its table name and priority; an
    // existing context with that id is stopped first, waiting for its threads.
    void CreateContext(uint32_t id, uint32_t threadCount);
    // Adds a context with a new id (from 4 on); kInvalidContextID while
    // shutting down.
    uint32_t AddContext(const std::string& name, uint32_t threadCount, int priority);
    // The same, running the caller's I/O context; with postTimersToMain each
    // timer expiry of the context is handed to context 0.
    uint32_t AddContextWithIOContext(const std::string& name, uint32_t threadCount, int priority,
                                     std::shared_ptr<boost::asio::io_context> ioContext,
                                     bool postTimersToMain);
    // False while shutting down; true when there is no such context; else
    // whether all its threads ended within the timeout.
    [[nodiscard]] bool RemoveContext(uint32_t id, std::chrono::microseconds timeout);

    void Post(uint32_t id, std::function<void()> fn);
    void Post(uint32_t id, std::chrono::microseconds delay, std::function<void()> fn);
    // Posts a wrapper that lowers the counter and then runs fn, unless the
    // counter of pending runs already stands at the limit (then nothing is
    // posted and false returned).
    bool PostLimited(uint32_t id, const std::shared_ptr<std::atomic<uint32_t>>& counter,
                     std::function<void()> fn, uint32_t limit);
    bool PostLimited(uint32_t id, std::chrono::microseconds delay,
                     const std::shared_ptr<std::atomic<uint32_t>>& counter,
                     std::function<void()> fn, uint32_t limit);
    // Runs fn at once when called on a thread of the context, else queues it.
    // With wait the call returns once fn has run; an exception from fn is
    // rethrown to the waiting caller, and when the context stops before fn ran
    // the caller wakes and the loss is reported.
    void Dispatch(uint32_t id, std::function<void()> fn, bool wait);
    // Posts fn to the context; while the dispatcher shuts down, or when it
    // has no such context (yet), fn runs at once on the calling thread
    // instead: a completion handed here is never lost, and never met inside
    // the call that asked for it while the dispatcher runs.
    void PostOrRun(uint32_t id, std::function<void()> fn);
    // Whether fn was posted to the context (after the delay, on the clock);
    // false, fn dropped, while the dispatcher shuts down or when it has no
    // such context (yet), so that the caller can report or do without.
    [[nodiscard]] bool TryPost(uint32_t id, std::function<void()> fn);
    [[nodiscard]] bool TryPost(uint32_t id, std::chrono::microseconds delay,
                               std::function<void()> fn);

    // Starts a repeating timer; the first run comes one interval from now.
    // Returns its id (unique within the context, from 1), 0 when none started.
    uint32_t StartTimer(uint32_t id, std::function<void()> fn, std::chrono::microseconds interval);
    // Stops a timer: its function does not start again on the thread that runs
    // it once this returns. An unknown id does nothing.
    void StopTimer(uint32_t id, uint32_t timerID, bool wait);

    [[nodiscard]] static bool IsMainThread();
    // 0 on the main thread, the context's id on one of its threads; false
    // elsewhere or while shutting down.
    [[nodiscard]] bool GetCurrentContextID(uint32_t& id);

    // Helpers over the current instance; they do nothing (dropping fn) when
    // there is none.
    static void DispatchOnMain(std::function<void()> fn, bool wait);
    static void PostOnMain(std::function<void()> fn);
    static void PostOnMainAfter(std::chrono::microseconds delay, std::function<void()> fn);
    static void PostOnLow(std::function<void()> fn);
    static void PostOnLowAfter(std::chrono::microseconds delay, std::function<void()> fn);
    static void PostOn(uint32_t id, std::function<void()> fn);
    // The same, but with no dispatcher fn runs at once on the calling
    // thread: a completion is never lost, and never met inside the call that
    // asked for it while a dispatcher runs.
    static void PostOnMainOrRun(std::function<void()> fn);
    static void PostOnLowOrRun(std::function<void()> fn);
    // Whether fn was posted; false (fn dropped) when there is no dispatcher.
    [[nodiscard]] static bool TryPostOnMain(std::function<void()> fn);
    // Whether fn was posted to the low-priority context; false (fn dropped)
    // when there is no dispatcher or it has no such context (yet).
    [[nodiscard]] static bool TryPostOnLow(std::function<void()> fn);
    [[nodiscard]] static bool TryPostOnMainAfter(std::chrono::microseconds delay,
                                                 std::function<void()> fn);
    // PostLimited on the main context; false when there is no dispatcher or
    // the counter stands at the limit.
    [[nodiscard]] static bool
    TryPostLimitedOnMain(std::chrono::microseconds delay,
                         const std::shared_ptr<std::atomic<uint32_t>>& counter,
                         std::function<void()> fn, uint32_t limit);

private:
    std::shared_ptr<Context> GetContext(uint32_t id);
    // Whether work posted to the context now would be queued.
    bool TakesWork(uint32_t id);
    uint32_t StoreContext(uint32_t id, const std::string& name, uint32_t threadCount, int priority,
                          std::shared_ptr<boost::asio::io_context> ioContext,
                          bool postTimersToMain);

    std::map<uint32_t, std::shared_ptr<Context>> mContexts;
    std::recursive_mutex mContextLock;
    std::atomic<bool> mShuttingDown{false};
    std::atomic<uint32_t> mNextContextID{4};
    std::shared_ptr<ZovDispatchImpl> mImpl;
};

// Posts fn to the main context of a dispatcher its caller holds weakly (one
// it was handed, which may go first); nothing once that dispatcher has gone.
void ZovPostToMain(const std::weak_ptr<ZovDispatch>& dispatch, std::function<void()> fn);

// A repeating timer owned by its user: started on construction when the
// dispatcher exists, stopped (without waiting) by Stop or the destructor.
class ZovDispatchTimer {
public:
    ZovDispatchTimer(uint32_t contextID, std::function<void()> fn,
                     std::chrono::microseconds interval);
    ~ZovDispatchTimer();
    ZovDispatchTimer(const ZovDispatchTimer&) = delete;
    ZovDispatchTimer& operator=(const ZovDispatchTimer&) = delete;

    void Stop();
    uint32_t GetContextID() const { return mContextID; }
    uint32_t GetTimerID() const { return mTimerID; }

private:
    uint32_t mContextID = 0;
    uint32_t mTimerID = 0;
};
