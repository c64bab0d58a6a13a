// A newcomer's first event: curl posts "send_analytic" to the served
// analytics folder of a running tree server, and the desktop app's client
// sends the batch, over HTTPS with the real HTTP client, to the fake web API
// running as its own process.

#include "service/analytics/Auth_AnalyticsApps.h"
#include "service/analytics/Auth_AnalyticsCommands.h"

#include "cloud/Cloud_Curl.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "telemetry/AnalyticsTestSupport.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace {

// A text member of a JSON object; empty when missing or not a text.
std::string Text(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    // The length is passed along, so a text with a zero character inside is not cut short there.
    return member.IsString() ? std::string(member.GetString(), member.GetStringLength())
                             : std::string();
}

// The served applications as the commands see them: the desktop app's
// analytics client, nothing else.
class DesktopAppOnly : public Auth_AnalyticsApps {
public:
    explicit DesktopAppOnly(std::shared_ptr<Cloud_Analytics> client) : mClient(std::move(client)) {}
    std::shared_ptr<Cloud_Analytics> GetAnalyticsClient(const std::string& appId) override
    {
        // Other ids get null, so an event can reach the fake only under the desktop application's
        // id.
        return appId == "Zov_Vadazid" ? mClient : nullptr;
    }
    std::shared_ptr<Cloud_Logs> GetCloudLogsClient(const std::string&) override { return nullptr; }
    bool IsKnownApp(const std::string& appId) override { return appId == "Zov_Vadazid"; }
    std::optional<DiskPlugin> GetDiskPlugin(const std::string&) override { return std::nullopt; }

private:
    std::shared_ptr<Cloud_Analytics> mClient;
};

// Wires the whole path for one event: curl to the tree server, the server to the analytics
// commands, their client to the fake web API. The server and the client both depend on the main
// loop being drained, so the helpers that wait do so while draining it.
class AnalyticsNewcomerTest : public telemetrytest::AnalyticsFixture {
protected:
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        // The fake has to run first, because its CA bundle goes into the curl settings and its URL
        // into the client's credentials.
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        ZovReachabilityTargetFake::SetFlags(fakeweb::kHost, ZovReachabilityTarget::kFlagReachable);
        Ntwk_CurlSettings settings;
        // The fake's HTTPS certificate is checked against this bundle, so the real HTTP client
        // runs with certificate checking in place.
        settings.mCABundle = mFake.CABundle();
        mCurl = std::make_shared<Cloud_Curl>(1, settings);
        Cloud_Curl::SetInstance(mCurl);

        mClient = Cloud_Analytics::GetOrCreate("Zov_Vadazid", nullptr, Telemetry_Parts{mCurl});
        ZovJsonDocument fields(ZovJson::kObjectType);
        mClient->SetCredentials("Zov_Vadazid", mFake.HttpsURL(""), telemetrytest::kWriteKey,
                                fields);
        mClient->SetEnabled(true);
        mClients.push_back(mClient);

