// The signed-in cloud plug-in pass: the chain of list requests, the join of
// the universal and thin main lists, and the main step's merge of the lists
// into one served object per plug-in.

#include "platform/ZovPlatformInfo.h"
#include "service/sync/Auth_UniversalAndThin.h"

#include "CloudPluginPassSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

using synctest::CloudPluginPassFixture;
using webapitest::Answer;

// Whole URLs are compared, so these fragments follow the exact order in which the requests carry
// their parameters.
const std::string kCloudPluginPassPhases =
    "version_phase=dev&version_phase=alpha&version_phase=beta&version_phase=rc&version_phase=final";
const std::string kTypes =
    "type=console_channel_strip_presets&type=orlen_demo_session&type=orlen_hooks";

class CloudPluginChainTest : public CloudPluginPassFixture {};

TEST_F(CloudPluginChainTest, SignedInAsksTheAccountsListThenAllThenTheMainList)
{
    ScriptChain("[]", "[]", "[]");
    Sync();
    // The platform-independent request is limited by type and asks for platform "all"; the main
    // request has no type filter and asks for "mac".
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{
                  "/user/plugins?per_page=100",
                  "/plugins?per_page=100&" + kTypes + "&" + kCloudPluginPassPhases +
                      "&version_platform=all",
                  "/plugins?per_page=100&" + kCloudPluginPassPhases + "&version_platform=mac",
              }));
}

TEST_F(CloudPluginChainTest, ThinBuildsAddTheThinCopyOfTheMainListOnlyWhileTheKeyIsOn)
{
    mKeys.Set("thin_binary_support", true);
    ScriptChain("[]", "[]", "[]");
    // A third answer for the same path, used by the thin request that follows the main one.
    // Without the key, the test above sees three requests in all.
    mLink->Script("/plugins", {{200, "[]", "", ""}});
    Sync();
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], "/plugins?per_page=100&" + kCloudPluginPassPhases + "&version_platform=mac");
    // The suffix is read from the machine running the test, so the expectation holds on either
    // processor type.
    EXPECT_EQ(sent[3], "/plugins?per_page=100&" + kCloudPluginPassPhases +
                           "&version_platform=mac_" + GetMachineArchitecture());
}

TEST_F(CloudPluginChainTest, CommandLineFilterAsksAllWithTheNamesAndSkipsTheAccountsList)
{
    // The mode is static; the fixture's TearDown switches it off again.
    Auth_Service::SetCliMode(true);
    Auth_Service::CliSyncFilter filter;
    filter.mActive = true;
    // Deliberately not in alphabetical order: the query must carry the names in the order given,
    // "zeta" before "alpha".
    filter.mPluginNames = {"zeta", "alpha"};
    mService->SetCliSyncFilter(filter);
    // Two answers are enough, because a filtered run does not ask for the account's list.
    mLink->Script("/plugins", {{200, "[]", "", ""}, {200, "[]", "", ""}});
    Sync();
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "/plugins?name=zeta&name=alpha&per_page=100&" + kTypes + "&" +
                              kCloudPluginPassPhases + "&version_platform=all",
                          "/plugins?name=zeta&name=alpha&per_page=100&" + kCloudPluginPassPhases +
                              "&version_platform=mac",
                      }));
}

struct ChainFailure {
    const char* name;
    // Path and answer in the order they are scripted. The same path may appear twice, and the
    // second answer then waits behind the first.
    std::vector<std::pair<const char*, Answer>> answers;
    const char* warning;
    // Requests sent by the failing pass, including the one that fails.
    size_t requests;
    const char* key; // what "sync_error" names after the failed pass
};

class CloudPluginChainFailureTest : public CloudPluginPassFixture,
                                    public ::testing::WithParamInterface<ChainFailure> {};

