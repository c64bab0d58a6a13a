/*
 * Drives the sleep and wake listeners through a fake event source, and user notifications through
 * a fake notifier. A test adds listeners, emits an event, drains the main loop and then compares
 * the record the listeners wrote. The listener list outlives a single test, and ids restart at 0
 * only when it is empty, so the fixture must remove whatever a test added. The last test stands
 * apart from the fixture and checks which click function runs.
 */
#include "runtime/system/ZovSleepNotificationMgr.h"
#include "runtime/system/ZovUserNotification.h"

#include "platform/testing/ZovSleepWakeSourceFake.h"
#include "platform/testing/ZovUserNotifierFake.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mgr = ZovSleepNotificationMgr;

// Holds the ids to clean up and the record of deliveries. The fake source is installed after the
// base set-up, and torn down in the reverse order.
class SleepNotificationTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovSleepWakeSourceFake::Install();
    }
    void TearDown() override
    {
        // Listeners hold pointers into this fixture, so they must go before it does. One left
        // behind would also shift the ids the next test expects. Some ids here may have been
        // removed by the test already; removing them again does no harm.
        for (int64_t id : mIDs)
            Mgr::RemoveListener(id);
        ZovSleepWakeSourceFake::Uninstall();
        MainLoopFixture::TearDown();
    }

    int64_t Add(Mgr::Listener listener)
    {
        const int64_t id = Mgr::AddListener(std::move(listener));
        mIDs.push_back(id);
        return id;
    }

    // Each listener adds "<tag><event>" to the record.
    Mgr::Listener Recording(const std::string& tag)
    {
        // Will-sleep is event 0 and wake is event 1, so listener "a" writes "a0" and then "a1".
        return [this, tag](Mgr::EEvent e) { mRecord.push_back(tag + std::to_string(e)); };
    }

    void EmitAndRun(bool willSleep)
    {
        // The record is compared only after the main loop has been drained, so deliveries queued
        // there are counted.
        ZovSleepWakeSourceFake::Emit(willSleep);
        DrainMainLoop();
    }

    std::vector<int64_t> mIDs;
    std::vector<std::string> mRecord;
};

} // namespace

TEST_F(SleepNotificationTest, IdsStartAtZeroAndAgainOnceAllAreRemoved)
{
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 0);
    // Added without Add, because this test removes both itself and hands out id 0 a second time.
    const int64_t a = Mgr::AddListener(Recording("a"));
    const int64_t b = Mgr::AddListener(Recording("b"));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Two listeners share one source: the second neither creates nor starts another.
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 1);
    EXPECT_EQ(ZovSleepWakeSourceFake::CreatedCount(), 1);

    // An unknown id must not be counted as a removal, or watching could stop while two listeners
    // remain.
    Mgr::RemoveListener(7); // never handed out
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 1);
    EmitAndRun(true);
    EXPECT_EQ(mRecord, (std::vector<std::string>{"a0", "b0"}));

    Mgr::RemoveListener(a);
    Mgr::RemoveListener(b);
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 0) << "no listener, no watching";
    EmitAndRun(false);
    EXPECT_EQ(mRecord.size(), 2u);

    EXPECT_EQ(Add(Recording("c")), 0);
    EXPECT_EQ(ZovSleepWakeSourceFake::CreatedCount(), 2) << "the observer is made anew";
    EXPECT_EQ(ZovSleepWakeSourceFake::StartedCount(), 1);
}

TEST_F(SleepNotificationTest, SleepThenWakeReachEveryListenerInIdOrder)
{
    Add(Recording("a"));
    Add(nullptr); // an empty listener is skipped
    Add(Recording("b"));
    EmitAndRun(true);
    EmitAndRun(false);
    EXPECT_EQ(mRecord, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
}

TEST_F(SleepNotificationTest, ListenersMayRemoveThemselvesAndOthersWhileCalled)
{
    int64_t self = -1;
    int64_t later = -1;
    Add(Recording("a"));
    // The lambda reads self when it is called, not when it is made, so it sees the id assigned
    // after Add returns. It removes itself (id 1) and "later" (id 2) in the middle of a delivery.
    self = Add([&](Mgr::EEvent e) {
        mRecord.push_back("self" + std::to_string(e));
        Mgr::RemoveListener(self);
        Mgr::RemoveListener(later);
    });
    later = Add(Recording("later"));
    Add(Recording("z"));

    EmitAndRun(true);
    EXPECT_EQ(mRecord, (std::vector<std::string>{"a0", "self0", "later0", "z0"}))
        << "a listener removed during a delivery still receives it";
    mRecord.clear();
    EmitAndRun(false);
    EXPECT_EQ(mRecord, (std::vector<std::string>{"a1", "z1"}));
}

TEST_F(SleepNotificationTest, ListenersAddedFromManyThreadsGetDistinctIds)
{
    std::vector<std::thread> threads;
    std::mutex m;
    std::set<int64_t> ids;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // AddListener is called outside the lock so that the threads really compete in it;
                // the mutex guards only the set. Add is not used here because mIDs has no lock.
                const int64_t id = Mgr::AddListener(nullptr);
                std::lock_guard lock(m);
                ids.insert(id);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 100u);
    // The set is sorted, so this is the largest id. 4 * 25 = 100 distinct ids with 99 at the top
    // means that numbering from 0 leaves no gap.
    EXPECT_EQ(*ids.rbegin(), 99);
    // Hands the ids to TearDown, which removes all 100 listeners.
    mIDs.assign(ids.begin(), ids.end());
}

TEST(ShowUserNotification, TheMostRecentClickFunctionRunsForAnyNotification)
{
    zovtest::TempHome home;
    auto fake = std::make_shared<ZovUserNotifierFake>();
    ZovUserNotifier::Set(fake);
    std::vector<std::string> clicks;
    ShowUserNotification("Installed", "Plug-in A is ready", [&] { clicks.push_back("first"); });
    ShowUserNotification("Paused", "Plug-in B waits", [&] { clicks.push_back("second"); });
    const auto shown = fake->ShownNotifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].mTitle, "Installed");
    EXPECT_EQ(shown[1].mText, "Plug-in B waits");

    // The first notification is clicked, yet "second" is expected: there is one click function for
    // all notifications, and each new call replaces it.
    fake->Click(0);
    // One pass of the main loop without waiting, so that a click queued there has run before the
    // check.
    ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), false);
    EXPECT_EQ(clicks, (std::vector<std::string>{"second"}));

    // Without a session bus the notifier is a silent stand-in.
    ZovUserNotifier::Set(nullptr);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.Path().string() + "/no-bus").c_str(),
             1);
    ShowUserNotification("Nobody", "sees this", [] {});
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ZovUserNotifier::Set(nullptr);
}
