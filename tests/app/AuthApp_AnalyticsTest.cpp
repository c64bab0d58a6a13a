/*
 * Checks when the analytics and log clients of the cloud application are adopted and what then
 * goes out. A test puts a small object tree behind AuthApp_TreeLinks, gives mApp a client, lets an
 * object announce a change and drains the main loop, because the update is posted and not run
 * inside the notification. Results are read from the requests mHTTP recorded. The links and the
 * analytics state are shared by the process, so TearDown has to undo them before the next test.
 */
#include "app/AuthApp_Analytics.h"

#include "service/served/Auth_SrvCloudApps.h"
#include "support/AssertRecorder.h"
#include "support/MakeCloudApp.h"
#include "telemetry/AnalyticsTestSupport.h"
#include "telemetry/Cloud_Logs.h"
#include "tree/ZovSrv_Folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AppObject : public ZovSrv_Object {
public:
    std::string GetType() const override { return "cloud_app"; }
};

class OtherObject : public ZovSrv_Object {
public:
    std::string GetType() const override { return "cloud"; }
};

class AuthAppAnalyticsTest : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        AuthApp_Analytics::ResetForTesting();
        mFolder->AddChild(mAppObject.get());
        mFolder->AddChild(mOther.get());
        AuthApp_TreeLinks& links = AuthApp_TreeLinks::Current();
        links.mCloudAppsFolder = [this] { return mFolder.get(); };
        links.mAccountObject = [this] { return mOther.get(); };
        // Counts the lookups of the application; the test of changes in quick succession takes
        // that count as the number of updates run.
        links.mVadazidApp = [this] {
            ++mUpdates;
            return mApp;
        };
    }
    void TearDown() override
    {
        // The links' lambdas capture this fixture, so they are reset before it dies. Listeners and
        // shutdowns come earlier, while the links still lead to live objects.
        AuthApp_Analytics::UnregisterListeners();
        AuthApp_Analytics::Shutdown();
        AuthApp_CloudLogs::UnregisterListeners();
        AuthApp_CloudLogs::Shutdown();
        AuthApp_Analytics::ResetForTesting();
        AuthApp_TreeLinks::Reset();
        mApp->SetCloudAnalytics(nullptr);
        AnalyticsFixture::TearDown();
    }

    // Forces a batch out when mApp has a client, then reads the names from the requests recorded
    // so far, not just the newest. A message without an event name, such as identify, is listed by
    // its type.
    std::vector<std::string> SentEvents()
    {
        if (const auto& client = mApp->GetCloudAnalytics())
            client->SendBatchMessage(0, true);
        std::vector<std::string> events;
        for (const auto& sent : mHTTP->Requests()) {
            const ZovJsonDocumentPtr body = sent.Body();
            for (const ZovJsonValue& message : (*body)["batch"].GetArray())
                events.push_back(message.HasMember("event") ? message["event"].GetString()
                                                            : message["type"].GetString());
        }
        return events;
    }

    std::shared_ptr<ZovSrv_Folder> mFolder = std::make_shared<ZovSrv_Folder>("cloud_apps", false);
    std::shared_ptr<AppObject> mAppObject = std::make_shared<AppObject>();
    std::shared_ptr<OtherObject> mOther = std::make_shared<OtherObject>();
    std::shared_ptr<Auth_SrvCloudApp> mApp = zovtest::MakeCloudApp("Zov_Vadazid");
    int mUpdates = 0;
};

TEST_F(AuthAppAnalyticsTest, AppOpenedIsSentOnceTheClientIsActiveAndAppQuitOnlyAfterIt)
{
    AuthApp_Analytics::Initialize();
    AuthApp_Analytics::RegisterListeners();
    DrainMainLoop();
    EXPECT_FALSE(Cloud_Analytics::GetDefault()) << "no client yet";

    mApp->SetCloudAnalytics(MakeClient(R"({"userId": "u"})"));
    // The client is set before this notification, so that the update posted for it finds one and
    // makes it the default.
    mAppObject->NotifyPropertyChanged("analytics", mAppObject->GetPath(), 0, nullptr);
    DrainMainLoop();
    ASSERT_EQ(Cloud_Analytics::GetDefault(), mApp->GetCloudAnalytics());
    // A second change with the client already active: a repeated App Opened would show in the
    // exact list checked below.
    mAppObject->NotifyPropertyChanged("version", mAppObject->GetPath(), 0, nullptr);
    DrainMainLoop();
    AuthApp_Analytics::UnregisterListeners();
    AuthApp_Analytics::Shutdown();
    ASSERT_EQ(SentEvents(), (std::vector<std::string>{"App Opened", "App Quit"}));
    EXPECT_FALSE(Cloud_Analytics::GetDefault());

    const ZovJsonDocumentPtr body = mHTTP->Requests()[0].Body();
    const ZovJsonValue& opened = (*body)["batch"][0]["properties"];
    EXPECT_TRUE(opened["app_data"]["devices"].IsArray());
    for (const ZovJsonValue& device : opened["app_data"]["devices"].GetArray())
        EXPECT_STRNE(device["type"].GetString(), "built_in");
    // The clock speed may be absent from the message, so its value is checked just when it is
    // there.
    if (opened.HasMember("clock_speed_mhz")) {
        EXPECT_GT(opened["clock_speed_mhz"].GetInt(), 0);
    }
    EXPECT_STREQ(opened["zov_app_id"].GetString(), "zov_vadazid");
}

