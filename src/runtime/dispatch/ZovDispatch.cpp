/*
 * Runs functions on the main loop or on numbered groups of threads: at once, after a delay or at
 * an interval. ZovDispatch maps an ID to a Context, which owns the threads that run an io_context.
 * ID 0 differs: its posts and dispatches go to mImpl, and its Context times the timers, whose runs
 * are then posted to the main loop. Initialize must come first, as it creates mImpl and context 0;
 * Shutdown raises a flag that lookups and posts test, then stops the contexts. With a manual clock
 * installed, delays and timers become entries of that clock instead of asio timers.
 */
#include "runtime/dispatch/ZovDispatch.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovSemaphore.h"
#include "foundation/ZovThread.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatchOSX.h"
#include "runtime/dispatch/ZovDispatchReport.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <typeinfo>
#include <vector>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct FixedContext {
    const char* mName;
    int mPriority;
};

// The position in the array is the context ID that CreateContext looks up: ID 2 gets
// "ZovContextMedP" and priority 4. An ID past the end, such as 4, gets the name "unknown" and
// priority -1.
constexpr FixedContext kFixedContexts[] = {
    {"ZovContextMain", 0}, {"ZovContextLowP", 0}, {"ZovContextMedP", 4}, {"ZovContextHighP", 6}};

// Main-context timers stopped from another thread: warned about the first ten
// times in the life of the process.
std::atomic<int32_t> sOffMainStopTimerCalls{0};

// The threads of a context report in here as they enter their body.
struct StartGate {
    std::mutex mLock;
    std::condition_variable mSignal;
    std::set<ZovThread::NativeHandle> mHandles;
    uint32_t mStarted = 0;
};

} // namespace

class ZovDispatch::Context : public std::enable_shared_from_this<ZovDispatch::Context> {
public:
    // The owning reference lies in mTimers; wait handlers and runs posted to the main thread hold
    // weak ones. Once taken out of the map, a timer goes away as soon as the cancel step and a
    // handler in progress are done with it.
    struct TimerWithPostCount {
        explicit TimerWithPostCount(asio::io_context& io)
            : mStrand(asio::make_strand(io)), mTimer(io)
        {
        }
        // Expiries and the cancel step of one timer never run at the same time,
        // also on a context with several threads.
        asio::strand<asio::io_context::executor_type> mStrand;
        asio::steady_timer mTimer;
        // Expiries since the last run handed to the main thread started.
        std::atomic<int32_t> mPostCount{0};
        // Set by StopTimer on the caller's thread, before the cancel step gets its turn. Expiries
        // and posted runs test it before calling the function, because cancelling an asio timer
        // does not call back a handler that is already queued.
        std::atomic<bool> mStopped{false};
        std::atomic<bool> mReportedThrow{false};
        // The pending expiry while a manual clock runs the timer.
        std::atomic<ZovManualClock::Handle> mManualEntry{0};
    };
    using Function = std::shared_ptr<const std::function<void()>>;

    ~Context() { mGuard.reset(); }

    void Initialize(const std::string& name, uint32_t threadCount, int priority,
                    std::shared_ptr<asio::io_context> ioContext, bool postTimersToMain);
    bool Stop(std::chrono::microseconds timeout);

    // asio::post queues fn even when the caller is a thread of this context, so fn does not run
    // inside this call. Dispatch is the form that may run it in place.
    void Post(std::function<void()> fn) { asio::post(*mIO, std::move(fn)); }
    void Post(std::chrono::microseconds delay, std::function<void()> fn);
    void Dispatch(std::function<void()> fn, bool wait);
    uint32_t StartTimer(std::function<void()> fn, std::chrono::microseconds interval);
    void StopTimer(uint32_t timerID, bool wait);

