#include "runtime/dispatch/ZovDispatchCheck.h"

#include "support/AssertRecorder.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class DispatchCheckTest : public zovtest::MainLoopFixture {};

void MainOnly()
{
    ZOV_DCHECK_ON_CONTEXT(0);
}
void LowOnly()
{
    ZOV_DCHECK_ON_CONTEXT(1);
}

// Each check holds on its own context's threads and reports the caller
// (function and file) everywhere else; the call goes on either way.
TEST_F(DispatchCheckTest, AHomeContextIsCheckedOnEveryThread)
{
    zovtest::AssertRecorder onMain;
    MainOnly();
    EXPECT_TRUE(onMain.Empty());
    LowOnly();
    ASSERT_TRUE(onMain.SawOnly("ZovDispatch::Instance()->GetCurrentContextID() == id", "LowOnly"));
    EXPECT_EQ(onMain.Reports()[0].file, "ZovDispatchCheckTest.cpp");

    mDispatch->CreateContext(1, 2);
    zovtest::AssertRecorder onLow;
    std::atomic<bool> done{false};
    std::atomic<bool> lowHeld{false};
    mDispatch->PostOn(1, [&] {
        lowHeld = ZovDispatchCheck::IsOnContext(1) && !ZovDispatchCheck::IsOnContext(0);
        MainOnly();
        done = true;
    });
    ASSERT_TRUE(RunMainUntil([&] { return done.load(); }));
    EXPECT_TRUE(lowHeld);
    EXPECT_TRUE(onLow.SawOnly("ZovDispatch::Instance()->IsMainThread()", "MainOnly"));
}

} // namespace
