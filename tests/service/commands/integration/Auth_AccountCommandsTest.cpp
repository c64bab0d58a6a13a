// create_account and recover_password against the fake account proxy and
// sign-in routes over HTTPS: what is sent, what each answer becomes, what is
// refused before anything is sent, and what reaches the log.

#include "service/commands/Auth_AccountCommands.h"

#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/integration/AccountCommandsFixture.h"
#include "service/commands/integration/PeerProcess.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// One reply for the fake server to give on a route. "/user" and "/user/tokens" are separate
// routes: the first answers for a token, the second signs in with credentials.
struct Scripted {
    const char* path;
    int status;
    const char* body;
};

// The address has outer spaces and capitals on purpose, and the password is plain text; other
// tests below pass a sealed one.
const char* const kCreate =
    R"({"email": " A.B@C.D ", "password": "pw-Plain 1", "first_name": "Ann", "last_name": "Bee"})";

TEST_F(AccountCommandsTest, CreateAccountOutcomes)
{
    // An empty key means the command succeeded, which includes a refusal by the proxy: that comes
    // back as a result with outcome "rejected". Only the 408 and 503 replies become error keys,
    // with no result. credentialSignIns counts the POSTs to "/user/tokens": a token refused with
    // 401, or no token at all, leads to one, while a 426 on the token leads to none.
    const struct {
        const char* name;
        std::vector<Scripted> scripts;
        const char* key;
        const char* result;
        size_t credentialSignIns;
    } cases[] = {
        {"token accepted",
         {{"/customer", 201, R"({"api2Token": "tok-A1", "activationUrl": "https://x/act"})"}},
         "",
         R"({"outcome":"signed_in"})",
         0},
        {"token refused, credentials accepted",
         {{"/customer", 201, R"({"api2Token": "tok-A2"})"}, {"/user", 401, "{}"}},
         "",
         R"({"outcome":"signed_in"})",
         1},
        {"no token, credentials refused",
         {{"/customer", 200, "{}"}, {"/user/tokens", 401, R"({"message": "bad"})"}},
         "",
         R"({"outcome":"created_sign_in_failed","sign_in_code":"auth.wrong_login_or_password_error"})",
         1},
        {"address taken",
         {{"/customer", 422, R"({"message": "Email has Already Been Taken"})"}},
         "",
         R"({"outcome":"rejected","code":"account_email_taken",)"
         R"("server_message":"Email has Already Been Taken","http_status":422})",
         0},
        {"code TAKEN",
         {{"/customer", 422, R"({"code": "TAKEN", "message": "unrelated"})"}},
         "",
         R"({"outcome":"rejected","code":"account_email_taken","server_message":"unrelated",)"
         R"("http_status":422})",
         0},
        {"account exists",
         {{"/customer", 401, "{}"}},
         "",
         R"({"outcome":"rejected","code":"account_exists","server_message":"","http_status":401})",
         0},
        {"rate limited though taken",
         {{"/customer", 429,
           R"({"errors": [{"code": "taken", "message": "has already been taken"}]})"}},
         "",
         R"({"outcome":"rejected","code":"account_rate_limited",)"
         R"("server_message":"has already been taken","http_status":429})",
         0},
        {"unmatched refusal",
         {{"/customer", 400, R"({"code": "first_name", "message": "is too long"})"}},
         "",
         R"({"outcome":"rejected","code":"account_rejected","server_message":"is too long",)"
         R"("http_status":400})",
         0},
        {"proxy time-out", {{"/customer", 408, "{}"}}, "auth.web_service_timeout", "null", 0},
        {"proxy down", {{"/customer", 503, "{}"}}, "auth.remote_server_error", "null", 0},
        // Last: the upgrade notice stays with the account service.
        {"token upgrade required",
         {{"/customer", 201, R"({"api2Token": "tok-A3"})"}, {"/user", 426, "{}"}},
         "",
         R"({"outcome":"created_sign_in_failed","sign_in_code":"zovsrv.upgrade_required"})",
         0},
    };
    Auth_CreateAccount command{mHost};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs out and drops unused replies, so that a session or a script of the previous case
        // cannot decide this one.
        NextCase();
        // Requests of earlier cases remain listed, as the total after the loop relies on, so each
        // case compares the count before with the count after.
        const size_t tokensBefore = Requests("/user/tokens", "POST").size();
        // Replies have to be queued before the command runs, as it sends its first request
        // straight away.
        for (const Scripted& s : c.scripts)
            ASSERT_TRUE(mFake.Script(s.path, s.status, s.body));
        const auto answer = Run(command, kCreate);
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key);
        EXPECT_EQ(answer->ResultText(), c.result);
        // For "token refused, credentials accepted" the difference is 1: "/user" answers 401 and
        // the command signs in with the address and password instead.
        EXPECT_EQ(Requests("/user/tokens", "POST").size() - tokensBefore, c.credentialSignIns);
    }
    const auto posts = Requests("/customer", "POST");
    // One POST for each of the 11 cases, so no reply, not even 408, 429 or 503, made the command
    // send the request again.
    ASSERT_EQ(posts.size(), std::size(cases));
    // rfind with position 0 tests for a prefix, so a port after the host name does not matter.
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*posts[0], "host")).rfind(fakeweb::kProxyHost, 0),
              0u);
    // Creating an account happens before any sign-in, so the request must carry no authorization.
    EXPECT_EQ(Header(posts[0], "Authorization"), "");
}