    // The set is filled in Initialize, before StoreContext makes the context reachable, and is not
    // changed afterwards, so the lookup takes no lock. A caller's own thread that runs a shared
    // io_context is not in it.
    bool HoldsCurrentThread() const
    {
        return mThreadHandles.count(ZovThread::GetCurrentThreadID()) != 0;
    }

private:
    static void DoTimer(const std::shared_ptr<TimerWithPostCount>& timer, const Function& fn,
                        Clock::time_point start, std::chrono::microseconds interval,
                        bool postToMain);
    static void RunTimerFunction(TimerWithPostCount& timer, const Function& fn);
    // The manual-clock forms of DoTimer and of a context thread's run of fn:
    // an expiry fires on the thread that moves the clock and hands the work
    // to this context's threads (or to context 0), waiting until it ran.
    void ArmManualTimer(ZovManualClock& clock, const std::shared_ptr<TimerWithPostCount>& timer,
                        const Function& fn, ZovClock::TimePoint due,
                        std::chrono::microseconds interval);
    void RunHandedWork(std::function<void()> fn);

    std::vector<std::shared_ptr<ZovThread>> mThreads;
    std::set<ZovThread::NativeHandle> mThreadHandles;
    std::shared_ptr<asio::io_context> mIO;
    // Keeps run() from returning while the queue is empty. Without it an idle io_context would
    // count as stopped, and since nothing here restarts it, work posted later would stay queued.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> mGuard;
    std::mutex mTimerLock;
    std::map<uint32_t, std::shared_ptr<TimerWithPostCount>> mTimers;
    std::shared_ptr<ZovSemaphore> mStopSemaphore;
    // Starts at 1 because 0 is what StartTimer returns on failure and what ZovDispatchTimer takes
    // as no timer. The numbers are per context, so a timer ID has a meaning only together with its
    // context ID.
    uint32_t mNextTimerID = 1;
    bool mPostTimersToMain = false;
    // Set before the threads are told to stop, so that they leave their loop.
    std::atomic<bool> mStopping{false};
    // Set once the threads have been stopped: queued work will not run.
    std::atomic<bool> mStopped{false};
};

// Starts the threads and returns once they have reported in. The context must already be owned by
// a shared_ptr, since weak_from_this gives the threads their way back to it.
void ZovDispatch::Context::Initialize(const std::string& name, uint32_t threadCount, int priority,
                                      std::shared_ptr<asio::io_context> ioContext,
                                      bool postTimersToMain)
{
    mPostTimersToMain = postTimersToMain;
    mIO = ioContext ? std::move(ioContext) : std::make_shared<asio::io_context>();
    mGuard.emplace(asio::make_work_guard(*mIO));

    auto gate = std::make_shared<StartGate>();
    std::weak_ptr<asio::io_context> weakIO = mIO;
    std::weak_ptr<Context> weakSelf = weak_from_this();
    for (uint32_t i = 0; i < threadCount; ++i) {
        // The body holds the context weakly: with a strong reference the threads would keep alive
        // the object that owns them. The gate is shared, so it lasts until both sides are done
        // with it.
        auto body = [gate, weakIO, weakSelf](ZovThread::StopFlag& stop) {
            {
                std::lock_guard<std::mutex> lock(gate->mLock);
                gate->mHandles.insert(ZovThread::GetCurrentThreadID());
                ++gate->mStarted;
            }
            gate->mSignal.notify_all();
            auto io = weakIO.lock();
            if (!io)
                return;
            auto stopping = [&] {
                auto self = weakSelf.lock();
                return !self || self->mStopping.load();
            };
            while (!stop && !stopping()) {
                try {
                    io->run();
                } catch (const std::exception& e) {
                    ZOV_DISPATCH_REPORT_ONCE("operator()", "Exception of type: %s what(): %s",
                                             typeid(e).name(), e.what());
                    // An exception from a handler leaves run() without stopping the io_context, so
                    // the next run() goes on with the remaining handlers and the thread is not
                    // lost.
                    continue;
                }
                // The run ended without a stop of this context (a caller's I/O
                // context was stopped by its owner): do not spin.
                if (!stop && !stopping())
                    std::this_thread::sleep_for(1ms);
            }
        };
        mThreads.push_back(
            std::make_shared<ZovThread>(name, std::move(body), nullptr, priority, 0, 0));
    }
    for (auto& thread : mThreads)
        thread->Start();

    // A thread adds its handle and raises mStarted under this same lock, so once the count is
    // reached the set copied below is complete.
    std::unique_lock<std::mutex> lock(gate->mLock);
    while (gate->mStarted < threadCount)
        gate->mSignal.wait_for(lock, 10ms);
    mThreadHandles = gate->mHandles;
}

