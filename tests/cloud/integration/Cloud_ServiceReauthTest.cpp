// Signed-in requests through HTTPRequestVarReauth against the fake web API:
// signed out, an expiring token (queued, one re-sign-in, replayed in order),
// a 401 with the current token and with an older one, a failed re-sign-in,
// the callers that wait for a fresh token, and the upgrade check.

#include <gmock/gmock.h>

#include "cloud/integration/CloudServiceTestSupport.h"

#include "cloud/Cloud_Commands.h"
#include "support/LogCapture.h"

#include <algorithm>

using namespace cloudtest;

namespace {

// What a signed-in request's callback received, in the order of arrival.
struct Reply {
    int32_t status = -1;
    std::string message;
    ZovJsonDocumentPtr document;
};

class CloudReauthTest : public CloudServiceTest {
protected:
    Cloud_Service::VarDoneFn Record(const std::string& name)
    {
        return
            [this, name](int32_t status, const std::string& message, ZovJsonDocumentPtr document) {
                mOrder.push_back(name);
                mReplies[name] = Reply{status, message, std::move(document)};
            };
    }

    uint32_t Send(const std::string& name, const std::string& path = "/headers")
    {
        return mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_GET,
                                              mService->GetAPIBaseURL() + path, Record(name),
                                              mService->GetHTTPOptions());
    }

    // The Authorization header the fake's /headers saw for a request.
    std::string SentToken(const std::string& name)
    {
        const auto& document = mReplies[name].document;
        return document ? JsonGetString(ZovVar::GetMember(*document, "Authorization")) : "";
    }

    bool Answered(size_t count) const { return mOrder.size() >= count; }

    std::vector<std::string> mOrder;
    std::map<std::string, Reply> mReplies;
};

TEST_F(CloudReauthTest, LogShowsRequestsWithoutCredentials)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Start();
    SignIn("logged", "s3cret-pw");
    const std::string token = mService->GetAuthToken();
    auto options = mService->GetHTTPOptions();
    options->mPostData = "{\"password\": \"other-s3cret\", \"note\": \"kept\"}";
    mFake.Script("/upload", 401, "{}", 300);
    mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_POST, mService->GetAPIBaseURL() + "/upload",
                                   Record("posted"), options);
    ASSERT_TRUE(RunMainUntil([&] { return Requests("/upload").size() == 1; }));
    SignIn("logged", "s3cret-pw");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));
    Send("read");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(2); }));

    const std::vector<std::string> texts = log.Texts();
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find(token), std::string::npos) << text;
        EXPECT_EQ(text.find(mService->GetAuthToken()), std::string::npos) << text;
        EXPECT_EQ(text.find(kApiKey), std::string::npos) << text;
    }
    EXPECT_GE(log.Find("payload: "), 0);
    EXPECT_GE(log.Find("token has already been reauthorized, so trying again"), 0);
    // A GET that is sent: under CloudReauth, General and TraceSync.
    const auto sent = std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("Cloud_Service GET request(") != std::string::npos &&
               text.find("(role)") == std::string::npos &&
               text.find("finished") == std::string::npos;
    });
    EXPECT_EQ(sent, 3);
}

TEST_F(CloudReauthTest, SignedOutRequestIsAnsweredAtOnceAndNotSent)
{
    Start();
    EXPECT_EQ(Send("a"), 0u);
    ASSERT_EQ(mOrder.size(), 1u);
    EXPECT_EQ(mReplies["a"].status, 401);
    EXPECT_EQ(mReplies["a"].message, "not signed in");
    EXPECT_FALSE(mReplies["a"].document);
    EXPECT_TRUE(mFake.LogLines().empty());
}

