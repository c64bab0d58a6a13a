/*
 * Checks the cloud plugin and cloud content objects as a client sees them: which properties they
 * list, what they answer and when a change is published. Setters are called directly and a
 * recorder collects the notifications, so the tests can tell a real change from a repeated value.
 * Progress and time estimates are fed from a worker thread and must reach the listeners on the
 * main thread, which happens once virtual time is advanced. The last tests cover the commands
 * attached to each kind of item and what a reset of the sync state clears and keeps.
 */
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvCloudContent.h"

#include "SyncTestSupport.h"
#include "foundation/ZovVar.h"
#include "runtime/ZovProgress.h"
#include "runtime/ZovTimeEstimater.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/commands/Auth_AttachCommands.h"
#include "service/core/Auth_ServiceCommands.h"
#include "support/FeatureKeyValues.h"
#include "tree/ZovSrv_Command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

using synctest::Get;

// Names that both kinds of item take from the plugin base. The three lists are compared entry by
// entry, so their order and exact spelling count, and a property added to a class must be added
// here at the same place.
const std::vector<std::string> kPluginBaseNames = {"plugin_name",
                                                   "plugin_system_plugin",
                                                   "plugin_author",
                                                   "manifest",
                                                   "plugin_error_code",
                                                   "plugin_error_description",
                                                   "plugin_effect_type",
                                                   "plugin_type",
                                                   "plugin_sdk_version",
                                                   "plugin_dependencies",
                                                   "plugin_data_relocatable",
                                                   "client_interface_supporte_version",
                                                   "can_cancel_install",
                                                   "redemption_url",
                                                   "is_busy"};
const std::vector<std::string> kCloudBaseNames = {"percent_complete",
                                                  "download_available",
                                                  "plugin_version",
                                                  "plugin_build_number",
                                                  "plugin_icon",
                                                  "plugin_release_notes",
                                                  "platform",
                                                  "plugin_state",
                                                  "plugin_data_folder_size",
                                                  "previous_versions",
                                                  "download_failure",
                                                  "hardware_names",
                                                  "auto_install",
                                                  "buyable"};
// Only the plugin lists these; a content item ends with the cloud base names.
const std::vector<std::string> kCloudPluginNames = {
    "content_owner", "collection_master", "plugin_bundle_size", "description", "plugin_data"};

// Both items are made anew for each test and have no service behind them. Recorded asserts do not
// fail a test by themselves here; a test that expects one has to ask mAsserts.
class CloudItemTest : public zovtest::VirtualTimeFixture {
protected:
    zovtest::AssertRecorder mAsserts;
    std::shared_ptr<Auth_SrvCloudPlugin> mPlugin =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("synth");
    std::shared_ptr<Auth_SrvCloudContent> mContent =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>("orlen_hooks");
    synctest::ChangeRecorder mChanges;
};

TEST_F(CloudItemTest, NamesFollowTheObjectThePluginBaseTheCloudBaseAndThePluginInOrder)
{
    std::vector<std::string> objectNames;
    // The qualified call bypasses the plugin's override and gives the names of ZovSrv_Object
    // alone, so the lists above need not repeat them.
    static_cast<ZovSrv_Object&>(*mPlugin).ZovSrv_Object::GetPropertyNames(objectNames);
    std::vector<std::string> expected = objectNames;
    expected.insert(expected.end(), kPluginBaseNames.begin(), kPluginBaseNames.end());
    expected.insert(expected.end(), kCloudBaseNames.begin(), kCloudBaseNames.end());
    std::vector<std::string> contentNames;
    // Content is compared before the plugin's own names are appended, since its list must end with
    // the cloud base.
    mContent->GetPropertyNames(contentNames);
    EXPECT_EQ(contentNames, expected);
    expected.insert(expected.end(), kCloudPluginNames.begin(), kCloudPluginNames.end());
    std::vector<std::string> pluginNames;
    mPlugin->GetPropertyNames(pluginNames);
    EXPECT_EQ(pluginNames, expected);
    EXPECT_EQ(mPlugin->GetType(), "cloud_plugin");
    EXPECT_EQ(mContent->GetType(), "cloud_content");
    EXPECT_EQ(mPlugin->GetName(), "synth");
}