// Stops the timers, then the io_context (also one handed in by a caller), then the threads. The
// timeout is passed to each thread in turn, not shared out among them; the result is false if one
// of them did not end.
bool ZovDispatch::Context::Stop(std::chrono::microseconds timeout)
{
    // The IDs are copied first because StopTimer takes mTimerLock itself and erases from mTimers:
    // called inside the loop, it would lock the mutex twice and pull the entry from under the
    // iteration.
    std::vector<uint32_t> timerIDs;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        for (auto& [id, timer] : mTimers)
            timerIDs.push_back(id);
    }
    for (uint32_t id : timerIDs)
        StopTimer(id, false);

    // Must come before mIO->stop(): a thread that returns from run() tests this flag, and finding
    // it still false would sleep and go round again.
    mStopping = true;
    mGuard.reset();
    mIO->stop();

    // The call to Stop stands left of the && below, so that one thread failing to end does not
    // keep the later ones from being stopped.
    bool allEnded = true;
    for (auto& thread : mThreads)
        allEnded = thread->Stop(timeout) && allEnded;
    mStopped = true;
    return allEnded;
}

void ZovDispatch::Context::Post(std::chrono::microseconds delay, std::function<void()> fn)
{
    if (ZovManualClock* clock = ZovClock::GetManual()) {
        clock->Schedule(clock->GetNow() + delay, [weak = weak_from_this(), fn = std::move(fn)] {
            if (auto self = weak.lock())
                self->RunHandedWork(fn);
        });
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(*mIO);
    timer->expires_after(delay);
    // The handler captures the timer to keep it alive while the wait is pending. Otherwise the
    // last reference would go when this method returns, and destroying the timer cancels its wait.
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (!ec)
            fn();
    });
}

// On a thread of this context fn runs in place, whatever wait says: a context with one thread that
// queued fn and waited would be waiting for itself. In that case fn runs ahead of work already
// queued.
void ZovDispatch::Context::Dispatch(std::function<void()> fn, bool wait)
{
    if (HoldsCurrentThread()) {
        fn();
        return;
    }
    if (!wait) {
        Post(std::move(fn));
        return;
    }
    // The task carries the function's outcome to the waiter, an exception
    // included; the waiter also watches for the context to stop first.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    // std::function needs a copyable target and a packaged_task can only be moved, hence the
    // shared pointer. It also keeps the task alive if the waiter gives up first.
    Post([task] { (*task)(); });
    while (done.wait_for(10ms) != std::future_status::ready) {
        // The second look catches a task that finished between the timed-out wait and the stop;
        // its outcome still belongs to the caller.
        if (mStopped && done.wait_for(0ms) != std::future_status::ready) {
            ZOV_DISPATCH_REPORT_ONCE("Dispatch", "%s",
                                     "context stopped before the dispatched function ran");
            return;
        }
    }
    done.get();
}

uint32_t ZovDispatch::Context::StartTimer(std::function<void()> fn,
                                          std::chrono::microseconds interval)
{
    std::shared_ptr<TimerWithPostCount> timer;
    try {
        timer = std::make_shared<TimerWithPostCount>(*mIO);
    } catch (const std::exception& e) {
        ZOV_DISPATCH_REPORT_ONCE("StartTimer", "%s Exception of type: %s what(): %s", "StartTimer",
                                 typeid(e).name(), e.what());
        return 0;
    } catch (...) {
        ZOV_DISPATCH_REPORT_ONCE("StartTimer", "%s Exception of type", "StartTimer");
        return 0;
    }
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        id = mNextTimerID++;
        mTimers[id] = timer;
    }
    // Successive expiries pass this pointer on, so rearming the timer does not copy the callable.
    auto function = std::make_shared<const std::function<void()>>(std::move(fn));
    if (ZovManualClock* clock = ZovClock::GetManual())
        ArmManualTimer(*clock, timer, function, clock->GetNow() + interval, interval);
    else
        DoTimer(timer, function, Clock::now(), interval, mPostTimersToMain);
    return id;
}