TEST_F(CloudReauthTest, ExpiringTokenQueuesRequestsBehindOneReSignIn)
{
    Start();
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"short\", \"expires_in\": 30}");
    SignIn("a", "p");
    ASSERT_TRUE(mService->IsTokenAboutToExpire());
    const size_t posts = Requests("/user/tokens").size();

    EXPECT_EQ(Send("first"), 0u);
    EXPECT_EQ(Send("second"), 0u);
    auto stashed = std::make_shared<Status>();
    RunMainUntil([&] { return mService->IsReauthorizing(); });
    mService->ReauthorizeIfAboutToExpire(Into(stashed));
    ASSERT_TRUE(RunMainUntil([&] { return Answered(2) && stashed->called; }));

    EXPECT_EQ(Requests("/user/tokens").size(), posts + 1);
    // The replays leave in queue order, but each finishes when its own
    // transfer does: the answers may come in either order.
    EXPECT_THAT(mOrder, ::testing::UnorderedElementsAre("first", "second"));
    const std::string token = mService->GetAuthToken();
    EXPECT_NE(token, "short");
    EXPECT_EQ(SentToken("first"), token);
    EXPECT_EQ(SentToken("second"), token);
    EXPECT_EQ(stashed->status, 200);
    // The old token never went out with a queued request.
    for (const auto& request : Requests("/headers"))
        EXPECT_NE(Header(request, "Authorization"), "short");
}

TEST_F(CloudReauthTest, UnauthorisedWithTheCurrentTokenReSignsInAndReplaysOnce)
{
    Start();
    SignIn("a", "p");
    const std::string revoked = mService->GetAuthToken();
    mFake.Script("/headers", 401, "{\"error\": \"revoked\"}");
    Send("r");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));
    EXPECT_EQ(mReplies["r"].status, 200);
    EXPECT_NE(mService->GetAuthToken(), revoked);
    EXPECT_EQ(SentToken("r"), mService->GetAuthToken());
    EXPECT_EQ(Requests("/headers").size(), 2u);

    // A replay answered 401 goes to the caller; it is never queued again.
    const size_t posts = Requests("/user/tokens").size();
    mFake.Script("/headers", 401, "{}");
    mFake.Script("/headers", 401, "{}");
    Send("twice");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(2); }));
    EXPECT_EQ(mReplies["twice"].status, 401);
    EXPECT_EQ(Requests("/user/tokens").size(), posts + 1);
    EXPECT_EQ(Requests("/headers").size(), 4u);
}

// A 401 that arrives after the service has gone is still answered: the
// caller is never left waiting for a re-sign-in that cannot run.
TEST_F(CloudReauthTest, AnUnauthorisedAnswerAfterTheServiceHasGoneStillReachesTheCaller)
{
    Start();
    SignIn("a", "p");
    mFake.Script("/headers", 401, "{}", 300);
    Send("late");
    ASSERT_TRUE(RunMainUntil([&] { return Requests("/headers").size() == 1; }));
    const size_t posts = Requests("/user/tokens").size();
    // The test's share keeps the process's client once the service has gone.
    const std::shared_ptr<Cloud_Curl> client = Cloud_Curl::ShareInstance();
    Stop();
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));
    EXPECT_TRUE(mReplies["late"].status == 401 || mReplies["late"].status == 0)
        << mReplies["late"].status;
    FlushRequests();
    EXPECT_EQ(mOrder.size(), 1u) << "answered once";
    EXPECT_EQ(Requests("/user/tokens").size(), posts) << "no re-sign-in";
    EXPECT_EQ(Requests("/headers").size(), 1u) << "no replay";
    Cloud_Curl::DeleteInstance();
}

TEST_F(CloudReauthTest, UnauthorisedWithAnOlderTokenIsReSentWithTheCurrentOne)
{
    Start();
    SignIn("a", "p");
    const std::string old = mService->GetAuthToken();
    // The reply to the old token comes after a new sign-in.
    mFake.Script("/headers", 401, "{}", 800);
    Send("late");
    ASSERT_TRUE(RunMainUntil([&] { return Requests("/headers").size() == 1; }));
    const size_t posts = Requests("/user/tokens").size();
    SignIn("a", "p");
    ASSERT_NE(mService->GetAuthToken(), old);
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));

    EXPECT_EQ(mReplies["late"].status, 200);
    EXPECT_EQ(SentToken("late"), mService->GetAuthToken());
    // Only the explicit sign-in: no re-sign-in for the old token.
    EXPECT_EQ(Requests("/user/tokens").size(), posts + 1);
}

