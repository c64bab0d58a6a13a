// The select loop on a real select thread over the simulated kit's
// descriptors: the one-second ceiling, the passes it runs on the main
// context, a failed fetch, and its stop.

#include "DanteSimFixture.h"

#include "service/dante/Dante_SelectHandlerHost.h"
#include "support/LogCapture.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;

class DanteSelectLoopTest : public DanteSimFixture {
protected:
    void SetUp() override
    {
        DanteSimFixture::SetUp();
        // A configuration service that refuses at once: the start does not
        // wait on it.
        Dante_KitSim::ConfigurationService service;
        service.refuses = true;
        mSim->SetConfigurationService(service);
        StartService();
        mHost = mService->GetSelectHandlerHost();
        ASSERT_NE(mHost, nullptr);
        ASSERT_NE(mHost->GetHandler(), nullptr);
    }

    // Runs the main loop until n more passes of the loop have run.
    void RunPasses(uint64_t n)
    {
        const uint64_t target = mSim->PassCount() + n;
        ASSERT_TRUE(RunMainUntil([&] { return mSim->PassCount() >= target; }));
    }

    Dante_SelectHandlerHost* mHost = nullptr;
};

// The kit's time-out as the wait uses it: a second or more becomes exactly
// one second; less stays as it is.
TEST_F(DanteSelectLoopTest, AKitTimeOutOfASecondOrMoreBecomesOneSecond)
{
    const struct {
        aud_utime_t kit;
        aud_utime_t wait;
    } cases[] = {
        {{5, 500'000}, {1, 0}},       {{1, 0}, {1, 0}}, {{0, 250'000}, {0, 250'000}},
        {{0, 999'999}, {0, 999'999}}, {{0, 0}, {0, 0}},
    };
    Dante_SelectHandler handler(mService);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kit.tv_sec) + "." + std::to_string(c.kit.tv_usec));
        mSim->SetRuntimeTimeout(c.kit);
        handler.UpdateSocketsAndTimeout();
        EXPECT_EQ(handler.GetTimeout().tv_sec, c.wait.tv_sec);
        EXPECT_EQ(handler.GetTimeout().tv_usec, c.wait.tv_usec);
        EXPECT_GT(handler.GetDescriptorCount(), 0);
    }
}

// A fetch that fails leaves the record empty and the time-out uncapped; one
// that meets a descriptor too large for an fd_set fails the same way, and
// the loop goes on.
TEST_F(DanteSelectLoopTest, AFailedFetchGivesNoDescriptorsAndAnUncappedTimeOut)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mSim->SetRuntimeTimeout(aud_utime_t{0, 20'000});
    Dante_SelectHandler handler(mService);
    handler.UpdateSocketsAndTimeout();
    ASSERT_GT(handler.GetDescriptorCount(), 0);

    mSim->SetRuntimeTimeout(aud_utime_t{5, 500'000});
    mSim->FailNext("dante_runtime_get_sockets_and_timeout", 9);
    handler.UpdateSocketsAndTimeout();
    EXPECT_EQ(handler.GetDescriptorCount(), 0);
    EXPECT_EQ(handler.GetTimeout().tv_sec, 5);
    EXPECT_EQ(handler.GetTimeout().tv_usec, 500'000);
    EXPECT_TRUE(log.Contains("dante_runtime_get_sockets_and_timeout(): 9"));

    // A descriptor at or above FD_SETSIZE never goes into a set.
    mSim->SetRuntimeTimeout(aud_utime_t{0, 20'000});
    const int low = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(low, 0);
    const int high = ::fcntl(low, F_DUPFD_CLOEXEC, FD_SETSIZE + 76);
    ::close(low);
    ASSERT_GE(high, FD_SETSIZE);
    mSim->AddForeignDescriptor(high);
    handler.UpdateSocketsAndTimeout();
    EXPECT_EQ(handler.GetDescriptorCount(), 0);
    EXPECT_TRUE(log.Contains("dante_runtime_get_sockets_and_timeout(): 34"));
    // The loop meets the same and goes on as a plain wait.
    RunPasses(3);
    ::close(high);
}

TEST_F(DanteSelectLoopTest, PassesRunOnTheMainThreadAndATimeOutOnlyProcesses)
{
    RunPasses(3);
    static_cast<void>(mSim->TakeCalls());
    RunPasses(3);
    const auto calls = mSim->TakeCalls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "dante_runtime_process"), 3);
    for (const std::string& call : calls)
        EXPECT_NE(call.rfind("dante_runtime_process_with_sockets", 0), 0u) << call;
    EXPECT_EQ(mSim->PassThreads(), std::set<std::thread::id>{std::this_thread::get_id()});

    // A second start changes nothing.
    Dante_SelectHandler* handler = mHost->GetHandler();
    const int32_t context = mHost->GetContextID();
    mHost->StartAsyncSelect();
    EXPECT_EQ(mHost->GetHandler(), handler);
    EXPECT_EQ(mHost->GetContextID(), context);
}

// A device opened while a wait runs on the old set is in the next pass's
// fresh set and processed in that same pass.
TEST_F(DanteSelectLoopTest, ASocketOpenedDuringAWaitIsTestedInTheNextPass)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    RunPasses(1);
    mSim->OpenDevice("d1");
    mSim->HoldForDevice("d1");
    EXPECT_TRUE(log.Contains("Dante_SelectHandler::AsyncSocketsChanged"));
    static_cast<void>(mSim->TakeCalls());
    ASSERT_TRUE(RunMainUntil([&] { return mSim->CountCalls("dante_runtime_process") > 0; }));
    const auto calls = mSim->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "dante_runtime_get_sockets_and_timeout");
    EXPECT_EQ(calls[1], "dante_runtime_process_with_sockets d1");
}

// Stopping while a wait of one second runs returns once that wait ends; the
// pass it posted does nothing and no wait follows.
TEST_F(DanteSelectLoopTest, AStopDuringAWaitReturnsWithinTheCeiling)
{
    mSim->SetRuntimeTimeout(aud_utime_t{5, 500'000});
    RunPasses(1); // the wait after this pass lasts a second
    static_cast<void>(mSim->TakeCalls());
    const auto start = std::chrono::steady_clock::now();
    mHost->StopAsyncSelect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(mHost->GetHandler(), nullptr);
    EXPECT_EQ(mHost->GetContextID(), 0);
    DrainMainLoop();
    const auto calls = mSim->TakeCalls();
    EXPECT_THAT(calls, ::testing::ElementsAre("dante_runtime_set_async_change_event null"));
}

} // namespace

namespace {

// The pass that the last wait of a stopped run posted finds a new run in
// place and leaves it alone: that run has its own wait outstanding, and a
// second pass would share its record with the select thread.
TEST_F(DanteSelectLoopTest, APassOfAStoppedRunLeavesANewRunAlone)
{
    mSim->SetRuntimeTimeout(aud_utime_t{1, 0});
    RunPasses(1);
    mHost->StopAsyncSelect(); // its last wait has posted a pass by now
    mHost->StartAsyncSelect();
    ASSERT_NE(mHost->GetHandler(), nullptr);
    static_cast<void>(mSim->TakeCalls());
    DrainMainLoop();
    EXPECT_EQ(mSim->CountCalls("dante_runtime_process"), 0);
    EXPECT_EQ(mSim->CountCalls("dante_runtime_get_sockets_and_timeout"), 0);
}

} // namespace