TEST_F(CloudItemTest, EveryListedPropertyIsReadOnlyAndASetIsRefused)
{
    for (Auth_SrvCloudPluginBase* item : {static_cast<Auth_SrvCloudPluginBase*>(mPlugin.get()),
                                          static_cast<Auth_SrvCloudPluginBase*>(mContent.get())}) {
        std::vector<std::string> names;
        item->GetPropertyNames(names);
        for (const std::string& name : names) {
            // A fresh document for each name, so that an answer cannot contain members left by the
            // one before.
            ZovJsonDocument info(ZovJson::kObjectType);
            item->GetPropertyInfo(name, info, info.GetAllocator());
            EXPECT_EQ(ZovVar::ToJSONString(info), R"({"read_only":true})")
                << item->GetType() << " " << name;
        }
    }
    const ZovJsonValue name("changed");
    // A result that is not null means the set was refused. The name must still read as empty text
    // afterwards.
    EXPECT_NE(mPlugin->SetPropertyValue("plugin_name", name), nullptr);
    EXPECT_EQ(Get(*mPlugin, "plugin_name"), R"("")");
}

TEST_F(CloudItemTest, ANewObjectAnswersItsEmptyValues)
{
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"percent_complete", R"("0")"},  {"previous_versions", "<none>"},
        {"hardware_names", "[]"},        {"estimate_time", "0"},
        {"auto_install", R"("none")"},   {"plugin_state", R"("None")"},
        {"collection_master", "<none>"}, {"manifest", "null"},
        {"plugin_data", "null"},         {"download_available", "false"},
        {"can_cancel_install", "true"},  {"plugin_dependencies", "[]"},
    };
    for (const auto& [name, json] : rows)
        EXPECT_EQ(Get(*mPlugin, name), json) << name;
    // These two belong to the plugin only, so content has no value for them.
    EXPECT_EQ(Get(*mContent, "collection_master"), "<none>");
    EXPECT_EQ(Get(*mContent, "content_owner"), "<none>");
}

// A setter compares with the stored value and publishes only on a difference. The auto-install
// policy, the catalogue and version ids and the record's version text are set without any
// notification.
TEST_F(CloudItemTest, SettersPublishRealChangesOnlyAndTheAutoInstallPolicyNever)
{
    mChanges.Watch(*mPlugin);
    mPlugin->SetPluginVersion("1.0.0");
    mPlugin->SetPluginVersion("1.0.0");
    mPlugin->SetDownloadAvailable(true);
    mPlugin->SetPluginState(Zov::eInstallState_Install);
    mPlugin->SetPluginState(Zov::eInstallState_Install);
    // The second argument publishes the state even though it has not changed, so three calls with
    // the same state give two notifications.
    mPlugin->SetPluginState(Zov::eInstallState_Install, true);
    mPlugin->SetHardwareNames({"a", "b"});
    // The order of the names counts: the same two names swapped are a change.
    mPlugin->SetHardwareNames({"b", "a"});
    mPlugin->SetAutoInstall(Zov::eAutoInstallPolicy_UpdateOnOrlenLaunch);
    mPlugin->SetCatalogueID(9);
    mPlugin->SetLatestVersionID(10);
    mPlugin->SetRecordVersionText("1.0.0.1");
    ZovJsonDocument data;
    data.Parse(R"({"x": [1, 2]})");
    mPlugin->SetPluginData(data);
    ZovJsonDocument same;
    same.Parse(R"({"x": [1, 2]})");
    // Plugin data is compared by content, so an equal value in another document publishes nothing.
    mPlugin->SetPluginData(same);
    // The failure text is already empty, so this is no change. Only the text "disk full" and the
    // clearing after it are published.
    mPlugin->SetDownloadFailure("");
    mPlugin->SetDownloadFailure("disk full");
    mPlugin->ClearDownloadFailure();
    // Nine notifications in call order: version, availability, state twice, hardware names twice,
    // plugin data, and the failure twice.
    EXPECT_EQ(mChanges.mChanges,
              (std::vector<std::string>{
                  "synth.plugin_version", "synth.download_available", "synth.plugin_state",
                  "synth.plugin_state", "synth.hardware_names", "synth.hardware_names",
                  "synth.plugin_data", "synth.download_failure", "synth.download_failure"}));
    // The policy was stored although nothing was published, so a client sees it only when it reads
    // the property.
    EXPECT_EQ(Get(*mPlugin, "auto_install"), R"("update_on_orlen_launch")");
    EXPECT_EQ(Get(*mPlugin, "plugin_data"), R"({"x":[1,2]})");
}