// A failed list (an error, or a reply without a document) ends the run at
// once, asks nothing more and keeps what the
// folders showed.
TEST_P(CloudPluginChainFailureTest, EndsTheRunAndKeepsTheLastGoodPicture)
{
    // A good pass first, so that there is a picture to keep: "keep" is in both folders, with its
    // root manifest in the record and no sync error set.
    ScriptChain(R"([{"name":"keep","id":1}])", "[]",
                R"([{"name":"keep","id":1,"latest_version":{"id":11,"version":"1.0.0",)"
                R"("plugin_meta":{"version":2}}}])");
    Sync();
    ASSERT_NE(Item(All(), "keep"), nullptr);
    ASSERT_NE(Item(User(), "keep"), nullptr);
    EXPECT_EQ(mAllPlugins->GetSyncError(), "");
    // The link remembers the requests of the good pass too, so only the difference belongs to the
    // failing one.
    const size_t before = mLink->Sent().size();
    for (const auto& [path, answer] : GetParam().answers)
        mLink->Script(path, {answer});
    Sync();
    EXPECT_EQ(CountLog(GetParam().warning), 2u); // under both sync categories
    EXPECT_EQ(mLink->Sent().size() - before, GetParam().requests);
    EXPECT_NE(Item(All(), "keep"), nullptr);
    EXPECT_NE(Item(User(), "keep"), nullptr);
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 1);
    // The folders say the picture is an old one.
    EXPECT_EQ(mAllPlugins->GetSyncError(), GetParam().key);
    EXPECT_EQ(mUserPlugins->GetSyncError(), GetParam().key);
    // The next good pass clears it.
    ScriptChain(R"([{"name":"keep","id":1}])", "[]",
                R"([{"name":"keep","id":1,"latest_version":{"id":11,"version":"1.0.0",)"
                R"("plugin_meta":{"version":2}}}])");
    // The same good replies again: the items are unchanged, and what has to differ is the error on
    // both folders, which goes back to empty.
    Sync();
    EXPECT_EQ(mAllPlugins->GetSyncError(), "");
    EXPECT_EQ(mUserPlugins->GetSyncError(), "");
}

