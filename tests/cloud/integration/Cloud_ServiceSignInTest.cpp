// Sign-in against the fake web API: what goes on the wire, what each reply
// does to the account, the retries, the token check, the tracked stored
// sign-in and sign-out.

#include "cloud/integration/CloudServiceTestSupport.h"

#include "cloud/Cloud_AnalyticsIDs.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "foundation/ZovTimeUtils.h"
#include "net/Ntwk_HTTPUtils.h"

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace cloudtest;

namespace {

// Whole seconds left until an ISO 8601 expiry, negative once it has passed. The cast drops the
// fraction, so a fresh lifetime of 3600 usually reads 3599; the callers therefore allow a few
// seconds either way.
int64_t SecondsUntil(const std::string& expiry)
{
    return std::chrono::duration_cast<std::chrono::seconds>(ParseIso8601(expiry) -
                                                            std::chrono::system_clock::now())
        .count();
}

using CloudSignInTest = CloudServiceTest;

TEST_F(CloudSignInTest, SignInSendsTheAccountRequestsAndSignsIn)
{
    // Padding, an empty line and a tab are mixed in on purpose: the checks below expect exactly
    // the trimmed values "yes" and "7".
    mKeys.Set("cloud_custom_request_header", "  X-Autotest: yes  \n\n\tX-Run: 7\t\n");
    Start();
    const auto status = SignIn("Alice@Example.com", "s3cret");
    EXPECT_EQ(status->status, 200);
    // The user id and role come from a second request, GET /user, so they can be checked only
    // after this wait.
    WaitForUserRecord();

    const auto posts = Requests("/user/tokens", "POST");
    ASSERT_EQ(posts.size(), 1u);
    const auto& post = posts[0];
    // Compared as text, so key order and the four-space indent count too. The name goes out as
    // typed; only the account's own copy, checked further down, is in lower case.
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*post, "body")),
              "{\n    \"username\": \"Alice@Example.com\",\n    \"password\": \"s3cret\"\n}");
    EXPECT_EQ(Header(post, "Content-Type"), "application/json");
    EXPECT_EQ(Header(post, "X-Api-Key"), kApiKey);
    EXPECT_EQ(Header(post, "X-Autotest"), "yes");
    EXPECT_EQ(Header(post, "X-Run"), "7");
    EXPECT_EQ(Header(post, "User-Agent"), Ntwk_HTTPUtils::GetUserAgent());
    // Header lines in the order they were given.
    const std::string line = ZovVar::ToJSONString(*post);
    // These compare offsets in the log entry's text. A name missing on the right would give npos
    // and pass, but the value checks above have already shown that the headers are there.
    EXPECT_LT(line.find("Content-Type"), line.find("X-Api-Key"));
    EXPECT_LT(line.find("X-Api-Key"), line.find("X-Autotest"));
    EXPECT_LT(line.find("X-Autotest"), line.find("X-Run"));

    const auto gets = Requests("/user", "GET");
    ASSERT_EQ(gets.size(), 1u);
    // The token is the whole header value, with no scheme word before it.
    EXPECT_EQ(Header(gets[0], "Authorization"), "fake-token-1");
    EXPECT_EQ(Header(gets[0], "Accept"), "application/json");
    EXPECT_EQ(Header(gets[0], "X-Api-Key"), kApiKey);

    EXPECT_EQ(mService->GetUsername(), "alice@example.com");
    EXPECT_EQ(mService->GetAuthToken(), "fake-token-1");
    // The token and the password are held as envelopes here, so they are opened before they are
    // compared.
    EXPECT_EQ(DecryptStringFromBase64(mService->GetEncryptedAuthToken()), "fake-token-1");
    EXPECT_EQ(DecryptStringFromBase64(mService->GetPassword()), "s3cret");
    EXPECT_STREQ(mService->GetSignedInState(), "signed_in");
    EXPECT_TRUE(mService->IsInteractiveSignIn());
    EXPECT_EQ(mService->GetUserId(), 4242);
    EXPECT_EQ(mService->GetUserRoleId(), 3);
    EXPECT_EQ(mListener.mUsers, std::vector<std::string>{"alice@example.com"});
    EXPECT_EQ(mNotified.Count("signed_in"), 1);
    EXPECT_EQ(mNotified.Count("user_id"), 1);
}

