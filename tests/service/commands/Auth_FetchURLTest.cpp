// fetch_url over a recording HTTP client and a small served tree: the
// parameter checks, the request's options, the answers, where the answer is
// given, the manifest lookup and the stored results.

#include "service/commands/Auth_FetchURL.h"
#include "service/commands/Auth_FetchedDataObject.h"

#include "net/Ntwk_HTTPUtils.h"
#include "service/commands/CommandsTestSupport.h"
#include "service/commands/RecordingHTTPClient.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// The same address as the "feed" entry of application 7 in SetUp, so a request made from a given
// url and one made from the manifest can be told apart only by their parameters.
constexpr const char* kURL = "https://cdn.example.com/feed.json";

// Counts the notifications of the fetched objects' properties below an object.
class Notifications : public ZovSrv_PropertyListener {
public:
    // Keeps the bare property name in order of arrival and drops the path and the value, since the
    // test that uses it compares the sequence of names and reads the values from the object
    // itself.
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string& name, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        mNames.push_back(name);
    }
    std::vector<std::string> mNames;
};

// Builds the tree /auth/apps/all with the applications 7 and 0 below it. Nothing posted to the
// main loop runs by itself here: a test has to drain the loop or advance the virtual time before
// it looks at posted work.
class FetchURLTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        // The client is set on the class, not on mCommand, so it also serves other command objects
        // a test creates. It must be in place before the first Fetch.
        Auth_FetchURL::SetHTTPClient(mClient);
        mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
        mAuth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
        mApps = std::make_shared<ZovSrv_Folder>("apps", "folder");
        mRoot->AddChild(mAuth.get());
        mAuth->AddChild(mApps.get());
        mApps->AddChild(mHost->mApps.get());
        // Three kinds of manifest entry: an HTTPS address, a number and a plain HTTP address. The
        // manifest test expects a request for the first and a different refusal for each of the
        // others. Application 0 gets no entries, so a lookup there finds nothing.
        mHost->AddApp("7", R"({"feed": "https://cdn.example.com/feed.json", "count": 5,
                               "plain": "http://cdn.example.com/feed.json"})");
        mHost->AddApp("0");
    }
    void TearDown() override
    {
        // Undoes the class-wide setting first, so that the next test does not start with this
        // fixture's client, then takes the tree apart while the fixture's members still hold its
        // objects.
        Auth_FetchURL::SetHTTPClient(nullptr);
        mRoot->RemoveAllChildren();
        VirtualTimeFixture::TearDown();
    }

    // Posts the command on the auth folder and returns at once. The answer may still be open then,
    // which is why the tests look at its call count before they read the key or the result.
    std::shared_ptr<Answer> Fetch(const std::string& parameters)
    {
        return Post(mCommand, mAuth.get(), ZovVar::ParseJSONShared(parameters));
    }
    // For a command other than the fixture's, such as one built without a host.
    std::shared_ptr<Answer> Fetch(Auth_FetchURL& command, const std::string& parameters)
    {
        return Post(command, mAuth.get(), ZovVar::ParseJSONShared(parameters));
    }

    // Walks from the application over "fetched" to the key. A missing step and an object of
    // another class both give null, so null means that no fetched result is stored there, not that
    // the name is free.
    std::shared_ptr<Auth_FetchedDataObject> Stored(const std::string& app, const std::string& key)
    {
        const auto object = mHost->mApps->FindChildShared(app);
        const auto folder = object ? object->FindChildShared("fetched") : nullptr;
        return folder
                   ? std::dynamic_pointer_cast<Auth_FetchedDataObject>(folder->FindChildShared(key))
                   : nullptr;
    }

    // Gives the value as JSON text, so a string comes back with its quotes and expectations must
    // include them. "(none)" is not valid JSON and cannot be mistaken for a value.
    static std::string Property(ZovSrv_Object& object, const char* name)
    {
        ZovJsonDocument value;
        if (!object.GetPropertyValue(name, value, value.GetAllocator()))
            return "(none)";
        return ZovVar::ToJSONString(value);
    }

    std::shared_ptr<RecordingHTTPClient> mClient = std::make_shared<RecordingHTTPClient>();
    // Must stay declared above mCommand: members are initialised in order of declaration, and
    // mCommand's initialiser reads this pointer.
    std::shared_ptr<TestHost> mHost = std::make_shared<TestHost>();
    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<ZovSrv_Folder> mAuth;
    std::shared_ptr<ZovSrv_Folder> mApps;
    Auth_FetchURL mCommand{mHost};
};

