// Sleep and wake, background-activity locks and user notifications, over a
// private D-Bus daemon that the test starts: a small service on its own thread
// owns the names of logind and of the desktop notification service and plays
// their parts.

#include "runtime/system/ZovSleepNotificationMgr.h"
#include "runtime/system/ZovUserNotification.h"

#include "platform/ZovActivityInhibitorLogind.h"
#include "platform/ZovDBusConnection.h"
#include "platform/ZovSleepWakeSourceLogind.h"
#include "platform/ZovUserNotifierFreedesktop.h"
#include "support/MainLoopFixture.h"
#include "support/PrivateDBus.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";

using PrivateBus = zovtest::PrivateDBus;

// The services' side, on a thread of its own with its own connections.
class FakeServices {
public:
    struct Notification {
        std::string mApp, mSummary, mBody, mSound;
        std::vector<std::string> mActions;
    };

    explicit FakeServices(const std::string& address)
    {
        mOwner = ZovDBusConnection::ConnectAddress(address);
        mImpostor = ZovDBusConnection::ConnectAddress(address);
        if (!mOwner || !mImpostor)
            return;
        sd_bus_request_name(mOwner, "org.freedesktop.login1", 0);
        sd_bus_request_name(mOwner, "org.freedesktop.Notifications", 0);
        static const sd_bus_vtable vtable[] = {SD_BUS_VTABLE_START(0),
                                               SD_BUS_METHOD("Notify", "susssasa{sv}i", "u",
                                                             &FakeServices::OnNotify,
                                                             SD_BUS_VTABLE_UNPRIVILEGED),
                                               SD_BUS_VTABLE_END};
        sd_bus_add_object_vtable(mOwner, nullptr, kNotifyPath, kNotifyInterface, vtable, this);
        static const sd_bus_vtable login[] = {SD_BUS_VTABLE_START(0),
                                              SD_BUS_METHOD("Inhibit", "ssss", "h",
                                                            &FakeServices::OnInhibit,
                                                            SD_BUS_VTABLE_UNPRIVILEGED),
                                              SD_BUS_VTABLE_END};
        sd_bus_add_object_vtable(mOwner, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", login, this);
        mThread = std::thread([this] { Loop(); });
    }

    ~FakeServices()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        sd_bus_flush_close_unref(mOwner);
        sd_bus_flush_close_unref(mImpostor);
        for (const Inhibitor& i : Inhibitors())
            ::close(i.mReadEnd);
    }

    bool Ready() const { return mOwner && mImpostor; }

    void EmitSleep(bool willSleep, bool fromImpostor = false)
    {
        Queue([this, willSleep, fromImpostor] {
            sd_bus_emit_signal(fromImpostor ? mImpostor : mOwner, "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               static_cast<int>(willSleep));
        });
    }

    void EmitAction(uint32_t id, bool fromImpostor = false)
    {
        Queue([this, id, fromImpostor] {
            sd_bus_emit_signal(fromImpostor ? mImpostor : mOwner, kNotifyPath, kNotifyInterface,
                               "ActionInvoked", "us", id, "default");
        });
    }

    std::vector<Notification> Notifications()
    {
        std::lock_guard lock(mMutex);
        return mNotifications;
    }

    // One Inhibit call: its arguments, and the read end of the pipe whose
    // write end went back as the lock (logind's lock lasts until every copy
    // of that descriptor is closed).
    struct Inhibitor {
        std::string mWhat, mWho, mWhy, mMode;
        int mReadEnd = -1;
    };

    std::vector<Inhibitor> Inhibitors()
    {
        std::lock_guard lock(mMutex);
        return mInhibitors;
    }

private:
    static int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeServices*>(userdata);
        Notification n;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        n.mApp = app ? app : "";
        n.mSummary = summary ? summary : "";
        n.mBody = body ? body : "";
        sd_bus_message_enter_container(m, 'a', "s");
        const char* action = nullptr;
        while (sd_bus_message_read(m, "s", &action) > 0)
            n.mActions.push_back(action);
        sd_bus_message_exit_container(m);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (key && std::string(key) == "sound-name") {
                const char* sound = nullptr;
                sd_bus_message_read(m, "v", "s", &sound);
                n.mSound = sound ? sound : "";
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        uint32_t id = 0;
        {
            std::lock_guard lock(self->mMutex);
            self->mNotifications.push_back(n);
            id = static_cast<uint32_t>(self->mNotifications.size()) + 40;
        }
        return sd_bus_reply_method_return(m, "u", id);
    }

    static int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeServices*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard lock(self->mMutex);
            self->mInhibitors.push_back(
                {what ? what : "", who ? who : "", why ? why : "", mode ? mode : "", ends[0]});
        }
        const int replied = sd_bus_reply_method_return(m, "h", ends[1]); // sent as a copy
        ::close(ends[1]);
        return replied;
    }

    void Queue(std::function<void()> fn)
    {
        std::lock_guard lock(mMutex);
        mQueue.push_back(std::move(fn));
    }

    void Loop()
    {
        while (!mStop) {
            while (sd_bus_process(mOwner, nullptr) > 0) {
            }
            while (sd_bus_process(mImpostor, nullptr) > 0) {
            }
            std::vector<std::function<void()>> queue;
            {
                std::lock_guard lock(mMutex);
                queue.swap(mQueue);
            }
            for (auto& fn : queue)
                fn();
            sd_bus_flush(mOwner);
            sd_bus_flush(mImpostor);
            sd_bus_wait(mOwner, 10000);
        }
    }

    sd_bus* mOwner = nullptr;
    sd_bus* mImpostor = nullptr;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<std::function<void()>> mQueue;
    std::vector<Notification> mNotifications;
    std::vector<Inhibitor> mInhibitors;
};

