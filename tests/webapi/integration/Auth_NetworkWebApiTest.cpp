// The web API client over the real HTTP client against the fake web API:
// HTTPS with the test CA, paging by the Link header, retries of scripted
// statuses, error bodies and the signed-out requests.

#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include "cloud/Cloud_Curl.h"
#include "foundation/ZovProcessMode.h"
#include "support/CurlCloudLink.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;

using zovtest::CurlCloudLink;

// The count is raised last in the completions, after the other fields are written, so a count
// above 0 means that they are complete. The status starts at -1 because 0 is a real result, that
// of a request which reached no server.
struct NetworkWebApiOutcome {
    std::atomic<int> calls{0};
    ZovJsonDocumentPtr reply;
    Auth_Error error;
    int32_t status = -1;
    std::string message;
};

// Puts the real HTTP client behind a simple account link, without the account service. The fake
// server, the client and the link are made anew for each test, so request counts start from zero.
class WebApiFakeServerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        // The certificate bundle and the URLs below come from the running fake, so the start is
        // checked first. A failure here skips the test body and shows the fake's own account of
        // the problem.
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        Ntwk_CurlSettings settings;
        // The fake's certificate is signed by a test authority; the client accepts it because it
        // is given that authority's bundle.
        settings.mCABundle = mFake.CABundle();
        Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(1, std::move(settings)));
        mCurl = Cloud_Curl::Instance();
        // The link gets the same client the fixture holds, and the base URL of the fake, so paths
        // such as the user's apps lead there.
        Auth_CloudLink::SetCurrent(std::make_shared<CurlCloudLink>(mFake.HttpsURL(""), mCurl));
    }
    void TearDown() override
    {
        // Taken down in the reverse order: the link holds the client, so it goes first, then the
        // fixture's own reference, and the shared instance last. A reference left over would keep
        // the client alive past DeleteInstance.
        Auth_CloudLink::SetCurrent(nullptr);
        mCurl.reset();
        Cloud_Curl::DeleteInstance();
        Zov::SetRunningUnderUnitTest(false);
        MainLoopFixture::TearDown();
    }

    Auth_Network::Completion Record(NetworkWebApiOutcome& outcome)
    {
        return [&outcome](ZovJsonDocumentPtr reply, Auth_Error error) {
            EXPECT_TRUE(ZovDispatch::IsMainThread());
            outcome.reply = std::move(reply);
            outcome.error = std::move(error);
            ++outcome.calls;
        };
    }
    // For the signed-out requests, which deliver status, message and body as they are instead of
    // an error key. As in Record, the outcome must outlive the request.
    Auth_Network::RawCompletion RecordRaw(NetworkWebApiOutcome& outcome)
    {
        return [&outcome](int32_t status, const std::string& message, ZovJsonDocumentPtr reply) {
            EXPECT_TRUE(ZovDispatch::IsMainThread());
            outcome.status = status;
            outcome.message = message;
            outcome.reply = std::move(reply);
            ++outcome.calls;
        };
    }
    // Assertions in here end this function but not the test, so the caller goes on to its own
    // checks after a time-out.
    void Wait(const NetworkWebApiOutcome& outcome)
    {
        ASSERT_TRUE(RunMainUntil([&] { return outcome.calls > 0; }, 60s));
        RunMainFor(50ms);
        EXPECT_EQ(outcome.calls, 1);
    }
    // Counts the log lines that contain the text, apart from those marked as SENT. The lines are
    // raw JSON, so a pattern with its quotes, such as "path":"/user/apps", matches that path alone
    // and not a longer one.
    size_t Requests(const std::string& part)
    {
        size_t count = 0;
        for (const std::string& line : mFake.LogLines())
            count +=
                line.find(part) != std::string::npos && line.rfind("{\"method\":\"SENT\"", 0) != 0
                    ? 1
                    : 0;
        return count;
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Curl> mCurl;
};

