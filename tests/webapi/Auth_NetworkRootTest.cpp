// The root file of a plug-in version, the encoding of component URLs and
// the download size of a component.

#include "FakeHTTPClient.h"
#include "VersionsFixture.h"
#include "net/Ntwk_HTTPUtils.h"

namespace {

using webapitest::Answer;
using webapitest::ClientAnswer;
using webapitest::FakeHTTPClient;
using webapitest::Outcome;

struct EncodeCase {
    const char* in;
    const char* out;
};

class WebApiVersionsEncodeURLTest : public ::testing::TestWithParam<EncodeCase> {};

// EncodeURL is static, so the cases need neither a link nor a client.
TEST_P(WebApiVersionsEncodeURLTest, EncodesPathQueryAndFragment)
{
    EXPECT_EQ(Auth_Network::EncodeURL(GetParam().in), GetParam().out);
}

// Text is encoded byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. The sets differ by part,
// since ":" is encoded in a path but kept in a query. For the percent sign, %41 has two hex digits
// and stays, %zz has none and becomes %25zz, and %4 before "?" has only one and becomes %254. The
// first "#" starts the fragment, so a second one inside it turns into %23.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsEncodeURLTest,
    ::testing::Values(EncodeCase{"", ""},
                      EncodeCase{"https://files.example.test/plug ins/root.json",
                                 "https://files.example.test/plug%20ins/root.json"},
                      EncodeCase{"https://files.example.test/caf\xC3\xA9/a:b;c", //
                                 "https://files.example.test/caf%C3%A9/a%3Ab%3Bc"},
                      // Scheme, user information, host and port stay as they are.
                      EncodeCase{"https://us er@Files.Example.test:8443/x y",
                                 "https://us er@Files.Example.test:8443/x%20y"},
                      EncodeCase{"https://files.example.test", "https://files.example.test"},
                      // "?" and "#" stay delimiters; the query keeps "&", "=", "+".
                      EncodeCase{"https://h.test/a b?x=1&y=a b+c&z=/?:@#frag ment",
                                 "https://h.test/a%20b?x=1&y=a%20b+c&z=/?:@#frag%20ment"},
                      EncodeCase{"https://h.test?q=[1]", "https://h.test?q=%5B1%5D"},
                      EncodeCase{"https://h.test/p#x#y", "https://h.test/p#x%23y"},
                      // A valid %XX stays; a lone percent sign is encoded.
                      EncodeCase{"https://h.test/%41b/%zz/%4?v=%3D%2",
                                 "https://h.test/%41b/%25zz/%254?v=%3D%252"},
                      // Without "scheme://" the text is all path.
                      EncodeCase{"dir/a b", "dir/a%20b"}, EncodeCase{"a:b c", "a%3Ab%20c"}));

// Puts a fake HTTP client beside the fake link, so that a test can see which way a request went:
// through the link with the account, or through the plain client without it.
class WebApiVersionsRootTest : public webapitest::VersionsFixture {
protected:
    void SetUp() override
    {
        VersionsFixture::SetUp();
        // Has to be attached before a test starts a request: without a client, GetContentLength
        // ends with an internal error.
        mLink->SetHTTPClient(mClient);
    }

    // Tells whether a header line begins with the given text; rfind with position 0 looks at the
    // start only. Null options count as having no headers.
    static bool HasHeader(const HTTP_OptionsPtr& options, const std::string& start)
    {
        if (!options)
            return false;
        return std::any_of(options->mHeaders.begin(), options->mHeaders.end(),
                           [&](const std::string& h) { return h.rfind(start, 0) == 0; });
    }

    // The version id in the path has to match the 5000000000 that the tests pass to
    // GetRootComponent, or the scripted answer would not be found.
    const std::string mComponents = "/plugins/7/versions/5000000000/components";
    std::shared_ptr<FakeHTTPClient> mClient = std::make_shared<FakeHTTPClient>();
};

