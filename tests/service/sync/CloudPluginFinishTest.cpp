// The end of a cloud plug-in run: collection masters, the content record
// updater, both folders filled and pruned, and the requesters called back.

#include "service/served/Auth_SrvCloudContent.h"

#include "CloudPluginPassSupport.h"

#include <gtest/gtest.h>

namespace {

using synctest::CloudPluginPassFixture;

// A null rootJSON leaves mRootManifest unset, which stands for a record whose root manifest is not
// known; this differs from a manifest that was parsed but declares nothing.
std::shared_ptr<CloudPluginInfo> MakeRecord(const std::string& id, const std::string& type,
                                            const char* rootJSON)
{
    auto record = std::make_shared<CloudPluginInfo>();
    record->mID = id;
    record->mType = type;
    if (rootJSON) {
        record->mRootManifest = std::make_shared<ZovJsonDocument>();
        record->mRootManifest->Parse(rootJSON);
    }
    return record;
}

// ---- collection masters

struct MasterCase {
    const char* name;
    const char* id;
    const char* type;
    const char* declared; // the master named by the root manifest
    const char* expected;
    bool logged; // the "not a collection in this sync" line
};

// Every case runs through two tests, once with the information line enabled and once with it off,
// so both ways have to agree on the master.
class CollectionMasterTest : public CloudPluginPassFixture,
                             public ::testing::WithParamInterface<MasterCase> {};

// A sync of collections and plain records around the case's member, which
// declares its master in its root manifest; the member's record second.
std::pair<CloudPluginSyncStatePtr, std::shared_ptr<CloudPluginInfo>> MasterSync(const MasterCase& c)
{
    // The item maps are null and the folder references empty, because assigning the masters works
    // on mCloudRecords here and serves nothing.
    auto state = std::make_shared<CloudPluginSyncState>(
        nullptr, nullptr, std::weak_ptr<Auth_SrvCloudFolder>(),
        std::weak_ptr<Auth_SrvCloudFolder>(), "t", true);
    state->mCloudRecords["big_collection"] = MakeRecord("big_collection", "plugin", nullptr);
    state->mCloudRecords["bundle"] = MakeRecord("bundle", "collection_bundle", nullptr);
    state->mCloudRecords["plain"] = MakeRecord("plain", "plugin", nullptr);
    // Here both the id and the type spell the word with a capital C, and neither counts: the match
    // is case-sensitive, so a member declaring this record gets no master.
    state->mCloudRecords["BigCollection"] = MakeRecord("BigCollection", "Collection", nullptr);
    // With "bundle" declared the text becomes
    // {"algo_manifest":{"collection_master":{"id":"bundle"}}}. An empty name gives an empty id,
    // which is how the NothingDeclared case is made.
    const std::string root =
        std::string(R"({"algo_manifest":{"collection_master":{"id":")") + c.declared + "\"}}}";
    const auto record = MakeRecord(c.id, c.type, root.c_str());
    // The map and the returned pair share one record, so the master written through the state can
    // be read from the pair afterwards.
    state->mCloudRecords[c.id] = record;
    return {state, record};
}

TEST_P(CollectionMasterTest, AMemberGetsTheCollectionItDeclaresWhenTheSyncHoldsIt)
{
    const auto [state, record] = MasterSync(GetParam());
    Auth_SyncUtils::AssignCollectionMasters(state);
    EXPECT_EQ(record->mCollectionMasterID, GetParam().expected);
    // The searched text includes the member's own id, so lines about other records of the sync
    // would not be counted.
    EXPECT_EQ(CountLog("AssignCollectionMasters: plug='" + std::string(GetParam().id) +
                       "' declares collection master"),
              GetParam().logged ? 1u : 0u);
}

// Without the information line the masters are read all the same while the
// sync holds a collection.
TEST_P(CollectionMasterTest, TheMastersAreTheSameWithTheInformationLineOff)
{
    // The level is static and shared by the whole process. The exchange lowers it to warnings and
    // hands back the old value for the restore.
    auto& gate = ZovLog::sCategoryLevel[eZovLog_Category_Authlib];
    const int32_t open = gate.exchange(eZovLog_Severity_Warn);
    // Restoring in a destructor also covers the early return of a failed ASSERT; otherwise later
    // tests would run with the information lines still off.
    struct Restore {
        std::atomic<int32_t>& gate;
        int32_t level;
        ~Restore() { gate.store(level); }
    } restore{gate, open};
    // Proves that the line really is disabled, as otherwise this test would only repeat the one
    // above.
    ASSERT_FALSE(ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info));
    const auto [state, record] = MasterSync(GetParam());
    Auth_SyncUtils::AssignCollectionMasters(state);
    EXPECT_EQ(record->mCollectionMasterID, GetParam().expected);
}