// The caller must have checked that the document is an array longer than i and that the id is an
// integer; nothing is checked here.
int64_t IdAt(const ZovJsonDocumentPtr& document, uint32_t i)
{
    return (*document)[i]["id"].GetInt64();
}

// Pages are joined in order without gaps or repeats, which the ids 1 to 250 prove. The second
// round repeats this with the header name in lower case.
TEST_F(WebApiFakeServerTest, CatalogueIsCollectedOverItsPages)
{
    for (const char* lower : {"0", "1"}) {
        SCOPED_TRACE(lower);
        const Auth_URLPtr url = Auth_Network::Current().GetUserAppsURL();
        url->AddParameter("total", "250");
        url->AddParameter("lower", lower); // "link" as HTTP/2 writes it
        NetworkWebApiOutcome outcome;
        Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayData());
        Wait(outcome);
        EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
        ASSERT_TRUE(outcome.reply && outcome.reply->IsArray());
        ASSERT_EQ(outcome.reply->Size(), 250u);
        for (uint32_t i = 0; i < 250; ++i)
            ASSERT_EQ(IdAt(outcome.reply, i), i + 1);
        // The client moves the caller's own URL object on from page to page, so after three pages
        // it stands at the last one.
        EXPECT_EQ(url->GetParameter("page"), "3");
    }
    // Three pages in each of the two rounds.
    EXPECT_EQ(Requests("\"path\":\"/user/apps\""), 6u);
    EXPECT_EQ(Requests("\"Authorization\":\"test-token\""), 6u);
}

TEST_F(WebApiFakeServerTest, ScriptedFailuresAreRetried)
{
    NetworkWebApiOutcome scripted;
    // The script is set through an ordinary request to the fake and must be answered before the
    // next request goes out, or that one could overtake it.
    Auth_Network::Current().GetSignedOutPublicData(
        mFake.HttpsURL("/_script?path=/user/plugins&statuses=503,502"), RecordRaw(scripted));
    Wait(scripted);
    const Auth_URLPtr url = Auth_Network::Current().GetUserPluginsURL();
    url->AddParameter("total", "5");
    NetworkWebApiOutcome outcome;
    // Five records are on offer, but the limit of 3 cuts the reply.
    Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayDataMax(3));
    Wait(outcome);
    EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(outcome.reply->Size(), 3u);
    // The 503, the 502 and the answer that succeeds. The scripting request is not counted: it
    // names this path in its query, not as its own path.
    EXPECT_EQ(Requests("\"path\":\"/user/plugins\""), 3u);
}

// The error key is derived from the HTTP status, while the server's own code stays in the body.
// The body is therefore delivered along with the error, and ParseServerError reads "taken" from
// it.
TEST_F(WebApiFakeServerTest, ErrorBodiesGiveKeysAndServerErrors)
{
    NetworkWebApiOutcome outcome;
    Auth_Network::Current().PostAPI2Data(
        std::make_shared<Auth_URL>(mFake.HttpsURL("/error/422?code=taken&message=name_taken")),
        "{\"name\":\"x\"}", Record(outcome));
    Wait(outcome);
    EXPECT_EQ(outcome.error.mCode, "auth.remote_server_unprocessable_entity");
    EXPECT_EQ(outcome.error.mMessage, "Error 422: name_taken");
    const Auth_Network::ErrorInfo info = Auth_Network::ParseServerError(outcome.reply);
    EXPECT_EQ(info.mCode, "taken");
    EXPECT_EQ(info.mMessage, "name_taken");
    // A 422 is final; sending the same body again would not change the answer.
    EXPECT_EQ(Requests("/error/422"), 1u);
}