TEST_F(WebApiVersionsRootTest, RootFileFromAnotherHostWithoutTheAccountsHeaders)
{
    mLink->Script(mComponents,
                  {{200, R"([{"name":"root.json","url":"https://files.other.test/v 1/root.json"}])",
                    "", ""}});
    // The 503 is answered by a second try, which gets the file, hence two requests to the same URL
    // below.
    mClient->Script({{503, "busy", 0, ""}, {200, "", 0, R"({"name":"Plug"})"}});
    Outcome outcome;
    Auth_Network::Current().GetRootComponent(7, 5000000000, Record(outcome));
    Finish(outcome);

    // Only the components query went through the link; the file itself did not.
    ASSERT_EQ(mLink->Sent().size(), 1u);
    EXPECT_EQ(mLink->Sent()[0].url, std::string(kBase) + mComponents + "?match_by=name:root.json");
    // The same retries, through the HTTP client, with the signed-out headers.
    const auto requests = mClient->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both tries are checked, because the repeated request must leave out the account's headers
    // just like the first.
    for (const auto& request : requests) {
        EXPECT_EQ(request.url, "https://files.other.test/v%201/root.json");
        EXPECT_FALSE(HasHeader(request.options, "Authorization"));
        EXPECT_FALSE(HasHeader(request.options, "X-Api-Key"));
        EXPECT_TRUE(HasHeader(request.options, "Accept: application/json"));
    }
    EXPECT_FALSE(outcome.error.IsError());
    ASSERT_TRUE(outcome.reply && outcome.reply->IsObject());
    EXPECT_STREQ((*outcome.reply)["name"].GetString(), "Plug");
    EXPECT_EQ(Count("GetRootComponent: requesting root component for plugID '7' and verID "
                    "'5000000000'"),
              2u);
    EXPECT_EQ(Count("GetRootComponent: root component request complete: "), 1u);
}

TEST_F(WebApiVersionsRootTest, RootFileOffTheCloudStartsNoReauthorisation)
{
    mLink->Script(mComponents,
                  {{200, R"([{"url":"https://files.other.test/root.json"}])", "", ""}});
    // A 401 from a host outside the cloud says nothing about the account's session. One request on
    // each side shows that nothing was renewed or repeated.
    mClient->Script({{401, "", 0, R"({"message":"who"})"}});
    Outcome outcome;
    Auth_Network::Current().GetRootComponent(7, 5000000000, Record(outcome));
    Finish(outcome);
    EXPECT_EQ(mLink->Sent().size(), 1u);
    EXPECT_EQ(mClient->Requests().size(), 1u);
    EXPECT_TRUE(outcome.error.IsError());
}

TEST_F(WebApiVersionsRootTest, RootFileOnACloudHostGoesWithTheAccount)
{
    // The host is built from the configured cloud base host, so the test holds for whatever host
    // is set, and a name under it counts as the cloud's own.
    const std::string url = "https://files." + Ntwk_HTTPUtils::GetCloudBaseHost() + "/root.json";
    mLink->Script(mComponents, {{200, "[{\"url\":\"" + url + "\"}]", "", ""}});
    mLink->Script("/root.json", {{200, R"({"name":"Plug"})", "", ""}});
    Outcome outcome;
    Auth_Network::Current().GetRootComponent(7, 5000000000, Record(outcome));
    Finish(outcome);
    ASSERT_EQ(mLink->Sent().size(), 2u);
    EXPECT_EQ(mLink->Sent()[1].url, url);
    EXPECT_TRUE(HasHeader(mLink->Sent()[1].options, "Authorization"));
    // The file came through the link, so the plain client stays unused.
    EXPECT_TRUE(mClient->Requests().empty());
    EXPECT_FALSE(outcome.error.IsError());
}

TEST_F(WebApiVersionsRootTest, CloudServerWithAPortStillNamesTheCloudsHosts)
{
    // cloud_server may carry a port; the hosts under it are the cloud's own.
    mKeys.Set("cloud_server", "Cloud.Example.test:8443");
    // files.cloud.example.test lies under the configured host; files.example.test shares only the
    // shorter ending example.test and has to be treated as foreign, even with the same port.
    const std::string inside = "https://files.cloud.example.test:8443/root.json";
    const std::string outside = "https://files.example.test:8443/root.json";
    for (const std::string& url : {inside, outside}) {
        SCOPED_TRACE(url);
        mLink->Script(mComponents, {{200, "[{\"url\":\"" + url + "\"}]", "", ""}});
        // Both ways can deliver the file in each round, so the request succeeds whichever is
        // chosen, and only the recorded URLs tell which one it was.
        mLink->Script("/root.json", {{200, R"({"name":"Plug"})", "", ""}});
        mClient->Script({{200, "", 0, R"({"name":"Plug"})"}});
        Outcome outcome;
        Auth_Network::Current().GetRootComponent(7, 5000000000, Record(outcome));
        Finish(outcome);
        EXPECT_FALSE(outcome.error.IsError()) << outcome.error.mMessage;
    }
    const auto sent = SentURLs();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), inside), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), outside), 0);
    ASSERT_EQ(mClient->Requests().size(), 1u);
    EXPECT_EQ(mClient->Requests()[0].url, outside);
}