// A record counts as a collection by its id, as "big_collection" does, or by its type, as "bundle"
// does. The line is logged when a declared master is absent from the sync or is no collection. It
// stays silent when nothing is declared, and when the member is itself a collection, which gets no
// master at all.
INSTANTIATE_TEST_SUITE_P(
    Masters, CollectionMasterTest,
    ::testing::Values(
        MasterCase{"IdSaysCollection", "member", "plugin", "big_collection", "big_collection",
                   false},
        MasterCase{"TypeSaysCollection", "member", "plugin", "bundle", "bundle", false},
        MasterCase{"AbsentFromTheSync", "member", "plugin", "gone_collection", "", true},
        MasterCase{"NotACollection", "member", "plugin", "plain", "", true},
        MasterCase{"CapitalCIsNoCollection", "member", "plugin", "BigCollection", "", true},
        MasterCase{"ACollectionGetsNoMaster", "small_collection", "plugin", "big_collection", "",
                   false},
        MasterCase{"NothingDeclared", "member", "plugin", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotBuyableTest, OnlyTheListedIdsCannotBeBought)
{
    // The list is static, so the empty list set further down both checks that a new list replaces
    // the old one and leaves nothing behind for other tests. "gift" shows that whole ids are
    // compared, not prefixes.
    Auth_SyncUtils::SetNotBuyableList({"gift_only"});
    EXPECT_FALSE(Auth_SyncUtils::IsBuyable("gift_only"));
    EXPECT_TRUE(Auth_SyncUtils::IsBuyable("gift"));
    EXPECT_TRUE(Auth_SyncUtils::IsBuyable(""));
    Auth_SyncUtils::SetNotBuyableList({});
    EXPECT_TRUE(Auth_SyncUtils::IsBuyable("gift_only"));
}

// ---- content records

struct ContentCase {
    const char* name;
    const char* root;
    std::vector<std::string> hardware;
    bool relocatable;
    const char* errorMessage; // "" for none
    uint64_t size;
};

class UpdateCloudContentTest : public CloudPluginPassFixture,
                               public ::testing::WithParamInterface<ContentCase> {};

TEST_P(UpdateCloudContentTest, TheManifestShowsOnTheServedContent)
{
    // The id doubles as the type, as it does for content in the catalogue replies built below. It
    // leads to an Auth_SrvCloudContent object instead of a plug-in one, which the dynamic_cast
    // checks.
    auto record = MakeRecord("orlen_hooks", "orlen_hooks", GetParam().root);
    record->mLatestVersionID = 5;
    record->mVersion = "1.0.0";
    record->mPublished = true;
    Auth_CloudItemsMap items;
    Auth_SyncUtils::UpdateCloudContent(mService.get(), "orlen_hooks", record, mAllPlugins, items);
    const auto item = Item(items, "orlen_hooks");
    ASSERT_NE(item, nullptr);
    EXPECT_NE(dynamic_cast<Auth_SrvCloudContent*>(item.get()), nullptr);
    EXPECT_EQ(item->GetHardwareNames(), GetParam().hardware);
    EXPECT_EQ(item->IsDataRelocatable(), GetParam().relocatable);
    EXPECT_EQ(item->GetError().mMessage, GetParam().errorMessage);
    EXPECT_EQ(item->GetDataFolderSize(), GetParam().size);
    // The item goes into the map and also becomes a child of the folder passed in; with a null
    // folder, as in the test after the cases, only the map gets it.
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 1);
}

// Format 2 is the one accepted here: 3 is too new, while 0 or a missing version is too old. In the
// hardware array the number 3 keeps its place as an empty text, so ["A",3] gives two names. A
// relocatable flag given as text does not count as true, and a total size of -4 is served as 0.
INSTANTIATE_TEST_SUITE_P(
    Manifests, UpdateCloudContentTest,
    ::testing::Values(
        ContentCase{"OneHardwareName",
                    R"({"version":2,"total_size":300,"manifest":{"hardware_name":"Box",)"
                    R"("data_relocatable":true}})",
                    {"Box"},
                    true,
                    "",
                    300},
        ContentCase{"HardwareArray",
                    R"({"version":2,"manifest":{"hardware_name":["A",3]}})",
                    {"A", ""},
                    false,
                    "",
                    0},
        ContentCase{"EmptyHardwareArray",
                    R"({"version":2,"manifest":{"hardware_name":[]}})",
                    {},
                    false,
                    "",
                    0},
        ContentCase{"RelocatableAsTextIsFalse",
                    R"({"version":2,"manifest":{"data_relocatable":"true"}})",
                    {},
                    false,
                    "",
                    0},
        ContentCase{"FormatThreeIsTooNew",
                    R"({"version":3,"manifest":{}})",
                    {},
                    false,
                    "auth.remote_format_too_new",
                    0},
        ContentCase{"FormatZeroIsTooOld",
                    R"({"version":0,"manifest":{}})",
                    {},
                    false,
                    "auth.remote_format_too_old",
                    0},
        ContentCase{"NoFormatIsTooOld",
                    R"({"total_size":-4})",
                    {},
                    false,
                    "auth.remote_format_too_old",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudPluginPassFixture, ContentFormatsAreConfiguredApartFromPluginFormats)
{
    // This raises the limit for plug-ins to 3, yet content of format 3 is still refused below, so
    // the two limits are read from different settings.
    mKeys.Set("6927192251961032631", "3"); // the plug-ins' newest format
    auto record = MakeRecord("orlen_hooks", "orlen_hooks", R"({"version":3})");
    record->mLatestVersionID = 5;
    Auth_CloudItemsMap items;
    Auth_SyncUtils::UpdateCloudContent(mService.get(), "orlen_hooks", record, nullptr, items);
    EXPECT_EQ(Item(items, "orlen_hooks")->GetError().mMessage, "auth.remote_format_too_new");
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 0);
}

// ---- the finish of a run

class CloudPluginFinishTest : public CloudPluginPassFixture {
protected:
    // Builds a catalogue reply with ids counted from 1 in the order of the names. Catalogue({"a",
    // "orlen_hooks"}) gives "a" the type "plugin" and id 1, and "orlen_hooks" its own name as type
    // and id 2. The latest version is the bare number 5, which the merge takes as degenerate, so a
    // run needs no further requests and ScriptChain's three answers are enough.
    static std::string Catalogue(const std::vector<std::string>& names)
    {
        std::string text = "[";
        int id = 1;
        for (const std::string& name : names) {
            // The text starts as "[", so a size above 1 means that a record is already there and a
            // comma has to come first.
            if (text.size() > 1)
                text += ",";
            const std::string type = Auth_SyncUtils::IsContentID(name) ? name : "plugin";
            text += R"({"name":")" + name + R"(","type":")" + type + R"(","id":)" +
                    std::to_string(id++) + R"(,"latest_version":5})";
        }
        return text + "]";
    }
    // The account's records carry no id, so a run has to find their catalogue records by name.
    static std::string Account(const std::vector<std::string>& names)
    {
        std::string text = "[";
        for (const std::string& name : names)
            text += (text.size() > 1 ? "," : "") + std::string(R"({"name":")") + name +
                    R"(","type":")" + (Auth_SyncUtils::IsContentID(name) ? name : "plugin") + "\"}";
        return text + "]";
    }
};

TEST_F(CloudPluginFinishTest, APluginTheAccountLostLeavesTheUserFolderAndStaysInAll)
{
    ScriptChain(Account({"a", "b"}), "[]", Catalogue({"a", "b"}));
    Sync();
    ASSERT_EQ(Ids(User()), (std::vector<std::string>{"a", "b"}));
    // Only the account's list changes between the runs. "b" is still in the catalogue, so it must
    // leave the user folder without leaving the other one.
    ScriptChain(Account({"a"}), "[]", Catalogue({"a", "b"}));
    Sync();
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(mUserPlugins->GetNumChildren(), 1);
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 2);
}

// New ids between, before and after the served ones (content among them):
// the kept objects are updated in place, the new ones added once, the ones
// the catalogue dropped pruned.
TEST_F(CloudPluginFinishTest, ASecondRunKeepsUpdatesAndAddsObjectsInIdOrder)
{
    ScriptChain(Account({"d"}), "[]", Catalogue({"b", "d", "f"}));
    Sync();
    // Holding these pointers keeps the first run's objects alive, so a new object cannot land on
    // the same address and make the later pointer comparisons pass by chance.
    const auto b = Item(All(), "b");
    const auto d = Item(All(), "d");
    const auto userD = Item(User(), "d");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(d, nullptr);
    ScriptChain(Account({"a", "d", "orlen_hooks"}), "[]",
                Catalogue({"a", "b", "c", "d", "e", "orlen_hooks", "z"}));
    Sync();
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"a", "b", "c", "d", "e", "orlen_hooks", "z"}));
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 7);
    // These compare pointers, not contents: a watcher holding the served object must still hold
    // the right one after the second run.
    EXPECT_EQ(Item(All(), "b"), b);
    EXPECT_EQ(Item(All(), "d"), d);
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{"a", "d", "orlen_hooks"}));
    EXPECT_EQ(mUserPlugins->GetNumChildren(), 3);
    EXPECT_EQ(Item(User(), "d"), userD);
    EXPECT_EQ(Item(All(), "orlen_hooks")->GetType(), "cloud_content");
}

