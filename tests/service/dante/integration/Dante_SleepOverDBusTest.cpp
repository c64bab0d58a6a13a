// Sleep and wake as logind tells them, over a private D-Bus whose logind
// stand-in emits PrepareForSleep: the service drops browsing and builds it
// again.

#include "DanteSimFixture.h"

#include "platform/ZovDBusConnection.h"
#include "platform/ZovSleepWakeSourceLogind.h"
#include "service/dante/Dante_BrowserHost.h"
#include "support/PrivateDBus.h"

#include <systemd/sd-bus.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;

// The fixture's own connection owns logind's name on a private bus, and the source made by the
// factory opens another connection to the same bus, so a signal emitted here reaches the service
// as logind's would.
class DanteSleepOverDBusTest : public DanteSimFixture {
protected:
    void SetUp() override
    {
        DanteSimFixture::SetUp();
        mBus = std::make_unique<zovtest::PrivateDBus>();
        if (!mBus->Running())
            GTEST_SKIP() << "dbus-daemon could not be started here";
        mLogind = ZovDBusConnection::ConnectAddress(mBus->Address());
        ASSERT_NE(mLogind, nullptr);
        // With no flags the request fails if the name already has an owner, rather than queueing
        // for it.
        ASSERT_GE(sd_bus_request_name(mLogind, "org.freedesktop.login1", 0), 0);
        const std::string address = mBus->Address();
        ZovSleepWakeSource::SetFactory([address]() -> std::unique_ptr<ZovSleepWakeSource> {
            return std::make_unique<ZovSleepWakeSourceLogind>(
                ZovDBusConnection::OpenAddress(address));
        });
    }

    void TearDown() override
    {
        // The service stops while the bus still runs, and the factory is cleared before the next
        // test can use this bus's address.
        StopService();
        ZovSleepWakeSource::SetFactory(nullptr);
        // Null when SetUp skipped or failed early, as TearDown runs even then.
        if (mLogind)
            sd_bus_flush_close_unref(mLogind);
        mBus.reset();
        DanteSimFixture::TearDown();
    }

    // Emits PrepareForSleep until done() holds: the service's match may not
    // be in place when the first signal goes out.
    bool EmitUntil(bool willSleep, const std::function<bool()>& done)
    {
        // Waits about ten seconds at most, 50 attempts of 200 ms; the service may therefore get
        // the same signal several times.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // The "b" argument is read from the varargs as an int, hence the cast.
            sd_bus_emit_signal(mLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", "b", static_cast<int>(willSleep));
            sd_bus_flush(mLogind);
            if (RunMainUntil(done, std::chrono::milliseconds(200)))
                return true;
        }
        return false;
    }

    std::unique_ptr<zovtest::PrivateDBus> mBus;
    sd_bus* mLogind = nullptr;
};

TEST_F(DanteSleepOverDBusTest, PrepareForSleepDropsBrowsingAndItsEndBuildsItAgain)
{
    mSim->SetConfigurationService(TwoAdapters());
    StartService();
    ASSERT_NE(mService->GetBrowserHost(), nullptr);
    // Takes the calls made during the start, so that slept[0] is the first one after the signal.
    static_cast<void>(KitCalls());

    ASSERT_TRUE(EmitUntil(true, [this] { return mService->GetBrowserHost() == nullptr; }));
    const auto slept = KitCalls();
    ASSERT_GE(slept.size(), 1u);
    EXPECT_EQ(slept[0], "db_browse_stop");

    ASSERT_TRUE(EmitUntil(false, [this] { return mService->GetBrowserHost() != nullptr; }));
    EXPECT_EQ(mService->GetBrowserHost()->GetAdapterName(), "en0");
}

} // namespace