// Schedules one expiry, which schedules the next from its own due time, so the runs do not drift.
// A timer of 100 ms started at T and moved by AdvanceBy(250 ms) fires at T+100 and T+200 and
// leaves T+300 pending. Each entry holds the context and the timer weakly, so a pending one does
// not prolong their lives.
void ZovDispatch::Context::ArmManualTimer(ZovManualClock& clock,
                                          const std::shared_ptr<TimerWithPostCount>& timer,
                                          const Function& fn, ZovClock::TimePoint due,
                                          std::chrono::microseconds interval)
{
    std::weak_ptr<TimerWithPostCount> weakTimer = timer;
    const auto entry =
        clock.Schedule(due, [weakSelf = weak_from_this(), weakTimer, fn, due, interval, &clock] {
            auto self = weakSelf.lock();
            auto timer = weakTimer.lock();
            if (!self || !timer || timer->mStopped)
                return;
            if (!self->mPostTimersToMain) {
                self->RunHandedWork([weakTimer, fn] {
                    if (auto running = weakTimer.lock(); running && !running->mStopped)
                        RunTimerFunction(*running, fn);
                });
            } else if (timer->mPostCount.fetch_add(1) == 0) {
                if (auto dispatch = ZovDispatch::Instance()) {
                    dispatch->Post(0, [weakTimer, fn] {
                        auto running = weakTimer.lock();
                        if (!running || running->mStopped)
                            return;
                        running->mPostCount = 0;
                        (*fn)();
                    });
                }
            }
            // The next expiry is one interval after this one: no time passes
            // while it is handled.
            self->ArmManualTimer(clock, timer, fn, due + interval, interval);
        });
    timer->mManualEntry = entry;
    // A stop that came between the check above and the store must not leave
    // the new expiry behind.
    if (timer->mStopped)
        clock.Cancel(entry);
}

// When a thread of this context moves the clock, fn runs in place, since that thread would
// otherwise wait for work it may have to run itself.
void ZovDispatch::Context::RunHandedWork(std::function<void()> fn)
{
    if (HoldsCurrentThread()) {
        fn();
        return;
    }
    // A context whose threads stop (or whose caller's I/O context was
    // stopped) will not run it.
    ZovManualClock::HandOverAndWait(
        [this](std::function<void()> wrapped) { Post(std::move(wrapped)); }, std::move(fn),
        [this] { return mStopping.load() || mIO->stopped(); });
}

// Arms one expiry, whose handler arms the next. The delay is the interval less the time since
// start, which the handler reads before the function runs, so the run's own length is not added to
// the period. With an interval of 1000 us, 300000 ns elapsed give 1000 - 300 = 700 us; 1500000 ns
// give -500, raised to 0, so the next expiry follows at once. Periods missed by a long run are not
// made up.
void ZovDispatch::Context::DoTimer(const std::shared_ptr<TimerWithPostCount>& timer,
                                   const Function& fn, Clock::time_point start,
                                   std::chrono::microseconds interval, bool postToMain)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    auto delay = interval.count() - elapsed.count() / 1000;
    if (delay < 1)
        delay = 0;
    timer->mTimer.expires_after(std::chrono::microseconds(delay));
    std::weak_ptr<TimerWithPostCount> weakTimer = timer;
    timer->mTimer.async_wait(asio::bind_executor(
        timer->mStrand, [weakTimer, fn, interval, postToMain](const boost::system::error_code& ec) {
            if (ec)
                return;
            auto self = weakTimer.lock();
            if (!self || self->mStopped)
                return;
            const auto newStart = Clock::now();
            if (!postToMain) {
                RunTimerFunction(*self, fn);
            } else if (self->mPostCount.fetch_add(1) == 0) {
                // Reached only by the first expiry since the last run began. If the main thread is
                // busy for five expiries, mPostCount goes from 1 to 5 but a single run is queued.
                if (auto dispatch = ZovDispatch::Instance()) {
                    dispatch->Post(0, [weakTimer, fn] {
                        auto running = weakTimer.lock();
                        if (!running || running->mStopped)
                            return;
                        // Reset before the call, so that an expiry during a long run queues
                        // another run.
                        running->mPostCount = 0;
                        (*fn)();
                    });
                }
            }
            // If StopTimer came during the run, this still arms a wait. The cancel step goes
            // through the same strand, so it runs after this handler and cancels that wait.
            DoTimer(self, fn, newStart, interval, postToMain);
        }));
}

