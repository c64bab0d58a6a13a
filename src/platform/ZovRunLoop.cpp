#include "platform/ZovRunLoop.h"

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
    std::atomic<bool> mStopRequested{false};
    std::atomic<std::thread::id> mLoopThread{};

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
}

void ZovRunLoop::WakeUp() {}

void ZovRunLoop::PerformAfter(std::chrono::microseconds delay, std::function<void()> fn)
{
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
}

void ZovRunLoop::PerformAfter(std::chrono::microseconds delay, std::function<void()> fn,
                              OwnerToken owner, Runner runner)
{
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
    if (returnAfterSourceHandled) {
        const std::size_t handled = limit.count() == 0 ? io.poll_one() : io.run_one_for(limit);
        if (handled != 0)
            return eRunHandledSource;
    } else if (limit.count() == 0) {
        io.poll();
    } else {
        io.run_for(limit);
    }
    if (mImpl->mStopRequested.exchange(false) || io.stopped())
        return eRunStopped;
    return eRunTimedOut;
}

void ZovRunLoop::Stop()
{
    mImpl->mStopRequested = true;
    mImpl->mIO->stop();
}

bool ZovRunLoop::IsLoopThread() const
{
    return mImpl->mLoopThread.load() == std::this_thread::get_id();
}

std::shared_ptr<asio::io_context> ZovRunLoop::GetIOContext() const { return mImpl->mIO; }