// The request count shows how far the chain got: 1 when the account's list fails, 2 for the
// platform-independent list and 3 for the main list. An error status gives
// "auth.remote_server_error", while a 200 without a body gives "auth.remote_data_error".
INSTANTIATE_TEST_SUITE_P(
    Lists, CloudPluginChainFailureTest,
    ::testing::Values(ChainFailure{"UserListError",
                                   {{"/user/plugins", {500, R"({"message":"boom"})", "", ""}}},
                                   "got error '",
                                   1,
                                   "auth.remote_server_error"},
                      ChainFailure{"UserListWithoutDocument",
                                   {{"/user/plugins", {200, "", "", ""}}},
                                   "got error 'no data available' processing user folder",
                                   1,
                                   "auth.remote_data_error"},
                      ChainFailure{"IndependentListError",
                                   {{"/user/plugins", {200, "[]", "", ""}},
                                    {"/plugins", {404, R"({"message":"gone"})", "", ""}}},
                                   "processing platform-independent for context:",
                                   2,
                                   "auth.remote_server_error"},
                      ChainFailure{"MainListWithoutDocument",
                                   {{"/user/plugins", {200, "[]", "", ""}},
                                    {"/plugins", {200, "[]", "", ""}},
                                    {"/plugins", {200, "", "", ""}}},
                                   "got error 'no data available' processing all folder",
                                   3,
                                   "auth.remote_data_error"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the universal and thin join, with replies released by the test

class HeldLink : public webapitest::FakeCloudLink {
public:
    HeldLink() : FakeCloudLink(synctest::kAPIBase) {}
    // Stores the request and answers nothing, so a test decides which reply comes first. The
    // returned number is never 0, because the request has just been added to the queue.
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType, const std::string& url, ReplyFn done,
                                  HTTP_OptionsPtr) override
    {
        std::lock_guard lock(mMutex);
        mHeld.push_back({url, std::move(done)});
        return static_cast<uint32_t>(mHeld.size());
    }
    // Answers the held request whose URL holds part.
    void Answer(const std::string& part, int32_t code, const std::string& body)
    {
        ReplyFn done;
        {
            std::lock_guard lock(mMutex);
            // Takes the oldest request that matches. This matters because the universal search
            // text is also contained in the thin URL.
            for (auto it = mHeld.begin(); it != mHeld.end(); ++it)
                if (it->first.find(part) != std::string::npos) {
                    done = std::move(it->second);
                    // Erasing invalidates the iterator, so the loop has to stop right here.
                    mHeld.erase(it);
                    break;
                }
        }
        // A failed ASSERT leaves only this helper, not the test that called it, but it does keep
        // the empty callback from being called.
        ASSERT_TRUE(done) << "no request " << part;
        // An empty body leaves the reply null, which stands for an answer without a document.
        ZovJsonDocumentPtr reply;
        if (!body.empty()) {
            reply = std::make_shared<ZovJsonDocument>();
            reply->Parse(body.c_str());
        }
        // Called after the lock is released. If the callback led to another request, that would
        // lock mMutex again on the same thread, and a std::mutex must not be locked twice.
        done(code, code == 200 ? "" : "failed", reply);
    }
    size_t Held()
    {
        std::lock_guard lock(mMutex);
        return mHeld.size();
    }

private:
    std::mutex mMutex;
    std::deque<std::pair<std::string, ReplyFn>> mHeld;
};

class UniversalAndThinTest : public CloudPluginPassFixture {
protected:
    void SetUp() override
    {
        CloudPluginPassFixture::SetUp();
        // Turned on before the lists are requested, since the thin list is asked for only while
        // this key is on.
        mKeys.Set("thin_binary_support", true);
        const Auth_Network webApi(mHeld);
        // Calls the join directly with the held link, so neither the service nor the rest of the
        // pass takes part. The two callbacks write into one list, which lets the tests check their
        // order as well as their contents.
        Auth_UniversalAndThin::RequestUniversalAndThinLists(
            mDispatch, webApi, webApi.GetPluginsURL(), "ctx", "SyncCloudPluginsForState",
            [this](int64_t id, ZovJsonDocumentPtr latest) {
                mEvents.push_back("thin " + std::to_string(id) + " " +
                                  ZovVar::ToJSONString(*latest));
            },
            [this](ZovJsonDocumentPtr reply, Auth_Error error) {
                // The error code comes last and is empty on success, so a good reply of [1] reads
                // "done [1] " with a space at the end.
                mEvents.push_back("done " + (reply ? ZovVar::ToJSONString(*reply) : "null") + " " +
                                  error.mCode);
            });
        // No reply has been given yet and both requests are already out, so neither list waits for
        // the other to be answered.
        ASSERT_EQ(mHeld->Held(), 2u);
    }
    // Runs the work posted by a reply; until virtual time moves on, the callbacks may not have
    // been called.
    void Settle()
    {
        using namespace std::chrono_literals;
        AdvanceBy(10s);
    }

    const std::string mThin = "version_platform=mac_";
    // This text is also the start of the thin one. It finds the universal request because that one
    // is sent first and Answer takes the oldest match; once the universal reply is given, it would
    // match the thin request.
    const std::string mUniversal = "version_platform=mac";
    // Only the last two records are usable. The others have an id of 0, an id given as text, no
    // latest version, a null one, or an array in its place. Both records with id 5 are delivered,
    // in order, so dropping repeats is not the join's task.
    const std::string mThinList =
        R"([{"id":0,"latest_version":{"id":1}},{"id":"7","latest_version":{"id":2}},)"
        R"({"id":8},{"id":9,"latest_version":null},{"id":10,"latest_version":[1]},)"
        R"({"id":5,"latest_version":{"id":50}},{"id":5,"latest_version":{"id":51}}])";
    std::shared_ptr<HeldLink> mHeld = std::make_shared<HeldLink>();
    std::vector<std::string> mEvents;
};

TEST_F(UniversalAndThinTest, ThinFirstDeliversItsRecordsThenWaitsForTheUniversalReply)
{
    mHeld->Answer(mThin, 200, mThinList);
    Settle();
    // The thin records are handed over at once, without waiting for the universal reply, but the
    // completion has to wait.
    EXPECT_EQ(mEvents, (std::vector<std::string>{"thin 5 {\"id\":50}", "thin 5 {\"id\":51}"}));
    mHeld->Answer(mUniversal, 200, "[1]");
    Settle();
    ASSERT_EQ(mEvents.size(), 3u);
    EXPECT_EQ(mEvents[2], "done [1] ");
}

TEST_F(UniversalAndThinTest, UniversalFirstWaitsForTheThinRecords)
{
    mHeld->Answer(mUniversal, 200, "[1]");
    Settle();
    // The universal reply is held back until the thin list is in, so a receiver has seen every
    // thin record before the completion tells it to merge.
    EXPECT_TRUE(mEvents.empty());
    mHeld->Answer(mThin, 200, mThinList);
    Settle();
    EXPECT_EQ(mEvents,
              (std::vector<std::string>{"thin 5 {\"id\":50}", "thin 5 {\"id\":51}", "done [1] "}));
}

TEST_F(UniversalAndThinTest, AFailedThinListWarnsOnceAndTheUniversalErrorReachesTheCompletion)
{
    mHeld->Answer(mThin, 500, R"({"message":"thin down"})");
    mHeld->Answer(mUniversal, 404, R"({"message":"gone"})");
    Settle();
    // The single event is the completion: a failed thin list delivers no records and does not end
    // the join by itself.
    ASSERT_EQ(mEvents.size(), 1u);
    EXPECT_EQ(mEvents[0].rfind("done ", 0), 0u);
    EXPECT_NE(mEvents[0], "done [1] ");
    // Once under each of the two sync log categories.
    EXPECT_EQ(CountLog("processing the thin platform list, using universal only"), 2u);
}

// ---- the merge of the lists

class CloudPluginMergeTest : public CloudPluginPassFixture {};

TEST_F(CloudPluginMergeTest, JoinsTheAccountsCatalogueAndThinRecords)
{
    // With the key on, the path "/plugins" is asked three times: platform-independent, main and
    // thin, in the order of the three answers below.
    mKeys.Set("thin_binary_support", true);
    const std::string root = R"("plugin_meta":{"version":2,"algo_manifest":{"name":"N"}})";
    // Four account records, of which two can be used. The one with an empty name and the one with
    // only an id must not show up in either folder.
    mLink->Script("/user/plugins",
                  {{200,
                    R"([{"name":"owned","id":999,"author":"Me","extra":"kept",)"
                    R"("plugin_data":{"old":1}},{"name":"granted","plugin_id":77,"author":"G"},)"
                    R"({"name":""},{"id":3}])",
                    "", ""}});
    // The first and the third list carry no names, so their records are joined by id: 300 belongs
    // to "orlen_hooks" and 30 to "tie". The text at the end of the main list is not an object and
    // must be passed over without harm to the others.
    mLink->Script(
        "/plugins",
        {{200, R"([{"id":300,"latest_version":{"id":301,"version":"2.0.0",)" + root + "}}]", "",
          ""},
         {200,
          R"([{"name":"owned","id":10,"latest_version":{"id":11,"version":"1.0.0",)" + root +
              R"(},"plugin_data":{"new":2}},)"
              R"({"name":"twice","id":20,"description":"first"},)"
              R"({"name":"twice","id":21,"description":"second","latest_version":5},)"
              R"({"name":"tie","id":30,"latest_version":{"id":31,"version":"1.0.0",)" +
              root +
              R"(}},)"
              R"({"name":"orlen_hooks","id":300,"type":"orlen_hooks"},)"
              R"({"name":"asks","id":40},)"
              R"({"name":"rootless","id":50,"latest_version":{"id":51,"version":"1.0.0"}},)"
              R"("not an object"])",
          "", ""},
         {200,
          R"([{"id":30,"latest_version":{"id":32,"version":"1.0.0","platform":"mac_arm64",)" +
              root + "}}]",
          "", ""}});
    // Needed by "asks", which has an id but no latest version in any of the lists, so its version
    // has to be fetched separately.
    mLink->Script(
        "/plugins/40/versions",
        {{200, R"([{"id":41,"version":"4.1.0","published":true,)" + root + "}]", "", ""}});
    // Needed by "rootless", whose latest version lacks the root manifest. The component list names
    // root.json on the API host, and its content is scripted next.
    mLink->Script(
        "/plugins/50/versions/51/components",
        {{200, R"([{"name":"root.json","url":"https://api2.example.test/r/root.json"}])", "", ""}});
    mLink->Script("/r/root.json", {{200, R"({"version":2})", "", ""}});
    Sync();

    // "granted" is here although the main list lacks it, because a plug-in the account holds is
    // served even without a catalogue record.
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"asks", "granted", "orlen_hooks", "owned",
                                                    "rootless", "tie", "twice"}));
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{"granted", "owned"}));

    // The owned plug-in: the account's members with the catalogue's id,
    // latest version and plug-in data.
    const auto owned = Item(All(), "owned");
    // The account says id 999 and plug-in data {"old":1}, the catalogue 10 and {"new":2}; the
    // catalogue wins both. The author comes from the account, as the catalogue record has none.
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->GetCatalogueID(), 10);
    EXPECT_EQ(owned->GetLatestVersionID(), 11);
    EXPECT_EQ(owned->GetPluginAuthor(), "Me");
    EXPECT_EQ(synctest::Get(*owned, "plugin_data"), R"({"new":2})");

    // A later record of the same name wins; a number as latest version is
    // degenerate and asks nothing.
    EXPECT_EQ(Item(All(), "twice")->GetCatalogueID(), 21);
    // The first record with this name had no latest version at all. The value 5 in the second is
    // present but is no object, so the id stays 0 and no version request follows.
    EXPECT_EQ(Item(All(), "twice")->GetLatestVersionID(), 0);
    EXPECT_EQ(CountSent("/plugins/21/"), 0u);

    // Granted without permission to view it: the warning, the account's
    // plugin_id, no version and no request.
    EXPECT_EQ(CountLog("Permissions Error.  granted exists in '/user/plugins', but not"), 1u);
    EXPECT_EQ(Item(All(), "granted")->GetCatalogueID(), 77);
    // An id of 0 means that no version is known. The lack of a request shows that the account's
    // plugin_id is not used to look for one.
    EXPECT_EQ(Item(All(), "granted")->GetLatestVersionID(), 0);
    EXPECT_EQ(CountSent("/plugins/77/"), 0u);

    // The thin record wins a tie with the universal one.
    EXPECT_EQ(Item(All(), "tie")->GetLatestVersionID(), 32);
    // Both candidates are version 1.0.0, id 31 from the universal list and 32 from the thin one,
    // so the platform proves which record was taken.
    EXPECT_EQ(Item(All(), "tie")->GetPlatform(), "mac_arm64");
    EXPECT_EQ(CountLog("plugin_id = tie, using latest_version information: version 1.0.0, thin "
                       "binary (mac_arm64)"),
              1u);

    // Content without its own latest version takes the platform-independent
    // record's.
    EXPECT_EQ(Item(All(), "orlen_hooks")->GetType(), "cloud_content");
    EXPECT_EQ(Item(All(), "orlen_hooks")->GetLatestVersionID(), 301);
    EXPECT_EQ(CountLog("plugin_id = orlen_hooks, using latest_version information (platform "
                       "independent, all)"),
              1u);

    // No candidate: one version request; no root component: one
    // components request.
    // (With thin builds on, the version query asks the thin platform first.)
    EXPECT_EQ(CountSent("/versions?"), CountSent("/plugins/40/versions?"));
    EXPECT_EQ(CountSent("/plugins/40/versions?"), 2u);
    EXPECT_EQ(Item(All(), "asks")->GetLatestVersionID(), 41);
    EXPECT_EQ(CountSent("/plugins/50/versions/51/components"), 1u);
    // The fetched root manifest has format 2, and the item ends without an error code.
    EXPECT_EQ(Item(All(), "rootless")->GetError().mCode, "");
    EXPECT_TRUE(mAsserts.Reports().empty());
}

