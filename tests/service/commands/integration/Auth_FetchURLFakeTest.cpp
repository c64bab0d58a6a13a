// fetch_url through the real HTTP client against the fake web API over
// HTTPS: body sizes with and without a length, JSON and HTML, a redirect;
// then the commands on a served tree of the test's own, driven by the MCP
// SDK client and read back with curl.

#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_FetchURL.h"

#include "cloud/integration/CurlTestSupport.h"
#include "service/commands/CommandsTestSupport.h"
#include "service/commands/integration/PeerProcess.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace commandstest;

namespace {

// Builds an HTTP client with a chosen list of allowed loopback addresses, hands it to fetch_url,
// posts the command and runs the main loop until the answer arrives. The tests then compare the
// answer's error key and result with what the fake web API logged. A test that needs other
// settings stops the client, starts a new one and gives that to the command again, because the
// client belongs to the command's class and not to one object. The second fixture keeps this
// client and adds a tree of folders with attached commands behind a real server, which child
// processes call.
class FetchURLFakeTest : public curltest::FakeWebApiTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because StartAllowing calls its Stop, Settings and Start.
        FakeWebApiTest::SetUp();
        StartAllowing({"127.0.0.1"});
    }
    void TearDown() override
    {
        // The client is set on the class, so it would stay set after this test's members are gone;
        // it is cleared before the base fixture is torn down.
        Auth_FetchURL::SetHTTPClient(nullptr);
        FakeWebApiTest::TearDown();
    }
    // The fake listens on loopback, which fetch_url refuses to reach but for
    // the addresses the client is built to allow.
    void StartAllowing(std::vector<std::string> addresses)
    {
        // The allowed addresses are part of the settings passed to Start, so changing them means
        // stopping the client and starting another.
        Stop();
        Ntwk_CurlSettings settings = Settings();
        settings.mAllowedLocalAddresses = std::move(addresses);
        Start(1, std::move(settings));
        // Given to the command only after Start, so that fetches go through the client with the
        // new addresses and not the one before it.
        Auth_FetchURL::SetHTTPClient(mCurl);
    }

    std::shared_ptr<Answer> Fetch(const std::string& parameters)
    {
        // The command is posted with no target object and answers later, so the loop runs until
        // the answer is counted. A timeout only records a failure here and the answer still comes
        // back with no calls, which is why callers check the count before they read the result.
        const auto answer = Post(mCommand, nullptr, ZovVar::ParseJSONShared(parameters));
        EXPECT_TRUE(RunMainUntil([&] { return answer->calls > 0; }, curltest::kPatience))
            << parameters;
        return answer;
    }
    std::shared_ptr<Answer> FetchURL(const std::string& url)
    {
        // The address is pasted into the JSON text without escaping, so it must hold no quotes or
        // backslashes.
        return Fetch(R"({"url": ")" + url + R"("})");
    }

    // A null host is enough for this object, since FetchURL sends nothing but an address. The
    // served tree attaches its commands with a host of its own.
    Auth_FetchURL mCommand{nullptr};
};