TEST_F(AccountCommandsTest, CreateAccountSendsTheNormalisedAddressAndDecodedPassword)
{
    // The outer spaces belong to the password. They must survive sealing and decoding, whereas
    // those around the address are trimmed.
    const std::string sealed = Cloud_Service::Seal(" s3cret pw ");
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(mFake.Script("/customer", 201, R"({"api2Token": "tok-B1"})"));
    Auth_CreateAccount command{mHost};
    // The sealed text goes into the JSON unescaped, which works only as long as it holds no quote
    // or backslash.
    const auto answer = Run(command, R"({"email": " A.B@C.D ", "password": ")" + sealed +
                                         R"(", "first_name": "Ann", "last_name": "Bee",
                                            "store_credentials": true})");
    EXPECT_EQ(answer->ResultText(), R"({"outcome":"signed_in"})");
    const auto posts = Requests("/customer", "POST");
    ASSERT_EQ(posts.size(), 1u);
    // Compared as exact text, so the order of the fields counts. The names change from first_name
    // to firstName and from last_name to lastName, and "store_credentials" is not passed on to the
    // proxy.
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*posts[0], "body")),
              R"({"email":"a.b@c.d","password":" s3cret pw ","firstName":"Ann","lastName":"Bee"})");
    // Position 0 means the header starts with the type, so a charset after it is allowed.
    EXPECT_EQ(Header(posts[0], "Content-Type").find("application/json"), 0u);
    // The account is known by the normalised address, not by the one typed.
    EXPECT_EQ(mService->GetUsername(), "a.b@c.d");
}

TEST_F(AccountCommandsTest, FakeStoppedIsInternetNotReachable)
{
    // With the server gone there is no HTTP status at all, which gives a different key from a
    // reply of 503.
    mFake.Stop();
    Auth_RecoverPassword command{mHost};
    const auto answer = Run(command, R"({"email": "a.b@c.d"})");
    EXPECT_EQ(answer->key, "auth.internet_not_reachable");
    EXPECT_FALSE(answer->result);
}

