/*
 * Drives the shared connection object and standalone probes against a fake system target whose
 * flags the tests set by target name. A flag change reaches listeners and callbacks by way of the
 * main loop, so a test must drain the loop, or run it until a condition holds, before it checks
 * what was heard. The shared object is counted: creations and deletions have to balance, and the
 * fixture gives back whatever a test leaves held.
 */
#include "runtime/system/ZovConnectionUtils.h"

#include "foundation/ZovProcessMode.h"
#include "platform/testing/ZovReachabilityTargetFake.h"
#include "runtime/ConnectionListenerRecorder.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr uint32_t kReachable = ZovReachabilityTarget::kFlagReachable;
constexpr uint32_t kConnectionRequired = ZovReachabilityTarget::kFlagConnectionRequired;
// Tests append "yes" or "no" to count one kind of line, or search for the prefix alone to show
// that neither was logged.
constexpr const char* kLine = "ZovConnectionUtils: internet reachability = ";

using Listener = zovtest::ConnectionListenerRecorder;

class ConnectionUtilsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovReachabilityTargetFake::Install();
    }
    void TearDown() override
    {
        // One call gives back a single acquisition, so loop until the instance is gone. This has
        // to come before the fake is uninstalled, because a live instance may still have a target
        // scheduled there.
        while (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
        ZovReachabilityTargetFake::Uninstall();
        // The mode outlives a test that sets it, so it is reset here, where an early exit from the
        // test body cannot skip it.
        Zov::SetRunningUnderUnitTest(false);
        MainLoopFixture::TearDown();
    }
};

} // namespace

TEST(ZovConnectionUtilsFlags, ReachableOnlyWithoutAConnectionToSetUp)
{
    using NR = ZovConnectionUtils::NetworkReachability;
    EXPECT_TRUE(NR::FlagsMeanReachable(kReachable));
    EXPECT_FALSE(NR::FlagsMeanReachable(kReachable | kConnectionRequired));
    EXPECT_FALSE(NR::FlagsMeanReachable(kConnectionRequired));
    EXPECT_FALSE(NR::FlagsMeanReachable(0));
    // A bit other than the two that matter does not change the answer.
    EXPECT_TRUE(NR::FlagsMeanReachable(kReachable | (1u << 5)));
}

TEST_F(ConnectionUtilsTest, GeneralProbeTellsListenersOfFlipsOnly)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // Set before the instance exists, so that its first read already finds the flags and no turn
    // of the main loop is needed.
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    ZovConnectionUtils::CreateInstance();
    const auto utils = ZovConnectionUtils::Instance();
    EXPECT_TRUE(utils->IsInternetReachable()) << "reachable inside Initialize";
    EXPECT_EQ(log.Count(std::string(kLine) + "yes"), 1);

    Listener listener;
    utils->AddListener(&listener);
    // Starting from reachable, the four changes read yes, no, no, yes. Only the second and fourth
    // differ from the state before them, hence {false, true}. All are made before the loop is
    // drained, so the short outage must not be swallowed by the final state.
    ZovReachabilityTargetFake::SetFlags("", kReachable | (1u << 5)); // same reachability
    ZovReachabilityTargetFake::SetFlags("", kReachable | kConnectionRequired);
    ZovReachabilityTargetFake::SetFlags("", 0);
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    DrainMainLoop();
    EXPECT_EQ(listener.mSeen, (std::vector<bool>{false, true}));
    EXPECT_EQ(log.Count(std::string(kLine) + "no"), 1);
    // One "yes" from the start and one from the last flip.
    EXPECT_EQ(log.Count(std::string(kLine) + "yes"), 2);
    EXPECT_TRUE(utils->IsInternetReachable());

    // The local handle is still used after this release, to show that the stopped object reports
    // not reachable.
    ZovConnectionUtils::DeleteInstance();
    EXPECT_FALSE(utils->IsInternetReachable()) << "no probe after the last release";
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 0);
    ZovReachabilityTargetFake::SetFlags("", 0);
    DrainMainLoop();
    EXPECT_EQ(listener.mSeen.size(), 2u) << "listeners are not told after shutdown";
}

TEST_F(ConnectionUtilsTest, UnreadableFlagsAndRefusedTargetsStayNotReachable)
{
    // No flags have been set for the target yet, so the first read cannot make it reachable.
    ZovConnectionUtils::CreateInstance();
    const auto utils = ZovConnectionUtils::Instance();
    EXPECT_FALSE(utils->IsInternetReachable());
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    EXPECT_TRUE(RunMainUntil([&] { return utils->IsInternetReachable(); }))
        << "the first change callback makes it reachable";
    // Without this release the next CreateInstance would only raise the count and never ask for a
    // target again.
    ZovConnectionUtils::DeleteInstance();

    ZovReachabilityTargetFake::RefuseTargets(true);
    ZovConnectionUtils::CreateInstance();
    EXPECT_FALSE(ZovConnectionUtils::Instance()->IsInternetReachable());
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 0);
}

TEST_F(ConnectionUtilsTest, CountedAcquisitions)
{
    zovtest::AssertRecorder asserts;
    // Nothing is held here, so this deletion must assert once and leave no instance behind.
    ZovConnectionUtils::DeleteInstance();
    EXPECT_TRUE(asserts.SawOnly("false", "DeleteInstance"));
    EXPECT_FALSE(ZovConnectionUtils::Instance());

    ZovConnectionUtils::CreateInstance();
    ZovConnectionUtils::CreateInstance();
    ZovConnectionUtils::DeleteInstance();
    EXPECT_TRUE(ZovConnectionUtils::Instance());
    // Two creations share one scheduled target, and it survives the first of the two deletions.
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 1);
    ZovConnectionUtils::DeleteInstance();
    EXPECT_FALSE(ZovConnectionUtils::Instance());
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 0);
    // Still just the report from the unmatched deletion; the balanced calls add none.
    EXPECT_EQ(asserts.Reports().size(), 1u);
}

