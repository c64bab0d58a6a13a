// The application install requests signed in, against the fake web API as
// its own process over HTTPS through the real account service and HTTP
// client: the versions query and the version record, the archive URL they
// give, what is not one record, web errors; and the recording application
// (the tree server program as its device service) refusing the update.

#include "service/orchestration/apprequests/AppRequestsTestSupport.h"

#include "app/AuthApp_ServiceRooms.h"
#include "net/integration/RawPeer.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/orchestration/integration/HostPeers.h"
#include "support/LinkedCloudServiceTest.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace appreqtest;
using namespace std::chrono_literals;

// App 77: 3.1.0 with a private archive, 3.0.0 whose private URL is empty,
// 2.0.0 without any archive, two records of 1.0.0.
const char* const kTable = R"({
  "plugins": {},
  "apps": {
    "77": [
      {"id": 7000000031, "version": "3.1.0", "platform": "mac", "phase": "final",
       "update_url": "https://{files}/files/ORLEN_3.1.0.zip?sig=a",
       "private_update_url": "https://{files}/private/ORLEN_3.1.0.zip?sig=b",
       "app_meta": {"zovc_install": false}},
      {"id": 7000000030, "version": "3.0.0", "platform": "mac", "phase": "final",
       "update_url": "https://{files}/files/ORLEN_3.0.0.zip?sig=c", "private_update_url": ""},
      {"id": 7000000020, "version": "2.0.0", "platform": "mac", "phase": "final"},
      {"id": 7000000010, "version": "1.0.0", "platform": "mac", "phase": "final"},
      {"id": 7000000011, "version": "1.0.0", "platform": "mac", "phase": "beta"}]
  },
  "files": {}
})";

// Signs in to the fake web API and builds the requests over the real account link, with canUpdate
// left empty so that the default update check is used. With mDevice null there is no recording
// application to ask, and installs go through.
class AppRequestsWebTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        std::string table = kTable;
        const std::string files =
            std::string(fakeweb::kFilesHost) + ":" + std::to_string(mFake.HttpsPort());
        // The fake server's port is known only at run time, so each {files} marker (7 characters)
        // is replaced by host:port. The search restarts from the beginning and ends because the
        // inserted text contains no marker.
        for (size_t at = table.find("{files}"); at != std::string::npos; at = table.find("{files}"))
            table.replace(at, 7, files);
        ASSERT_TRUE(mFake.LoadVersionTable(table));
        mFilesHost = files;
        Cloud_Service::SetAutoSignIn(false);
        Start();
        Auth_Service::SetCliMode(true);
        Auth_ServiceContext context{*mDispatch, mNoKeys, *mRoot, ZovClock::Process()};
        context.account = AccountLink();
        context.webApi = WebApi();
        mCore = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mCore->Initialize();
        // The sign-in has to succeed before any test runs; otherwise requests would take the
        // signed-out road and never query versions.
        ASSERT_EQ(SignIn("user@example.com", "secret")->status, 200);
        // isSignedIn looks at the token on each call, so a test can sign out later and the same
        // object follows. deviceClient is read just as late, which lets a test connect mDevice
        // after SetUp.
        mRequests = std::make_shared<Auth_AppInstallRequests>(Auth_AppInstallRequests::Doors{
            .isSignedIn = [this] { return mService && !mService->GetAuthToken().empty(); },
            .dependencies = nullptr,
            .canUpdate = {},
            .isPlatformIndependent = {},
            .operations = mCore,
            .deviceClient = [this] { return mDevice; },
            .context = mCore->GetContext()});
    }
    void TearDown() override
    {
        mRequests.reset();
        // A failed assertion in SetUp returns early, before mCore may have been made, and TearDown
        // still runs.
        if (mCore) {
            mCore->Shutdown();
            mCore.reset();
        }
        Auth_Service::SetCliMode(false);
        LinkedCloudServiceTest::TearDown();
    }
    std::shared_ptr<Answer> Install(const std::shared_ptr<Auth_SrvCloudApp>& app,
                                    const std::string& version)
    {
        Auth_DownloadAndInstallAppProps request;
        request.app = app;
        request.version = version;
        auto answer = std::make_shared<Answer>();
        mRequests->DownloadAndInstallApp(request, Into(answer));
        // An expectation and not an assertion, because fatal assertions can't be used in a method
        // that returns a value. The long limit allows for real HTTPS round trips to another
        // process.
        EXPECT_TRUE(RunMainUntil([&] { return answer->calls > 0; }, 60s)) << version;
        DrainMainLoop(); // a second answer, posted with the first, would show
        EXPECT_EQ(answer->calls, 1);
        return answer;
    }
    std::string FilesURL(const std::string& target) const
    {
        return "https://" + mFilesHost + target;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mNoKeys;
    std::shared_ptr<Auth_Service> mCore;
    std::shared_ptr<Auth_AppInstallRequests> mRequests;
    // The recording application's client a test connected, asked by the
    // default update check.
    std::shared_ptr<Auth_DeviceClient> mDevice;
    std::string mFilesHost;
};

