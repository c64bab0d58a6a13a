/*
 * Carries the dispatcher's main-context work to the main run loop. Posts, and dispatches from
 * other threads that do not wait, are queued with the owner token and run through
 * OSMainThreadCallback, which reports a std::exception; a waiting dispatch goes through
 * PerformSync instead. Run-loop timers are kept in a map under ids handed out here, so that the
 * destructor can remove those still running.
 */
#include "runtime/dispatch/ZovDispatchOSX.h"

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatchReport.h"

#include <chrono>
#include <exception>
#include <typeinfo>

void OSMainThreadCallback(const std::function<void()>& fn)
{
    if (!fn)
        return;
    try {
        fn();
    } catch (const std::exception& e) {
        ZOV_DISPATCH_REPORT_ONCE("OSMainThreadCallback", "Exception of type: %s what(): %s",
                                 typeid(e).name(), e.what());
    }
}

ZovDispatchOSX::ZovDispatchOSX()
    : mMainThread(std::this_thread::get_id()), mOwnerToken(ZovRunLoop::OpenOwnerToken())
{
}

ZovDispatchOSX::~ZovDispatchOSX()
{
    ZovRunLoop::CloseOwnerToken(mOwnerToken);
    // StopTimer erases the entry it is given, so the first entry is read afresh each round and the
    // loop ends.
    while (!mRunLoopTimers.empty())
        StopTimer(mRunLoopTimers.begin()->first);
}

int32_t ZovDispatchOSX::Run()
{
    using namespace std::chrono;
    return ZovRunLoop::GetMain().RunInMode(mUseMainQueue ? microseconds(milliseconds(10))
                                                         : microseconds(0),
                                           false);
}

int32_t ZovDispatchOSX::RunOnce()
{
    return ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), false);
}

void ZovDispatchOSX::Post(std::function<void()> fn, uint64_t delayUs)
{
    ZovRunLoop& loop = ZovRunLoop::GetMain();
    if (delayUs != 0) {
        loop.PerformAfter(std::chrono::microseconds(static_cast<int64_t>(delayUs)), std::move(fn),
                          mOwnerToken, OSMainThreadCallback);
        return;
    }
    loop.PerformBlock(std::move(fn), mOwnerToken, OSMainThreadCallback);
    loop.WakeUp();
}

void ZovDispatchOSX::Dispatch(std::function<void()> fn, bool wait)
{
    if (std::this_thread::get_id() == mMainThread) {
        fn(); // an exception, or the bad call of an empty function, reaches the caller
        return;
    }
    if (!wait) {
        Post(std::move(fn), 0);
        return;
    }
    // Runs on the main thread while this thread waits; an exception from fn is
    // rethrown here, to the waiting caller, rather than ending the main loop.
    ZovRunLoop::GetMain().PerformSync([weak = weak_from_this(), &fn] {
        // The lock keeps this object alive while fn runs; if the object went first, fn is skipped.
        if (auto self = weak.lock())
            fn();
    });
}

uint32_t ZovDispatchOSX::StartTimer(std::function<void()> fn, uint64_t intervalUs)
{
    const uint32_t id = mNextTimerID++;
    // AddTimer takes fn before the next statement moves it into the map; in the other order the
    // timer would get a moved-from function.
    const auto runLoopTimer = ZovRunLoop::GetMain().AddTimer(
        std::chrono::microseconds(static_cast<int64_t>(intervalUs)), fn);
    mRunLoopTimers.emplace(id, std::make_pair(runLoopTimer, std::move(fn)));
    return id;
}

void ZovDispatchOSX::StopTimer(uint32_t timerID)
{
    auto it = mRunLoopTimers.find(timerID);
    if (it == mRunLoopTimers.end())
        return;
    ZovRunLoop::GetMain().RemoveTimer(it->second.first);
    mRunLoopTimers.erase(it);
}