// The rows also fix what counts as absent: a number as 'url', an empty 'manifest_key' and a
// negative 'app_id' are treated as not given, while app_id 0 is a real id and so demands a key.
// The scheme is compared exactly, so capital letters or a leading blank are refused.
TEST_F(FetchURLTest, RefusalsComeBeforeAnyRequest)
{
    const struct {
        const char* parameters;
        const char* key;
        const char* line; // "" for none
    } cases[] = {
        {"null", "zovsrv.missing_field", ""},
        {"[\"https://x.y/z\"]", "zovsrv.missing_field", ""},
        {"{}", "zovsrv.missing_field",
         "Auth_FetchURL - either 'url' or 'manifest_key' is required"},
        {R"({"url": 5, "manifest_key": ""})", "zovsrv.missing_field",
         "Auth_FetchURL - either 'url' or 'manifest_key' is required"},
        {R"({"manifest_key": "feed"})", "zovsrv.missing_field",
         "Auth_FetchURL - 'app_id' is required when 'manifest_key' is provided"},
        {R"({"url": "https://x.y/z", "manifest_key": "feed", "app_id": -1})",
         "zovsrv.missing_field",
         "Auth_FetchURL - 'app_id' is required when 'manifest_key' is provided"},
        {R"({"url": "https://x.y/z", "app_id": 0})", "zovsrv.missing_field",
         "Auth_FetchURL - 'key' is required when 'app_id' is provided"},
        {R"({"url": "https://x.y/z", "app_id": 7, "key": "a/b"})", "zovsrv.invalid_value",
         "Auth_FetchURL - 'key' must not contain '/': a/b"},
        {R"({"url": "https://x.y/z", "app_id": 7, "key": "."})", "zovsrv.invalid_value",
         "Auth_FetchURL - 'key' must be one plain name: ."},
        {R"({"url": "https://x.y/z", "app_id": 7, "key": ".."})", "zovsrv.invalid_value",
         "Auth_FetchURL - 'key' must be one plain name: .."},
        {R"({"url": "https://x.y/z", "app_id": 7, "key": "a\u0000b"})", "zovsrv.invalid_value",
         "Auth_FetchURL - 'key' must be one plain name: a"},
        {R"({"url": "HTTPS://x.y/z"})", "auth.fetch_url_invalid_url",
         "Auth_FetchURL - URL must use HTTPS: HTTPS://x.y/z"},
        {R"({"url": "http://x.y/z"})", "auth.fetch_url_invalid_url",
         "Auth_FetchURL - URL must use HTTPS: http://x.y/z"},
        {R"({"url": "https:/"})", "auth.fetch_url_invalid_url",
         "Auth_FetchURL - URL must use HTTPS: https:/"},
        {R"({"url": " https://x.y/z"})", "auth.fetch_url_invalid_url",
         "Auth_FetchURL - URL must use HTTPS:  https://x.y/z"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row, so a line logged for an earlier row with the same wording
        // cannot satisfy this one.
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        const auto answer = Fetch(c.parameters);
        // No drain comes before this check: a refused parameter is answered by the time Fetch
        // returns, unlike a failed manifest lookup, which is answered from the main loop.
        ASSERT_EQ(answer->calls, 1) << c.parameters;
        EXPECT_EQ(answer->key, c.key) << c.parameters;
        EXPECT_FALSE(answer->result) << c.parameters;
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.parameters;
        }
    }
    // Gives a request that was merely delayed the time to go out before the list is checked. One
    // check covers all rows because nothing clears the list in between.
    AdvanceBy(std::chrono::seconds(1));
    EXPECT_TRUE(mClient->mSent.empty());
}

