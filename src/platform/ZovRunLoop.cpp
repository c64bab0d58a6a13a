#include "platform/ZovRunLoop.h"

#include "platform/ZovWatchWindow.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The longest single run: callers ask for "practically forever" with counts
// that would overflow the clock's nanoseconds.
constexpr std::chrono::microseconds kLongestRun = std::chrono::hours(24 * 365 * 100);

// How long a run that just handled work watches for more before it sleeps,
// when the watch is turned on (SetWatchAfterWork; off by default): a request
// that comes right after the previous one then runs without the wake-up of a
// sleeping thread, at the price of the processor time of the watch. Only
// after work, so an idle loop sleeps. The watch starts at the shorter time
// and grows towards the longer one while the sleeps after it keep ending in
// work soon (a peer that asks again right after each answer); sleeps longer
// than that shrink it again.
constexpr std::chrono::microseconds kShortestWatchAfterWork(50);
constexpr std::chrono::microseconds kLongestWatchAfterWork(400);

// What the thread has queued on any run loop (GetQueuedFromThisThread).
thread_local uint64_t tQueuedHere = 0;

struct RunLoopTimer {
    explicit RunLoopTimer(asio::io_context& io) : mTimer(io) {}
    asio::steady_timer mTimer;
    std::function<void()> mFunction;
    std::chrono::microseconds mInterval{1};
    std::atomic<bool> mRemoved{false};
};

void ArmTimer(const std::shared_ptr<RunLoopTimer>& timer, Clock::time_point deadline)
{
    timer->mTimer.expires_at(deadline);
    timer->mTimer.async_wait([weak = std::weak_ptr<RunLoopTimer>(timer),
                              deadline](const boost::system::error_code& ec) {
        auto t = weak.lock();
        if (ec || !t || t->mRemoved)
            return;
        // Fixed rate from the first deadline; expiries missed while the loop was
        // busy are skipped. Re-armed before the call, so a throwing function
        // does not end the timer.
        auto next = deadline + t->mInterval;
        const auto now = Clock::now();
        if (next <= now)
            next += ((now - next) / t->mInterval + 1) * t->mInterval;
        ArmTimer(t, next);
        t->mFunction();
    });
}

} // namespace

struct ZovRunLoop::Impl {
    std::shared_ptr<asio::io_context> mIO = std::make_shared<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> mGuard =
        asio::make_work_guard(*mIO);
    // Never armed: a timer gives the I/O context its reactor from the start,
    // so that a run waiting for work sleeps in epoll, where a block queued
    // from another thread wakes it with one system call. Without one it
    // would sleep on a condition variable, and each wake-up would cost the
    // woken loop a second call (the mutex it takes back is left marked as
    // contended, and its release wakes nobody).
    asio::steady_timer mReactor{*mIO};
    std::atomic<bool> mStopRequested{false};
    std::atomic<std::thread::id> mLoopThread{};
    // Raised by every block queued from any thread: a spinning run watches it
    // instead of asking the I/O context, which takes its lock.
    std::atomic<uint64_t> mQueued{0};
    // When a run last handled work (in the clock's ticks; atomic because
    // another thread may run the loop later).
    std::atomic<Clock::rep> mLastWork{0};
    std::atomic<uint64_t> mSleeps{0};
    std::atomic<bool> mWatchAfterWork{false};
    // Only the thread that runs the loop uses it.
    ZovWatchWindow mWatch{kShortestWatchAfterWork, kLongestWatchAfterWork};

    void NoteWork()
    {
        mLastWork.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    void NoteQueued()
    {
        ++tQueuedHere;
        mQueued.fetch_add(1, std::memory_order_release);
    }
    // Spins while the last work is recent, until a block is queued, a stop is
    // asked for or the deadline passes; true when there is work to run.
    bool SpinForWork(Clock::time_point deadline);
    // Sleeps until work or the deadline; what the sleep found tunes the
    // watch before the next one. The number of functions run.
    std::size_t SleepUntil(Clock::time_point deadline);
    // The bounded runs of RunInMode, spinning before each sleep.
    std::size_t RunOneUntil(Clock::time_point deadline);
    void RunUntil(Clock::time_point deadline);

    std::mutex mTimerLock;
    std::map<TimerID, std::shared_ptr<RunLoopTimer>> mTimers;
    TimerID mNextTimerID = 1;
};

ZovRunLoop& ZovRunLoop::GetMain()
{
    // Never destroyed: work may still be queued on it while the process exits.
    static ZovRunLoop* sMain = new ZovRunLoop();
    return *sMain;
}

ZovRunLoop::ZovRunLoop() : mImpl(std::make_unique<Impl>()) {}

ZovRunLoop::~ZovRunLoop()
{
    std::map<TimerID, std::shared_ptr<RunLoopTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(mImpl->mTimerLock);
        timers.swap(mImpl->mTimers);
    }
    for (auto& [id, timer] : timers)
        timer->mRemoved = true;
    mImpl->mGuard.reset();
}