TEST_F(CloudItemTest, PreviousVersionsOfTheSameCountButOtherEntriesReplaceTheOldOnes)
{
    mChanges.Watch(*mPlugin);
    mPlugin->SetPreviousVersions({{1, "1.0.0", "one", "h1", true}});
    // An equal list publishes nothing, so the count stays at 1.
    mPlugin->SetPreviousVersions({{1, "1.0.0", "one", "h1", true}});
    EXPECT_EQ(mChanges.Count("synth.previous_versions"), 1);
    // Still one entry, but with another version. Comparing only the number of entries would keep
    // 1.0.0 and its hash h1.
    mPlugin->SetPreviousVersions({{2, "1.0.1", "one", "h1b", true}});
    EXPECT_EQ(mChanges.Count("synth.previous_versions"), 2);
    EXPECT_EQ(Get(*mPlugin, "previous_versions"), R"(["1.0.1"])");
    EXPECT_EQ(mPlugin->GetDataVersionHash("1.0.1"), "h1b");
    EXPECT_EQ(mPlugin->GetDataVersionHash("1.0.0"), "") << "no stale hash";
    // Only the hash differs here, and it must still be replaced. The version list a client reads
    // stays the same, so a lookup by version is what shows it.
    mPlugin->SetPreviousVersions({{2, "1.0.1", "one", "h1c", true}});
    EXPECT_EQ(mPlugin->GetDataVersionHash("1.0.1"), "h1c");
}

TEST_F(CloudItemTest, DownloadSizesAreBundleAndDataForAPluginAndDataForContent)
{
    mPlugin->SetBundleSize(100);
    mPlugin->SetDataFolderSize(23);
    mContent->SetDataFolderSize(7);
    // The plugin adds bundle and data, 100 + 23 = 123; content has no bundle, so its data size of
    // 7 is the whole download.
    EXPECT_EQ(mPlugin->GetDownloadSize(), 123u);
    EXPECT_EQ(mContent->GetDownloadSize(), 7u);
}