TEST_F(AccountCommandsTest, RecoverPasswordOutcomes)
{
    // Only the exact lower-case text "account_invite" is reported as such. Another spelling, a
    // number, an empty body or a 204 all count as "reset_sent". The refusals share one code, so
    // 429 is not set apart here as it is for create_account.
    const struct {
        int status;
        const char* body;
        const char* result;
    } cases[] = {
        {200, R"({"state": "account_invite"})", R"({"outcome":"account_invite"})"},
        {200, R"({"state": "ACCOUNT_INVITE"})", R"({"outcome":"reset_sent"})"},
        {200, R"({"state": 3})", R"({"outcome":"reset_sent"})"},
        {200, "", R"({"outcome":"reset_sent"})"},
        {204, "", R"({"outcome":"reset_sent"})"},
        {404, R"({"message": "no customer"})",
         R"({"outcome":"rejected","code":"recover_rejected","server_message":"no customer",)"
         R"("http_status":404})"},
        {429, "{}",
         R"({"outcome":"rejected","code":"recover_rejected","server_message":"",)"
         R"("http_status":429})"},
    };
    Auth_RecoverPassword command{mHost};
    for (const auto& c : cases) {
        // Each case queues one reply and its one request uses it up, so nothing has to be reset
        // between cases.
        ASSERT_TRUE(mFake.Script("/customer/recover_password", c.status, c.body));
        // Inside the raw string the \t is a JSON escape, so the command receives a real tab and
        // must trim it; the check on the first request below shows the trimmed, lower-case
        // address.
        const auto answer = Run(command, R"({"email": "\tUser@Example.COM"})");
        EXPECT_EQ(answer->key, "") << c.status << " " << c.body;
        EXPECT_EQ(answer->ResultText(), c.result) << c.status << " " << c.body;
    }
    const auto posts = Requests("/customer/recover_password", "POST");
    ASSERT_EQ(posts.size(), std::size(cases));
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*posts[0], "body")),
              R"({"email":"user@example.com"})");
}

TEST_F(AccountCommandsTest, RefusalsSendNothing)
{
    // An empty recoverKey marks parameters that are wrong only for create_account.
    // recover_password needs just the address and would send a request, so the loop leaves it out
    // for those.
    const struct {
        bool zeridoz;
        const char* parameters;
        const char* createKey;
        const char* recoverKey;
    } cases[] = {
        {false, kCreate, "zovsrv.not_implemented", "zovsrv.not_implemented"},
        {true, R"({"email": "   ", "password": "p", "first_name": "A", "last_name": "B"})",
         "zovsrv.missing_field", "zovsrv.missing_field"},
        {true, R"({"password": "p", "first_name": "A", "last_name": "B"})", "zovsrv.missing_field",
         "zovsrv.missing_field"},
        {true, R"({"email": 12, "password": "p", "first_name": "A", "last_name": "B"})",
         "zovsrv.invalid_value", "zovsrv.invalid_value"},
        {true, R"([{"email": "a@b.c"}])", "zovsrv.invalid_type", "zovsrv.invalid_type"},
        {true, R"({"email": "a@b.c", "password": "p", "first_name": "A"})", "zovsrv.missing_field",
         ""},
        {true, R"({"email": "a@b.c", "password": "p", "first_name": 1, "last_name": "B"})",
         "zovsrv.invalid_value", ""},
        {true, R"({"email": "a@b.c", "password": "", "first_name": "A", "last_name": "B"})",
         "zovsrv.missing_field", ""},
    };
    Auth_CreateAccount create{mHost};
    Auth_RecoverPassword recover{mHost};
    for (const auto& c : cases) {
        // Set before every case, since the first one turns the account endpoints off and the
        // others need them on.
        mKeys.Set("use_zeridoz", c.zeridoz);
        // Cleared so that the refusal found below was written by this case.
        mLog.Clear();
        // Post and not Run: a refusal must arrive before Execute returns, and the count of 1 on
        // the next line proves it because the main loop has not run in between.
        const auto created = Post(create, nullptr, ZovVar::ParseJSONShared(c.parameters));
        ASSERT_EQ(created->calls, 1) << c.parameters;
        EXPECT_EQ(created->key, c.createKey) << c.parameters;
        EXPECT_FALSE(created->result);
        // The line names the key when the parameters are at fault, and the missing switch when the
        // endpoints are off.
        EXPECT_TRUE(mLog.Contains(c.zeridoz ? std::string("Auth_CreateAccount - refused before "
                                                          "the request: ") +
                                                  c.createKey
                                            : "Auth_CreateAccount - the account endpoints need "
                                              "use_zeridoz"))
            << c.parameters;
        // Looks at the first character, so this skips the cases whose key is the empty string.
        if (!*c.recoverKey)
            continue;
        const auto recovered = Post(recover, nullptr, ZovVar::ParseJSONShared(c.parameters));
        ASSERT_EQ(recovered->calls, 1) << c.parameters;
        EXPECT_EQ(recovered->key, c.recoverKey) << c.parameters;
    }
    // A request sent after all of them is the only one the proxy saw.
    mKeys.Set("use_zeridoz", true);
    ASSERT_TRUE(mFake.Script("/customer/recover_password", 200, "{}"));
    // Sent last as a marker: if one of the refused calls had reached the proxy, its line would
    // stand in the log beside this one.
    EXPECT_EQ(Run(recover, R"({"email": "last@b.c"})")->key, "");
    std::vector<std::string> proxied;
    // "/customer" is also the start of "/customer/recover_password", so this one search finds the
    // requests of both commands.
    for (const std::string& line : mFake.LogLines())
        if (line.find("/customer") != std::string::npos)
            proxied.push_back(line);
    ASSERT_EQ(proxied.size(), 1u);
    // The address shows that the single request is the marker and not one of the refused calls.
    EXPECT_NE(proxied[0].find("last@b.c"), std::string::npos);
}