// The limit includes its last byte: 1048576 bytes are delivered and 1048577 are refused, and both
// must hold whether or not the server announces the length.
TEST_F(FetchURLFakeTest, BodySizesAtTheLimitWithAndWithoutLength)
{
    const struct {
        const char* path;
        // An empty key means the fetch must succeed.
        const char* key;
    } cases[] = {
        {"/bytes/1048576", ""},
        {"/bytes/1048577", "auth.fetch_url_response_too_large"},
        {"/unsized/1048576", ""},
        {"/unsized/1048577", "auth.fetch_url_response_too_large"},
        {"/unsized/5242880", "auth.fetch_url_response_too_large"},
    };
    for (const auto& c : cases) {
        const auto answer = FetchURL(mFake.HttpsURL(c.path));
        ASSERT_EQ(answer->calls, 1) << c.path;
        EXPECT_TRUE(answer->onMain);
        EXPECT_EQ(answer->key, c.key) << c.path;
        // The rows that expect an error end here; the checks below read a result that only a
        // successful fetch has to bring.
        if (*c.key)
            continue;
        ASSERT_TRUE(answer->result) << c.path;
        EXPECT_EQ(std::string((*answer->result)["content_type"].GetString()), "text/html");
        // The full length is compared, so a body cut off below the limit would fail too.
        EXPECT_EQ((*answer->result)["data"].GetStringLength(), 1048576u) << c.path;
    }
    // The unsized body was stopped early: the fake could not send it all.
    std::optional<uint64_t> sent;
    // The count is empty until the fake has one to give for this path, so the loop waits for it
    // and the lambda leaves the value in sent.
    ASSERT_TRUE(
        RunMainUntil([&] { return (sent = mFake.SentBytes("/unsized/5242880")).has_value(); }));
    // This body is five times the limit, which leaves room to see an early stop; with the body one
    // byte over the limit the fake might well have sent everything.
    EXPECT_LT(*sent, 5242880u);
}

TEST_F(FetchURLFakeTest, JsonHtmlAndRedirect)
{
    // Scripted answers must be in place before the loop below fetches them.
    ASSERT_TRUE(mFake.Script("/page", 200, "<!doctype html><title>Zov</title>"));
    ASSERT_TRUE(mFake.Script("/moved", 301, "moved"));
    const struct {
        const char* path;
        const char* key;
        const char* contentType;
        // The expected data is compared as JSON text: a JSON body stays an object, while an HTML
        // page becomes one JSON string, hence the extra quotes in the /page row.
        const char* data;
    } cases[] = {
        {"/json", "", "application/json", R"({"name":"fake","items":[1,2,3]})"},
        {"/page", "", "text/html", R"("<!doctype html><title>Zov</title>")"},
        {"/moved", "auth.fetch_url_http_error", "", ""},
        {"/status/404", "auth.fetch_url_http_error", "", ""},
    };
    for (const auto& c : cases) {
        const auto answer = FetchURL(mFake.HttpsURL(c.path));
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, c.key) << c.path;
        if (!*c.key) {
            ASSERT_TRUE(answer->result);
            EXPECT_EQ(std::string((*answer->result)["content_type"].GetString()), c.contentType);
            EXPECT_EQ(ZovVar::ToJSONString((*answer->result)["data"]), c.data);
        }
    }
    // The redirect gives the same key as the 404, so the key alone does not show what was
    // requested; the fake's log must hold exactly one line for /moved.
    EXPECT_EQ(LogLinesWith({"\"path\":\"/moved\""}).size(), 1u) << "the redirect is not followed";
    const auto json = LogLinesWith({"\"path\":\"/json\""});
    ASSERT_EQ(json.size(), 1u);
    // Only the presence of the header is checked, not its value.
    EXPECT_NE(json[0].find("\"User-Agent\""), std::string::npos);
}

TEST_F(FetchURLFakeTest, AnotherCertificateAuthorityIsRefused)
{
    Stop();
    // These settings start out empty instead of coming from Settings(), so the loopback address
    // has to be allowed again. Without it the fetch would end in auth.fetch_url_invalid_url and
    // never get as far as the certificate.
    Ntwk_CurlSettings settings;
    settings.mCABundle = mFake.OtherCABundle();
    settings.mAllowedLocalAddresses = {"127.0.0.1"};
    curltest::FakeWebApiTest::Start(1, settings);
    // Start is called directly here and not through StartAllowing, so the new client has to be
    // handed over by hand.
    Auth_FetchURL::SetHTTPClient(mCurl);
    const auto answer = FetchURL(mFake.HttpsURL("/json"));
    EXPECT_EQ(answer->key, "auth.fetch_url_http_error");
    // The TLS handshake fails before any HTTP request is sent, so the fake has nothing to log.
    EXPECT_TRUE(LogLinesWith({"\"path\":\"/json\""}).empty());
}