TEST_F(AuthAppAnalyticsTest, ChangesInQuickSuccessionRunOneUpdate)
{
    AuthApp_Analytics::Initialize();
    AuthApp_Analytics::RegisterListeners();
    DrainMainLoop();
    // Drops what the registration itself caused, leaving the three notifications below to be
    // counted.
    mUpdates = 0;
    mAppObject->NotifyPropertyChanged("a", mAppObject->GetPath(), 0, nullptr);
    mAppObject->NotifyPropertyChanged("b", mAppObject->GetPath(), 0, nullptr);
    mOther->NotifyPropertyChanged("x", mOther->GetPath(), 0, nullptr);
    DrainMainLoop();
    EXPECT_EQ(mUpdates, 1);
    AuthApp_Analytics::Shutdown();
    EXPECT_TRUE(SentEvents().empty()) << "no App Quit without App Opened";
}

TEST_F(AuthAppAnalyticsTest, AnIdentifyWaitsForAnActiveClient)
{
    mKeys.Set("enable_identify_analytic", true);
    AuthApp_Analytics::Initialize();
    // Called with no client yet. Together with the later call it must give one identify, ahead of
    // App Opened.
    AuthApp_Analytics::SendIdentify();
    mApp->SetCloudAnalytics(MakeClient(R"({"userId": "u"})"));
    AuthApp_Analytics::RegisterListeners();
    DrainMainLoop();
    AuthApp_Analytics::SendIdentify();
    EXPECT_EQ(SentEvents(), (std::vector<std::string>{"identify", "App Opened"}));
}

TEST_F(AuthAppAnalyticsTest, CloudLogsFollowTheDesktopAppAndStampItsVersion)
{
    zovtest::AssertRecorder asserts;
    auto logs = std::make_shared<Cloud_Logs>(Parts());
    logs->Initialize();
    logs->SetCredentials("Zov_Vadazid", "https://intake.example", "key", "", 10, 10);
    logs->SetEnabled(true);
    logs->NetworkGeneralReachabilityChanged(true);
    mApp->SetCloudLogs(logs);

    AuthApp_CloudLogs::Initialize();
    AuthApp_CloudLogs::RegisterListeners();
    // Registered a second time on top of the first; the log below must still arrive in one
    // request.
    AuthApp_CloudLogs::RegisterListeners();
    DrainMainLoop();
    EXPECT_EQ(Cloud_Logs::sDefault, logs);
    Cloud_Logs::ZovLogCallback(eZovLog_Category_General, eZovLog_Severity_Warn, "hello");
    DrainMainLoop();
    logs->SendBatchMessage(0);
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    EXPECT_STREQ((*mHTTP->Requests()[0].Body())[0]["app_version"].GetString(), "1.0.0.0");

    AuthApp_CloudLogs::UnregisterListeners();
    AuthApp_CloudLogs::Shutdown();
    EXPECT_FALSE(Cloud_Logs::sDefault);
    logs->Shutdown();
    mApp->SetCloudLogs(nullptr);

    // Without a folder: one warning and one assertion per call, and the
    // update is still posted.
    AuthApp_TreeLinks::Current().mCloudAppsFolder = [] {
        return static_cast<ZovSrv_Object*>(nullptr);
    };
    AuthApp_CloudLogs::RegisterListeners();
    // The recorder has been running since the start of the test, so a count of one also shows that
    // the steps above raised no assertion.
    EXPECT_EQ(asserts.Reports().size(), 1u);
}

} // namespace