// True once every holder of the pipe's write end has closed it, waiting up
// to waitMs for that (the bus daemon may still be letting its copy go).
bool WriteEndClosed(int readEnd, int waitMs = 0)
{
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, waitMs) == 1 && (p.revents & POLLHUP) != 0;
}

class DBusNotificationsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mBus = std::make_unique<PrivateBus>();
        if (!mBus->Running())
            GTEST_SKIP() << "dbus-daemon could not be started here";
        mServices = std::make_unique<FakeServices>(mBus->Address());
        ASSERT_TRUE(mServices->Ready());
    }
    void TearDown() override
    {
        ZovSleepWakeSource::SetFactory(nullptr);
        ZovUserNotifier::Set(nullptr);
        DrainMainLoop();
        mServices.reset();
        mBus.reset();
        MainLoopFixture::TearDown();
    }

    std::unique_ptr<PrivateBus> mBus;
    std::unique_ptr<FakeServices> mServices;
};

} // namespace

TEST_F(DBusNotificationsTest, PrepareForSleepFromLogindReachesTheListeners)
{
    const std::string address = mBus->Address();
    ZovSleepWakeSource::SetFactory([address]() -> std::unique_ptr<ZovSleepWakeSource> {
        return std::make_unique<ZovSleepWakeSourceLogind>(ZovDBusConnection::OpenAddress(address));
    });
    std::vector<ZovSleepNotificationMgr::EEvent> events;
    const int64_t id = ZovSleepNotificationMgr::AddListener(
        [&](ZovSleepNotificationMgr::EEvent e) { events.push_back(e); });
    RunMainFor(std::chrono::milliseconds(100)); // the match is in place

    mServices->EmitSleep(true, /*fromImpostor=*/true); // not logind: ignored
    mServices->EmitSleep(true);
    mServices->EmitSleep(false);
    ASSERT_TRUE(RunMainUntil([&] { return events.size() >= 2; }));
    RunMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events, (std::vector<ZovSleepNotificationMgr::EEvent>{
                          ZovSleepNotificationMgr::eWillSleep, ZovSleepNotificationMgr::eDidWake}));

    ZovSleepNotificationMgr::RemoveListener(id);
    RunMainFor(std::chrono::milliseconds(50));
    mServices->EmitSleep(true);
    RunMainFor(std::chrono::milliseconds(150));
    EXPECT_EQ(events.size(), 2u) << "no listener, no match";
}

TEST_F(DBusNotificationsTest, NotificationsAreShownAndTheirClicksRunTheLatestFunction)
{
    auto bus = ZovDBusConnection::OpenAddress(mBus->Address());
    ASSERT_TRUE(bus);
    ZovUserNotifier::Set(ZovUserNotifierFreedesktop::Create(bus));

    std::vector<std::string> clicks;
    ShowUserNotification("Installed", "Plug-in A is ready", [&] { clicks.push_back("first"); });
    ShowUserNotification("Paused", "Plug-in B waits", [&] { clicks.push_back("second"); });
    ASSERT_TRUE(RunMainUntil([&] { return mServices->Notifications().size() == 2; }));
    const auto shown = mServices->Notifications();
    EXPECT_EQ(shown[0].mApp, ZovUserNotifierFreedesktop::kAppName);
    EXPECT_EQ(shown[0].mSummary, "Installed");
    EXPECT_EQ(shown[0].mBody, "Plug-in A is ready");
    EXPECT_EQ(shown[0].mSound, "message-new-instant");
    EXPECT_EQ(shown[0].mActions, (std::vector<std::string>{"default", "Open"}));
    RunMainFor(std::chrono::milliseconds(100)); // the replies with the ids arrive

    mServices->EmitAction(41, /*fromImpostor=*/true); // not the service: ignored
    mServices->EmitAction(99);                        // another program's notification
    mServices->EmitAction(41);                        // the first one shown
    ASSERT_TRUE(RunMainUntil([&] { return !clicks.empty(); }));
    RunMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(clicks, (std::vector<std::string>{"second"}));
}

TEST_F(DBusNotificationsTest, BackgroundActivityHoldsALogindLockUntilItEnds)
{
    zovtest::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", mBus->Address());
    ZovActivityInhibitorLogind inhibitor;

    auto first = inhibitor.Begin("Installing Plug-in A");
    auto second = inhibitor.Begin("Downloading");
    const auto locks = mServices->Inhibitors();
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].mWhat, "idle:sleep");
    EXPECT_EQ(locks[0].mWho, "Zov Cloud Helper");
    EXPECT_EQ(locks[0].mWhy, "Installing Plug-in A");
    EXPECT_EQ(locks[0].mMode, "block");
    EXPECT_EQ(locks[1].mWhy, "Downloading");
    EXPECT_FALSE(WriteEndClosed(locks[0].mReadEnd)) << "the lock is held";
    EXPECT_FALSE(WriteEndClosed(locks[1].mReadEnd));

    first->End();
    EXPECT_TRUE(WriteEndClosed(locks[0].mReadEnd, 2000)) << "End lets the lock go";
    EXPECT_FALSE(WriteEndClosed(locks[1].mReadEnd));
    first->End(); // a second End does nothing
    second.reset();
    EXPECT_TRUE(WriteEndClosed(locks[1].mReadEnd, 2000)) << "so does the last release";
}

TEST(ActivityInhibitorWithoutBus, AnActivityHoldsNothingAndTheWorkRuns)
{
    zovtest::TempDir dir;
    zovtest::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=" + (dir.Path() / "no-bus").string());
    auto activity = ZovActivityInhibitorLogind().Begin("Installing");
    ASSERT_TRUE(activity);
    activity->End();
    activity->End();
}