void ZovRunLoop::PerformBlock(std::function<void()> fn)
{
    asio::post(*mImpl->mIO, std::move(fn));
    mImpl->NoteQueued();
}

void ZovRunLoop::WakeUp() {}

void ZovRunLoop::PerformAfter(std::chrono::microseconds delay, std::function<void()> fn)
{
    ++tQueuedHere;
    auto timer = std::make_shared<asio::steady_timer>(*mImpl->mIO);
    timer->expires_after(std::max(delay, std::chrono::microseconds(0)));
    timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (!ec)
            fn();
    });
}

namespace {

// One piece of owned work; held inline by the queue, without a second
// function object around it.
struct OwnedBlock {
    std::function<void()> mFunction;
    ZovRunLoop::OwnerToken mOwner;
    ZovRunLoop::Runner mRunner;

    void operator()() const
    {
        if (mOwner->load(std::memory_order_acquire))
            mRunner(mFunction);
    }
};

} // namespace

ZovRunLoop::OwnerToken ZovRunLoop::OpenOwnerToken()
{
    // Kept (and reachable) until the process ends: queued work may test a
    // token long after its owner has gone.
    static std::mutex sLock;
    static std::deque<std::atomic<bool>> sTokens;
    std::lock_guard<std::mutex> lock(sLock);
    return &sTokens.emplace_back(true);
}

void ZovRunLoop::CloseOwnerToken(OwnerToken token)
{
    if (token)
        const_cast<std::atomic<bool>*>(token)->store(false, std::memory_order_release);
}

void ZovRunLoop::PerformBlock(std::function<void()> fn, OwnerToken owner, Runner runner)
{
    asio::post(*mImpl->mIO, OwnedBlock{std::move(fn), owner, runner});
    mImpl->NoteQueued();
}

void ZovRunLoop::PerformAfter(std::chrono::microseconds delay, std::function<void()> fn,
                              OwnerToken owner, Runner runner)
{
    ++tQueuedHere;
    auto timer = std::make_shared<asio::steady_timer>(*mImpl->mIO);
    timer->expires_after(std::max(delay, std::chrono::microseconds(0)));
    timer->async_wait([timer, block = OwnedBlock{std::move(fn), owner, runner}](
                          const boost::system::error_code& ec) {
        if (!ec)
            block();
    });
}

void ZovRunLoop::PerformSync(const std::function<void()>& fn)
{
    if (IsLoopThread()) {
        fn();
        return;
    }
    // The promise goes with the queued step: when the step is destroyed without
    // running, the waiter wakes with a broken promise instead of hanging.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    asio::post(*mImpl->mIO, [done, &fn] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    mImpl->NoteQueued();
    result.get();
}

ZovRunLoop::TimerID ZovRunLoop::AddTimer(std::chrono::microseconds interval,
                                         std::function<void()> fn)
{
    auto timer = std::make_shared<RunLoopTimer>(*mImpl->mIO);
    timer->mFunction = std::move(fn);
    timer->mInterval = std::max(interval, std::chrono::microseconds(1));
    const auto first = Clock::now() + timer->mInterval;
    TimerID id = 0;
    {
        std::lock_guard<std::mutex> lock(mImpl->mTimerLock);
        id = mImpl->mNextTimerID++;
        mImpl->mTimers[id] = timer;
    }
    // Armed on the loop's thread: the timer object is only ever touched there.
    ++tQueuedHere;
    asio::post(*mImpl->mIO, [timer, first] {
        if (!timer->mRemoved)
            ArmTimer(timer, first);
    });
    return id;
}

bool ZovRunLoop::RemoveTimer(TimerID id)
{
    std::shared_ptr<RunLoopTimer> timer;
    {
        std::lock_guard<std::mutex> lock(mImpl->mTimerLock);
        auto it = mImpl->mTimers.find(id);
        if (it == mImpl->mTimers.end())
            return false;
        timer = std::move(it->second);
        mImpl->mTimers.erase(it);
    }
    timer->mRemoved = true;
    ++tQueuedHere;
    asio::post(*mImpl->mIO, [timer] { timer->mTimer.cancel(); });
    return true;
}

