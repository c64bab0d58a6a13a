// sign_in and sign_out through the real account service against the fake
// web API's sign-in routes.

#include "service/commands/Auth_SignInCommands.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/commands/integration/AccountCommandsFixture.h"
#include "service/core/Auth_Service.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace commandstest;

namespace {

// Runs the sign-in and sign-out commands and compares their error key and JSON result with the
// state of the account service behind them. The command's answer and the account's state are
// checked apart, because they can differ: an account may be signed in while the command reports
// that its credentials were not saved. The last test builds its own service and host to show which
// account the commands use.
TEST_F(AccountCommandsTest, SignInAnswers)
{
    // In the first row the given name and password are ignored, because the flag asks for stored
    // credentials and there are none. In the second the flag is text and not a boolean, so it does
    // not count, and the missing username is what gets reported.
    const struct {
        const char* name;
        const char* parameters;
        int tokenStatus; // 0: the route's own answer
        const char* key;
        const char* result;
    } cases[] = {
        {"nothing stored", R"({"use_saved_credentials": true, "username": "x", "password": "y"})",
         0, "auth.authorization_error",
         R"({"success":false,"status":0,"error":"Invalid username"})"},
        {"flag as text is false", R"({"use_saved_credentials": "true", "password": "y"})", 0,
         "auth.authorization_error", R"({"success":false,"status":0,"error":"Invalid username"})"},
        {"no password", R"({"username": "x@y.z"})", 0, "auth.authorization_error",
         R"({"success":false,"status":0,"error":"Invalid password"})"},
        {"parameters not an object", R"(["x@y.z", "pw"])", 0, "zovsrv.invalid_type", "null"},
        {"signed in", R"({"username": "Some.One@Y.Z", "password": "pw"})", 0, "",
         R"({"success":true,"username":"some.one@y.z","status":200,"error":""})"},
    };
    Auth_SignIn command{mHost};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        const auto answer = Run(command, c.parameters);
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
    }
}

TEST_F(AccountCommandsTest, SignInWithAWrongPassword)
{
    // Takes the place of the route's own answer, so it has to be set before the command runs.
    ASSERT_TRUE(mFake.Script("/user/tokens", 401, R"({"message": "Invalid login"})"));
    Auth_SignIn command{mHost};
    const auto answer = Run(command, R"({"username": "x@y.z", "password": "wrong"})");
    EXPECT_EQ(answer->key, "auth.wrong_login_or_password_error");
    ASSERT_TRUE(answer->result);
    EXPECT_FALSE((*answer->result)["success"].GetBool());
    // A successful sign-in names the user in its result; a failed one must leave the member out.
    EXPECT_FALSE(answer->result->HasMember("username"));
    EXPECT_EQ((*answer->result)["status"].GetInt(), 401);
    EXPECT_FALSE(mService->IsSignedIn());
}

TEST_F(AccountCommandsTest, SignOutSignedInAndSignedOut)
{
    Auth_SignIn signIn{mHost};
    ASSERT_EQ(Run(signIn, R"({"username": "x@y.z", "password": "pw"})")->key, "");
    ASSERT_TRUE(mService->IsSignedIn());
    Auth_SignOut signOut{mHost};
    // The first round signs out a signed-in account and the second finds none; both must succeed
    // without a result.
    for (int round = 0; round < 2; ++round) {
        // An array is accepted here, although sign_in answers zovsrv.invalid_type to one.
        const auto answer = Run(signOut, "[]");
        EXPECT_EQ(answer->key, "");
        EXPECT_FALSE(answer->result);
        EXPECT_FALSE(mService->IsSignedIn());
    }
}

// The credentials a command stores or wipes must reach the disk: when the
// preferences file cannot be replaced (a folder stands in its place), the
// command answers the write error. The account is signed in or out all the
// same, and the next good write clears the failure.
TEST_F(AccountCommandsTest, StoringOrWipingCredentialsThatCannotBeSavedAnswersTheWriteError)
{
    const std::filesystem::path prefs = PrefsPath();
    // In the last row sign_in has nothing to write, so the blocked file goes unnoticed until
    // sign_out wipes the credentials and has to write.
    const struct {
        const char* name;
        bool blocked;
        const char* signIn;
        const char* signInKey;
        const char* signOutKey;
    } cases[] = {
        {"stored", false, R"({"username": "x@y.z", "password": "pw", "store_credentials": true})",
         "", ""},
        {"store blocked", true,
         R"({"username": "x@y.z", "password": "pw", "store_credentials": true})",
         "zov.file_write_error", "zov.file_write_error"},
        {"nothing to store", true, R"({"username": "x@y.z", "password": "pw"})", "",
         "zov.file_write_error"},
    };
    Auth_SignIn signIn{mHost};
    Auth_SignOut signOut{mHost};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        // Removes a file or a whole folder, so each row starts without whatever the row before
        // left in this place.
        std::filesystem::remove_all(prefs);
        // The inner folder keeps the outer one from being empty, so it cannot be removed as an
        // empty folder either.
        if (c.blocked)
            std::filesystem::create_directories(prefs / "in the way");
        const auto in = Run(signIn, c.signIn);
        EXPECT_EQ(in->key, c.signInKey);
        EXPECT_TRUE(mService->IsSignedIn());
        // The result reports no success although the account is signed in, as the check above has
        // just shown.
        if (*c.signInKey != '\0') {
            ASSERT_TRUE(in->result);
            EXPECT_FALSE((*in->result)["success"].GetBool()) << in->ResultText();
        }
        const auto out = Run(signOut, "{}");
        EXPECT_EQ(out->key, c.signOutKey);
        EXPECT_FALSE(mService->IsSignedIn());
    }
    // With the folder gone, one more sign_out can write the file, and the earlier error must not
    // come back.
    std::filesystem::remove_all(prefs);
    EXPECT_EQ(Run(signOut, "{}")->key, "");
}

// Reports every key as missing and never calls the visitor.
class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// The service's host hands the commands the account its context names, not
// the process's: with the context's account gone, sign_in finds none even
// though the process still has one.
TEST_F(AccountCommandsTest, TheServiceHostSignsInWithTheContextsAccount)
{
    const struct {
        const char* name;
        bool given;
        const char* key;
        bool signedIn;
    } cases[] = {
        {"the context's account", true, "", true},
        {"the context's account gone", false, "zovsrv.invalid_type", false},
    };
    // The store and the tree are made outside the loop, so they outlive the service that each row
    // builds on them.
    NoFeatureKeys keys;
    ZovSrv_Root root(false, false, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        Auth_ServiceContext context{*mDispatch, keys, root, ZovClock::Process()};
        // The context holds a function and not the account itself. The row's flag is copied into
        // it, while the account is read from the fixture at each call.
        context.account = [this, given = c.given] {
            return given ? mService : std::shared_ptr<Cloud_Service>();
        };
        const auto service =
            std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        Auth_SignIn signIn(std::make_shared<Auth_ServiceCommandHost>(service));
        const auto answer = Run(signIn, R"({"username": "x@y.z", "password": "pw"})");
        EXPECT_EQ(answer->key, c.key);
        // In the second row the fixture's account must stay signed out; had the command fallen
        // back to it, this would be true.
        EXPECT_EQ(mService->IsSignedIn(), c.signedIn);
    }
}

} // namespace
