#pragma once
// A test fixture that makes the test's thread the main thread of a running
// dispatcher: SetUp takes a dispatcher reference (which records this thread
// as the main thread and starts context 0), TearDown gives it back and runs
// what is still queued on the main loop, so that nothing queued by one test
// runs in the next. The main loop only runs inside RunMainUntil/RunMainFor.
//
// Header-only, so that only the suites that use it link the runtime layer.

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zovtest {

class MainLoopFixture : public ::testing::Test {
protected:
    void SetUp() override { mDispatch = ZovDispatch::CreateInstance(); }

    void TearDown() override
    {
        if (mDispatch) {
            ZovDispatch::DeleteInstance();
            mDispatch.reset();
        }
        DrainMainLoop();
    }

    // Runs the main loop until done() holds, checking after every function the
    // loop runs; gives up after a generous limit. Returns done().
    static bool RunMainUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return done();
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        }
        return true;
    }

    // Runs the main loop for about the given time.
    static void RunMainFor(std::chrono::milliseconds span)
    {
        const auto deadline = std::chrono::steady_clock::now() + span;
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now())
            ZovRunLoop::GetMain().RunInMode(
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - now), false);
    }

    // Runs what is ready on the main loop now, without waiting.
    static void DrainMainLoop() { ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), false); }

    std::shared_ptr<ZovDispatch> mDispatch;
};

} // namespace zovtest