        // The two folders make up the path /auth/analytics, which the test puts into its URL.
        mRoot->AddChild(mAuth.get());
        mAuth->AddChild(mAnalytics.get());
        Auth_AttachAnalyticsCommands(*mAnalytics, std::make_shared<DesktopAppOnly>(mClient));
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, mRoot);
        // A server binds its port only outside unit-test mode.
        Zov::SetRunningUnderUnitTest(false);
        // The result is kept and checked only after the mode is restored: ASSERT_TRUE leaves SetUp
        // at once and would otherwise leave the process outside unit-test mode for the tests that
        // follow.
        const bool started = mServer->StartServer() && mServer->Start();
        Zov::SetRunningUnderUnitTest(true);
        ASSERT_TRUE(started);
        DrainMainLoop();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the server may not
        // exist yet, for instance when the fake did not start.
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        mRoot->RemoveAllChildren();
        // The client is released before the base fixture ends, while the curl object that was
        // handed to it stays until after that.
        mClient.reset();
        AnalyticsFixture::TearDown();
        mCurl.reset();
        Cloud_Curl::DeleteInstance();
    }

    // What curl prints for its arguments, once it ends (the server answers
    // from this main loop meanwhile).
    nettest::PeerRun Curl(const std::string& arguments)
    {
        // The limit of ten seconds makes curl end by itself, so the loop below ends too when no
        // answer comes.
        auto peer = nettest::SpawnPeer("curl -s -m 10 " + arguments);
        // Simply waiting for the result would block the main loop that has to answer curl. The
        // short wait of 5 ms alternates with draining instead.
        while (peer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            DrainMainLoop();
        return peer.get();
    }

    // The fake's log line of the first request to path, parsed.
    std::optional<ZovJsonDocument> WaitForRequest(const std::string& path)
    {
        const std::optional<std::string> line =
            mFake.WaitForRequestLine(path, [this] { DrainMainLoop(); });
        ZovJsonDocument document;
        // No line and a line that does not parse give the same empty result; the test fails on
        // either.
        if (!line || !ZovVar::ParseJSON(document, *line))
            return std::nullopt;
        return document;
    }

    // Members are destroyed in reverse order, so the fake, declared first, outlives the client and
    // the server declared after it.
    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Curl> mCurl;
    Cloud_Analytics::Ptr mClient;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "");
    std::shared_ptr<ZovSrv_Folder> mAnalytics = std::make_shared<ZovSrv_Folder>("analytics", "");
    std::shared_ptr<ZovSrv_Server> mServer;
};

TEST_F(AnalyticsNewcomerTest, CurlsEventReachesTheCollectorInTheNextBatch)
{
    // A shell gives a non-zero status for a program it cannot find, so a machine without curl
    // skips the test and does not fail it.
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const std::string url = "'http://127.0.0.1:" + std::to_string(mServer->GetPort()) +
                            "/auth/analytics/send_analytic'";
    const nettest::PeerRun run =
        Curl("-X POST -d '{\"zov_app_id\": \"Zov_Vadazid\", \"app_version\": \"2.4.1\", "
             "\"event_name\": \"Newcomer Check\", \"event_type\": \"track\", "
             "\"event_props\": {\"step\": 1}}' " +
             url);
    ASSERT_EQ(run.status, 0) << run.output;
    // Without its fail option curl ends with status 0 even when the server answers with an HTTP
    // error, so the printed answer is searched for an error key as well.
    EXPECT_EQ(run.output.find("zovsrv."), std::string::npos) << run.output;
    EXPECT_EQ(mClient->GetPendingCount(), 1u) << "one event waits for the flush timer";
    EXPECT_TRUE(mFake.LogLines().empty());

    // Moves the manual clock, so the flush timer fires without a real wait.
    AdvanceBy(Cloud_Analytics::kFlushInterval);
    const std::optional<ZovJsonDocument> batch = WaitForRequest("/batch");
    ASSERT_TRUE(batch) << "no batch reached the fake";
    ZovJsonDocument sent;
    // The request body is itself JSON held as a text in the log line, hence the second parse.
    ASSERT_TRUE(ZovVar::ParseJSON(sent, Text(*batch, "body")));
    const ZovJsonValue& messages = ZovVar::GetMember(sent, "batch");
    ASSERT_TRUE(messages.IsArray());
    ASSERT_EQ(messages.Size(), 1u);
    EXPECT_EQ(Text(messages[0], "type"), "track");
    EXPECT_EQ(Text(messages[0], "event"), "Newcomer Check");
    const ZovJsonValue& properties = ZovVar::GetMember(messages[0], "properties");
    EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(properties, "step")), "1");
    // "app_version" was sent beside event_props, not in it, and still arrives among the properties
    // next to "step".
    EXPECT_EQ(Text(properties, "app_version"), "2.4.1");
}

} // namespace