TEST_F(AccountCommandsTest, NoPasswordTokenOrAddressReachesTheLog)
{
    // Sealed so that both forms of the password exist and both can be looked for in the log.
    const std::string sealed = Cloud_Service::Seal("Hunter2-Secret");
    ASSERT_FALSE(sealed.empty());
    const std::string create = R"({"email": " Secret.Person@Example.ORG ", "password": ")" +
                               sealed + R"(", "first_name": "Ann", "last_name": "Bee"})";
    Auth_CreateAccount command{mHost};
    ASSERT_TRUE(mFake.Script("/customer", 201, R"({"api2Token": "tok-Zq81x"})"));
    // Refusing the token forces the sign-in with credentials, so the password passes through that
    // path as well.
    ASSERT_TRUE(mFake.Script("/user", 401, "{}"));
    EXPECT_EQ(Run(command, create)->ResultText(), R"({"outcome":"signed_in"})");
    // Taken now because NextCase signs out, and the session's token is one of the secrets searched
    // for below.
    const std::string token = mService->GetAuthToken();
    NextCase();
    // The server's own message repeats the address, so logging that message as it came would be
    // caught too.
    ASSERT_TRUE(mFake.Script(
        "/customer", 422,
        R"({"message": "secret.person@example.org has already been taken", "code": "taken"})"));
    EXPECT_NE(Run(command, create)->ResultText().find("account_email_taken"), std::string::npos);
    ASSERT_TRUE(mFake.Script("/customer", 503, "{}"));
    EXPECT_EQ(Run(command, create)->key, "auth.remote_server_error");
    Auth_RecoverPassword recover{mHost};
    ASSERT_TRUE(mFake.Script("/customer/recover_password", 200, "{}"));
    // Given the parameters of create_account, password included; recover_password accepts the
    // extra fields, and they must not be logged either.
    EXPECT_EQ(Run(recover, create)->ResultText(), R"({"outcome":"reset_sent"})");

    const std::string all = AllLogText();
    // Shows that the search below runs over a log that does mention this account. The mask keeps
    // the first letter and the domain, in lower case.
    EXPECT_NE(all.find("s***@example.org"), std::string::npos) << "the masked address is logged";
    // The password plain and sealed, the proxy's token, the token of the session, and the address
    // both normalised and as typed.
    for (const std::string& secret :
         {std::string("Hunter2-Secret"), sealed, std::string("tok-Zq81x"), token,
          std::string("secret.person@example.org"), std::string("Secret.Person@Example.ORG")}) {
        // An empty string is found at position 0 of any text, so an empty token would look like a
        // leak.
        ASSERT_FALSE(secret.empty());
        const size_t at = all.find(secret);
        // The excerpt is built only when the check fails, when at is a real position. It starts up
        // to 300 characters before the match: for a match at 1000 it shows 700 to 1299.
        EXPECT_EQ(at, std::string::npos)
            << "logged: " << secret << " in: " << all.substr(at < 300 ? 0 : at - 300, 600);
    }
}

