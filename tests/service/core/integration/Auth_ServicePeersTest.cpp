// The service's start-up and shutdown as a running service meets them: the
// order of its steps as the singletons and stand-ins hear them, the /cloud
// object it listens to, and its two peer clients against real servers of the
// same protocol (the tree server program as the recording application's
// device service on 4718, and as the mixer engine on its fixed 4710 inside a
// network namespace of the test's own).

#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Service.h"
#include "platform/testing/ZovReachabilityTargetFake.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_ServiceTrace.h"
#include "service/core/HelperToolClient.h"
#include "service/core/PluginAnalyticsHooksFake.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/NetworkNamespace.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"
#include "tree/integration/FixtureProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Finds nothing for any predicate and never calls the visitor, so no feature key influences the
// start-up.
class ServicePeersEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// Keeps the keys in order of arrival, so a test can check both their values and how many came.
class RecordingServiceListener : public Auth_ServiceListener {
public:
    void RequestTimedOut(const std::string& errorKey) override { mKeys.push_back(errorKey); }
    std::vector<std::string> mKeys;
};

// Holds the root, the optional cloud service and the service under test. A test that needs /cloud
// calls StartCloud before Start, because Initialize is where the service looks for the object.
class AuthServicePeersTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // Installed before any client exists, so the connection code created by Start already
        // meets the fake target.
        ZovReachabilityTargetFake::Install();
        mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    }
    void TearDown() override
    {
        // The hook of the step-order test captures a local vector by reference. That vector is
        // gone by now, and the Shutdown below would report its steps into it.
        Auth_ServiceTrace::SetHook(nullptr);
        if (mService) {
            // A test that has already shut the service down but kept the pointer comes through
            // here again, so Shutdown has to accept a second call.
            mService->Shutdown();
            mService.reset();
        }
        if (mCloud) {
            // The fixture's own reference goes first, then the instance itself.
            mCloud.reset();
            Cloud_Service::DeleteInstance();
        }
        mRoot->RemoveAllChildren();
        mRoot.reset();
        // One call gives back one share, so the loop repeats until no instance is left for the
        // next test to inherit.
        while (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
        ZovReachabilityTargetFake::Uninstall();
        zovtest::MainLoopFixture::TearDown();
    }
    std::shared_ptr<Auth_Service> Start()
    {
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        // The lambda reads mCloud when it is called. Without StartCloud it yields a null pointer,
        // the case one of the tests below is about.
        context.account = [this] { return mCloud; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->Initialize();
        return mService;
    }
    // The cloud account service signed out, with /cloud on the root.
    std::shared_ptr<Cloud_Object> StartCloud()
    {
        // The switch is process-wide, so it is off only while the instance is created and is set
        // back to true at once.
        Cloud_Service::SetAutoSignIn(false);
        mCloud = Cloud_Service::CreateInstance();
        Cloud_Service::SetAutoSignIn(true);
        mCloud->SetRoot(mRoot);
        return mCloud->GetCloudObject();
    }
    // Waits until the client has connected.
    static bool Connects(const std::shared_ptr<ZovClnt_Client>& client)
    {
        // A null client gives false immediately instead of being waited for; otherwise the main
        // loop runs until the connection is up or 60 seconds have passed.
        return client &&
               RunMainUntil([&] { return client->IsConnected(); }, std::chrono::seconds(60));
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    ServicePeersEmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Cloud_Service> mCloud;
    std::shared_ptr<Auth_Service> mService;
};

// Checks the recorded steps of both directions, and in between that notifications from the HTTP
// client and from /cloud reach the service while it runs and no longer do after Shutdown.
TEST_F(AuthServicePeersTest, StartUpAndShutdownRunTheirStepsInOrder)
{
    const auto cloudObject = StartCloud();
    ASSERT_TRUE(cloudObject);
    // Something for the helper tool to remove while the service starts.
    const fs::path shared = ZovFileUtils::GetSharedAppTempFolder(false);
    // The path was only asked for, not created, so the folder is made here. Its stale file gives
    // the HelperToolClient::Remove step something to do.
    fs::create_directories(shared);
    std::ofstream(shared / "stale") << "x";
    std::vector<std::string> steps;
    // Set before Start, since the first step is reported from within Initialize.
    Auth_ServiceTrace::SetHook([&](const std::string& step) { steps.push_back(step); });
    servedtest::PluginAnalyticsHooksFake analytics;

    Start();
    // The helper tool and the settings come before the peers, and the two peer clients connect
    // last.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"HelperToolClient::Initialize", "HelperToolClient::Remove",
                                        "Auth_Settings::Initialize", "Auth_DeviceClient::Connect",
                                        "Auth_MixerServerClient::Connect"}));
    EXPECT_TRUE(mService->IsRunningAppsTimerRunning());

    // The service hears the process's HTTP client.
    RecordingServiceListener timeouts;
    mService->AddListener(&timeouts);
    // The address does not belong to the web service, so the listener gets the general key rather
    // than the web service's own.
    Cloud_Curl::Instance()->NotifyRequestTimedOut("https://elsewhere.example/x");
    EXPECT_EQ(timeouts.mKeys, std::vector<std::string>{"zov.unknown"});

    // The service hears /cloud: "signed_in" with no token runs the sign-out.
    mService->ProductAnalytics().SetReconcilePending(true);
    // The pending flag was set just before, so finding it cleared shows that the sign-out ran. The
    // main loop is drained first because the effect may arrive through it.
    cloudObject->NotifyPropertyChanged("signed_in", "", 0, nullptr);
    DrainMainLoop();
    EXPECT_FALSE(mService->ProductAnalytics().IsReconcilePending());

    // Drops the start-up steps so that the next comparison sees those of Shutdown alone.
    steps.clear();
    mService->Shutdown();
    // Analytics are flushed first, while the peer clients still exist. Settings and the helper
    // tool then end in the reverse of their start order.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "Auth_PluginAnalyticCommand::FlushAll", "Auth_DeviceClient::Shutdown",
                         "Auth_MixerServerClient::Shutdown", "Auth_Settings::Shutdown",
                         "HelperToolClient::Shutdown"}));
    EXPECT_EQ(Auth_DeviceClient::Instance(), nullptr);
    EXPECT_EQ(Auth_MixerServerClient::Instance(), nullptr);
    EXPECT_EQ(HelperToolClient::Instance(), nullptr);

    // No longer listening.
    Cloud_Curl::Instance()->NotifyRequestTimedOut("https://elsewhere.example/x");
    // The listener is still registered here, so an unchanged count shows that the service itself
    // stopped hearing the HTTP client. It is removed next because it is a local object and dies
    // before TearDown.
    EXPECT_EQ(timeouts.mKeys.size(), 1u);
    mService->RemoveListener(&timeouts);
    // Set again so that a sign-out run by mistake would show: the flag must still be true after
    // the notification.
    mService->ProductAnalytics().SetReconcilePending(true);
    cloudObject->NotifyPropertyChanged("signed_in", "", 0, nullptr);
    DrainMainLoop();
    EXPECT_TRUE(mService->ProductAnalytics().IsReconcilePending());
}