void ZovDispatch::Context::RunTimerFunction(TimerWithPostCount& timer, const Function& fn)
{
    // A throwing function is reported (once per timer) and the timer goes on:
    // it must not fall silent while it is still registered.
    try {
        (*fn)();
    } catch (const std::exception& e) {
        if (!timer.mReportedThrow.exchange(true))
            ZOV_DISPATCH_REPORT_ONCE("DoTimer", "Exception of type: %s what(): %s",
                                     typeid(e).name(), e.what());
    }
}

// Takes the timer out of the map, so a second stop or an unknown ID returns at once. The cancel
// step is posted to the timer's strand and so follows an expiry handler that is still running;
// with wait set, the caller blocks until that step has signalled.
void ZovDispatch::Context::StopTimer(uint32_t timerID, bool wait)
{
    std::shared_ptr<TimerWithPostCount> timer;
    std::shared_ptr<ZovSemaphore> semaphore;
    {
        std::lock_guard<std::mutex> lock(mTimerLock);
        auto it = mTimers.find(timerID);
        if (it == mTimers.end())
            return;
        if (wait) {
            if (!mStopSemaphore)
                mStopSemaphore = std::make_shared<ZovSemaphore>(0);
            semaphore = mStopSemaphore;
        }
        timer = std::move(it->second);
        mTimers.erase(it);
    }
    // Marked before mManualEntry is read, while ArmManualTimer stores the entry before it tests
    // the mark. With these opposite orders, at least one side sees the other and cancels the
    // entry.
    timer->mStopped = true;
    if (ZovManualClock* clock = ZovClock::GetManual())
        clock->Cancel(timer->mManualEntry);
    // Taken before the capture below moves timer away. The strand lies inside the timer object,
    // which the posted handler then keeps alive.
    auto& strand = timer->mStrand;
    asio::post(strand, [timer = std::move(timer), semaphore]() mutable {
        timer->mTimer.cancel();
        timer.reset();
        if (semaphore)
            semaphore->Signal(1);
    });
    if (!semaphore)
        return;
    // On a thread of this context the cancel step could never run while we
    // wait; a stopped context will not run it either.
    while (!semaphore->Wait(10000)) {
        if (HoldsCurrentThread() || mStopped)
            return;
    }
}

ZovDispatch::ZovDispatch() = default;

// Normally shut down by the last singleton reference already; a dispatcher
// released another way still stops its context threads first.
ZovDispatch::~ZovDispatch()
{
    Shutdown();
}

// The flag is cleared first because CreateContext does nothing while it is set. mImpl must exist
// before work is sent to ID 0, since Post and Dispatch hand it straight over.
void ZovDispatch::Initialize()
{
    mShuttingDown = false;
    ZovThread::SetMainThread();
    mImpl = std::make_shared<ZovDispatchOSX>();
    CreateContext(0, 1);
}

// The exchange lets one caller through; a later call, such as the destructor's, returns at once.
// The contexts are stopped outside the lock because Stop waits for their threads, and a function
// running there may be about to take mContextLock.
void ZovDispatch::Shutdown()
{
    if (mShuttingDown.exchange(true))
        return;
    std::map<uint32_t, std::shared_ptr<Context>> contexts;
    {
        std::lock_guard<std::recursive_mutex> lock(mContextLock);
        contexts.swap(mContexts);
    }
    for (auto& [id, context] : contexts)
        context->Stop(kForever);
}

void ZovDispatch::CreateContext(uint32_t id, uint32_t threadCount)
{
    if (mShuttingDown)
        return;
    static_cast<void>(RemoveContext(id, kForever)); // an older context of this id, if any
    const FixedContext fixed =
        id < std::size(kFixedContexts) ? kFixedContexts[id] : FixedContext{"unknown", -1};
    // Timers of ID 0 hand their runs to the main loop; those of the other IDs made here run on the
    // context's own threads.
    StoreContext(id, fixed.mName, threadCount, fixed.mPriority, nullptr, id == 0);
}