TEST_F(CloudReauthTest, FailedReSignInAnswersEveryQueuedRequestAndCaller)
{
    Start();
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"short\", \"expires_in\": 30}");
    SignIn("a", "p");
    mFake.Script("/user/tokens", 401, "{\"error\": \"password changed\"}");
    Send("one");
    Send("two");
    auto stashed = std::make_shared<Status>();
    RunMainUntil([&] { return mService->IsReauthorizing(); });
    mService->ReauthorizeIfAboutToExpire(Into(stashed));
    ASSERT_TRUE(RunMainUntil([&] { return Answered(2) && stashed->called; }));

    for (const char* name : {"one", "two"}) {
        EXPECT_EQ(mReplies[name].status, 401) << name;
        EXPECT_FALSE(mReplies[name].document) << name;
    }
    EXPECT_EQ(mReplies["one"].message, stashed->message);
    EXPECT_EQ(stashed->status, 401);
    EXPECT_FALSE(mService->IsSignedIn());
    EXPECT_EQ(mService->GetUsername(), "a");
    EXPECT_TRUE(Requests("/headers").empty());
}

TEST_F(CloudReauthTest, RequestQueuedDuringAStashStartedReSignInWaitsForIt)
{
    Start();
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"short\", \"expires_in\": 30}");
    SignIn("a", "p");
    const size_t posts = Requests("/user/tokens").size();
    // The re-sign-in answers slowly; a request arrives meanwhile.
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"fresh\", \"expires_in\": 3600}", 500);
    auto stashed = std::make_shared<Status>();
    mService->ReauthorizeIfAboutToExpire(Into(stashed));
    ASSERT_TRUE(mService->IsReauthorizing());
    Send("waiting");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1) && stashed->called; }));

    EXPECT_EQ(Requests("/user/tokens").size(), posts + 1);
    EXPECT_EQ(SentToken("waiting"), "fresh");
    EXPECT_EQ(stashed->status, 200);
}

TEST_F(CloudReauthTest, FreshTokenAnswersReauthorisationAtOnce)
{
    Start();
    SignIn("a", "p");
    WaitForUserRecord();
    const size_t requests = mFake.LogLines().size();
    auto status = std::make_shared<Status>();
    mService->ReauthorizeIfAboutToExpire(Into(status));
    EXPECT_TRUE(status->called);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->message, "");
    // Nothing was sent: no re-sign-in is on its way.
    DrainMainLoop();
    EXPECT_FALSE(mService->IsReauthorizing());
    EXPECT_EQ(mFake.LogLines().size(), requests);
}

TEST_F(CloudReauthTest, UpgradeRequiredOnlyFromTheCloudHosts)
{
    mKeys.Set("use_zeridoz", true);
    Start();
    SignIn("a", "p");
    mNotified.Clear();
    const std::string port = std::to_string(mFake.HttpsPort());
    Send("api", "/status/426");
    // Another host: the reply passes, nothing is flagged.
    mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_GET,
                                   mFake.HttpsURL("/status/426", fakeweb::kOtherHost),
                                   Record("cdn"), mService->GetHTTPOptions());
    ASSERT_TRUE(RunMainUntil([&] { return Answered(2); }));
    EXPECT_EQ(mReplies["cdn"].status, 426);
    EXPECT_EQ(mReplies["api"].status, 426);
    DrainMainLoop(); // the upgrade notice was queued before the reply
    EXPECT_TRUE(mService->IsUpgradeRequired());
    EXPECT_EQ(mNotified.Count("upgrade_required"), 1);

    // Later ones, from either cloud host, notify nothing more.
    mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_GET,
                                   "https://" + std::string(fakeweb::kProxyHost) + ":" + port +
                                       "/status/426",
                                   Record("proxy"), mService->GetHTTPOptions());
    Send("again", "/status/426");
    ASSERT_TRUE(RunMainUntil([&] { return Answered(4); }));
    DrainMainLoop(); // the upgrade notice was queued before the reply
    EXPECT_EQ(mNotified.Count("upgrade_required"), 1);
}