// The lifetime is 3600 seconds when the reply gives no usable number, and a configured lifetime
// goes before the one in the reply.
TEST_F(CloudSignInTest, TokenLifetimeComesFromTheReplyOrTheKey)
{
    Start();
    // A scripted reply answers one request; after it the fake goes back to its normal answer.
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"t1\"}");
    SignIn("a", "p");
    EXPECT_NEAR(SecondsUntil(mService->GetTokenExpiry()), 3600, 5);

    // Here expires_in is a string, not a number, so its 90 is ignored and the expiry is again
    // about 3600 seconds away.
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"t2\", \"expires_in\": \"90\"}");
    SignIn("a", "p");
    EXPECT_NEAR(SecondsUntil(mService->GetTokenExpiry()), 3600, 5);

    Stop();
    // Changed between Stop and Start so that the new service runs with it: the expiry is then 120
    // seconds away although the reply says 7200.
    mServiceSettings.mTokenLifetime = 120;
    Start();
    mFake.Script("/user/tokens", 200, "{\"auth_token\": \"t3\", \"expires_in\": 7200}");
    SignIn("a", "p");
    EXPECT_NEAR(SecondsUntil(mService->GetTokenExpiry()), 120, 5);
}

TEST_F(CloudSignInTest, RepliesThatDoNotSignIn)
{
    Start();
    // Starts from a good sign-in, so that the failures below have an account state to take away.
    SignIn("first", "p");
    ASSERT_TRUE(mService->IsSignedIn());

    // 200 without a token: signed out, the caller still hears 200.
    mFake.Script("/user/tokens", 200, "{\"expires_in\": 3600}");
    auto status = SignIn("first", "p");
    EXPECT_EQ(status->status, 200);
    EXPECT_STREQ(mService->GetSignedInState(), "not_signed_in");

    // Signs in again, since the reply before left the account signed out and the next check needs
    // something to clear.
    SignIn("first", "p");
    // 200 that does not parse: user name and token cleared.
    mFake.Script("/user/tokens", 200, "this is not json");
    status = SignIn("first", "p");
    EXPECT_EQ(status->status, 0);
    EXPECT_EQ(status->message, "response parse error");
    EXPECT_EQ(mService->GetUsername(), "");
    EXPECT_FALSE(mService->IsSignedIn());

    // Refused: the token is cleared and the status reaches the caller.
    SignIn("first", "p");
    mFake.Script("/user/tokens", 401, "{\"error\": \"bad credentials\"}");
    status = SignIn("first", "wrong");
    EXPECT_EQ(status->status, 401);
    EXPECT_FALSE(mService->IsSignedIn());

    // An empty name or password gets status 0, which is no HTTP status, and the message tells
    // which of the two was empty.
    for (const auto& [user, password, message] :
         {std::tuple{"", "p", "Invalid username"}, std::tuple{"u", "", "Invalid password"}}) {
        status = SignIn(user, password);
        EXPECT_EQ(status->status, 0);
        EXPECT_EQ(status->message, message);
    }
}

// A sign-out while a sign-in is in flight stands: the late answer, good as
// it is, is dropped and the caller hears that it did not sign in. So does a
// sign-in waiting for its retry.
// The retry of a sign-in waits on the clock: the fixture moves it.
class CloudSignInManualTimeTest : public CloudServiceTest {
protected:
    CloudSignInManualTimeTest() : CloudServiceTest(Time::eManual) {}
    // Must equal the delay the service uses: the tests step to one microsecond before it and then
    // onto it.
    static constexpr auto kRetryDelay = std::chrono::milliseconds(500);
};