TEST_F(CloudPluginMergeTest, RecordsWithNamesThatCannotBeObjectOrFileNamesAreSkipped)
{
    ScriptChain(
        R"([{"name":"../up"},{"name":"fine"}])", "[]",
        R"([{"name":".","id":1,"latest_version":5},{"name":"..","id":2,"latest_version":5},)"
        R"({"name":"a/b","id":3,"latest_version":5},{"name":"a\\b","id":4,"latest_version":5},)"
        R"({"name":"","id":5,"latest_version":5},{"name":"nul\u0000x","id":6,)"
        R"("latest_version":5},{"name":"fine","id":7,"latest_version":5}])");
    Sync();
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"fine"}));
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{"fine"}));
    // Seven names are refused: "../up" from the account and six from the main list, the empty name
    // and the one with a zero byte among them. Each is logged under both sync categories.
    EXPECT_EQ(CountLog("not a usable name"), 2 * 7u);
}

TEST_F(CloudPluginMergeTest, RecordsWhoseIdIsNoPositiveIntegerAreSkippedWithOneWarningAPass)
{
    // The first id is 2 to the power of 64, one more than an unsigned 64-bit integer can hold.
    // With the negative, null and text ids that makes four skipped records, and "big" is named as
    // the first of them.
    const std::string main = R"([{"name":"big","id":18446744073709551616,"latest_version":5},)"
                             R"({"name":"negative","id":-1,"latest_version":5},)"
                             R"({"name":"none","id":null,"latest_version":5},)"
                             R"({"name":"text","id":"7","latest_version":5},)"
                             R"({"name":"fine","id":8,"latest_version":5}])";
    // Two passes over the same reply show that the warning comes back with each pass, as one line
    // for all four records and not one for each.
    for (int pass = 1; pass <= 2; ++pass) {
        ScriptChain("[]", "[]", main);
        Sync();
        EXPECT_EQ(Ids(All()), (std::vector<std::string>{"fine"}));
        // Under both sync categories, once a pass.
        EXPECT_EQ(CountLog("skipping 4 record(s) of /plugins whose id is not a positive integer, "
                           "the first 'big' (id "),
                  2u * pass);
    }
    EXPECT_TRUE(mAsserts.Reports().empty());
}