// These requests skip the translation into error keys: a 422 or a 500 arrives as its plain status
// together with the body. Nothing listens at the last address, which gives status 0, a message and
// no body.
TEST_F(WebApiFakeServerTest, SignedOutRequestsPassTheRawResult)
{
    struct Case {
        const char* name;
        std::string url;
        const char* body; // POST when set
        int32_t status;
    };
    const Case cases[] = {
        {"CreateAccount", mFake.HttpsURL("/customer"), "{\"email\":\"a@b.c\",\"password\":\"pw\"}",
         201},
        {"RecoverPassword", mFake.HttpsURL("/customer/recover_password"), "{\"email\":\"a@b.c\"}",
         200},
        {"ProxyRefusal", mFake.HttpsURL("/customer"), "{}", 422},
        {"PublicDocument", mFake.HttpsURL("/public/catalog.json"), nullptr, 200},
        {"ServerError", mFake.HttpsURL("/status/500"), nullptr, 500},
        {"NoServer", "https://api.zov.localhost:1/public/catalog.json", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkWebApiOutcome outcome;
        // The return value says that the request was accepted, not how it ended; the outcome
        // arrives later through the completion.
        const bool sent =
            c.body ? Auth_Network::Current().PostSignedOutProxyData(
                         std::make_shared<Auth_URL>(c.url), c.body, RecordRaw(outcome))
                   : Auth_Network::Current().GetSignedOutPublicData(c.url, RecordRaw(outcome));
        EXPECT_TRUE(sent);
        EXPECT_EQ(outcome.calls, 0); // never inside the call
        Wait(outcome);
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            EXPECT_FALSE(outcome.message.empty());
            EXPECT_FALSE(outcome.reply);
        } else {
            EXPECT_TRUE(outcome.reply) << "the body reaches the caller";
        }
    }
    EXPECT_EQ(Requests("/status/500"), 1u); // not retried
    EXPECT_EQ(Requests("\"Authorization\""), 0u);
    // The log keeps the body as a string inside JSON, so its quotes appear with a backslash in
    // front and the pattern has to contain both.
    EXPECT_EQ(Requests("\\\"password\\\":\\\"pw\\\""), 1u); // the body went out unchanged
}

// Without an account link both calls return false, and the completion is then never called. A
// caller must handle the refusal from the return value.
TEST_F(WebApiFakeServerTest, SignedOutRequestsNeedAnAccountService)
{
    Auth_CloudLink::SetCurrent(nullptr);
    zovtest::LogCapture log(eZovLog_Severity_Error);
    NetworkWebApiOutcome outcome;
    EXPECT_FALSE(Auth_Network::Current().GetSignedOutPublicData(
        mFake.HttpsURL("/public/catalog.json"), RecordRaw(outcome)));
    EXPECT_FALSE(Auth_Network::Current().PostSignedOutProxyData(
        std::make_shared<Auth_URL>(mFake.HttpsURL("/customer")), "{}", RecordRaw(outcome)));
    // Gives a completion that was posted by mistake the time to show up.
    RunMainFor(50ms);
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_EQ(mFake.LogLines().size(), 0u);
    // Counts entries that hold both the text and the URL, so the message and the address must
    // stand in the same log entry.
    size_t lines = 0;
    for (const std::string& text : log.Texts())
        lines += text.find("Auth_Network::GetSignedOutPublicData - no cloud service for:") !=
                     std::string::npos &&
                 text.find("/public/catalog.json") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.Contains("Auth_Network::PostSignedOutProxyData - no cloud service for:"));
}