// A sign-out while the sign-in's answer is on its way, or while its retry
// waits, wins: the late answer is dropped and the retry never goes out.
TEST_F(CloudSignInManualTimeTest, ASignOutWhileASignInIsInFlightStaysSignedOut)
{
    Start();
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "waiting for its retry" : "in flight");
        // The fake's log runs on through both passes, so requests are counted from here and not
        // from zero.
        const size_t posts = Requests("/user/tokens").size();
        if (retry) {
            mFake.Script("/user/tokens", 503, "{\"error\": \"busy\"}");
        } else {
            // The 300 holds the good answer back, which gives the sign-out below time to come
            // first.
            mFake.Script("/user/tokens", 200, R"({"auth_token": "late", "expires_in": 3600})", 300);
        }
        // Other work may already wait on the clock. One entry above this count is the retry, and a
        // return to it means that no retry is left.
        const size_t pending = GetClock().GetPendingCount();
        auto status = std::make_shared<Status>();
        mService->SignIn("late@example.com", "p", true, Into(status));
        if (retry) {
            // The 503 has come back and the retry waits on the clock.
            ASSERT_TRUE(RunMainUntil([&] { return GetClock().GetPendingCount() > pending; }));
        } else {
            // Once the fake has logged the request it is truly on its way; signing out earlier
            // would test something else.
            ASSERT_TRUE(RunMainUntil([&] { return Requests("/user/tokens").size() > posts; }));
        }
        mService->SignOut();
        if (retry) {
            // Steps to 499.999 ms. The sign-out does not answer the waiting caller itself; the
            // answer comes when the retry falls due and finds the account signed out.
            AdvanceBy(kRetryDelay - std::chrono::microseconds(1));
            EXPECT_FALSE(status->called) << "the retry is not due yet";
            AdvanceBy(std::chrono::microseconds(1));
            EXPECT_TRUE(status->called) << "the due retry hears of the sign-out";
        } else {
            ASSERT_TRUE(RunMainUntil([&] { return status->called; }));
        }
        EXPECT_EQ(status->status, 0);
        EXPECT_EQ(status->calls, 1);
        // An hour is far beyond the half second, so a retry still scheduled would go out here and
        // raise the request count.
        AdvanceBy(std::chrono::hours(1));
        EXPECT_EQ(GetClock().GetPendingCount(), pending) << "no retry left";
        EXPECT_EQ(Requests("/user/tokens").size(), posts + 1) << "one request, no retry";
        EXPECT_FALSE(mService->IsSignedIn());
        EXPECT_EQ(mService->GetAuthToken(), "");
        EXPECT_EQ(mService->GetUsername(), "");
        // No user record was asked for in either pass, so the late token was not put to use.
        EXPECT_EQ(Requests("/user", "GET").size(), 0u);
    }
}

// Each retry waits half a second on the clock: not a microsecond less.
TEST_F(CloudSignInManualTimeTest, UnavailableServerIsTriedSixTimesHalfASecondApart)
{
    Start();
    // Signed in first, so that the check at the end shows the failed attempt ending that state.
    SignIn("a", "p");
    const size_t before = Requests("/user/tokens").size();
    // Six replies cover the first try and five retries. A seventh request would get the fake's
    // normal answer and sign in, which the last checks would notice.
    for (int i = 0; i < 6; ++i)
        mFake.Script("/user/tokens", 503, "{\"error\": \"busy\"}");
    const size_t pending = GetClock().GetPendingCount();
    auto status = std::make_shared<Status>();
    mService->SignIn("a", "p", false, Into(status));
    for (size_t retry = 1; retry <= 5; ++retry) {
        SCOPED_TRACE(retry);
        // The 503 has come back and the retry waits on the clock.
        ASSERT_TRUE(RunMainUntil([&] { return GetClock().GetPendingCount() > pending; }));
        // On the first round one request has gone out and one retry waits; on the fifth round it
        // is five requests, and the retry released below is the sixth.
        EXPECT_EQ(Requests("/user/tokens").size(), before + retry);
        AdvanceBy(kRetryDelay - std::chrono::microseconds(1));
        // Exactly one more than before: retries are scheduled one at a time, each after the 503 of
        // the try before it.
        EXPECT_EQ(GetClock().GetPendingCount(), pending + 1) << "not due yet";
        EXPECT_EQ(Requests("/user/tokens").size(), before + retry) << "not due yet";
        AdvanceBy(std::chrono::microseconds(1));
        ASSERT_TRUE(RunMainUntil([&] { return Requests("/user/tokens").size() > before + retry; }))
            << "the retry went out";
    }
    // The sixth 503 is not retried but handed to the caller, once.
    ASSERT_TRUE(RunMainUntil([&] { return status->called; }));
    EXPECT_EQ(status->status, 503);
    EXPECT_EQ(status->calls, 1);
    EXPECT_FALSE(mService->IsSignedIn());
    AdvanceBy(std::chrono::hours(1));
    EXPECT_EQ(GetClock().GetPendingCount(), pending) << "no seventh try";
    EXPECT_EQ(Requests("/user/tokens").size(), before + 6);
}