TEST_F(AccountCommandsTest, McpAccountCallsLeaveNoSecretInTheLog)
{
    const std::filesystem::path peer = ZOV_MCP_PEER_DIR;
    // The peer needs both the node program and its installed SDK; without either the test is
    // skipped and does not fail.
    if (::access("/usr/bin/node", X_OK) != 0 ||
        !std::filesystem::exists(peer / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
    const auto root = std::make_shared<ZovSrv_Root>(false, false, false);
    const auto auth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
    root->AddChild(auth.get());
    // Attaches the commands to the auth folder with the fixture's host, so calls that arrive
    // through the server reach the same account service as in the other tests.
    Auth_AttachAccountCommands(*auth, mHost);
    const auto server = std::make_shared<ZovSrv_Server>(
        "_zovtest._tcp.", "test_server", "test", 0, "This is a Zovra Zorir Server.", false, root);
    ASSERT_TRUE(server->StartServer());
    ASSERT_TRUE(server->Start());

    const std::string sealed = Cloud_Service::Seal("Mcp-Pass-9917");
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(mFake.Script("/customer", 201, R"({"api2Token": "tok-Mcp77"})"));
    // As in the test above, the refused token brings in the sign-in with credentials, so more
    // secrets are in play.
    ASSERT_TRUE(mFake.Script("/user", 401, "{}"));
    ASSERT_TRUE(mFake.Script("/customer/recover_password", 200, R"({"state": "account_invite"})"));
    // Starts at a value that the check for 0 rejects, so an exit code that was never set counts as
    // a failure.
    int exitCode = -1;
    // The client gets the port the server reports, followed by pairs of a tool name and its JSON
    // arguments: create_account first, then recover_password.
    const std::string printed = RunPeer({"/usr/bin/node", (peer / "client.js").string(),
                                         std::to_string(server->GetPort()), "create_account",
                                         R"({"email":" Mcp.User@Example.NET ","password":")" +
                                             sealed + R"(","first_name":"Ann","last_name":"Bee"})",
                                         "recover_password", R"({"email":"Mcp.User@Example.NET"})"},
                                        &exitCode);
    // Comes before the checks because a failing ASSERT leaves the test at once, and the server
    // would otherwise still be running.
    server->Shutdown();
    ASSERT_EQ(exitCode, 0) << printed;
    const auto session = ZovVar::ParseJSONShared(printed);
    ASSERT_TRUE(session && session->IsObject()) << printed;
    const ZovJsonValue& calls = (*session)["calls"];
    // Must hold before the two entries are indexed below; they stand in the order the tools were
    // called.
    ASSERT_EQ(calls.Size(), 2u) << printed;
    // The tool's answer arrives as text that itself holds the JSON of the result.
    EXPECT_EQ(std::string(calls[0]["content"][0]["text"].GetString()),
              R"({"outcome":"signed_in"})");
    EXPECT_EQ(std::string(calls[1]["content"][0]["text"].GetString()),
              R"({"outcome":"account_invite"})");
    const std::string token = mService->GetAuthToken();
    // Guards the search below, where an empty token would match at position 0.
    ASSERT_FALSE(token.empty());

    // Takes in the captured lines and also the files under the home folder with "Log" in their
    // path, so text written only to a file is searched too.
    const std::string all = AllLogText();
    for (const std::string& secret :
         {std::string("Mcp-Pass-9917"), sealed, std::string("tok-Mcp77"), token,
          std::string("mcp.user@example.net"), std::string("Mcp.User@Example.NET")}) {
        const size_t at = all.find(secret);
        EXPECT_EQ(at, std::string::npos)
            << "logged: " << secret << " in: " << all.substr(at < 300 ? 0 : at - 300, 600);
    }
    root->RemoveAllChildren();
}

} // namespace