TEST_F(WebApiFakeServerTest, RepliesPastTheirLimitsFailWithTheirKeys)
{
    // Two attempts, so that a time-out's retry shows in the request count.
    struct TwoAttemptsLink : CurlCloudLink {
        using CurlCloudLink::CurlCloudLink;
        int64_t GetAttemptLimit() override { return 2; }
    };
    // Replaces the link from SetUp for this test; TearDown clears whichever one is current.
    Auth_CloudLink::SetCurrent(std::make_shared<TwoAttemptsLink>(mFake.HttpsURL(""), mCurl));
    struct Case {
        const char* name;
        const char* path;
        uint64_t maxBody; // 0: the default
        int64_t deadline; // 0: the default
        bool array;
        const char* key;
        size_t requests; // the retries apply to time-outs only
    };
    // A body can be too large by its announced size, or turn out so while it arrives when no size
    // is given. The default limit is passed by a single byte: 67108865 is 64 * 1024 * 1024 + 1.
    // The slow replies are small but still arriving at the deadline.
    const Case cases[] = {
        {"sized object", "/bytes/5000", 1000, 0, false, "auth.remote_data_error", 1},
        {"sized page", "/bytes/5000", 1000, 0, true, "auth.remote_data_error", 1},
        {"unsized page", "/unsized/5000", 1000, 0, true, "auth.remote_data_error", 1},
        {"over the default", "/bytes/67108865", 0, 0, true, "auth.remote_data_error", 1},
        {"trickle", "/trickle/400?rate=20", 0, 1, false, "auth.cloud_service_timeout", 2},
        {"trickling page", "/trickle/400?rate=40", 0, 1, true, "auth.cloud_service_timeout", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = std::make_shared<HTTP_Options>();
        // Set only when the case names a limit, since a 0 written here would replace the default
        // that the fourth case tests.
        if (c.maxBody)
            options->mMaxBodySize = c.maxBody;
        options->mTimeout = c.deadline;
        Auth_Network::GetProps props = c.array
                                           ? Auth_Network::GetProps(Auth_Network::GetArrayData())
                                           : Auth_Network::GetProps();
        props.mOptions = options;
        // The log keeps the path apart from the query: "/trickle/400?rate=20" is looked for as
        // "/trickle/400". Without a question mark, find returns npos and the whole path is taken.
        const std::string logged =
            "\"path\":\"" + std::string(c.path).substr(0, std::string(c.path).find('?')) + "\"";
        // Some cases share a path, such as the first two with "/bytes/5000", so the lines already
        // there are subtracted.
        const size_t earlier = Requests(logged);
        NetworkWebApiOutcome outcome;
        Auth_Network::Current().GetAPI2Data(std::make_shared<Auth_URL>(mFake.HttpsURL(c.path)),
                                            Record(outcome), props);
        Wait(outcome);
        EXPECT_EQ(outcome.error.mCode, c.key) << outcome.error.mMessage;
        EXPECT_EQ(Requests(logged) - earlier, c.requests);
    }
}

// One unreadable record must not cost the caller the whole page. Of three records the second is
// nested 500 deep; 1 and 3 are kept in order, the request counts as a success, and a single
// warning reports the loss.
TEST_F(WebApiFakeServerTest, ARecordNestedTooDeepIsSkippedAndTheRestOfThePageUsed)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    const Auth_URLPtr url = std::make_shared<Auth_URL>(mFake.HttpsURL("/nested"));
    url->AddParameter("depth", "500");
    url->AddParameter("total", "3");
    NetworkWebApiOutcome outcome;
    Auth_Network::Current().GetAPI2Data(url, Record(outcome), Auth_Network::GetArrayData());
    Wait(outcome);
    EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
    ASSERT_TRUE(outcome.reply && outcome.reply->IsArray());
    ASSERT_EQ(outcome.reply->Size(), 2u);
    EXPECT_EQ(IdAt(outcome.reply, 0), 1);
    EXPECT_EQ(IdAt(outcome.reply, 1), 3);
    EXPECT_EQ(log.Count("cannot be read were skipped"), 1);
    // Nested within the limit, the record is read.
    const Auth_URLPtr shallow = std::make_shared<Auth_URL>(mFake.HttpsURL("/nested"));
    shallow->AddParameter("depth", "20");
    NetworkWebApiOutcome whole;
    Auth_Network::Current().GetAPI2Data(shallow, Record(whole), Auth_Network::GetArrayData());
    Wait(whole);
    ASSERT_TRUE(whole.reply && whole.reply->IsArray());
    EXPECT_EQ(whole.reply->Size(), 3u);
}

} // namespace