TEST_F(CloudSignInTest, PlainPasswordIsSentAndStoredAsAnEnvelope)
{
    Start();
    // A password that is already an envelope is recognised: it is opened for the request but must
    // not be sealed a second time for storage.
    const std::string sealed = EncryptStringToBase64("from-envelope");
    SignIn("a", sealed, true);
    EXPECT_NE(JsonGetString(ZovVar::GetMember(*Requests("/user/tokens").back(), "body"))
                  .find("\"from-envelope\""),
              std::string::npos);
    // The same text as was passed in, which a fresh sealing is not relied on to give.
    EXPECT_EQ(mService->GetPassword(), sealed);

    SignIn("a", "plain-text", true);
    EXPECT_NE(JsonGetString(ZovVar::GetMember(*Requests("/user/tokens").back(), "body"))
                  .find("\"plain-text\""),
              std::string::npos);
    EXPECT_EQ(DecryptStringFromBase64(mService->GetPassword()), "plain-text");
    // Looks through the raw file, because the stored form must not show the password anywhere.
    EXPECT_EQ(ReadPrefsFile().find("plain-text"), std::string::npos);
}

TEST_F(CloudSignInTest, TokenCheckSignsInWithTheMintedToken)
{
    Start();
    auto status = std::make_shared<Status>();
    // Without a token the answer comes before the call returns: the message is read without
    // running the main loop.
    mService->SignInWithToken("Minted", "p", false, "", Into(status));
    EXPECT_EQ(status->message, "Invalid username, password or token");

    // A fresh Status, because the wait below ends as soon as called is set and the old object has
    // already been answered.
    status = std::make_shared<Status>();
    mService->SignInWithToken("Minted", "p", false, "minted-token", Into(status));
    ASSERT_TRUE(RunMainUntil([&] { return status->called; }));
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(Header(Requests("/user").back(), "Authorization"), "minted-token");
    EXPECT_EQ(mService->GetAuthToken(), "minted-token");
    EXPECT_EQ(mService->GetUsername(), "minted");
    EXPECT_EQ(mService->GetUserId(), 4242);
    // The token is proved by GET /user alone; the password is not exchanged for another token.
    EXPECT_TRUE(Requests("/user/tokens").empty());

    // A refused token changes nothing.
    mFake.Script("/user", 401, "{}");
    status = std::make_shared<Status>();
    mService->SignInWithToken("other", "p", false, "revoked", Into(status));
    ASSERT_TRUE(RunMainUntil([&] { return status->called; }));
    EXPECT_EQ(status->status, 401);
    EXPECT_EQ(mService->GetAuthToken(), "minted-token");
}