// Without allowed addresses every loopback host is refused before a
// connection is tried: by address, by name, in IPv6, and through a name that
// resolves there. A client built from the keys allows none.
TEST_F(FetchURLFakeTest, LocalAddressesAreRefusedBeforeAnyConnection)
{
    StartAllowing({});
    const std::string port = std::to_string(mFake.HttpsPort());
    for (const std::string& url :
         {"https://127.0.0.1:" + port + "/json", "https://[::1]:" + port + "/json",
          mFake.HttpsURL("/json"), "https://localhost:" + port + "/json",
          "https://127.1.2.3:" + port + "/json"}) {
        // A new capture for each address, opened before the fetch, so that the message found below
        // belongs to this address and not to an earlier one.
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        const auto answer = FetchURL(url);
        ASSERT_EQ(answer->calls, 1) << url;
        // This key differs from auth.fetch_url_http_error, which tells a refused host from a
        // connection that was tried and failed.
        EXPECT_EQ(answer->key, "auth.fetch_url_invalid_url") << url;
        EXPECT_TRUE(log.Contains("Auth_FetchURL - host is local or private: " + url)) << url;
    }
    EXPECT_TRUE(LogLinesWith({"\"path\":\"/json\""}).empty());
    Stop();
    // Unlike in StartAllowing, no settings object is passed, so nothing from this test can allow
    // the loopback address.
    Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(Cloud_HttpApiUsage::Instance()));
    mCurl = Cloud_Curl::Instance();
    Auth_FetchURL::SetHTTPClient(mCurl);
    EXPECT_EQ(FetchURL(mFake.HttpsURL("/json"))->key, "auth.fetch_url_invalid_url")
        << "the client of the keys";
}

// Serves a small tree over a real port. The folders are linked by raw pointers, so the shared
// pointers held here must keep them alive for as long as the server can reach them.
class ServedCommandsTest : public FetchURLFakeTest {
protected:
    void SetUp() override
    {
        FetchURLFakeTest::SetUp();
        // A skip leaves SetUp at once, but GoogleTest still runs TearDown, which therefore has to
        // cope with a server that was never made.
        if (::access("/usr/bin/node", X_OK) != 0)
            GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
        if (!std::filesystem::exists(kPeerDir / "node_modules/@modelcontextprotocol/sdk"))
            GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
        // The folders are linked and the commands attached before the server starts, so the first
        // client already finds the whole tree.
        mAuth->AddChild(mErrors.get());
        mAuth->AddChild(mApps.get());
        mApps->AddChild(mHost->mApps.get());
        mRoot->AddChild(mAuth.get());
        Auth_AttachAccountCommands(*mAuth, mHost);
        Auth_AttachErrorsCommands(*mErrors, mHost);
        mHost->AddApp("1");
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, mRoot);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override
    {
        // Null when SetUp skipped or failed before the server was made.
        if (mServer)
            mServer->Shutdown();
        // The server is shut down and released before the tree is taken apart, so that no request
        // meets a tree that is losing its children.
        mServer.reset();
        mRoot->RemoveAllChildren();
        FetchURLFakeTest::TearDown();
    }
    // The port is asked of the server, so this may be called only after SetUp has made and started
    // it.
    std::string Port() const { return std::to_string(mServer->GetPort()); }

    const std::filesystem::path kPeerDir = ZOV_MCP_PEER_DIR;
    std::shared_ptr<TestHost> mHost = std::make_shared<TestHost>();
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
    std::shared_ptr<ZovSrv_Folder> mErrors = std::make_shared<ZovSrv_Folder>("errors", "folder");
    std::shared_ptr<ZovSrv_Folder> mApps = std::make_shared<ZovSrv_Folder>("apps", "folder");
    std::shared_ptr<ZovSrv_Server> mServer;
};