// The reply to the components query and the exact error it has to lead to, before any file is
// requested.
struct RootFailureCase {
    const char* name;
    Answer components;
    const char* code;
    const char* message;
};

class WebApiVersionsRootFailureTest : public WebApiVersionsRootTest,
                                      public ::testing::WithParamInterface<RootFailureCase> {};

// Each case has to stop after the components query: one request on the link, none on the client,
// and a null document with the error.
TEST_P(WebApiVersionsRootFailureTest, EndsWithNullDocumentAndOneErrorLine)
{
    const RootFailureCase& c = GetParam();
    mLink->Script(mComponents, {c.components});
    Outcome outcome;
    Auth_Network::Current().GetRootComponent(7, 5000000000, Record(outcome));
    Finish(outcome);
    EXPECT_EQ(outcome.reply, nullptr);
    EXPECT_EQ(outcome.error.mCode, c.code);
    EXPECT_EQ(outcome.error.mMessage, c.message);
    EXPECT_TRUE(mClient->Requests().empty());
    EXPECT_EQ(mLink->Sent().size(), 1u);
    // Once under Authlib, once under TraceSync.
    EXPECT_EQ(Count("GetRootComponent: plugID=7, verID=5000000000, error='" + std::string(c.code) +
                    "', description:"),
              2u);
}

// The components query has to give exactly one entry, so both none and two end with "no data
// available". A url that is not a text, such as the number 5, is treated like an empty one. If the
// query itself fails, its own error is passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebApiVersionsRootFailureTest,
    ::testing::Values(
        RootFailureCase{"TwoEntries",
                        {200, R"([{"url":"https://a.test/r"},{"url":"https://a.test/s"}])", "", ""},
                        "auth.remote_data_error",
                        "no data available"},
        RootFailureCase{"None", {200, "[]", "", ""}, "auth.remote_data_error", "no data available"},
        RootFailureCase{"EmptyURL",
                        {200, R"([{"url":""}])", "", ""},
                        "auth.remote_data_error",
                        "root component URL is empty"},
        RootFailureCase{"NoURL",
                        {200, R"([{"url":5}])", "", ""},
                        "auth.remote_data_error",
                        "root component URL is empty"},
        RootFailureCase{"RequestFailed",
                        {404, R"({"message":"gone"})", "", ""},
                        "auth.remote_server_error",
                        "Error 404: gone"}),
    [](const auto& info) { return std::string(info.param.name); });

// Collects the results of GetContentLength; calls is also what FinishLength waits for.
struct LengthOutcome {
    int calls = 0;
    uint64_t length = 0;
    Auth_Error error;
};

class WebApiVersionsLengthTest : public WebApiVersionsRootTest {
protected:
    // The count goes up on each call while the other fields are overwritten, so a repeated answer
    // can be detected. The completion refers to the fixture, which has to outlive the request.
    Auth_Network::LengthCompletion RecordLength()
    {
        return [this](uint64_t length, Auth_Error error) {
            ++mLength.calls;
            mLength.length = length;
            mLength.error = std::move(error);
        };
    }
    void FinishLength()
    {
        using namespace std::chrono_literals;
        EXPECT_TRUE(AdvanceUntil([&] { return mLength.calls > 0; }));
        AdvanceBy(10s);
        EXPECT_EQ(mLength.calls, 1);
    }

    // The component's URL is outside the cloud, so its size is asked for through the plain client.
    Auth_ComponentPtr mComponent =
        std::make_shared<Auth_Component>("Plug.zip", "https://files.other.test/Plug.zip");
    LengthOutcome mLength;
};