TEST_F(AppRequestsWebTest, TheVersionRecordGivesTheArchiveOrTheReasonThereIsNone)
{
    struct Case {
        const char* name;
        const char* version;
        const char* script; // a path answered with a 500 once, or null
        const char* error;
        std::string url; // handed off; "-" for no hand-off
        const char* errorCode;
    };
    // A version must match exactly one record: 1.0.0 has two and 9.9.9 has none, so both are not
    // found. That leaves no error on the app, while a web failure does. An empty url expects a
    // hand-off without an archive, "-" expects no hand-off at all.
    const std::vector<Case> cases = {
        {"the private archive wins", "3.1.0", nullptr, "none",
         FilesURL("/private/ORLEN_3.1.0.zip?sig=b"), "none"},
        {"an empty private archive falls back", "3.0.0", nullptr, "none",
         FilesURL("/files/ORLEN_3.0.0.zip?sig=c"), "none"},
        {"no archive at all is handed on empty", "2.0.0", nullptr, "none", "", "none"},
        {"the published version when none is asked", "", nullptr, "none",
         FilesURL("/private/ORLEN_3.1.0.zip?sig=b"), "none"},
        {"two records", "1.0.0", nullptr, "auth.version_not_found", "-", "none"},
        {"no record", "9.9.9", nullptr, "auth.version_not_found", "-", "none"},
        {"the versions query fails", "3.1.0", "/apps/77/versions", "auth.remote_data_error", "-",
         "auth.remote_data_error"},
        {"the version record fails", "3.1.0", "/apps/77/versions/7000000031",
         "auth.remote_data_error", "-", "auth.remote_data_error"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new app for each row, so no error or hand-off carries over. Its public URL must never
        // appear in a result, since a signed-in request takes the archive from the version record.
        const auto app =
            std::make_shared<RecordingApp>(77, "Zov_Labs", "3.1.0", "https://public/ignored.zip");
        // The two scripted rows fail at different steps: first the query that finds the record's
        // ID, then the fetch of record 7000000031 itself. Both must end in the same key.
        if (row.script) {
            ASSERT_TRUE(mFake.Script(row.script, 500, R"({"code":500,"message":"down"})"));
        }
        const auto answer = Install(app, row.version);
        EXPECT_EQ(answer->error, row.error);
        EXPECT_EQ(Error(*app), row.errorCode);
        if (row.url == "-") {
            EXPECT_TRUE(app->mHandOffs.empty());
        } else {
            ASSERT_EQ(app->mHandOffs.size(), 1u);
            EXPECT_EQ(app->mHandOffs[0].url, row.url);
            // Empty when none was asked for; the handed-off version is the published one.
            EXPECT_EQ(app->mHandOffs[0].requestedVersion, row.version);
        }
    }
    // The record's app_meta reaches the application.
    const auto app = std::make_shared<RecordingApp>(77, "Zov_Labs", "3.1.0", "");
    Install(app, "3.1.0");
    // Looks for the member and not its value, because zovc_install is false in the table.
    EXPECT_TRUE(app->GetAppMeta().IsObject() && app->GetAppMeta().HasMember("zovc_install"));
    // The versions query asks for this platform's records of the version.
    const auto queries = Requests("/apps/77/versions", "GET");
    ASSERT_FALSE(queries.empty());
    const std::string query = JsonGetString(ZovVar::GetMember(*queries[0], "query"));
    EXPECT_NE(query.find("version=3.1.0"), std::string::npos) << query;
    EXPECT_NE(query.find("platform=mac"), std::string::npos) << query;
    EXPECT_TRUE(mLog.Contains("Auth_Service::DownloadAndInstallApp got URL for version 3.1.0"));
    EXPECT_FALSE(mLog.Contains("sig=b")); // the signature stays out of the log
}

TEST_F(AppRequestsWebTest, SignedOutAnotherVersionAsksTheWebApiNothing)
{
    mService->SignOut();
    // Signing out finishes on the main loop, so the test waits for the token to go; asking earlier
    // could still take the signed-in road.
    ASSERT_TRUE(RunMainUntil([&] { return mService->GetAuthToken().empty(); }));
    const auto app =
        std::make_shared<RecordingApp>(77, "Zov_Labs", "3.1.0", "https://public.example/Labs.zip");
    // 3.0.0 exists on the server, but signed out only the app's own 3.1.0 can be had. The empty
    // version then installs that one from the public URL.
    EXPECT_EQ(Install(app, "3.0.0")->error, "auth.version_not_found");
    EXPECT_EQ(Install(app, "")->error, "none");
    ASSERT_EQ(app->mHandOffs.size(), 1u);
    EXPECT_EQ(app->mHandOffs[0].url, "https://public.example/Labs.zip");
    // The request log is flushed first, so that an empty list means nothing was sent and not that
    // it hasn't been written yet.
    FlushRequests();
    EXPECT_TRUE(Requests("/apps/77/versions").empty());
    EXPECT_TRUE(Requests("/apps/77/versions/7000000031").empty());
}

TEST_F(AppRequestsWebTest, TheRecordingApplicationRefusingTheUpdateStopsIt)
{
    // The peer answers the update question with an error of its own. The caller should see
    // auth.can_not_update_app instead of the peer's key.
    hosttest::Peer peer(rawpeer::FreePort(),
                        {"/sessions/can_update_app=error:zovsrv.not_allowed_now"},
                        (mHome.Path() / "device-requests.log").string());
    ASSERT_GT(peer.Port(), 0);
    hosttest::ConnectedClient<Auth_DeviceClient> device(
        std::make_shared<Auth_DeviceClient>(peer.Port()));
    // Without a finished connection the check would have no application to ask, and the refusal
    // could not be observed.
    ASSERT_TRUE(RunMainUntil([&] { return device.IsConnected(); }, 60s));
    mDevice = device.Get();
    const auto app = std::make_shared<RecordingApp>(77, "ORLEN", "3.1.0", "");
    const auto answer = Install(app, "3.1.0");
    EXPECT_EQ(answer->error, "auth.can_not_update_app");
    EXPECT_TRUE(app->mHandOffs.empty());
    // The refusal reaches the caller but is not stored on the app, so the same object can be used
    // again below.
    EXPECT_EQ(Error(*app), "none");
    ASSERT_EQ(peer.DataAt("/sessions/can_update_app").size(), 1u);
    EXPECT_EQ(peer.DataAt("/sessions/can_update_app")[0], R"({"app_name":"ORLEN"})");
    EXPECT_TRUE(
        mLog.Contains("ORLEN can not be updated because of error - auth.can_not_update_app"));

    // A fetched archive replaces nothing: the recording application is not asked.
    Auth_DownloadAndInstallAppProps request;
    request.app = app;
    request.version = "3.1.0";
    request.archivePath = (mHome.Path() / "fetch").string();
    auto fetched = std::make_shared<Answer>();
    mRequests->DownloadAndInstallApp(request, Into(fetched));
    ASSERT_TRUE(RunMainUntil([&] { return fetched->calls > 0; }, 60s));
    EXPECT_EQ(fetched->error, "none");
    EXPECT_EQ(app->mHandOffs.size(), 1u);
    // The count is still the one from the refused install, so the fetch went ahead without a
    // second question.
    EXPECT_EQ(peer.DataAt("/sessions/can_update_app").size(), 1u);
}

} // namespace