TEST_F(CloudPluginMergeTest, NamesAGetCouldNotReachAreRefusedAtTheRecord)
{
    ScriptChain("[]", "[]",
                R"([{"name":"two words","id":1,"latest_version":5},{"name":"hash#tag","id":2,)"
                R"("latest_version":5},{"name":"what?","id":3,"latest_version":5},)"
                R"({"name":"tab\tname","id":4,"latest_version":5},{"name":"del\u007f","id":5,)"
                R"("latest_version":5},{"name":"fine_name-2.0","id":6,"latest_version":5}])");
    Sync();
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"fine_name-2.0"}));
    // A space, a hash sign, a question mark, a tab and the delete character are each refused. The
    // name that passes shows that underscore, hyphen, dot and digits are allowed.
    EXPECT_EQ(CountLog("not a usable name"), 2 * 5u);
}

TEST_F(CloudPluginMergeTest, TheLastRecordAnsweredInsideTheLoopFinishesOnce)
{
    // Neither record needs a request: the latest version of "a" is a bare number, and "b" brings
    // its root manifest along. Both are therefore settled while the loop over the records is still
    // running.
    ScriptChain("[]", "[]",
                R"([{"name":"a","id":1,"latest_version":5},{"name":"b","id":2,)"
                R"("latest_version":{"id":3,"version":"1.0.0","plugin_meta":{"version":2}}}])");
    Sync();
    // One line under each of the two categories. Four would mean that the run finished twice, once
    // from inside the loop and once after it.
    EXPECT_EQ(CountLog("FinishCloudPluginsSync: 2 total cloud plugins, 0 user plugins"), 2u);
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CloudPluginMergeTest, LongAndNonAsciiNamesSortAsTextsAndTheLastOfANameWins)
{
    // Names that share their first sixteen bytes or more, bytes above 0x7f
    // and repeats far apart: the merge orders them as texts, so the
    // account's records find their catalogue records and a later record of
    // a name replaces an earlier one.
    const std::string longName = "a_rather_long_plugin_name";
    // The shared name is 25 bytes long, so the variants differ only well past the sixteenth byte.
    // The escapes in the other name become the UTF-8 bytes c3 a9 74 c3 a9, which the expected
    // texts below spell out.
    ScriptChain(R"([{"name":")" + longName +
                    R"(_10","id":1},{"name":"\u00e9t\u00e9","id":2},)"
                    R"({"name":"z","id":3}])",
                "[]",
                R"([{"name":")" + longName +
                    R"(_1","id":10,"latest_version":5},)"
                    R"({"name":")" +
                    longName +
                    R"(_10","id":11,"latest_version":5},)"
                    R"({"name":"\u00e9t\u00e9","id":12,"latest_version":5},)"
                    R"({"name":"z","id":13,"latest_version":5},)"
                    R"({"name":")" +
                    longName +
                    R"(","id":14,"latest_version":5},)"
                    R"({"name":")" +
                    longName +
                    R"(_1","id":15,"latest_version":5},)"
                    R"({"name":"Z","id":16,"latest_version":5},)"
                    R"({"name":")" +
                    longName + R"(_10","id":17,"latest_version":5}])");
    Sync();

    // Plain byte order: "Z" (0x5a) comes before "a" (0x61), a name comes before its longer forms,
    // and 0xc3 comes after "z" (0x7a). Comparing the bytes as signed values would move the last
    // name to the front.
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"Z", longName, longName + "_1",
                                                    longName + "_10", "z", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{longName + "_10", "z", "\xc3\xa9t\xc3\xa9"}));
    // The warning appears when an owned name has no catalogue record, so a count of zero shows
    // that all three account records found theirs.
    EXPECT_EQ(CountLog("Permissions Error."), 0u);
    // The last record of a name wins: "_1" comes with ids 10 and 15 and ends as 15, "_10" with 11
    // and 17 and ends as 17. The other two names appear once in the catalogue.
    const std::vector<std::pair<std::string, int64_t>> winners = {
        {longName + "_1", 15}, {longName + "_10", 17}, {longName, 14}, {"\xc3\xa9t\xc3\xa9", 12}};
    for (const auto& [name, id] : winners)
        EXPECT_EQ(Item(All(), name)->GetCatalogueID(), id) << name;
}