// Start and Shutdown must both complete without /cloud, each reporting a failed assertion, and
// must leave no share of the shared singletons behind.
TEST_F(AuthServicePeersTest, WithoutTheCloudObjectStartAndStopReportItAndGiveBackTheirShares)
{
    // Must exist before Start to catch the report made during Initialize.
    zovtest::AssertRecorder asserts;
    Start();
    EXPECT_NE(Auth_DeviceClient::Instance(), nullptr);
    EXPECT_NE(ZovConnectionUtils::Instance(), nullptr);
    mService->Shutdown();
    mService.reset();
    EXPECT_EQ(ZovConnectionUtils::Instance(), nullptr);
    // The dispatcher is back to the fixture's own share.
    ZovDispatch::DeleteInstance();
    EXPECT_EQ(ZovDispatch::Instance(), nullptr);
    // The fixture's share was given up above to prove that no other was left, so a new one is
    // taken for the fixture's TearDown to give back.
    mDispatch = ZovDispatch::CreateInstance();
    int reports = 0;
    // Each matching report adds one. Reports with another condition or from other functions are
    // left out of the count.
    for (const auto& report : asserts.Reports())
        reports += report.condition == "false" &&
                   (report.function == "Initialize" || report.function == "Shutdown");
    EXPECT_EQ(reports, 2);
}

// The scripted reply says that the plug-in is unused but a recording is running, and the recording
// alone must yield an error key.
TEST_F(AuthServicePeersTest, TheRunningServicesDeviceClientReachesTheRecordingAppOn4718)
{
    treefixture::FixtureProcess fixture(
        {"--port", "4718", "--plugin-used-reply", R"({"plugin_used":false,"recording":true})"});
    ASSERT_TRUE(fixture.Started());
    // Waits for the server's first output line, so the server is up before the service tries to
    // connect.
    const std::optional<std::string> first = fixture.ReadLine();
    ASSERT_TRUE(first);

    Start();
    const auto client = Auth_DeviceClient::Instance();
    ASSERT_TRUE(Connects(client));
    // A separate flag is needed because an empty key is also a possible answer and could not be
    // told from no answer yet.
    bool called = false;
    std::optional<std::string> key;
    client->GetPluginReloadAvailability("plugin.a", nullptr,
                                        [&](const std::optional<std::string>& k) {
                                            called = true;
                                            key = k;
                                        });
    ASSERT_TRUE(RunMainUntil([&] { return called; }, std::chrono::seconds(60)));
    EXPECT_EQ(key, std::optional<std::string>("auth.session_recording_error"));
}

TEST_F(AuthServicePeersTest, TheMixerClientFindsTheMixerEngineOnItsFixedPort)
{
    // Declared before the server process, so the process is destroyed while the namespace object
    // still exists.
    zovtest::NetworkNamespace ns;
    if (!ns.Entered())
        GTEST_SKIP() << "network namespaces are refused here: " << ns.Reason();
    // A new network namespace starts with its loopback interface down, and local connections fail
    // until it is up.
    ASSERT_EQ(ns.Run("ip link set lo up"), 0);
    // The mixer's port carries no local socket: this is TCP inside the
    // namespace, where nothing else listens on 4710.
    treefixture::FixtureProcess mixer({"--port", "4710"});
    ASSERT_TRUE(mixer.Started());
    const std::optional<std::string> first = mixer.ReadLine();
    ASSERT_TRUE(first);
    // Makes sure that the server really listens on the port the client has built in; otherwise the
    // failure would show only as a connection timeout.
    ASSERT_EQ(treefixture::PortOf(*first), Auth_MixerServerClient::kPort) << *first;

    Start();
    EXPECT_TRUE(Connects(Auth_MixerServerClient::Instance()));
}

} // namespace