ZovRunLoop::ERunResult ZovRunLoop::RunInMode(std::chrono::microseconds limit,
                                             bool returnAfterSourceHandled)
{
    asio::io_context& io = *mImpl->mIO;
    // Restart before looking at the stop request, so that a Stop arriving
    // between the two still ends this run.
    if (io.stopped())
        io.restart();
    if (mImpl->mStopRequested.exchange(false))
        return eRunStopped;

    struct LoopThreadScope {
        std::atomic<std::thread::id>& mThread;
        std::thread::id mPrevious;
        explicit LoopThreadScope(std::atomic<std::thread::id>& thread)
            : mThread(thread), mPrevious(thread.exchange(std::this_thread::get_id()))
        {
        }
        ~LoopThreadScope() { mThread = mPrevious; }
    } scope(mImpl->mLoopThread);

    limit = std::clamp(limit, std::chrono::microseconds(0), kLongestRun);
    const auto deadline = Clock::now() + limit;
    if (returnAfterSourceHandled) {
        const std::size_t handled =
            limit.count() == 0 ? io.poll_one() : mImpl->RunOneUntil(deadline);
        if (handled != 0) {
            mImpl->NoteWork();
            return eRunHandledSource;
        }
    } else if (limit.count() == 0) {
        if (io.poll() != 0)
            mImpl->NoteWork();
    } else {
        mImpl->RunUntil(deadline);
    }
    if (mImpl->mStopRequested.exchange(false) || io.stopped())
        return eRunStopped;
    return eRunTimedOut;
}

bool ZovRunLoop::Impl::SpinForWork(Clock::time_point deadline)
{
    if (!mWatchAfterWork.load(std::memory_order_relaxed))
        return false;
    const Clock::time_point lastWork{Clock::duration(mLastWork.load(std::memory_order_relaxed))};
    const auto end =
        std::min(deadline, lastWork + std::chrono::duration_cast<Clock::duration>(mWatch.Window()));
    const uint64_t seen = mQueued.load(std::memory_order_acquire);
    for (;;) {
        if (mQueued.load(std::memory_order_acquire) != seen)
            return true;
        if (mStopRequested.load(std::memory_order_relaxed) || Clock::now() >= end)
            return false;
        // Gives the processor to a thread that waits for one (on a busy
        // machine, likely the one about to queue the work).
        std::this_thread::yield();
    }
}

std::size_t ZovRunLoop::Impl::RunOneUntil(Clock::time_point deadline)
{
    asio::io_context& io = *mIO;
    // Without the watch the wait itself runs what is ready at once: a poll
    // first would cost a pass over the reactor (a system call) per run.
    if (!mWatchAfterWork.load(std::memory_order_relaxed))
        return SleepUntil(deadline);
    if (const std::size_t handled = io.poll_one(); handled != 0 || io.stopped())
        return handled;
    if (SpinForWork(deadline))
        if (const std::size_t handled = io.poll_one(); handled != 0 || io.stopped())
            return handled;
    return SleepUntil(deadline);
}

std::size_t ZovRunLoop::Impl::SleepUntil(Clock::time_point deadline)
{
    mSleeps.fetch_add(1, std::memory_order_relaxed);
    const auto start = Clock::now();
    const std::size_t handled = mIO->run_one_until(deadline);
    mWatch.Slept(Clock::now() - start, handled != 0);
    return handled;
}

void ZovRunLoop::Impl::RunUntil(Clock::time_point deadline)
{
    asio::io_context& io = *mIO;
    // What is ready runs in a poll at the start, and before each watch. After
    // a wait without the watch the next wait runs it instead, one piece at a
    // time and without a pass over the reactor of its own: a poll there would
    // cost a system call per wake-up.
    bool poll = true;
    for (;;) {
        if (poll && io.poll() != 0)
            NoteWork();
        if (io.stopped() || Clock::now() >= deadline)
            return;
        if (SpinForWork(deadline))
            continue;
        if (mStopRequested.load(std::memory_order_relaxed))
            return;
        poll = mWatchAfterWork.load(std::memory_order_relaxed);
        if (SleepUntil(deadline) != 0)
            NoteWork();
        if (io.stopped() || Clock::now() >= deadline)
            return;
    }
}

void ZovRunLoop::SetWatchAfterWork(bool watch)
{
    mImpl->mWatchAfterWork.store(watch, std::memory_order_relaxed);
}

uint64_t ZovRunLoop::GetSleepCount() const
{
    return mImpl->mSleeps.load(std::memory_order_relaxed);
}

void ZovRunLoop::Stop()
{
    mImpl->mStopRequested = true;
    mImpl->mIO->stop();
}

uint64_t ZovRunLoop::GetQueuedFromThisThread()
{
    return tQueuedHere;
}

bool ZovRunLoop::IsLoopThread() const
{
    return mImpl->mLoopThread.load() == std::this_thread::get_id();
}

std::shared_ptr<asio::io_context> ZovRunLoop::GetIOContext() const { return mImpl->mIO; }
