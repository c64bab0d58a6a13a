// The user-data patcher of an application object through the web API client
// against the fake web API over HTTPS, signed in: the PATCH of the account's
// entry for the application and what a failed one leaves.

#include "app/AuthApp_ServiceRooms.h"
#include "service/commands/Auth_AppCommands.h"
#include "service/commands/Auth_SignInCommands.h"
#include "service/commands/integration/AccountCommandsFixture.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Settings.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "tree/ZovSrv_Root.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace commandstest;

namespace {

// Changes an application object's user data and checks the resulting PATCH twice: in the fake's
// log and in the data the object keeps afterwards. The log lines are compared by body size and
// SHA-256, so the tests write out the exact expected body and hash it with this function. The
// fixture signs in first and gives the application the entry id 808, which forms the path
// /user/apps/808 that the log is searched for. The last test reaches the same patch through a
// command and a service of its own.
std::string Sha256(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating zero.
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Padded to two digits, so a byte of 10 gives "0a"; without the zero the text would be
        // shorter than the logged hash and never match.
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

class UserDataPatchFakeTest : public AccountCommandsTest {
protected:
    void SetUp() override
    {
        AccountCommandsTest::SetUp();
        mApp = std::make_shared<Auth_SrvCloudApp>(12, 0, WebApi());
        Auth_SignIn signIn{mHost};
        ASSERT_EQ(Run(signIn, R"({"username": "x@y.z", "password": "pw"})")->key, "");
        mApp->SetName("ORLEN");
        mApp->SetUserAppID(808);
    }
    void TearDown() override
    {
        // The application was made with the base fixture's web API, so it is released before that
        // goes away.
        mApp.reset();
        AccountCommandsTest::TearDown();
    }
    // The fake's log lines of requests to the application's entry.
    std::vector<ZovJsonDocumentPtr> EntryRequests() const
    {
        // The path is matched with its closing quote, so a request to /user/apps/8081 would not be
        // counted.
        std::vector<ZovJsonDocumentPtr> out;
        for (const std::string& line : mFake.LogLines())
            if (line.find(R"("path":"/user/apps/808")") != std::string::npos)
                out.push_back(ZovVar::ParseJSONShared(line));
        return out;
    }
    // Sets the product-analytics member and waits for the patch's answer.
    std::string SetAnalytics(bool enabled)
    {
        // Empty until the callback runs, which tells no answer yet from a good one: a null key is
        // stored as an empty string.
        std::optional<std::string> answer;
        mApp->SetProductAnalyticsEnabled(enabled,
                                         [&answer](const char* key) { answer = key ? key : ""; });
        EXPECT_TRUE(RunMainUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
        // After a timeout this text matches no expected key, so the caller's comparison fails as
        // well.
        return answer.value_or("<none>");
    }

    std::shared_ptr<Auth_SrvCloudApp> mApp;
};

TEST_F(UserDataPatchFakeTest, PatchesWithinTheDelayTravelInOnePatchOfTheEntry)
{
    mApp->SetUserData(R"({"launched":1})");
    ASSERT_TRUE(mFake.Script("/user/apps/808", 200, "{}"));
    // Raises "launched" from 1 to 2. No wait follows, so the analytics change on the next line
    // still falls within the delay and joins the same patch.
    mApp->TrackAppLaunch();
    EXPECT_EQ(SetAnalytics(true), "");
    const auto requests = EntryRequests();
    ASSERT_EQ(requests.size(), 1u);
    const ZovJsonValue& request = *requests[0];
    EXPECT_EQ(JsonGetString(request["method"]), "PATCH");
    // The user data is sent as a string that itself holds JSON, hence the escaped quotes; the
    // object keeps the same text without them.
    const std::string body = R"({"user_data":"{\"launched\":2,\"product-analytics\":true}"})";
    EXPECT_EQ(request["body_size"].GetInt64(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(JsonGetString(request["sha256"]), Sha256(body));
    EXPECT_EQ(mApp->GetUserData(), R"({"launched":2,"product-analytics":true})");

    // The same value again is refused without a request.
    EXPECT_EQ(SetAnalytics(true), "auth.patch_user_data_refused");
    EXPECT_EQ(EntryRequests().size(), 1u);
}

TEST_F(UserDataPatchFakeTest, AFailedPatchRestoresTheUserData)
{
    mApp->SetUserData(R"({"product-analytics":true})");
    // Several failures are scripted, so that a client that tries again meets the same error. The
    // check below therefore asks for at least one request and not for an exact number.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(mFake.Script("/user/apps/808", 500, R"({"message": "down"})"));
    EXPECT_EQ(SetAnalytics(false), "auth.remote_data_error");
    EXPECT_GE(EntryRequests().size(), 1u);
    // The value was changed to false for the patch, so finding true again shows that the failure
    // undid it.
    EXPECT_EQ(mApp->GetUserData(), R"({"product-analytics":true})");
    EXPECT_TRUE(mLog.Contains("to application 'ORLEN' failed with error"));
}

// Finds no key, so the service built below gets none from it.
class UserDataPatchFakeNoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// set_product_analytics while signed in: the desktop application's entry is
// patched with "product-analytics".
TEST_F(UserDataPatchFakeTest, SignedInTheProductAnalyticsChoiceIsPatchedIntoTheAccount)
{
    UserDataPatchFakeNoFeatureKeys keys;
    ZovSrv_Root root(false, false, false);
    Auth_ServiceContext context{*mDispatch, keys, root, ZovClock::Process()};
    // Looked up at each call, so the settings instance may be created after the service, as it is
    // below.
    context.settings = [] { return Auth_Settings::Instance(); };
    context.isSignedIn = [this] { return mService->IsSignedIn(); };
    const auto host = std::make_shared<ServiceHost>();
    host->mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    const auto settings = Auth_Settings::CreateInstance();
    const auto userApps = std::make_shared<Auth_SrvCloudAppsFolder>(kAuthUserAppsFolderName);
    mApp->SetName("Zov_Vadazid");
    // The launch count must survive: the patch adds its member to the data already there.
    mApp->SetUserData(R"({"launched":3})");
    userApps->AddApp(mApp);
    host->mService->SetAppsFolders(userApps, {});
    ASSERT_TRUE(mFake.Script("/user/apps/808", 200, "{}"));

    Auth_SetProductAnalytics command{host};
    ZovJsonDocument result;
    EXPECT_EQ(command.Execute(nullptr, *ZovVar::ParseJSONShared(R"({"enabled":false})"), result),
              nullptr);
    // The local setting is in place as soon as the command returns; the request to the account
    // follows later and has to be waited for.
    EXPECT_EQ(settings->GetProductAnalytics(), std::optional<bool>(false));
    ASSERT_TRUE(RunMainUntil([&] { return !EntryRequests().empty(); }, std::chrono::seconds(60)));
    const auto requests = EntryRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(JsonGetString((*requests[0])["method"]), "PATCH");
    EXPECT_EQ(JsonGetString((*requests[0])["sha256"]),
              Sha256(R"({"user_data":"{\"launched\":3,\"product-analytics\":false}"})"));
    EXPECT_EQ(mApp->GetUserData(), R"({"launched":3,"product-analytics":false})");
    // The folder is emptied and the service released before the settings instance is deleted,
    // since the service's context looks that instance up.
    userApps->Clear();
    host->mService.reset();
    Auth_Settings::DeleteInstance();
}

} // namespace