TEST_F(CloudPluginMergeTest, NamesAroundEightAndSixteenBytesSortAsTexts)
{
    // Names that end just before, at or just after the eighth and sixteenth
    // byte, names that are the start of others, and names that differ only
    // past the sixteenth byte, answered out of order with repeats: the
    // merge orders them as texts and keeps the last record of a name.
    const std::vector<std::string> names = {"plugin_2",
                                            "plugin_10",
                                            "plugin_1",
                                            "plugin_",
                                            "plugin_100000000",
                                            "plugin_10000000",
                                            "plugin_1000000000",
                                            "plugin_1000000001",
                                            "plugin_10000000_a",
                                            "plugin_10000000",
                                            "p",
                                            "plugin_2",
                                            "plugin_100000000",
                                            "plugin_1000000000",
                                            "plugin",
                                            "plugiN_1"};
    // Some lengths in this list: "plugin_" has 7 bytes, "plugin_1" has 8, "plugin_10000000" has
    // 15, "plugin_100000000" has 16 and "plugin_1000000000" has 17.
    std::string reply = "[";
    // A std::map sorts its keys by bytes and overwrites on a repeat, so it works out the expected
    // order and winners without the code under test.
    std::map<std::string, int64_t> lastID;
    for (size_t i = 0; i < names.size(); ++i) {
        // The id tells the position in the list. "plugin_2" stands at positions 0 and 11, gets the
        // ids 100 and 111, and must end with 111.
        const auto id = static_cast<int64_t>(100 + i);
        reply += std::string(i ? "," : "") + R"({"name":")" + names[i] + R"(","id":)" +
                 std::to_string(id) + R"(,"latest_version":5})";
        lastID[names[i]] = id;
    }
    ScriptChain("[]", "[]", reply + "]");
    Sync();

    std::vector<std::string> expected;
    for (const auto& [name, id] : lastID)
        expected.push_back(name);
    EXPECT_EQ(Ids(All()), expected);
    for (const auto& [name, id] : lastID) {
        const auto item = Item(All(), name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->GetCatalogueID(), id) << name;
    }
}

