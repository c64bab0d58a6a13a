/*
 * Checks which name a server is announced under over mDNS, when nothing is announced, and that
 * dropping the service ends the announcement. A fake publisher stands in for the daemon: the
 * fixture installs it, the code under test publishes into it, and the tests read the records back
 * from the shared state. Some tests first change that state or process-wide settings to steer the
 * outcome.
 */
#include "net/Ntwk_Bonjour.h"

#include "foundation/ZovProcessMode.h"
#include "platform/testing/ZovServicePublisherFake.h"
#include "runtime/system/ZovDaemon.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

class BonjourTest : public ::testing::Test {
protected:
    BonjourTest() : mState(ZovServicePublisherFake::Install()) {}
    ~BonjourTest() override { ZovServicePublisherFake::Uninstall(); }

    std::shared_ptr<ZovServicePublisherFake::State> mState;
    // Starts out unset, so a value from the machine running the tests cannot replace the
    // computer's name.
    zovtest::ScopedEnv mHostName{"NTWK_SERVICE_HOSTNAME", std::nullopt};
};

TEST(BonjourHostNameTest, LastLocalSuffixIsCut)
{
    // The cut starts at the last ".local" and takes all that follows: "a.local.b.localx" loses
    // ".localx" but keeps its first ".local".
    const std::pair<const char*, const char*> rows[] = {
        {"studio.local", "studio"},
        {"a.local.b.local", "a.local.b"},
        {"a.local.b.localx", "a.local.b"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(Ntwk_Service::CutLocalSuffix(name), expected) << name;
}

TEST_F(BonjourTest, PublishesTheServerUnderTheComputersName)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // The name goes in as the fallback and comes back as the name published.
    std::string name = "auth_server";
    auto service = Ntwk_Bonjour::StartPublication("_zovauthd._tcp.", name, 4793,
                                                  "This is a Zovra Zorir Server.");
    ASSERT_TRUE(service);
    EXPECT_EQ(name, "Studio Computer");
    auto records = mState->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mServiceType, "_zovauthd._tcp.");
    EXPECT_EQ(records[0].mServiceName, "Studio Computer");
    EXPECT_EQ(records[0].mPort, 4793);
    EXPECT_FALSE(service->NeedsRestart());
    EXPECT_TRUE(log.Contains("Bonjour: publishing \"Studio Computer\" (_zovauthd._tcp.) on port "
                             "4793"));

    // A withdrawn record stays in the list with its flag set, so it can still be looked up by
    // index.
    service.reset();
    EXPECT_TRUE(mState->Records()[0].mWithdrawn) << "dropping the service withdraws it";
}

TEST_F(BonjourTest, NameFromTheEnvironmentWinsAndTheConstructedNameIsTheLastResort)
{
    mHostName.Set("Test Rig");
    std::string name = "auth_server";
    auto service = Ntwk_Bonjour::StartPublication("_zovauthd._tcp.", name, 4793, "");
    EXPECT_EQ(name, "Test Rig");

    mHostName.Set(std::nullopt);
    {
        // The fake's fields are guarded by its mutex; the block releases it before the next
        // publication starts.
        std::lock_guard lock(mState->mMutex);
        mState->mComputerName.clear();
    }
    name = "auth_server";
    auto second = Ntwk_Bonjour::StartPublication("_zovauthd._tcp.", name, 4794, "");
    EXPECT_EQ(name, "auth_server");
    ASSERT_EQ(mState->Records().size(), 2u);
    EXPECT_EQ(mState->Records()[1].mServiceName, "auth_server");
}

TEST_F(BonjourTest, WithoutADaemonPublicationIsSkippedWithOneLine)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    {
        std::lock_guard lock(mState->mMutex);
        mState->mDaemonRunning = false;
    }
    std::string name = "auth_server";
    auto service = Ntwk_Bonjour::StartPublication("_zovauthd._tcp.", name, 4793, "");
    ASSERT_TRUE(service) << "the server keeps its (silent) publication";
    // A service is returned even when nothing was published, so IsPublished has to be asked;
    // testing the pointer is not enough.
    EXPECT_FALSE(std::static_pointer_cast<Ntwk_BonjourService>(service)->IsPublished());
    EXPECT_TRUE(mState->Records().empty());
    EXPECT_EQ(log.Count("Bonjour:"), 1);
    EXPECT_TRUE(log.Contains("no mDNS daemon answers; \"Studio Computer\" (_zovauthd._tcp.) is not "
                             "published"));
}

TEST_F(BonjourTest, NeverPublishedInTestModeOrWhileTheKeyIsOff)
{
    zovtest::FeatureKeyValues keys;
    // Both modes are process-wide, so their values are saved here and put back below; otherwise
    // later tests would run in the last mode set.
    const bool unitTest = Zov::RunningUnderUnitTest();
    const bool testMode = ZovDaemon::IsTestMode();
    // The first pair has both modes off, which leaves the key as the reason for refusing.
    for (const auto& [unit, test] : {std::pair{false, false}, {true, false}, {false, true}}) {
        Zov::SetRunningUnderUnitTest(unit);
        ZovDaemon::SetTestMode(test);
        EXPECT_FALSE(Ntwk_Bonjour::IsPublishingEnabled());
        std::string name = "auth_server";
        EXPECT_FALSE(Ntwk_Bonjour::PublishServer("_zovauthd._tcp.", name, 4793, ""));
        EXPECT_EQ(name, "auth_server");
    }
    Zov::SetRunningUnderUnitTest(unitTest);
    ZovDaemon::SetTestMode(testMode);
    EXPECT_TRUE(mState->Records().empty());
}

} // namespace