TEST_F(CloudSignInTest, StoredSignInIsTrackedAndFollowsTheNetwork)
{
    // Written before Start, which picks the stored account up and begins signing in with it.
    WritePrefsFile("{\"version\": 2, \"username\": \"stored\", \"password\": \"" +
                   EncryptStringToBase64("pw") + "\"}");
    Start();
    // Still pending here because the main loop has not yet run to deliver the answer.
    EXPECT_TRUE(mService->IsStoredSignInPending());
    EXPECT_EQ(mService->GetStoredSignInGeneration(), 1u);
    ASSERT_TRUE(RunMainUntil([&] { return !mService->IsStoredSignInPending(); }));
    EXPECT_TRUE(mService->IsSignedIn());
    EXPECT_FALSE(mService->IsInteractiveSignIn());

    // Reachable while signed in: nothing. Signed out: a new tracked sign-in.
    mService->NetworkGeneralReachabilityChanged(true);
    EXPECT_EQ(mService->GetStoredSignInGeneration(), 1u);
    // Drops the token but keeps the stored name and password, so the service can sign in again by
    // itself.
    mService->ClearAuthToken();
    // Losing the network starts nothing, even when signed out; only the change to reachable raises
    // the generation to 2.
    mService->NetworkGeneralReachabilityChanged(false);
    EXPECT_EQ(mService->GetStoredSignInGeneration(), 1u);
    mService->NetworkGeneralReachabilityChanged(true);
    EXPECT_EQ(mService->GetStoredSignInGeneration(), 2u);
    ASSERT_TRUE(RunMainUntil([&] { return mService->IsSignedIn(); }));
}