// With a given url the request is already with the client when Fetch returns, so the options can
// be read without draining the loop.
TEST_F(FetchURLTest, RequestOptions)
{
    const auto answer = Fetch(std::string(R"({"url": ")") + kURL + R"("})");
    // Has to be an ASSERT, since the next line takes a reference to the first element.
    ASSERT_EQ(mClient->mSent.size(), 1u);
    const auto& sent = mClient->mSent[0];
    EXPECT_EQ(sent.verb, IHTTP_Client::eHTTP_GET);
    EXPECT_EQ(sent.url, kURL);
    ASSERT_TRUE(sent.options);
    EXPECT_EQ(sent.options->mTimeout, 30);
    // No redirect is followed, so a 301 comes back as the final status and ends as an HTTP error,
    // as the table in the next test expects.
    EXPECT_EQ(sent.options->mMaxRedirects, 0u);
    EXPECT_TRUE(sent.options->mVerifyPeer);
    EXPECT_TRUE(sent.options->mVerifyHost);
    EXPECT_FALSE(sent.options->mUseCookies);
    EXPECT_EQ(sent.options->mUserAgent, Ntwk_HTTPUtils::GetUserAgent());
    EXPECT_FALSE(sent.options->mUserAgent.empty());
    // This is 1024 * 1024 bytes. The next test takes a body of exactly this size and has one that
    // is a single byte longer refused, so the two tests must change together.
    EXPECT_EQ(sent.options->mMaxBodySize, 1048576u);
    EXPECT_TRUE(sent.options->mPublicAddressesOnly);
    EXPECT_EQ(sent.options->mProtocols, "https");
    EXPECT_EQ(sent.options->mRangeStart, -1);
    EXPECT_TRUE(sent.options->mHeaders.empty());
    EXPECT_TRUE(sent.options->mPostData.empty());
}

// The client is given a status, a message and a body but no content type, so the reported type
// follows from the body: text that parses as JSON is "application/json" and arrives parsed,
// everything else is "text/html" and arrives as a string. An empty body is a valid empty string,
// but a missing body is an error even with status 200.
TEST_F(FetchURLTest, AnswersAreGivenOnTheMainContextAfterTheTransfer)
{
    // Both strings must outlive the table, which holds plain pointers into them.
    const std::string exact(1048576, 'x');
    const std::string over(1048577, 'x');
    const struct {
        int32_t status;
        const char* body; // null: no body
        const char* key;
        const char* contentType;
        // The expected data as JSON text. Left empty on a successful row, it makes the loop
        // compare the length alone.
        std::string data;
    } cases[] = {
        {200, R"({"items": [1, 2]})", "", "application/json", R"({"items":[1,2]})"},
        {200, "[]", "", "application/json", "[]"},
        {200, "<html><body>Hi</body></html>", "", "text/html", R"("<html><body>Hi</body></html>")"},
        {200, "", "", "text/html", R"("")"},
        {203, "7", "", "application/json", "7"},
        {200, exact.c_str(), "", "text/html", ""},
        {200, over.c_str(), "auth.fetch_url_response_too_large", "", ""},
        {301, "moved", "auth.fetch_url_http_error", "", ""},
        {404, "{}", "auth.fetch_url_http_error", "", ""},
        {503, "{}", "auth.fetch_url_http_error", "", ""},
        {0, nullptr, "auth.fetch_url_http_error", "", ""},
        {200, nullptr, "auth.fetch_url_http_error", "", ""},
    };
    for (const auto& c : cases) {
        const auto answer = Fetch(std::string(R"({"url": ")") + kURL + R"("})");
        ASSERT_TRUE(mClient->Answer(c.status, "fake message", c.body));
        // The transfer has ended here, but the answer is only posted. It must not be given from
        // inside the client's callback, and the drain below is what delivers it.
        EXPECT_EQ(answer->calls, 0) << "answered on the client's thread: " << c.status;
        DrainMainLoop();
        ASSERT_EQ(answer->calls, 1) << c.status;
        EXPECT_TRUE(answer->onMain);
        EXPECT_EQ(answer->key, c.key) << c.status;
        // An error carries a key and no result, so the checks of the result's members do not apply
        // to it.
        if (*c.key) {
            EXPECT_FALSE(answer->result);
            continue;
        }
        ASSERT_TRUE(answer->result);
        const ZovJsonDocument& result = *answer->result;
        ASSERT_TRUE(result.IsObject());
        // Exactly three members with "url" in first place: both the number and the position are
        // part of what is checked, so a new member in the answer needs a change here.
        ASSERT_EQ(result.MemberCount(), 3u);
        EXPECT_EQ(std::string(result.MemberBegin()->name.GetString()), "url");
        EXPECT_EQ(std::string(result["url"].GetString()), kURL);
        EXPECT_EQ(std::string(result["content_type"].GetString()), c.contentType);
        if (!c.data.empty()) {
            EXPECT_EQ(ZovVar::ToJSONString(result["data"]), c.data);
        } else {
            // Comparing the length avoids printing a megabyte of text if the check fails.
            EXPECT_EQ(result["data"].GetStringLength(), exact.size());
        }
    }
}

// An 'app_id' that is negative, a string or a fraction counts as none given. The key is then
// ignored altogether, so even "a/b", which is refused beside a valid id, does no harm and the
// fetch still succeeds.
TEST_F(FetchURLTest, ApplicationIdAndKeyDecideWhatIsStored)
{
    const struct {
        const char* parameters;
        const char* app; // where the result is stored, "" nowhere
    } cases[] = {
        {R"({"url": "https://x.y/z", "app_id": 0, "key": "k"})", "0"},
        {R"({"url": "https://x.y/z", "app_id": -1, "key": "k"})", ""},
        {R"({"url": "https://x.y/z", "app_id": -1})", ""},
        {R"({"url": "https://x.y/z", "app_id": "7", "key": "k"})", ""},
        {R"({"url": "https://x.y/z", "app_id": 7.5, "key": "k"})", ""},
        {R"({"url": "https://x.y/z", "key": "k"})", ""},
        {R"({"url": "https://x.y/z", "key": "a/b"})", ""},
        {R"({"url": "https://x.y/z", "app_id": 7, "key": "k"})", "7"},
    };
    for (const auto& c : cases) {
        // Empties both applications before each row. Without this the object stored under 0 by the
        // first row would still be found in the second, which expects nothing to be stored.
        for (const char* app : {"0", "7"})
            if (const auto object = mHost->mApps->FindChildShared(app))
                object->RemoveAllChildren();
        const auto answer = Fetch(c.parameters);
        ASSERT_TRUE(mClient->Answer(200, R"({"v": 1})")) << c.parameters;
        DrainMainLoop();
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, "") << c.parameters;
        // Both places are checked for each row. For app "7" this line expects nothing under 0 and
        // the next one an object under 7, so a result stored in the wrong application also fails.
        EXPECT_EQ(Stored("0", "k") != nullptr, std::string(c.app) == "0") << c.parameters;
        EXPECT_EQ(Stored("7", "k") != nullptr, std::string(c.app) == "7") << c.parameters;
    }
}

// The second fetch differs from the first in address, body and content type, so a value left over
// from the first would show in one of the three properties.
TEST_F(FetchURLTest, TwoFetchesUnderOneKeyUpdateOneObjectAndNotifyEachTime)
{
    Notifications notified;
    const auto app = mHost->mApps->FindChildShared("7");
    // Registered on the application, not on the result, because the result does not exist before
    // the first fetch. The recursive form reports changes further down as well.
    app->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &notified);
    const struct {
        const char* url;
        const char* body;
        const char* data;
        const char* contentType;
    } fetches[] = {
        {"https://x.y/one", R"({"n": 1})", R"({"n":1})", "\"application/json\""},
        {"https://x.y/two", "<p>two</p>", R"("<p>two</p>")", "\"text/html\""},
    };
    for (const auto& f : fetches) {
        // Each round is judged by its own notifications; the first round's names would otherwise
        // appear again in the second.
        notified.mNames.clear();
        const auto answer =
            Fetch(std::string(R"({"app_id": 7, "key": "news", "url": ")") + f.url + "\"}");
        ASSERT_TRUE(mClient->Answer(200, f.body));
        DrainMainLoop();
        ASSERT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, "");
        const auto object = Stored("7", "news");
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetPath(), "/auth/apps/all/7/fetched/news");
        EXPECT_EQ(object->GetType(), "fetched_data");
        EXPECT_EQ(Property(*object, "data"), f.data);
        EXPECT_EQ(Property(*object, "content_type"), f.contentType);
        EXPECT_EQ(Property(*object, "url"), std::string("\"") + f.url + "\"");
        // The recursive listener may hear of other properties too. Keeping just these three names
        // makes the comparison depend on their order and on each arriving once.
        std::vector<std::string> properties;
        for (const std::string& name : notified.mNames)
            if (name == "data" || name == "content_type" || name == "url")
                properties.push_back(name);
        EXPECT_EQ(properties, (std::vector<std::string>{"data", "content_type", "url"}));
    }
    // One child on the application and one in its folder after two fetches: the second updated the
    // existing object and did not add another.
    ASSERT_EQ(app->GetNumChildren(), 1);
    EXPECT_EQ(app->FindChildShared("fetched")->GetNumChildren(), 1);
    // The listener is a local object registered by address, so it has to be taken off before it
    // goes out of scope.
    app->RemovePropertyListener(ZovSrv_Object::kAllRecursiveProperties, &notified);
}

// A fetch whose result cannot be stored is still answered with success and the full data. Storing
// may log a warning but never changes the answer in these rows.
TEST_F(FetchURLTest, StoringIsBestEffort)
{
    // An object of another kind where the folder or the result would go.
    const auto blocked = mHost->AddApp("8");
    // In application 8 a result object occupies the name of the folder, and in application 9 a
    // folder occupies the name of the result. Neither may be replaced or filled.
    const auto notAFolder = std::make_shared<Auth_FetchedDataObject>("fetched");
    blocked->AddChild(notAFolder.get());
    const auto other = mHost->AddApp("9");
    const auto fetched = std::make_shared<ZovSrv_Folder>("fetched", false);
    other->AddChild(fetched.get());
    const auto stranger = std::make_shared<ZovSrv_Folder>("k", false);
    fetched->AddChild(stranger.get());

    const struct {
        const char* app;
        bool appsGone;
        const char* warning;
    } cases[] = {
        {"99", false, "Auth_FetchURL - app 99 not found for persistence"},
        {"7", true, "Auth_FetchURL - apps/all folder not found for persistence"},
        {"9", false, ""},
        {"8", false, ""},
    };
    for (const auto& c : cases) {
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        // Set before the fetch and taken back at the end of the round, so the lookups of
        // applications 9 and 8 in the later rows find the folder again.
        mHost->mAppsGone = c.appsGone;
        const auto answer =
            Fetch(std::string(R"({"url": "https://x.y/z", "key": "k", "app_id": )") + c.app + "}");
        ASSERT_TRUE(mClient->Answer(200, "[1]"));
        DrainMainLoop();
        ASSERT_EQ(answer->calls, 1) << c.app;
        EXPECT_EQ(answer->key, "") << c.app;
        ASSERT_TRUE(answer->result);
        EXPECT_EQ(ZovVar::ToJSONString((*answer->result)["data"]), "[1]");
        if (*c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.app;
        }
        mHost->mAppsGone = false;
    }
    // Application 7 exists, but its row ran while the folder was gone, so nothing may have reached
    // it.
    EXPECT_FALSE(Stored("7", "k"));
    EXPECT_EQ(notAFolder->GetNumChildren(), 0);
    // Still the one child put there above, and the next line shows that it was not exchanged for a
    // result object.
    EXPECT_EQ(fetched->GetNumChildren(), 1);
    EXPECT_FALSE(std::dynamic_pointer_cast<Auth_FetchedDataObject>(fetched->FindChildShared("k")));
}

// Names are matched with their case, so "FEED" is not "feed", and an entry that is not a string,
// such as count 5, is reported as not found. An address from the manifest has to pass the HTTPS
// check just like a given one.
TEST_F(FetchURLTest, ManifestModeReadsTheUrlFromAppMeta)
{
    // Present under the right name but not an application, so id 5 is refused with the same key as
    // the absent id 99.
    const auto notAnApp = std::make_shared<ZovSrv_Folder>("5", "folder");
    mHost->mApps->AddChild(notAnApp.get());
    const struct {
        const char* parameters;
        const char* key;
        const char* sentURL; // "" for no request
        const char* line;
    } cases[] = {
        {R"({"manifest_key": "feed", "app_id": 7, "key": "k"})", "",
         "https://cdn.example.com/feed.json", ""},
        {R"({"manifest_key": "FEED", "app_id": 7, "key": "k"})",
         "auth.fetch_url_manifest_key_not_found", "",
         "Auth_FetchURL - manifest_key 'FEED' not found in app_meta for app 7"},
        {R"({"manifest_key": "count", "app_id": 7, "key": "k"})",
         "auth.fetch_url_manifest_key_not_found", "",
         "Auth_FetchURL - manifest_key 'count' not found in app_meta for app 7"},
        {R"({"manifest_key": "feed", "app_id": 0, "key": "k"})",
         "auth.fetch_url_manifest_key_not_found", "",
         "Auth_FetchURL - manifest_key 'feed' not found in app_meta for app 0"},
        {R"({"manifest_key": "plain", "app_id": 7, "key": "k"})", "auth.fetch_url_invalid_url", "",
         "Auth_FetchURL - URL from manifest must use HTTPS: http://cdn.example.com/feed.json"},
        {R"({"manifest_key": "feed", "app_id": 99, "key": "k"})", "zovsrv.invalid_object", "",
         "Auth_FetchURL - app 99 not found"},
        {R"({"manifest_key": "feed", "app_id": 5, "key": "k"})", "zovsrv.invalid_object", "", ""},
    };
    for (const auto& c : cases) {
        zovtest::LogCapture log(eZovLog_Severity_Debug);
        // Each row counts its own requests, and the success row needs its request at index 0.
        mClient->mSent.clear();
        const auto answer = Fetch(c.parameters);
        EXPECT_EQ(answer->calls, 0) << "the lookup is posted: " << c.parameters;
        // This drain runs the lookup, which either answers with an error or sends the request. A
        // sent request needs the client's reply and a second drain before its answer arrives.
        DrainMainLoop();
        if (*c.sentURL) {
            ASSERT_EQ(mClient->mSent.size(), 1u) << c.parameters;
            EXPECT_EQ(mClient->mSent[0].url, c.sentURL);
            ASSERT_TRUE(mClient->Answer(200, "{}"));
            DrainMainLoop();
        } else {
            EXPECT_TRUE(mClient->mSent.empty()) << c.parameters;
        }
        ASSERT_EQ(answer->calls, 1) << c.parameters;
        EXPECT_EQ(answer->key, c.key) << c.parameters;
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.parameters;
        }
    }
}

TEST_F(FetchURLTest, ManifestModeWithoutTheServiceOrItsFolder)
{
    // Stays set to the end: the second half uses a command with no host at all, which does not
    // depend on it.
    mHost->mAppsGone = true;
    auto answer = Fetch(R"({"manifest_key": "feed", "app_id": 7, "key": "k"})");
    DrainMainLoop();
    EXPECT_EQ(answer->key, "zovsrv.invalid_object");
    // A null host is a permitted argument. The lookup then ends with the same key as a missing
    // folder and does not fail in another way.
    Auth_FetchURL hostless(nullptr);
    answer = Fetch(hostless, R"({"manifest_key": "feed", "app_id": 7, "key": "k"})");
    DrainMainLoop();
    EXPECT_EQ(answer->key, "zovsrv.invalid_object");
    EXPECT_TRUE(mClient->mSent.empty());
}

TEST_F(FetchURLTest, FetchedObjectBeforeAnyDataAndReadOnly)
{
    const auto object = std::make_shared<Auth_FetchedDataObject>("k");
    std::vector<std::string> names;
    object->GetPropertyNames(names);
    // Guards the iterator arithmetic below. The three names are expected last, after whatever
    // names the base class contributes.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"data", "content_type", "url"}));
    ZovJsonDocument value;
    ASSERT_TRUE(object->GetPropertyValue("data", value, value.GetAllocator()));
    // Before the first result the property exists and reads as null, so a reader can tell "nothing
    // fetched yet" from an unknown property.
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(object->GetName(), "k");
    // The setter returns an error key, or null on success, so a non-null return means the write
    // was refused.
    EXPECT_NE(object->SetPropertyValue("url", ZovJsonValue("https://x.y")), nullptr);
}

} // namespace