TEST_F(CloudItemTest, TheProgressShowsAsSixDecimalsAndIsPublishedFromTheMainContext)
{
    mChanges.Watch(*mPlugin);
    std::vector<bool> onMain;
    // Notes for each progress notification whether it arrived on the main thread. It is a local
    // variable registered with the plugin, so it is removed at the end of the test.
    struct MainCheck : ZovSrv_PropertyListener {
        std::vector<bool>* seen;
        void PropertyChangedNotification(ZovSrv_Object*, const std::string&,
                                         const Ntwk_PathComponents&, const std::string& name,
                                         ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
        {
            if (name == "percent_complete")
                seen->push_back(ZovDispatch::IsMainThread());
        }
    } check;
    check.seen = &onMain;
    mPlugin->AddPropertyListener("percent_complete", &check);

    mPlugin->SetPluginState(Zov::eInstallState_Downloading); // idle reads 0
    mPlugin->CreateProgress();
    // The plugin hands out a weak pointer; the locked one keeps the progress alive while the
    // worker uses it.
    const std::shared_ptr<ZovProgress> progress = mPlugin->GetProgress().lock();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(mPlugin->GetTimeEstimater().lock(), nullptr) << "the estimate is off by default";
    // Sets 37 and then opens a level of two steps inside the next step. One of the two is half a
    // step, so the total becomes 37 + 1/2 = 37.5.
    std::thread worker([&progress] {
        progress->SetProgress(37);
        progress->PushLevel("last half step", 2);
        progress->IncProgress(1);
    });
    worker.join();
    // The worker has finished, but virtual time has not moved yet, so no notification may have
    // come through.
    EXPECT_TRUE(onMain.empty()) << "nothing is published from the worker";
    // The value is awaited with a small tolerance because it is a floating-point number. The
    // property then shows it with six decimals.
    AdvanceUntil([&] { return std::fabs(progress->GetProgress() - 37.5) < 1e-9; }, 10s);
    EXPECT_EQ(Get(*mPlugin, "percent_complete"), R"("37.500000")");
    ASSERT_FALSE(onMain.empty());
    for (bool main : onMain)
        EXPECT_TRUE(main);
    // The count is taken after the value has settled. Another second without a change must add no
    // notification.
    const int published = mChanges.Count("synth.percent_complete");
    AdvanceBy(1s);
    EXPECT_EQ(mChanges.Count("synth.percent_complete"), published) << "an unchanged value is quiet";

    mPlugin->CreateProgress();
    EXPECT_EQ(mPlugin->GetProgress().lock(), progress) << "a later download resets the same one";
    // The state is still Downloading, so a reset progress reads "0.000000" and not the plain "0"
    // of an idle object.
    EXPECT_EQ(Get(*mPlugin, "percent_complete"), R"("0.000000")");
    EXPECT_EQ(Get(*mPlugin, "estimate_time"), "0");
    mPlugin->RemovePropertyListener("percent_complete", &check);
}

// A cancel, an abort or an uninstall takes the object back to idle; the bar
// goes with it. A finished install keeps its 100.
TEST_F(CloudItemTest, BackToIdleTheProgressReadsZero)
{
    mPlugin->CreateProgress();
    const std::shared_ptr<ZovProgress> progress = mPlugin->GetProgress().lock();
    ASSERT_NE(progress, nullptr);
    mPlugin->SetPluginState(Zov::eInstallState_Downloading);
    progress->SetProgress(100);
    AdvanceUntil([&] { return progress->GetProgress() > 99; }, 10s);
    mPlugin->SetPluginState(Zov::eInstallState_Complete);
    // Complete is not an idle state, so the bar must not fall back to zero.
    EXPECT_NE(Get(*mPlugin, "percent_complete"), R"("0.000000")") << "a finished install";
    // For each of these states the plain "0" is expected, although the progress had passed 99
    // before.
    for (const auto idle : {Zov::eInstallState_Canceling, Zov::eInstallState_Uninstalling,
                            Zov::eInstallState_Install, Zov::eInstallState_None}) {
        mPlugin->SetPluginState(idle);
        AdvanceBy(1s);
        EXPECT_EQ(Get(*mPlugin, "percent_complete"), R"("0")") << static_cast<int>(idle);
    }
}

TEST_F(CloudItemTest, WithItsKeyOnTheEstimateIsMadeOnceAndPublishedFromTheMainContext)
{
    // The key has to be on before CreateProgress, which decides there whether an estimater is
    // made.
    zovtest::ScopedKeyValue estimates(ConfigKey_10200256037233065164, true);
    // Nothing to download: nothing to estimate.
    mContent->CreateProgress();
    EXPECT_EQ(mContent->GetTimeEstimater().lock(), nullptr);

    std::vector<bool> onMain;
    struct MainCheck : ZovSrv_PropertyListener {
        std::vector<bool>* seen;
        void PropertyChangedNotification(ZovSrv_Object*, const std::string&,
                                         const Ntwk_PathComponents&, const std::string&,
                                         ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
        {
            seen->push_back(ZovDispatch::IsMainThread());
        }
    } check;
    check.seen = &onMain;
    mPlugin->AddPropertyListener("estimate_time", &check);
    // The sizes come first because the estimate needs something to download: 800 + 200 = 1000, the
    // same total the samples below use.
    mPlugin->SetBundleSize(800);
    mPlugin->SetDataFolderSize(200);
    mPlugin->CreateProgress();
    const std::shared_ptr<ZovTimeEstimater> estimater = mPlugin->GetTimeEstimater().lock();
    ASSERT_NE(estimater, nullptr);
    EXPECT_EQ(Get(*mPlugin, "estimate_time"), "0") << "no estimate before the first samples";

    // 500 of 1000 in 5 s from the download's thread: 5 s to go.
    const auto start = ZovClock::Now();
    std::thread worker([&] {
        // The samples carry their own times, so five seconds of download need no waiting. The
        // first one only sets the starting point.
        estimater->AddSample(0, 1000, start);
        estimater->AddSample(500, 1000, start + 5s);
    });
    worker.join();
    EXPECT_TRUE(onMain.empty()) << "nothing is published from the worker";
    AdvanceBy(1s);
    ASSERT_FALSE(onMain.empty());
    for (bool main : onMain)
        EXPECT_TRUE(main);
    // The property is in milliseconds: 500 left at 100 per second is 5 s, or 5000.
    EXPECT_EQ(Get(*mPlugin, "estimate_time"), "5000");

    // A later download resets the progress and keeps the estimater.
    mPlugin->CreateProgress();
    EXPECT_EQ(mPlugin->GetTimeEstimater().lock(), estimater);
    mPlugin->RemovePropertyListener("estimate_time", &check);
}

// The test's own pointer keeps the progress alive after the plugin is gone. Its callback then
// finds no object, and the only trace may be the recorded assert from inside the lambda.
TEST_F(CloudItemTest, AProgressReportAfterTheObjectWentIsReportedAndPublishesNothing)
{
    mPlugin->CreateProgress();
    const std::shared_ptr<ZovProgress> progress = mPlugin->GetProgress().lock();
    mPlugin.reset();
    progress->Reset();
    EXPECT_TRUE(mAsserts.SawOnly("sharedThis!=nullptr", "operator()"));
}

} // namespace

namespace {

// Gives the names in the order GetCommands holds them, which the expectations below rely on; both
// expected lists are alphabetical.
std::vector<std::string> CommandNames(ZovSrv_Object& object)
{
    std::vector<std::string> names;
    for (const auto& [name, command] : object.GetCommands())
        names.push_back(name);
    return names;
}

TEST_F(CloudItemTest, ContentItemsCarryTheCommandsOfAPluginButTheSDKQuery)
{
    // The items take their commands from the command table; these are made
    // without a host.
    Auth_RegisterDownloadCommands(nullptr);
    Auth_RegisterItemCommands(nullptr);
    // The flag says whether the item is content. It decides only about
    // get_plugin_and_dep_sdk_versions, which content does not get.
    Auth_SyncUtils::AddCloudItemCommands(*mPlugin, false);
    Auth_SyncUtils::AddCloudItemCommands(*mContent, true);
    EXPECT_EQ(CommandNames(*mPlugin),
              (std::vector<std::string>{"cancel", "download", "gather_previous_versions",
                                        "get_plugin_and_dep_sdk_versions", "pause"}));
    EXPECT_EQ(
        CommandNames(*mContent),
        (std::vector<std::string>{"cancel", "download", "gather_previous_versions", "pause"}));
    ZovSrv_Command* download = mPlugin->FindCommand("download");
    ASSERT_NE(download, nullptr);
    // Starts as "none" so that a completion that never ran differs from one called with a null
    // key, which is stored as empty text.
    std::string answered = "none";
    download->Execute(mPlugin.get(), nullptr,
                      ZovSrv_MakeCompletion([&answered](const char* key, ZovJsonDocumentPtr) {
                          answered = key ? key : "";
                      }));
    EXPECT_EQ(answered, "zovsrv.invalid_type") << "without a service it has no one to ask";
    // The commands were registered through static calls and would outlast this test, so each of
    // the five names is set back to null.
    for (const char* name : {"cancel", "download", "gather_previous_versions",
                             "get_plugin_and_dep_sdk_versions", "pause"})
        Auth_ServiceCommands::Register(name, nullptr);
}

// Fills every container and counter of the state by hand and then checks Reset member by member.
// What belongs to one run must go, while the prune flag, the folder and the two item maps, all
// handed in at construction, must stay for the next.
TEST(CloudPluginSyncStateTest, ResetEmptiesTheRunButKeepsPruneFoldersAndTheServiceMaps)
{
    const auto userItems = std::make_shared<Auth_CloudItemsMap>();
    const auto allItems = std::make_shared<Auth_CloudItemsMap>();
    // The state refers to the folder only weakly, so this pointer has to live until the lock()
    // check at the end.
    const auto folder = std::make_shared<Auth_SrvCloudFolder>("user");
    CloudPluginSyncState state(userItems, allItems, folder, {}, "context (TEST)", true);
    state.mUserRecords["a"] = std::make_shared<ZovJsonDocument>();
    state.mCloudRecords["a"] = std::make_shared<CloudPluginInfo>();
    state.mCloudRecords["a"] = std::make_shared<CloudPluginInfo>(); // a later one replaces
    state.mPlatformIndependentRecords[1] = std::make_shared<ZovJsonDocument>();
    state.mThinLatestVersions[1] = std::make_shared<ZovJsonDocument>();
    state.mCompletions.push_back({false, "x", [] {}});
    state.mPendingCount = 4;
    state.mPublicMode = true;
    // Both assignments used the key "a", so the map holds one record.
    EXPECT_EQ(state.mCloudRecords.size(), 1u);
    state.Reset();
    EXPECT_TRUE(state.mUserRecords.empty());
    EXPECT_TRUE(state.mCloudRecords.empty());
    EXPECT_TRUE(state.mPlatformIndependentRecords.empty());
    EXPECT_TRUE(state.mThinLatestVersions.empty());
    EXPECT_TRUE(state.mCompletions.empty());
    EXPECT_TRUE(state.mContextName.empty());
    EXPECT_EQ(state.mPendingCount, 0);
    EXPECT_FALSE(state.mPublicMode);
    EXPECT_TRUE(state.mPrune);
    EXPECT_EQ(state.mUserFolder.lock(), folder);
    EXPECT_EQ(state.mUserItems, userItems);
    EXPECT_EQ(state.mAllItems, allItems);
}

} // namespace