uint32_t ZovDispatch::AddContext(const std::string& name, uint32_t threadCount, int priority)
{
    return AddContextWithIOContext(name, threadCount, priority, nullptr, false);
}

uint32_t ZovDispatch::AddContextWithIOContext(const std::string& name, uint32_t threadCount,
                                              int priority,
                                              std::shared_ptr<asio::io_context> ioContext,
                                              bool postTimersToMain)
{
    if (mShuttingDown)
        return kInvalidContextID;
    return StoreContext(mNextContextID.fetch_add(1), name, threadCount, priority,
                        std::move(ioContext), postTimersToMain);
}

// The context enters the map only after its threads have started, so a lookup does not find a
// half-built one. Storing over an existing ID would replace that context without stopping it,
// which is why CreateContext removes it first.
uint32_t ZovDispatch::StoreContext(uint32_t id, const std::string& name, uint32_t threadCount,
                                   int priority, std::shared_ptr<asio::io_context> ioContext,
                                   bool postTimersToMain)
{
    auto context = std::make_shared<Context>();
    context->Initialize(name, threadCount, priority, std::move(ioContext), postTimersToMain);
    std::lock_guard<std::recursive_mutex> lock(mContextLock);
    mContexts[id] = std::move(context);
    return id;
}

// An ID without a context counts as stopped and gives true; during shutdown the result is false.
// As in Shutdown, the lock is released before Stop waits for the threads.
bool ZovDispatch::RemoveContext(uint32_t id, std::chrono::microseconds timeout)
{
    if (mShuttingDown)
        return false;
    ZOV_ASSERT(id != ZovDispatch::kInvalidContextID);
    std::shared_ptr<Context> context;
    {
        std::lock_guard<std::recursive_mutex> lock(mContextLock);
        auto it = mContexts.find(id);
        if (it != mContexts.end()) {
            context = std::move(it->second);
            mContexts.erase(it);
        }
    }
    return context ? context->Stop(timeout) : true;
}

// The returned reference keeps the context alive while the caller uses it, even if RemoveContext
// takes it out meanwhile. Null is normal during shutdown, so the callers' assertions accept it
// then.
std::shared_ptr<ZovDispatch::Context> ZovDispatch::GetContext(uint32_t id)
{
    if (mShuttingDown)
        return nullptr;
    ZOV_ASSERT(id != ZovDispatch::kInvalidContextID);
    std::lock_guard<std::recursive_mutex> lock(mContextLock);
    auto it = mContexts.find(id);
    return it != mContexts.end() ? it->second : nullptr;
}

void ZovDispatch::Post(uint32_t id, std::function<void()> fn)
{
    if (id == 0) {
        if (!mShuttingDown)
            mImpl->Post(std::move(fn), 0);
        return;
    }
    auto context = GetContext(id);
    ZOV_ASSERT(context || mShuttingDown);
    if (context)
        context->Post(std::move(fn));
}

void ZovDispatch::Post(uint32_t id, std::chrono::microseconds delay, std::function<void()> fn)
{
    // ID 0 needs its own entry because its work goes to the main loop; for other IDs Context::Post
    // looks for the manual clock itself. Firing this entry only queues fn and does not wait for it
    // to run.
    if (ZovManualClock* clock = ZovClock::GetManual(); clock && id == 0) {
        // Handed to the main loop when it falls due; dropped when the
        // dispatcher has gone by then.
        clock->Schedule(clock->GetNow() + delay, [weak = WeakFromThis(), fn = std::move(fn)] {
            if (auto self = weak.lock())
                self->Post(0, fn);
        });
        return;
    }
    if (id == 0) {
        // A negative delay is raised to 0 before the cast: -5 would otherwise become
        // 18446744073709551611.
        if (!mShuttingDown)
            mImpl->Post(std::move(fn), static_cast<uint64_t>(std::max<int64_t>(delay.count(), 0)));
        return;
    }
    auto context = GetContext(id);
    ZOV_ASSERT(context || mShuttingDown);
    if (context)
        context->Post(delay, std::move(fn));
}

