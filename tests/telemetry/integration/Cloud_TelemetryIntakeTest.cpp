// The analytics and cloud-log clients on the real HTTP client against the
// fake web API run as its own process over HTTPS: a batch of tracked events
// reaches its collector with the write key's Basic authorisation, and a log
// line reaches its intake under the key's path.

#include "telemetry/AnalyticsTestSupport.h"

#include "cloud/Cloud_Curl.h"
#include "foundation/ZovBase64.h"
#include "foundation/ZovTimeUtils.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/LogCapture.h"
#include "telemetry/Cloud_Logs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

// Becomes part of the request path, and the test later checks that it appears in no log line.
constexpr const char* kIntakeKey = "ddIntakeKey0123456789";

// A text member of a JSON object; empty when missing or not a text.
std::string Text(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    // Copies by length and not up to the first zero byte, so a body with an embedded zero is kept
    // whole.
    return member.IsString() ? std::string(member.GetString(), member.GetStringLength())
                             : std::string();
}

class TelemetryIntakeTest : public telemetrytest::AnalyticsFixture {
protected:
    // The HTTP client is given the fake's own CA bundle, because its certificate has to verify
    // over HTTPS. The host is marked reachable before a client exists that could ask about it.
    void SetUp() override
    {
        AnalyticsFixture::SetUp();
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        ZovReachabilityTargetFake::SetFlags(fakeweb::kHost, ZovReachabilityTarget::kFlagReachable);
        Ntwk_CurlSettings settings;
        settings.mCABundle = mFake.CABundle();
        mCurl = std::make_shared<Cloud_Curl>(1, settings);
        Cloud_Curl::SetInstance(mCurl);
    }
    // The log client is shut down first, while the HTTP client it sends through is still there.
    // The test's own hold on that client goes before the shared instance is deleted.
    void TearDown() override
    {
        if (mLogs)
            mLogs->Shutdown();
        mLogs.reset();
        AnalyticsFixture::TearDown();
        mCurl.reset();
        Cloud_Curl::DeleteInstance();
    }

    // The fake's log line of the first request to path, parsed.
    std::optional<ZovJsonDocument> WaitForRequest(const std::string& path)
    {
        // The main loop is drained during the wait, so work that the clients queue there can run
        // while the test thread is busy here.
        const std::optional<std::string> line =
            mFake.WaitForRequestLine(path, [this] { DrainMainLoop(); });
        ZovJsonDocument document;
        // No request in time and a line that cannot be parsed both come back as an empty optional.
        if (!line || !ZovVar::ParseJSON(document, *line))
            return std::nullopt;
        return document;
    }

    static std::string Header(const ZovJsonValue& request, const char* name)
    {
        return Text(ZovVar::GetMember(request, "headers"), name);
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Curl> mCurl;
    Cloud_Logs::Ptr mLogs;
};

TEST_F(TelemetryIntakeTest, TrackedEventsAndALogLineReachTheCollectorAndTheIntake)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Cloud_Analytics::Ptr client = Cloud_Analytics::GetOrCreate(
        "Zov_Vadazid", nullptr, Telemetry_Parts{mCurl, mDir.Path() / "workspace"});
    ZovJsonDocument fields(ZovJson::kObjectType);
    client->SetCredentials("Zov_Vadazid", mFake.HttpsURL(""), telemetrytest::kWriteKey, fields);
    client->SetEnabled(true);
    DrainMainLoop();
    mClients.push_back(client);
    Track(*client, 33);

    const std::optional<ZovJsonDocument> batch = WaitForRequest("/batch");
    ASSERT_TRUE(batch) << "no batch reached the fake";
    EXPECT_EQ(Text(*batch, "method"), "POST");
    const std::string key = telemetrytest::kWriteKey;
    // The expected value encodes the write key as it stands, with nothing appended.
    EXPECT_EQ(Header(*batch, "Authorization"), "Basic " + Base64Encode(key.data(), key.size()));
    ZovJsonDocument sent;
    // The fake logs the body as a text member of its own JSON line, so it has to be parsed a
    // second time.
    ASSERT_TRUE(ZovVar::ParseJSON(sent, Text(*batch, "body")));
    const ZovJsonValue& messages = ZovVar::GetMember(sent, "batch");
    ASSERT_TRUE(messages.IsArray());
    // The 33 tracked events have to arrive together in the first request, as one batch and in one
    // array.
    ASSERT_EQ(messages.Size(), 33u);
    EXPECT_EQ(Text(messages[0], "event"), "Used");

    mLogs = std::make_shared<Cloud_Logs>(Telemetry_Parts{mCurl, mDir.Path() / "workspace"});
    mLogs->Initialize();
    mLogs->SetCredentials("Zov_Vadazid", mFake.HttpsURL(""), kIntakeKey, "env:desktop", 1000, 1000);
    mLogs->SetEnabled(true);
    // The log client is told that the network is up before it is given anything to send.
    mLogs->NetworkGeneralReachabilityChanged(true);
    mLogs->SendCloudLog(
        eZovLog_Category_General, eZovLog_Severity_Warn, "disk nearly full",
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
        "", "");
    mLogs->SendBatchMessage(0);

    const std::optional<ZovJsonDocument> item = WaitForRequest(std::string("/") + kIntakeKey);
    ASSERT_TRUE(item) << "no log item reached the fake";
    // The tag "env:desktop" is percent-encoded, so its colon arrives as %3A. The source is the
    // name given first to SetCredentials.
    EXPECT_EQ(Text(*item, "query"), "ddtags=env%3Adesktop&ddsource=Zov_Vadazid");
    EXPECT_EQ(Header(*item, "Content-Type"), "application/json");
    ZovJsonDocument items;
    ASSERT_TRUE(ZovVar::ParseJSON(items, Text(*item, "body")));
    ASSERT_TRUE(items.IsArray());
    ASSERT_EQ(items.Size(), 1u);
    EXPECT_NE(Text(items[0], "message").find("disk nearly full"), std::string::npos);

    // Neither key reaches a line of the clients or of the HTTP client.
    mLogs->Shutdown();
    // Shutting down and dropping the client before the scan puts the lines logged on the way out
    // under the check as well.
    mLogs.reset();
    for (const std::string& text : log.Texts()) {
        EXPECT_EQ(text.find(kIntakeKey), std::string::npos) << text;
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
    // Shows that the address was in fact logged with a placeholder for the key. Without this, the
    // loop above would also pass if nothing had been logged.
    EXPECT_TRUE(log.Contains(mFake.HttpsURL("") + "/{key}"));
}

// A scripted failure of the collector is what the client meets.
TEST_F(TelemetryIntakeTest, AScriptedCollectorStatusIsAnswered)
{
    ASSERT_TRUE(mFake.Script("/batch", 503, "{\"error\":\"busy\"}"));
    // Shared with the callback, so a reply that comes after the test gave up waiting still finds a
    // live promise to set.
    auto done = std::make_shared<std::promise<int32_t>>();
    auto options = std::make_shared<HTTP_Options>();
    options->mPostData = "{\"batch\":[]}";
    mCurl->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, mFake.HttpsURL("/batch"),
        [done](int32_t status, const std::string&, ZovJsonDocumentPtr) { done->set_value(status); },
        options);
    auto future = done->get_future();
    // The test thread blocks here without draining the main loop, so the reply has to be completed
    // on another thread.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(future.get(), 503);
    const std::optional<ZovJsonDocument> logged = WaitForRequest("/batch");
    ASSERT_TRUE(logged);
    EXPECT_EQ(Text(*logged, "body"), "{\"batch\":[]}");
}

} // namespace