// What the main step reads of a record's own latest version.
struct OwnVersionCase {
    const char* name;
    std::string latest; // the "latest_version" member of the record
    int64_t versionID;
    std::string version;
    std::string platform;
    std::string displayName; // from the root component, else the description
};

class CloudPluginOwnVersionTest : public CloudPluginPassFixture,
                                  public ::testing::WithParamInterface<OwnVersionCase> {};

TEST_P(CloudPluginOwnVersionTest, ReadsTheVersionPlatformAndRootComponent)
{
    const OwnVersionCase& c = GetParam();
    // The case's text is inserted as raw JSON, so it can hold repeated or mistyped members that a
    // JSON builder might not let through.
    ScriptChain("[]", "[]",
                R"([{"name":"p","id":7,"description":"Described","latest_version":)" + c.latest +
                    "}]");
    Sync();
    const auto item = Item(All(), "p");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetLatestVersionID(), c.versionID);
    EXPECT_EQ(item->GetRecordVersionText(), c.version);
    EXPECT_EQ(item->GetPlatform(), c.platform);
    // The description is the fallback when the root manifest gives no name, as in the last case.
    EXPECT_EQ(item->GetPluginName(), c.displayName);
    EXPECT_EQ(CountSent("/components"), 0u) << "the root component came with the record";
    EXPECT_TRUE(mAsserts.Reports().empty());
}