TEST_F(CloudSignInTest, AStoredPasswordTheKeyCannotOpenIsNeverSent)
{
    const struct {
        const char* name;
        std::string key; // what the key file holds afterwards
    } cases[] = {
        {"another key", std::string(32, 'k')},
        {"a truncated key", std::string(5, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pass before left its replaced key in this file. It goes first, so that the envelope
        // below is not sealed with that key.
        std::filesystem::remove(Cloud_EnvelopeKey::Path());
        const std::string prefs = "{\"version\": 2, \"username\": \"stored\", \"password\": \"" +
                                  EncryptStringToBase64("pw") + "\"}";
        WritePrefsFile(prefs);
        // The key is swapped only after the password was sealed, which is what makes the envelope
        // impossible to open.
        std::ofstream(Cloud_EnvelopeKey::Path(), std::ios::trunc | std::ios::binary) << c.key;
        const size_t before = Requests("/user/tokens").size();
        // Switched on explicitly, so that a missing request is due to the envelope and not to this
        // setting.
        Cloud_Service::SetAutoSignIn(true);
        Start();
        EXPECT_FALSE(mService->IsStoredSignInPending());
        // Gives a request that was wrongly started the chance to reach the log before the count is
        // compared.
        FlushRequests();
        EXPECT_EQ(Requests("/user/tokens").size(), before) << "nothing is sent";
        EXPECT_FALSE(mService->IsSignedIn());
        EXPECT_STREQ(mService->GetSignedInState(), "not_signed_in");
        // A later sign-in with what is stored sends nothing either.
        mService->SignInWithStoredCredsTracked();
        FlushRequests();
        EXPECT_EQ(Requests("/user/tokens").size(), before);
        // Stopped before the file is read, so that anything written on the way down is compared
        // too.
        Stop();
        EXPECT_EQ(ReadPrefsFile(), prefs) << "the envelope is kept";
    }
}

TEST_F(CloudSignInTest, StoredSignInWithoutCredentialsIsNotPending)
{
    Start();
    mService->SignInWithStoredCredsTracked();
    EXPECT_FALSE(mService->IsStoredSignInPending());
    // The attempt is counted even though it had nothing to send, so a higher generation alone does
    // not mean that a sign-in is running.
    EXPECT_EQ(mService->GetStoredSignInGeneration(), 1u);
}

TEST_F(CloudSignInTest, SignOutClearsTheAccount)
{
    Start();
    SignIn("leaving", "p", true);
    WaitForUserRecord();
    // Forgets the name announced by the sign-in, leaving only what the sign-out announces: an
    // empty name.
    mListener.mUsers.clear();
    const uint32_t rotations = Cloud_AnalyticsIDs::GetRotationCountForTesting();

    mService->SignOut();
    EXPECT_EQ(mListener.mUsers, std::vector<std::string>{""});
    EXPECT_EQ(ReadPrefsFile(), "{}");
    // The count is kept for the process, so only the step of one is checked, not its value.
    EXPECT_EQ(Cloud_AnalyticsIDs::GetRotationCountForTesting(), rotations + 1);
    EXPECT_EQ(mService->GetUsername(), "");
    EXPECT_EQ(mService->GetPassword(), "");
    EXPECT_EQ(mService->GetUserId(), 0);
    EXPECT_FALSE(mService->IsSignedIn());
    EXPECT_FALSE(mService->IsInteractiveSignIn());
}

TEST_F(CloudSignInTest, SignOutInCommandLineModeOnlyClearsTheInteractiveFlag)
{
    Start();
    // An interactive sign-in, so that there is a flag for the sign-out to clear.
    SignIn("cli", "p", true);
    Cloud_Service::SetCliMode(true);
    mService->SignOut();
    EXPECT_FALSE(mService->IsInteractiveSignIn());
    EXPECT_TRUE(mService->IsSignedIn());
    EXPECT_EQ(mService->GetUsername(), "cli");
    EXPECT_NE(ReadPrefsFile(), "{}");
}

// The account makes the process's HTTP client from the keys with the meter
// it was handed, so /http_telemetry shows the transfers of that client.
TEST_F(CloudSignInTest, TheProcessClientTheAccountMakesCountsInTheAccountsMeter)
{
    // A client left by an earlier test would be shared instead of made, and the meter check would
    // prove nothing.
    ASSERT_EQ(Cloud_Curl::Instance(), nullptr);
    Start();
    const std::shared_ptr<Cloud_Curl> curl = Cloud_Curl::Instance();
    ASSERT_TRUE(curl);
    // Compares addresses: it has to be the same meter object, not one with equal counts.
    EXPECT_EQ(&curl->GetUsage(), &mUsage);
    EXPECT_EQ(Cloud_Curl::ShareInstance(), curl) << "another owner shares that client";
    // Gives back the share taken just above. The local pointer still keeps the client alive, so
    // the last check is about the process's instance being let go, not about destruction.
    Cloud_Curl::DeleteInstance();
    Stop();
    EXPECT_EQ(Cloud_Curl::Instance(), nullptr) << "the account's share went with it";
}

TEST_F(CloudSignInTest, UserRecordCallerIsAnsweredAfterTheServiceHasGone)
{
    // The HTTP client outlives the service here, as it does in the process.
    Cloud_Curl::CreateInstance(mUsage);
    Start();
    SignIn("a", "p");
    // Lets the sign-in's own GET /user finish first; otherwise it could use up the reply scripted
    // for the request below.
    WaitForUserRecord();
    mFake.Script("/user", 200, "{\"id\": 1, \"role_id\": 20}", 300);
    auto status = std::make_shared<Status>();
    mService->RequestUserInfo(Into(status));
    // The service goes while the delayed answer is still out, so the completion must not depend on
    // the service being alive.
    Stop();
    EXPECT_TRUE(RunMainUntil([&] { return status->called; }));
    EXPECT_EQ(status->status, 200);
    Cloud_Curl::DeleteInstance();
}

} // namespace

namespace {

TEST_F(CloudSignInTest, TimeOutsReachTheListenersWithTheirKeys)
{
    Start();
    const auto curl = Cloud_Curl::Instance();
    ASSERT_TRUE(curl);
    // The time-outs are reported by hand, with no transfer behind them. A URL under the API's base
    // gives the sign-in service's key, any other host the unknown one.
    curl->NotifyRequestTimedOut(mService->GetAPIBaseURL() + "/user");
    curl->NotifyRequestTimedOut("https://example.org/x");
    EXPECT_EQ(mListener.mTimeouts,
              (std::vector<std::string>{"auth.cloud_service_timeout", "zov.unknown"}));
}

} // namespace
