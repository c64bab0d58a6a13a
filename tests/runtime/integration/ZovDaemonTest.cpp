/*
 * Checks a daemon object inside the test process, without entering its run loop. Initialize and
 * Shutdown bracket the daemon's life, and between them the tests read its arguments, port hold,
 * signal handlers and dispatcher. Signal dispositions belong to the whole process, so what one
 * test leaves behind reaches the next.
 */
#include "runtime/system/ZovDaemon.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

namespace {

class Daemon : public ZovDaemon {
public:
    Daemon(int singleInstance, bool holdNoPort) : ZovDaemon(singleInstance), mHoldNoPort(holdNoPort)
    {
    }
    std::string GetDaemonName() override { return "ZovUnitDaemon"; }
    // Port 0 with a true result asks for no port: Initialize still succeeds and nothing is held.
    bool GetSingleInstancePort(uint16_t& port) override
    {
        port = 0;
        return mHoldNoPort;
    }

private:
    bool mHoldNoPort;
};

bool Has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

} // namespace

TEST(ZovDaemon, WithoutSingleInstanceItHoldsNoPortInstallsNoHandlersButIgnoresSigpipe)
{
    // An earlier test may have left a handler in place, and the check below needs the default as
    // its start.
    signal(SIGTERM, SIG_DFL);
    const zovtest::TempHome home; // Initialize looks for the configuration file
    auto daemon = std::make_shared<Daemon>(0, false);
    char arg0[] = "/Applications/Zov Vadazid.app/Contents/MacOS/ZovAuth";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(daemon->Initialize(1, argv));
    EXPECT_EQ(daemon->GetProgramPath(), arg0);
    EXPECT_TRUE(daemon->GetArguments().empty());
    EXPECT_FALSE(daemon->HoldsSingleInstancePort());
    EXPECT_FALSE(ZovDaemon::IsTestMode());
    EXPECT_TRUE(Has(DescribeSignalDisposition(SIGTERM), "handler SIG_DFL"));
    EXPECT_TRUE(Has(DescribeSignalDisposition(SIGPIPE), "handler SIG_IGN"));
    EXPECT_NE(ZovDispatch::Instance(), nullptr); // the daemon holds a dispatcher reference
    daemon->Shutdown();
    EXPECT_EQ(ZovDispatch::Instance(), nullptr);
}

TEST(ZovDaemon, ASingleInstanceDaemonAskingForNoPortStillHandlesSignals)
{
    const zovtest::TempHome home;
    auto daemon = std::make_shared<Daemon>(1, true);
    ASSERT_TRUE(daemon->Initialize(0, nullptr));
    EXPECT_FALSE(daemon->HoldsSingleInstancePort());
    EXPECT_FALSE(Has(DescribeSignalDisposition(SIGTERM), "handler SIG_DFL"));
    EXPECT_FALSE(Has(DescribeSignalDisposition(SIGINT), "handler SIG_DFL"));
    EXPECT_TRUE(Has(DescribeSignalDisposition(SIGCHLD), "handler SIG_DFL"));
    daemon->Shutdown();
    // The handlers outlive the daemon object, so they are put back by hand.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

TEST(ZovDaemon, DescribeSignalDispositionNamesHandlerFlagsAndBlocking)
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    struct Case {
        int mSignal;
        const char* mExpected;
    };
    // The expected texts are fragments; the flags are matched only up to 0x, which leaves their
    // value open. 999 lies beyond the valid signals, so the query fails with EINVAL.
    const Case cases[] = {
        {SIGPIPE, "signal 13 (Broken pipe): handler SIG_IGN (0x1), flags 0x"},
        {SIGPIPE, ", not blocked on this thread"},
        {SIGUSR1, ", blocked on this thread"},
        {999, "signal 999: sigaction query failed (Invalid argument)"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Has(DescribeSignalDisposition(c.mSignal), c.mExpected))
            << DescribeSignalDisposition(c.mSignal);
    // The mask belongs to the thread and would otherwise stay for later tests.
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    EXPECT_STREQ(ZovDaemon::GetPlatformName(), "mac");
}