TEST_F(WebApiVersionsLengthTest, SizeByAHeadRequestWithoutAccountHeaders)
{
    // The length of 5000000000 is beyond 32 bits and has to come through whole.
    mClient->Script({{200, "", 5000000000, ""}});
    Auth_Network::Current().GetContentLength(mComponent, RecordLength());
    FinishLength();
    EXPECT_FALSE(mLength.error.IsError());
    EXPECT_EQ(mLength.length, 5000000000u);
    const auto requests = mClient->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, IHTTP_Client::eHTTP_HEAD);
    EXPECT_EQ(requests[0].url, "https://files.other.test/Plug.zip");
    // Null options mean that the request carries no headers of its own, so nothing of the account
    // can go with it.
    EXPECT_EQ(requests[0].options, nullptr);
    EXPECT_TRUE(mLink->Sent().empty());
}

TEST_F(WebApiVersionsLengthTest, TransientAnswersAreRetriedUpToTheLimit)
{
    // Three 503 answers use up the three tries. Only the last has a length, 7, which shows that
    // the completion gets the values of the final answer even with an error.
    mClient->Script({{503, "<busy>", 0, ""}, {503, "<busy>", 0, ""}, {503, "<busy>", 7, ""}});
    Auth_Network::Current().GetContentLength(mComponent, RecordLength());
    FinishLength();
    EXPECT_EQ(mClient->Requests().size(), 3u);
    EXPECT_EQ(mLength.error.mCode, "auth.remote_server_error");
    // The message is the status followed directly by the client's error text: 503 and <busy>.
    EXPECT_EQ(mLength.error.mMessage, "503<busy>");
    EXPECT_EQ(mLength.length, 7u);
    EXPECT_EQ(Count("Auth_Plugin::getContentLength failed, Retries: 2, HTTP: 503, Err: <busy>"),
              1u);
    EXPECT_EQ(Count("Auth_Plugin::getContentLength failed, Retries: 3, HTTP: 503, Err: <busy>"),
              2u);
    // One line for the second try and two for the third make 3, which leaves none for the first
    // failure.
    EXPECT_EQ(Count("Auth_Plugin::getContentLength failed"), 3u);
    EXPECT_EQ(Count("Plug.zip"), 3u);
}

// Anything but a success with 200 or a transient status ends at once; even 204, a success by its
// number, is an error here. The 500 is not retried either, unlike the 503 above.
TEST_F(WebApiVersionsLengthTest, OtherAnswersFailAtOnce)
{
    for (const auto& [code, message] :
         std::vector<std::pair<int32_t, std::string>>{{404, "404"}, {204, "204"}, {500, "500x"}}) {
        mLength = {};
        // A good answer waits behind the bad one, so a wrong retry would show up as a second
        // request and a success.
        mClient->Script({{code, code == 500 ? "x" : "", 0, ""}, {200, "", 1, ""}});
        const size_t before = mClient->Requests().size();
        Auth_Network::Current().GetContentLength(mComponent, RecordLength());
        FinishLength();
        EXPECT_EQ(mClient->Requests().size(), before + 1) << code;
        EXPECT_EQ(mLength.error.mCode, "auth.remote_server_error") << code;
        EXPECT_EQ(mLength.error.mMessage, message);
        mClient->Requests();
        // The 200 answer was left unused, so the next round gets a new client that starts without
        // it. The link has to be given the new one too, or it would go on using the old.
        mClient = std::make_shared<FakeHTTPClient>();
        mLink->SetHTTPClient(mClient);
    }
}

TEST_F(WebApiVersionsLengthTest, WithoutClientOrServiceFailsBeforeReturning)
{
    mLink->SetHTTPClient(nullptr);
    Auth_Network::Current().GetContentLength(mComponent, RecordLength());
    // Checked without advancing the time: with no client the completion has to run inside the call
    // itself.
    EXPECT_EQ(mLength.calls, 1);
    EXPECT_EQ(mLength.length, 0u);
    EXPECT_EQ(mLength.error.mCode, "auth.internal_error");
    EXPECT_EQ(mLength.error.mMessage, "No HTTP Client Instance");

    Auth_CloudLink::SetCurrent(nullptr);
    Auth_Network::Current().GetContentLength(mComponent, RecordLength());
    // mLength is not reset between the two calls, so the second answer brings the count to 2.
    EXPECT_EQ(mLength.calls, 2);
    EXPECT_EQ(mLength.error.mMessage, "No Cloud Service Instance");
    // An empty completion is fine.
    Auth_Network::Current().GetContentLength(mComponent, nullptr);
}

} // namespace