TEST_F(CloudPluginFinishTest, OwnedContentIsServedContentInTheUserFolder)
{
    ScriptChain(Account({"orlen_hooks"}), "[]", Catalogue({"orlen_hooks"}));
    Sync();
    ASSERT_NE(Item(User(), "orlen_hooks"), nullptr);
    EXPECT_EQ(Item(User(), "orlen_hooks")->GetType(), "cloud_content");
    EXPECT_EQ(Item(All(), "orlen_hooks")->GetType(), "cloud_content");
}

TEST_F(CloudPluginFinishTest, AnEmptyGoodCataloguePrunesBothFolders)
{
    ScriptChain(Account({"a"}), "[]", Catalogue({"a", "b"}));
    Sync();
    ASSERT_EQ(mAllPlugins->GetNumChildren(), 2);
    // Three replies that each hold an empty list are a success, so pruning applies. A reply
    // without a document counts as a failure instead and keeps the folders.
    ScriptChain("[]", "[]", "[]");
    Sync();
    EXPECT_TRUE(All().empty());
    EXPECT_TRUE(User().empty());
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 0);
    EXPECT_EQ(mUserPlugins->GetNumChildren(), 0);
}

TEST_F(CloudPluginFinishTest, AMainReplyWithoutErrorOrDocumentIsAFailureThatKeepsTheFolders)
{
    ScriptChain(Account({"a"}), "[]", Catalogue({"a"}));
    Sync();
    // The state is built by hand around the service's own item maps and folders, so whatever the
    // finish does to them shows in All and User. This goes past the list chain, which reports a
    // missing document itself.
    auto state =
        std::make_shared<CloudPluginSyncState>(mService->GetUserItems(), mService->GetAllItems(),
                                               mUserPlugins, mAllPlugins, "direct", true);
    state->mService = mService;
    state->mDispatch = mDispatch;
    int calls = 0;
    // The completion is the only sign that the run has ended, since Sync is not used here.
    state->mCompletions.push_back({false, "direct", [&calls] { ++calls; }});
    Auth_Error none;
    none.Clear();
    // A null document together with a cleared error is the combination under test: checking the
    // error alone would take the reply for an empty catalogue and prune "a".
    Auth_SyncUtils::PostCatalogueReply(state, nullptr, none);
    AdvanceUntil([&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    // The closing quote after 'no data' matters, because the chain's own message for a missing
    // document reads 'no data available' and must not match. The line appears once under each of
    // the two sync categories.
    EXPECT_EQ(CountLog("got error 'no data' processing all folder"), 2u);
    EXPECT_EQ(Ids(All()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Ids(User()), (std::vector<std::string>{"a"}));
}

// The account still lists its plug-ins but the catalogue list fails: the
// owned items keep their picture and the pass says so once, without a
// report per item.
TEST_F(CloudPluginFinishTest, OwnedPluginsAfterAFailedListGiveOneWarningAPassAndNoReports)
{
    ScriptChain(Account({"a", "b", "c"}), "[]", Catalogue({"a", "b", "c"}));
    Sync();
    ASSERT_EQ(Ids(User()), (std::vector<std::string>{"a", "b", "c"}));
    const std::string warning =
        "UpdateFolder: 3 owned plugin(s) without a catalogue record after a failed list";
    for (size_t pass = 1; pass <= 2; ++pass) {
        // Scripted by hand because ScriptChain answers everything with 200. The account's list and
        // the platform-independent list succeed, and the main list that follows fails with 500.
        mLink->Script("/user/plugins", {{200, Account({"a", "b", "c"}), "", ""}});
        mLink->Script("/plugins", {{200, "[]", "", ""}, {500, R"({"message":"boom"})", "", ""}});
        Sync();
        // The log is never cleared between passes, so the expected count grows from 2 to 4. A
        // warning per item would give 6 after the first pass.
        EXPECT_EQ(CountLog(warning), 2u * pass); // under both sync categories
        EXPECT_EQ(Ids(User()), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(mUserPlugins->GetNumChildren(), 3);
    }
    EXPECT_TRUE(mAsserts.Reports().empty());
}

TEST_F(CloudPluginFinishTest, AForcedJoinerIsCalledBackAfterASecondRunUnderItsContext)
{
    // Two full chains, six answers in all: one for the run that "first" starts and one for the run
    // that "second" forces.
    ScriptChain("[]", "[]", "[]");
    ScriptChain("[]", "[]", "[]");
    std::vector<std::string> called;
    mService->SyncCloudPlugins(
        "first", [&] { called.push_back("first"); }, false);
    // No virtual time passes between the two calls, so this one finds the first run under way and
    // joins it. Its last argument asks for a full sync of its own.
    mService->SyncCloudPlugins(
        "second", [&] { called.push_back("second"); }, true);
    EXPECT_TRUE(AdvanceUntil([&] { return called.size() == 2; }));
    // The order shows that the joiner waits for the second run, and the two account requests below
    // show that there was exactly one restart.
    EXPECT_EQ(called, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(CountSent("/user/plugins"), 2u);
    EXPECT_EQ(CountLog("FinishCloudPluginsSync: executing callbacks for following contexts: "
                       "[\n\tfirst,\n]"),
              2u);
    EXPECT_EQ(CountLog("FinishCloudPluginsSync: 1 callbacks wanted full sync, restarting for "
                       "contexts: [\n\tsecond,\n]"),
              2u);
    EXPECT_EQ(CountLog("FinishCloudPluginsSync: 0 total cloud plugins, 0 user plugins, context: "
                       "second"),
              2u);
}

} // namespace
