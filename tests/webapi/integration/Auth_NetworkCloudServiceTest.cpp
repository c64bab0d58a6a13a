// The web API client over the real account service, signed in at the fake
// web API: the account's token on every page, and the signed-out answer.

#include "webapi/Auth_Network.h"

#include "foundation/ZovProcessMode.h"
#include "support/LinkedCloudServiceTest.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Holds what the completion delivered. The callback writes to it by reference, so it has to stay
// alive until the reply has come.
struct Outcome {
    int calls = 0;
    ZovJsonDocumentPtr reply;
    Auth_Error error;
    bool onMain = false;
};

class WebApiCloudServiceTest : public webapitest::LinkedCloudServiceTest {
protected:
    void SetUp() override
    {
        LinkedCloudServiceTest::SetUp();
        mDispatch->CreateContext(1, 2);
    }

    // Turns the asynchronous request into a blocking one: it sends, runs the main loop until the
    // completion has been counted, then returns the result. Expectations are used rather than
    // assertions because a fatal assertion can't be used in a function that returns a value.
    Outcome Get(const Auth_URLPtr& url, Auth_Network::GetProps props)
    {
        Outcome outcome;
        Auth_Network::Current().GetAPI2Data(
            url,
            [&outcome](ZovJsonDocumentPtr reply, Auth_Error error) {
                ++outcome.calls;
                outcome.reply = std::move(reply);
                outcome.error = std::move(error);
                outcome.onMain = ZovDispatch::IsMainThread();
            },
            std::move(props));
        EXPECT_TRUE(RunMainUntil([&] { return outcome.calls > 0; }, 60s));
        // The loop runs a little longer so that a completion delivered twice would raise the count
        // to 2 and fail the next check.
        RunMainFor(50ms);
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }
};

TEST_F(WebApiCloudServiceTest, SignedInPagesCarryTheAccountToken)
{
    Cloud_Service::SetAutoSignIn(false);
    Start(false);
    const auto status = SignIn("user@example.com", "secret");
    ASSERT_EQ(status->status, 200) << status->message;
    const std::string token = mService->GetAuthToken();
    ASSERT_FALSE(token.empty());

    const Auth_URLPtr url = Auth_Network::Current().GetUserPluginsURL();
    EXPECT_EQ(url->GetBase(), mService->GetAPIBaseURL() + "/user/plugins");
    // The fake is asked for 120 records, more than one page holds. The reply must therefore be
    // joined from the two requests counted below.
    url->AddParameter("total", "120");
    const Outcome outcome = Get(url, Auth_Network::GetArrayData());
    EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(outcome.reply->Size(), 120u);
    EXPECT_TRUE(outcome.onMain);
    const auto pages = Requests("/user/plugins", "GET");
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& page : pages)
        EXPECT_EQ(Header(page, "Authorization"), token);
}

TEST_F(WebApiCloudServiceTest, SignedOutRequestIsAnsweredOnMain)
{
    Cloud_Service::SetAutoSignIn(false);
    Start(false);
    const Outcome outcome =
        Get(Auth_Network::Current().GetUserAppsURL(), Auth_Network::GetArrayData());
    EXPECT_TRUE(outcome.onMain);
    EXPECT_EQ(outcome.error.mCode, "auth.remote_server_error");
    EXPECT_EQ(outcome.error.mMessage, "Error 401: not signed in");
    EXPECT_FALSE(outcome.reply);
    // The 401 comes from the client side: the fake logged no request for this path, yet the caller
    // still gets a complete error on the main thread.
    EXPECT_TRUE(Requests("/user/apps").empty());
}

} // namespace