bool ZovDispatch::PostLimited(uint32_t id, const std::shared_ptr<std::atomic<uint32_t>>& counter,
                              std::function<void()> fn, uint32_t limit)
{
    return PostLimited(id, std::chrono::microseconds(0), counter, std::move(fn), limit);
}

// The counter holds the number of wrappers posted and not yet begun. With a limit of 2 it goes 0
// to 1 and 1 to 2, and the next call computes min(3, 2) = 2, no rise, and returns false. A limit
// of 0 refuses the post. When another thread changes the counter first, the exchange reloads
// previous and the sum is done again.
bool ZovDispatch::PostLimited(uint32_t id, std::chrono::microseconds delay,
                              const std::shared_ptr<std::atomic<uint32_t>>& counter,
                              std::function<void()> fn, uint32_t limit)
{
    uint32_t previous = counter->load();
    uint32_t raised = 0;
    do {
        raised = std::min<uint32_t>(previous + 1, limit);
    } while (!counter->compare_exchange_weak(previous, raised));
    if (raised <= previous)
        return false;
    auto wrapper = [counter, fn = std::move(fn)] {
        // The place is given back before fn runs, so fn itself may post its successor under the
        // same limit.
        counter->fetch_sub(1);
        fn();
    };
    // A zero delay takes the plain Post, which does not wait for a manual clock to move.
    if (delay.count() == 0)
        Post(id, std::move(wrapper));
    else
        Post(id, delay, std::move(wrapper));
    return true;
}

void ZovDispatch::Dispatch(uint32_t id, std::function<void()> fn, bool wait)
{
    if (id == 0) {
        if (!mShuttingDown)
            mImpl->Dispatch(std::move(fn), wait);
        return;
    }
    auto context = GetContext(id);
    ZOV_ASSERT(context || mShuttingDown);
    if (context)
        context->Dispatch(std::move(fn), wait);
}

// The main context is not looked up in the map, because its work goes through mImpl and not
// through a Context.
bool ZovDispatch::TakesWork(uint32_t id)
{
    return !mShuttingDown && (id == kMainContextID || GetContext(id) != nullptr);
}

// When the context takes no work, fn runs on the calling thread before this returns, so the caller
// must not hold a lock that fn needs.
void ZovDispatch::PostOrRun(uint32_t id, std::function<void()> fn)
{
    if (TakesWork(id))
        Post(id, std::move(fn));
    else if (fn)
        fn();
}

bool ZovDispatch::TryPost(uint32_t id, std::function<void()> fn)
{
    if (!TakesWork(id))
        return false;
    Post(id, std::move(fn));
    return true;
}

bool ZovDispatch::TryPost(uint32_t id, std::chrono::microseconds delay, std::function<void()> fn)
{
    if (!TakesWork(id))
        return false;
    Post(id, delay, std::move(fn));
    return true;
}

uint32_t ZovDispatch::StartTimer(uint32_t id, std::function<void()> fn,
                                 std::chrono::microseconds interval)
{
    auto context = GetContext(id);
    ZOV_ASSERT(context || mShuttingDown);
    return context ? context->StartTimer(std::move(fn), interval) : 0;
}

void ZovDispatch::StopTimer(uint32_t id, uint32_t timerID, bool wait)
{
    if (id == 0 && !mShuttingDown && !IsMainThread() && sOffMainStopTimerCalls.fetch_add(1) <= 9) {
        ZOV_DISPATCH_WARN("ZovDispatch::StopTimer(%u) - main-thread timer stopped from another "
                          "thread; its callback may still run on a deleted owner. Caller:",
                          timerID);
        ZOV_DISPATCH_WARN_BACKTRACE();
    }
    auto context = GetContext(id);
    ZOV_ASSERT(context || mShuttingDown);
    if (context)
        context->StopTimer(timerID, wait);
}

bool ZovDispatch::IsMainThread()
{
    return IsCurrentThreadMain();
}