TEST_F(ServedCommandsTest, McpClientListsAndCallsTheCommands)
{
    const std::string url = mFake.HttpsURL("/json");
    int exitCode = -1;
    // After the port come pairs of a tool name and its JSON parameters. The results are read back
    // in the same order: fetch_url is calls[0] and set_error is calls[1].
    const std::string printed =
        RunPeer({"/usr/bin/node", (kPeerDir / "client.js").string(), Port(), "fetch_url",
                 R"({"url":")" + url + R"(","app_id":1,"key":"k"})", "set_error",
                 R"({"plugin_id":"com.z.a"})"},
                &exitCode);
    ASSERT_EQ(exitCode, 0) << printed;
    const auto session = ZovVar::ParseJSONShared(printed);
    ASSERT_TRUE(session && session->IsObject()) << printed;

    const ZovJsonValue& schemas = (*session)["schemas"];
    const ZovJsonValue& create = schemas["create_account"];
    EXPECT_NE(std::string(create["description"].GetString()).find("POST /customer"),
              std::string::npos);
    EXPECT_EQ(ZovVar::ToJSONString(create["inputSchema"]["required"]),
              R"(["email","password","first_name","last_name"])");
    const ZovJsonValue& fetch = schemas["fetch_url"]["inputSchema"];
    EXPECT_EQ(fetch["properties"].MemberCount(), 4u);
    // A schema may say that nothing is required either by leaving the list out or by leaving it
    // empty; both pass.
    EXPECT_TRUE(!fetch.HasMember("required") || fetch["required"].Empty());
    EXPECT_EQ(std::string(fetch["properties"]["app_id"]["type"].GetString()), "integer");
    for (const char* tool : {"sign_in", "sign_out", "recover_password", "register_running_app",
                             "get_error", "get_all_errors"})
        EXPECT_TRUE(schemas.HasMember(tool)) << tool;

    const ZovJsonValue& calls = (*session)["calls"];
    ASSERT_EQ(calls.Size(), 2u);
    // A good result may leave isError out, so its presence is tested before its value is read.
    EXPECT_FALSE(calls[0].HasMember("isError") && calls[0]["isError"].GetBool())
        << ZovVar::ToJSONString(calls[0]);
    // The tool's answer travels as text inside the MCP result, so it is parsed a second time
    // before it is compared.
    const auto fetched = ZovVar::ParseJSONShared(calls[0]["content"][0]["text"].GetString());
    ASSERT_TRUE(fetched) << ZovVar::ToJSONString(calls[0]);
    EXPECT_EQ(ZovVar::ToJSONString(*fetched),
              R"({"url":")" + url +
                  R"(","content_type":"application/json","data":{"name":"fake","items":[1,2,3]}})");
    EXPECT_TRUE(calls[1]["isError"].GetBool());
    EXPECT_NE(ZovVar::ToJSONString(calls[1]).find("zovsrv.invalid_object"), std::string::npos);

    // What was stored is served like any object.
    const std::string got = RunPeer(
        {"/usr/bin/curl", "-sS", "http://127.0.0.1:" + Port() + "/auth/apps/all/1/fetched/k"},
        &exitCode);
    // The path ends in the app_id 1 and the key "k" that were passed to fetch_url above.
    ASSERT_EQ(exitCode, 0) << got;
    const auto state = ZovVar::ParseJSONShared(got);
    ASSERT_TRUE(state && state->IsObject()) << got;
    const ZovJsonValue& properties = (*state)["data"]["properties"];
    EXPECT_EQ(ZovVar::ToJSONString(properties["data"]["value"]),
              R"({"name":"fake","items":[1,2,3]})");
    EXPECT_EQ(ZovVar::ToJSONString(properties["content_type"]["value"]), R"("application/json")");
    // ToJSONString gives JSON text, so the plain address needs quotes around it to match.
    EXPECT_EQ(ZovVar::ToJSONString(properties["url"]["value"]), "\"" + url + "\"");
    EXPECT_EQ(ZovVar::ToJSONString(properties["type"]["value"]), R"("fetched_data")");
}

} // namespace