// The root manifest may be an object or a text that holds JSON, and both are read. Of repeated
// members the first counts, so the id is 8 and not 9, and the version is 2.0.0. A version of 5 or
// a platform of true has the wrong type and reads as an empty text, while the id next to it is
// still used.
INSTANTIATE_TEST_SUITE_P(
    Records, CloudPluginOwnVersionTest,
    ::testing::Values(
        OwnVersionCase{"RootAsObject",
                       R"({"id":8,"version":"1.2.3","platform":"mac","published":true,)"
                       R"("plugin_meta":{"version":2,"algo_manifest":{"name":"From root"}}})",
                       8, "1.2.3", "mac", "From root"},
        OwnVersionCase{
            "RootAsText",
            R"({"id":8,"version":"1.2.4","platform":"mac_arm64",)"
            R"("plugin_meta":"{\"version\":2,\"algo_manifest\":{\"name\":\"Parsed\"}}"})",
            8, "1.2.4", "mac_arm64", "Parsed"},
        OwnVersionCase{"FirstOfRepeatedMembers",
                       R"({"id":8,"id":9,"version":"2.0.0","version":"3.0.0","platform":"mac",)"
                       R"("platform":"win","plugin_meta":{"version":2,"algo_manifest":)"
                       R"({"name":"First"}},"plugin_meta":{"version":2}})",
                       8, "2.0.0", "mac", "First"},
        OwnVersionCase{"MistypedMembers",
                       R"({"id":8,"version":5,"platform":true,)"
                       R"("plugin_meta":{"version":2}})",
                       8, "", "", "Described"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