TEST_F(CloudReauthTest, UpgradeRequiredFromTheProxyHostAlone)
{
    mKeys.Set("use_zeridoz", true);
    Start();
    SignIn("a", "p");
    mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_GET,
                                   "https://" + std::string(fakeweb::kProxyHost) + ":" +
                                       std::to_string(mFake.HttpsPort()) + "/status/426",
                                   Record("proxy"), mService->GetHTTPOptions());
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));
    DrainMainLoop(); // the upgrade notice was queued before the reply
    EXPECT_TRUE(mService->IsUpgradeRequired());
}

TEST_F(CloudReauthTest, OtherHostsNeverSetUpgradeRequired)
{
    Start();
    SignIn("a", "p");
    mService->HTTPRequestVarReauth(IHTTP_Client::eHTTP_GET,
                                   mFake.HttpsURL("/status/426", fakeweb::kOtherHost),
                                   Record("cdn"), mService->GetHTTPOptions());
    ASSERT_TRUE(RunMainUntil([&] { return Answered(1); }));
    DrainMainLoop(); // the upgrade notice was queued before the reply
    EXPECT_FALSE(mService->IsUpgradeRequired());
    EXPECT_EQ(mNotified.Count("upgrade_required"), 0);
}

// The commands' answers for the paths of the re-sign-in.
TEST_F(CloudReauthTest, CommandsAnswerWithTheErrorKeyOfTheReSignIn)
{
    Start();
    struct Answer {
        bool called = false;
        std::string error;
        std::string result;
    };
    auto run = [](ZovSrv_Command& command) {
        auto answer = std::make_shared<Answer>();
        command.Execute(nullptr, nullptr,
                        ZovSrv_MakeCompletion([answer](const char* error, ZovJsonDocumentPtr doc) {
                            answer->called = true;
                            answer->error = error ? error : "";
                            answer->result = doc ? ZovVar::ToJSONString(*doc) : "null";
                        }));
        return answer;
    };
    Cloud_Reauthorize reauthorize(mService);
    Cloud_RefreshAuthToken refresh(mService);

    // Signed out without stored credentials.
    auto answer = run(reauthorize);
    ASSERT_TRUE(RunMainUntil([&] { return answer->called; }));
    EXPECT_EQ(answer->error, "auth.authorization_error");
    EXPECT_EQ(answer->result, "{\"message\":\"Invalid username\",\"status\":0}");

    // A fresh token: both succeed at once, refresh with the envelope.
    SignIn("a", "p");
    answer = run(reauthorize);
    EXPECT_TRUE(answer->called);
    EXPECT_EQ(answer->error, "");
    EXPECT_EQ(answer->result, "null");
    answer = run(refresh);
    EXPECT_TRUE(answer->called);
    EXPECT_EQ(answer->result, "{\"auth_token\":\"" + mService->GetEncryptedAuthToken() + "\"}");

    // Expiring and refused with 401 or 426.
    for (const auto& [status, key] : {std::pair{401, "auth.wrong_login_or_password_error"},
                                      std::pair{426, "zovsrv.upgrade_required"}}) {
        mFake.Script("/user/tokens", 200, "{\"auth_token\": \"short\", \"expires_in\": 30}");
        SignIn("a", "p");
        mFake.Script("/user/tokens", status, "{}");
        answer = run(refresh);
        ASSERT_TRUE(RunMainUntil([&] { return answer->called; }));
        EXPECT_EQ(answer->error, key);
        EXPECT_NE(answer->result.find("\"status\":" + std::to_string(status)), std::string::npos);
    }

    Cloud_UpdateUserRole role(mService);
    ZovJsonDocument result;
    EXPECT_EQ(role.Execute(nullptr, ZovJsonValue(), result), nullptr);
    Stop();
    EXPECT_STREQ(role.Execute(nullptr, ZovJsonValue(), result), "zovsrv.invalid_object");
    answer = run(reauthorize);
    EXPECT_EQ(answer->error, "zovsrv.invalid_object");
}

} // namespace