// The thread that serves the timers of context 0 also yields 0, through the map. When the result
// is false, id is left untouched.
bool ZovDispatch::GetCurrentContextID(uint32_t& id)
{
    if (IsMainThread()) {
        id = 0;
        return true;
    }
    if (mShuttingDown)
        return false;
    std::lock_guard<std::recursive_mutex> lock(mContextLock);
    for (auto& [contextID, context] : mContexts) {
        if (context->HoldsCurrentThread()) {
            id = contextID;
            return true;
        }
    }
    return false;
}

// With no dispatcher, fn is dropped without a word, as in the PostOn forms below. The OrRun forms
// run it on the calling thread instead, and the Try forms return false.
void ZovDispatch::DispatchOnMain(std::function<void()> fn, bool wait)
{
    if (auto dispatch = Instance())
        dispatch->Dispatch(0, std::move(fn), wait);
}

void ZovDispatch::PostOnMain(std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(0, std::move(fn));
}

void ZovDispatch::PostOnMainAfter(std::chrono::microseconds delay, std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(0, delay, std::move(fn));
}

void ZovDispatch::PostOnLow(std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(1, std::move(fn));
}

void ZovDispatch::PostOnLowAfter(std::chrono::microseconds delay, std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(1, delay, std::move(fn));
}

void ZovDispatch::PostOn(uint32_t id, std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(id, std::move(fn));
}

void ZovDispatch::PostOnMainOrRun(std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(0, std::move(fn));
    else if (fn)
        fn();
}

void ZovDispatch::PostOnLowOrRun(std::function<void()> fn)
{
    if (auto dispatch = Instance())
        dispatch->Post(1, std::move(fn));
    else if (fn)
        fn();
}

bool ZovDispatch::TryPostOnLow(std::function<void()> fn)
{
    const auto dispatch = Instance();
    if (!dispatch)
        return false;
    // Looked up once and posted to directly, so a missing context gives false instead of reaching
    // the assertion in Post.
    const auto context = dispatch->GetContext(1);
    if (!context)
        return false;
    context->Post(std::move(fn));
    return true;
}

bool ZovDispatch::TryPostOnMain(std::function<void()> fn)
{
    const auto dispatch = Instance();
    if (!dispatch)
        return false;
    dispatch->Post(0, std::move(fn));
    return true;
}

bool ZovDispatch::TryPostOnMainAfter(std::chrono::microseconds delay, std::function<void()> fn)
{
    const auto dispatch = Instance();
    if (!dispatch)
        return false;
    dispatch->Post(0, delay, std::move(fn));
    return true;
}

// False means either that there is no dispatcher or that the counter is at its limit.
bool ZovDispatch::TryPostLimitedOnMain(std::chrono::microseconds delay,
                                       const std::shared_ptr<std::atomic<uint32_t>>& counter,
                                       std::function<void()> fn, uint32_t limit)
{
    const auto dispatch = Instance();
    return dispatch && dispatch->PostLimited(0, delay, counter, std::move(fn), limit);
}

void ZovPostToMain(const std::weak_ptr<ZovDispatch>& dispatch, std::function<void()> fn)
{
    if (const std::shared_ptr<ZovDispatch> held = dispatch.lock())
        held->Post(ZovDispatch::kMainContextID, std::move(fn));
}

// Without a dispatcher, or when StartTimer fails, mTimerID is 0 and Stop has nothing to do.
ZovDispatchTimer::ZovDispatchTimer(uint32_t contextID, std::function<void()> fn,
                                   std::chrono::microseconds interval)
{
    if (auto dispatch = ZovDispatch::Instance()) {
        mContextID = contextID;
        mTimerID = dispatch->StartTimer(contextID, std::move(fn), interval);
    }
}

ZovDispatchTimer::~ZovDispatchTimer()
{
    Stop();
}

// Passes no wait, so a run in progress on another thread may still be going when this, or the
// destructor, returns. Clearing mTimerID makes a second call do nothing.
void ZovDispatchTimer::Stop()
{
    if (mTimerID == 0)
        return;
    if (auto dispatch = ZovDispatch::Instance())
        dispatch->StopTimer(mContextID, mTimerID, false);
    mTimerID = 0;
}