TEST_F(ConnectionUtilsTest, UnitTestModeIsReachableAndSilent)
{
    Zov::SetRunningUnderUnitTest(true);
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // The flags say not reachable, so the "reachable" answer below cannot have come from them.
    ZovReachabilityTargetFake::SetFlags("", 0);
    ZovConnectionUtils::CreateInstance();
    const auto utils = ZovConnectionUtils::Instance();
    Listener listener;
    utils->AddListener(&listener);
    EXPECT_TRUE(utils->IsInternetReachable());
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 0) << "no system target";
    ZovReachabilityTargetFake::SetFlags("", kReachable);
    ZovReachabilityTargetFake::SetFlags("", 0);
    DrainMainLoop();
    EXPECT_TRUE(listener.mSeen.empty());
    EXPECT_FALSE(log.Contains(kLine));
    EXPECT_TRUE(utils->IsInternetReachable());
}

TEST_F(ConnectionUtilsTest, HostProbesCallBackWithTheirStateAndNeverAfterRelease)
{
    std::vector<ZovConnectionUtils::IReachability::State> states;
    // Held by a shared pointer because each state carries a weak reference to its probe, which is
    // locked and compared below.
    auto probe = std::make_shared<ZovConnectionUtils::NetworkReachability>(
        "api.example.test",
        [&](ZovConnectionUtils::IReachability::State s) { states.push_back(s); });
    EXPECT_FALSE(probe->IsReachable()) << "not reachable until the system says so";
    probe->Initialize();
    ZovReachabilityTargetFake::SetFlags("", kReachable); // another target's flags
    ZovReachabilityTargetFake::SetFlags("api.example.test", kReachable);
    ASSERT_TRUE(RunMainUntil([&] { return !states.empty(); }));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].mName, "api.example.test");
    EXPECT_TRUE(states[0].mReachable);
    EXPECT_EQ(states[0].mSource.lock(), probe);

    probe->Shutdown();
    probe->Initialize(); // a new target after a shutdown
    // One and not two: the shutdown took the first target off the schedule.
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("api.example.test"), 1);

    ZovReachabilityTargetFake::SetFlags("api.example.test", 0);
    // The callback writes to a local vector, so a change still queued must be dropped with the
    // probe; the count of states stays at 1 after the drain.
    probe.reset(); // released without Shutdown, with a change queued
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("api.example.test"), 0);
    DrainMainLoop();
    EXPECT_EQ(states.size(), 1u);
}

TEST_F(ConnectionUtilsTest, StartAndStopOffTheMainThreadAreReportedAndCarriedOut)
{
    zovtest::AssertRecorder asserts;
    auto probe = std::make_shared<ZovConnectionUtils::NetworkReachability>("", nullptr);
    // Joining at once keeps the steps in order, so the count is read after the call has finished.
    std::thread([&] { probe->Initialize(); }).join();
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 1);
    std::thread([&] { probe->Shutdown(); }).join();
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount(""), 0);
    const auto reports = asserts.Reports();
    ASSERT_EQ(reports.size(), 2u);
    // Compared with the exact text of the asserted expression, so rewording that assertion breaks
    // this test.
    EXPECT_EQ(reports[0].condition,
              "ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread()");
    EXPECT_EQ(reports[0].function, "Initialize");
    EXPECT_EQ(reports[1].function, "Shutdown");
}

// The service names its web API as host:port when a port is set; a resolver
// knows nothing of ports, so the probe watches the host alone.
TEST(ZovConnectionUtilsHost, APortIsNoPartOfTheWatchedHost)
{
    // A port is cut off only when it is numeric: "host:" and "host:http" stay whole. Brackets are
    // removed with or without a port, and a bare "::1" must not be split at its last colon.
    const std::pair<const char*, const char*> cases[] = {
        {"api2.zov.localhost:40053", "api2.zov.localhost"},
        {"api2.zov.localhost", "api2.zov.localhost"},
        {"[::1]:8443", "::1"},
        {"[::1]", "::1"},
        {"::1", "::1"},
        {"host:", "host:"},
        {"host:http", "host:http"},
        {"", ""},
    };
    for (const auto& [name, host] : cases)
        EXPECT_EQ(ZovConnectionUtils::NetworkReachability::HostOf(name), host) << name;
}

// The target is scheduled and signalled under the host alone, while GetName still returns the name
// with its port.
TEST_F(ConnectionUtilsTest, AProbeOfHostAndPortFollowsTheHostsTargets)
{
    std::vector<bool> states;
    auto probe = std::make_shared<ZovConnectionUtils::NetworkReachability>(
        "api2.zov.localhost:40053",
        [&](ZovConnectionUtils::IReachability::State s) { states.push_back(s.mReachable); });
    probe->Initialize();
    EXPECT_EQ(ZovReachabilityTargetFake::ScheduledCount("api2.zov.localhost"), 1);
    ZovReachabilityTargetFake::SetFlags("api2.zov.localhost", kReachable);
    ASSERT_TRUE(RunMainUntil([&] { return !states.empty(); }));
    EXPECT_TRUE(states.back());
    EXPECT_EQ(probe->GetName(), "api2.zov.localhost:40053");
    probe->Shutdown();
}
