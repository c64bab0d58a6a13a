/*
 * Checks how UpdateCloudPlugin carries a CloudPluginInfo record over to a served plug-in object,
 * and when that object publishes a change. Record and FullRecord build the input, the fixture's
 * Update sends it to the service's map of all items, and the tests read the result back as JSON
 * text through Get. Updates with the same id reach the same object, so a test can repeat an equal
 * record, alter the object or the record in between, and watch what the next update does.
 * Recorders are attached after the setup updates, to see just the changes under test.
 */
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include "SyncTestSupport.h"
#include "foundation/ZovVar.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

using synctest::Get;

std::shared_ptr<CloudPluginInfo> Record(const char* rootJSON, int64_t latestVersionID = 5,
                                        bool published = true)
{
    auto record = std::make_shared<CloudPluginInfo>();
    record->mID = "synth";
    record->mDescription = "Catalogue Synth";
    record->mCatalogueID = 42;
    record->mLatestVersionID = latestVersionID;
    record->mVersion = "1.4.2.118";
    record->mPlatform = "mac";
    record->mAuthor = "Zovra";
    record->mPublished = published;
    record->mType = "plugin";
    if (rootJSON) {
        record->mRootManifest = std::make_shared<ZovJsonDocument>();
        record->mRootManifest->Parse(rootJSON);
    }
    return record;
}

struct UpdateCase {
    const char* name;
    const char* root; // null: no root manifest
    // 0 stands for no latest version: nothing can be downloaded, the state is Complete, and a
    // missing root manifest is then no error.
    int64_t latestVersionID;
    // Shows when a latest version exists but the root manifest is missing: an unpublished record
    // then gets an error text as its name. With latestVersionID 0 the same record is named by its
    // description.
    bool published;
    // Property name -> the JSON text its get answers.
    std::vector<std::pair<const char*, const char*>> expected;
};

// The parameter comes in as an interface because SyncFixture is a fixture already. TEST_P and
// TEST_F tests share this class, and only the TEST_P body may call GetParam, since the others run
// without a parameter.
class UpdateCloudPluginTest : public synctest::SyncFixture,
                              public ::testing::WithParamInterface<UpdateCase> {
protected:
    std::shared_ptr<Auth_SrvCloudPluginBase> Update(const std::shared_ptr<CloudPluginInfo>& record)
    {
        Auth_SyncUtils::UpdateCloudPlugin(mService.get(), record->mID, record, mAllPlugins,
                                          *mService->GetAllItems());
        // operator[] answers a null pointer when the update made no object, so a caller that can't
        // rely on one has to check.
        return (*mService->GetAllItems())[record->mID];
    }
};

TEST_P(UpdateCloudPluginTest, TheRecordAndItsRootManifestShowOnTheServedObject)
{
    const UpdateCase& row = GetParam();
    const auto item = Update(Record(row.root, row.latestVersionID, row.published));
    ASSERT_NE(item, nullptr);
    for (const auto& [name, json] : row.expected)
        EXPECT_EQ(Get(*item, name), json) << name;
}

// The three texts carry their own quotes because Get answers JSON, where a string is quoted.
constexpr const char* kFormatError = R"("auth.remote_format_error")";
constexpr const char* kTooOld = R"("auth.remote_format_too_old")";
constexpr const char* kTooNew = R"("auth.remote_format_too_new")";

// The name is taken from the algo manifest, else from the description. A format given as the text
// "2" is accepted, 2.5 rounds to 3 and is too new, and a missing one is too old. The bundle size
// adds the four component sizes, 1 + 2 + 3 + 4 = 10, and leaves data_size out. A size below zero
// or given as text counts 0, so -5, "12" and 3 give 0 for the folder and 3 for the bundle. For the
// auto_install array the result follows "orlen".
INSTANTIATE_TEST_SUITE_P(
    Records, UpdateCloudPluginTest,
    ::testing::Values(
        UpdateCase{"clean_format_2",
                   R"({"version": 2, "icon_url": "i.png", "data_size": 10, "algo_size": 1,
                       "gui_size": 2, "nks_size": 3, "additional_components_size": 4,
                       "manifest": {"description": "A synth", "redemption_url": "r"},
                       "gui_manifest": {"client_interface_support_version": "3"},
                       "algo_manifest": {"name": "Synth", "effect_type": "instrument",
                                         "engine": "eng", "dependencies": ["z", "a", "z"],
                                         "content_owner": "owner", "plugin_sdk_version": "9"}})",
                   5,
                   true,
                   {{"plugin_name", R"("Synth")"},
                    {"plugin_error_code", R"("")"},
                    {"plugin_version", R"("1.4.2")"},
                    {"plugin_build_number", "118"},
                    {"plugin_icon", R"("i.png")"},
                    {"plugin_data_folder_size", "10"},
                    {"plugin_bundle_size", "10"},
                    {"plugin_dependencies", R"(["a","eng","z"])"},
                    {"description", R"("A synth")"},
                    {"redemption_url", R"("r")"},
                    {"client_interface_supporte_version", R"("3")"},
                    {"plugin_sdk_version", R"("9")"},
                    {"content_owner", R"("owner")"},
                    {"plugin_system_plugin", "false"},
                    {"download_available", "true"},
                    {"plugin_state", R"("Install")"},
                    {"plugin_release_notes", R"("")"},
                    {"plugin_type", R"("plugin")"},
                    {"plugin_author", R"("Zovra")"},
                    {"auto_install", R"("none")"}}},
        UpdateCase{"format_3_too_new_values_still_shown",
                   R"({"version": 3, "algo_manifest": {"name": "Synth"}})",
                   5,
                   true,
                   {{"plugin_error_code", kFormatError},
                    {"plugin_error_description", kTooNew},
                    {"plugin_name", R"("Synth")"}}},
        UpdateCase{
            "no_format_too_old_name_from_description",
            R"({"algo_manifest": {}})",
            5,
            true,
            {{"plugin_error_description", kTooOld}, {"plugin_name", R"("Catalogue Synth")"}}},
        UpdateCase{"format_as_text_and_fraction",
                   R"({"version": "2"})",
                   5,
                   true,
                   {{"plugin_error_code", R"("")"}}},
        UpdateCase{"fraction_rounds_half_away",
                   R"({"version": 2.5})",
                   5,
                   true,
                   {{"plugin_error_description", kTooNew}}},
        UpdateCase{"no_root_manifest",
                   nullptr,
                   5,
                   true,
                   {{"plugin_error_code", kFormatError},
                    {"plugin_error_description", kTooOld},
                    {"plugin_name", R"("Catalogue Synth")"}}},
        UpdateCase{"no_root_manifest_unpublished",
                   nullptr,
                   5,
                   false,
                   {{"plugin_name", R"("ERROR: synth DID NOT PUBLISH")"},
                    {"plugin_error_description", kTooOld}}},
        UpdateCase{"no_latest_version_no_error",
                   nullptr,
                   0,
                   false,
                   {{"plugin_error_code", R"("")"},
                    {"download_available", "false"},
                    {"plugin_state", R"("Complete")"},
                    {"plugin_name", R"("Catalogue Synth")"}}},
        UpdateCase{"auto_install_array",
                   R"({"version": 1, "algo_manifest":
                       {"auto_install": ["orlen", "install_on_orlen_launch"]}})",
                   5,
                   true,
                   {{"auto_install", R"("install_on_orlen_install")"}}},
        UpdateCase{
            "auto_install_string",
            R"({"version": 1, "algo_manifest": {"auto_install": "install_on_orlen_launch"}})",
            5,
            true,
            {{"auto_install", R"("install_on_orlen_launch")"}}},
        UpdateCase{"auto_install_orlen_string",
                   R"({"version": 1, "algo_manifest": {"auto_install": "orlen"}})",
                   5,
                   true,
                   {{"auto_install", R"("install_on_orlen_install")"}}},
        UpdateCase{"auto_install_unknown",
                   R"({"version": 1, "algo_manifest": {"auto_install": "always"}})",
                   5,
                   true,
                   {{"auto_install", R"("none")"}}},
        UpdateCase{"engine_in_capitals_is_no_system_plugin",
                   R"({"version": 1, "algo_manifest": {"effect_type": "Engine"}})",
                   5,
                   true,
                   {{"plugin_system_plugin", "false"}, {"plugin_effect_type", R"("Engine")"}}},
        UpdateCase{"engine_is_a_system_plugin",
                   R"({"version": 1, "algo_manifest": {"effect_type": "engine"}})",
                   5,
                   true,
                   {{"plugin_system_plugin", "true"}}},
        UpdateCase{"subplugin_is_a_system_plugin",
                   R"({"version": 1, "algo_manifest": {"effect_type": "subplugin"}})",
                   5,
                   true,
                   {{"plugin_system_plugin", "true"}}},
        UpdateCase{"negative_and_text_sizes_count_0",
                   R"({"version": 1, "data_size": -5, "algo_size": "12", "gui_size": 3})",
                   5,
                   true,
                   {{"plugin_data_folder_size", "0"}, {"plugin_bundle_size", "3"}}},
        UpdateCase{"manifest_is_the_algo_manifest",
                   R"({"version": 1, "algo_manifest": {"name": "S", "data_relocatable": true}})",
                   5,
                   true,
                   {{"manifest", R"({"name":"S","data_relocatable":true})"},
                    {"plugin_data_relocatable", "true"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCloudPluginTest, ACleanRecordClearsAnEarlierErrorAndARepeatPublishesNothing)
{
    const auto item = Update(Record(R"({"version": 3})"));
    EXPECT_EQ(Get(*item, "plugin_error_code"), kFormatError);
    const auto clean = Record(R"({"version": 2, "algo_manifest": {"name": "Synth"}})");
    Update(clean);
    EXPECT_EQ(Get(*item, "plugin_error_code"), R"("")");
    synctest::ChangeRecorder changes;
    // Watching starts after the clean record was shown, so only a publication by the repeat would
    // be recorded.
    changes.Watch(*item);
    Update(clean);
    // front() would be undefined on an empty list, but gtest evaluates the streamed message only
    // when the check fails, and then the list has an entry.
    EXPECT_TRUE(changes.mChanges.empty()) << changes.mChanges.front();
    EXPECT_EQ(mAllPlugins->GetNumChildren(), 1);
    EXPECT_EQ(Get(*mAllPlugins->GetChild(0), "plugin_name"), R"("Synth")");
}

TEST_F(UpdateCloudPluginTest, TheInstallStateFollowsTheDownloadFlagOnlyFromRestingStates)
{
    struct StateCase {
        Zov::EInstallState before;
        int64_t latestVersionID;
        Zov::EInstallState after;
    };
    // None, Install and Complete are the resting states: from them a downloadable record leads to
    // Install and one without a latest version to Complete. A download that is running keeps its
    // state in both cases.
    const StateCase rows[] = {
        {Zov::eInstallState_None, 5, Zov::eInstallState_Install},
        {Zov::eInstallState_Complete, 5, Zov::eInstallState_Install},
        {Zov::eInstallState_Install, 0, Zov::eInstallState_Complete},
        {Zov::eInstallState_None, 0, Zov::eInstallState_Complete},
        {Zov::eInstallState_Downloading, 5, Zov::eInstallState_Downloading},
        {Zov::eInstallState_Downloading, 0, Zov::eInstallState_Downloading},
        {Zov::eInstallState_Complete, 0, Zov::eInstallState_Complete},
    };
    for (const StateCase& row : rows) {
        const auto item = Update(Record(R"({"version": 1})"));
        // The update before this one leaves its own state on the shared object, so the row's
        // starting state is set after it and right before the update under test.
        item->SetPluginState(row.before);
        Update(Record(R"({"version": 1})", row.latestVersionID));
        EXPECT_EQ(item->GetPluginState(), row.after)
            << row.before << " with latest version " << row.latestVersionID;
    }
}

TEST_F(UpdateCloudPluginTest, AnInstalledCopyDecidesTheDownloadFlagAndTakesAnOrlenComponentType)
{
    const auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("synth");
    installed->SetPluginVersion("1.4.2");
    installed->SetPluginBuildNumber(118);
    installed->SetPluginType("orlencomponent");
    (*mService->GetDiskObjects())["synth"] = installed;
    auto record = Record(R"({"version": 1})");
    // The update also writes to the installed copy: its type orlencomponent gives way to the
    // record's longer type, and the collection master is set on both objects.
    record->mType = "orlencomponent_with_wrappers";
    record->mCollectionMasterID = "bundle";
    const auto item = Update(record);
    EXPECT_EQ(Get(*item, "download_available"), "false") << "the same version is installed";
    EXPECT_EQ(Get(*item, "plugin_state"), R"("Complete")");
    EXPECT_EQ(installed->GetPluginType(), "orlencomponent_with_wrappers");
    EXPECT_EQ(installed->GetCollectionMaster(), "bundle") << "the copies agree on their master";
    EXPECT_EQ(Get(*item, "collection_master"), R"("bundle")");
}

TEST_F(UpdateCloudPluginTest, PreviousVersionsChangeOnlyWithARecordThatHasSome)
{
    auto record = Record(R"({"version": 1, "algo_manifest": {"data_version_hash": "h3"}})");
    record->mVersion = "3.0.0";
    // In each entry the fourth value is the data version hash, which GetDataVersionHash answers
    // for that entry's version: "2.0.0" gives h2. An empty version or the current 3.0.0 gives h3
    // from the algo manifest, and a version found in neither place gives an empty text.
    record->mPreviousVersions = {{1, "1.0.0", "one", "h1", true}, {2, "2.0.0", "two", "h2", true}};
    const auto item = Update(record);
    EXPECT_EQ(Get(*item, "previous_versions"), R"(["1.0.0","2.0.0"])");
    // An empty list in a record doesn't clear the object's list, so an update can't be used to
    // remove all previous versions.
    record->mPreviousVersions.clear();
    Update(record);
    EXPECT_EQ(Get(*item, "previous_versions"), R"(["1.0.0","2.0.0"])");
    auto* plugin = dynamic_cast<Auth_SrvCloudPlugin*>(item.get());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetDataVersionHash(""), "h3");
    EXPECT_EQ(plugin->GetDataVersionHash("3.0.0"), "h3");
    EXPECT_EQ(plugin->GetDataVersionHash("2.0.0"), "h2");
    EXPECT_EQ(plugin->GetDataVersionHash("9.9.9"), "");
}

TEST_F(UpdateCloudPluginTest, ANewObjectCarriesThePluginCommandsAndWithoutAFolderOnlyTheMap)
{
    const auto record = Record(R"({"version": 1})");
    // The null argument takes the place of the folder: the object is created and stored in the map
    // of the user's items, but mUserPlugins gets no child.
    Auth_SyncUtils::UpdateCloudPlugin(mService.get(), "synth", record, nullptr,
                                      *mService->GetUserItems());
    const auto item = (*mService->GetUserItems())["synth"];
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(mUserPlugins->GetNumChildren(), 0);
    std::vector<std::string> commands;
    for (const auto& [name, command] : item->GetCommands())
        commands.push_back(name);
    // The whole list is compared in the order GetCommands gives, which is alphabetical here, so a
    // command that is added or renamed must be entered at its place.
    EXPECT_EQ(commands, (std::vector<std::string>{"cancel", "download", "gather_previous_versions",
                                                  "get_plugin_and_dep_sdk_versions", "pause"}));
}

TEST_F(UpdateCloudPluginTest, WithoutTheServiceNothingChanges)
{
    // Just the service argument is null; the map is a real one, so a stray object would be seen in
    // it. The update reports the assertion and returns before it adds anything.
    Auth_SyncUtils::UpdateCloudPlugin(nullptr, "synth", Record(nullptr), mAllPlugins,
                                      *mService->GetAllItems());
    EXPECT_TRUE(mService->GetAllItems()->empty());
    EXPECT_TRUE(mAsserts.SawOnly("auth_service!=nullptr", "UpdateCloudPlugin"));
}

TEST_F(UpdateCloudPluginTest, DataRelocationFollowsTheManifestFlagElseTheList)
{
    // none is an object without the flag, not a JSON null, so the answer falls to the list of ids.
    // An explicit false in the manifest wins over a listed id.
    ZovJsonDocument none(ZovJson::kObjectType);
    ZovJsonDocument no;
    no.Parse(R"({"data_relocatable": false})");
    EXPECT_FALSE(Auth_SyncUtils::IsDataRelocatable("listed", none));
    Auth_SyncUtils::SetDataRelocationListForTesting({"listed"});
    EXPECT_TRUE(Auth_SyncUtils::IsDataRelocatable("listed", none));
    EXPECT_FALSE(Auth_SyncUtils::IsDataRelocatable("listed", no));
    EXPECT_FALSE(Auth_SyncUtils::IsDataRelocatable("list", none)) << "whole ids only";
    EXPECT_FALSE(Auth_SyncUtils::IsDataRelocatable("", none));
    // The list belongs to Auth_SyncUtils and outlives this test, so it is emptied for the tests
    // that follow. The checks above don't end the test when they fail, so this line is still
    // reached.
    Auth_SyncUtils::SetDataRelocationListForTesting({});
}

// A repeat of an unchanged record leaves the served object alone, but what
// other code changed in between is set back from the record.
constexpr const char* kFullRoot =
    R"({"version": 2, "icon_url": "i.png", "data_size": 10, "algo_size": 1,
        "manifest": {"description": "A synth", "redemption_url": "r"},
        "algo_manifest": {"name": "Synth", "data_version_hash": "h",
                          "deep": {"list": [1, {"x": "y"}]}}})";

// Each call builds new documents with equal content, so two of these records are equal by value
// but share no document. An update that treats them as the same record must have compared what is
// in them.
std::shared_ptr<CloudPluginInfo> FullRecord()
{
    auto record = Record(kFullRoot);
    record->mSource = std::make_shared<ZovJsonDocument>();
    record->mSource->Parse(R"({"plugin_data": {"a": [1, 2], "b": {"c": "d"}}})");
    // This is a plain pointer into mSource, which the record holds: whoever replaces mSource or
    // that member must set this pointer again.
    record->mPluginData = &(*record->mSource)["plugin_data"];
    return record;
}

TEST_F(UpdateCloudPluginTest, WhatOtherCodeChangedBetweenTwoEqualRecordsIsSetBack)
{
    struct ElsewhereCase {
        const char* property;
        std::function<void(Auth_SrvCloudPlugin&)> change;
        const char* expected;
    };
    // Each row changes the object through its own setter and names the value that the record asks
    // for. The bundle size is 1 because kFullRoot gives algo_size alone.
    const ElsewhereCase rows[] = {
        {"plugin_name", [](Auth_SrvCloudPlugin& p) { p.SetPluginName("Other"); }, R"("Synth")"},
        {"plugin_icon", [](Auth_SrvCloudPlugin& p) { p.SetPluginIcon("o.png"); }, R"("i.png")"},
        {"download_available", [](Auth_SrvCloudPlugin& p) { p.SetDownloadAvailable(false); },
         "true"},
        {"description", [](Auth_SrvCloudPlugin& p) { p.SetDescription("other"); }, R"("A synth")"},
        {"plugin_bundle_size", [](Auth_SrvCloudPlugin& p) { p.SetBundleSize(99); }, "1"},
        {"manifest", [](Auth_SrvCloudPlugin& p) { p.SetManifest(nullptr); },
         R"({"name":"Synth","data_version_hash":"h","deep":{"list":[1,{"x":"y"}]}})"},
        {"plugin_data",
         [](Auth_SrvCloudPlugin& p) {
             ZovJsonDocument other;
             other.Parse(R"({"a": 1})");
             p.SetPluginData(other);
         },
         R"({"a":[1,2],"b":{"c":"d"}})"},
    };
    for (const ElsewhereCase& row : rows) {
        const auto item = Update(FullRecord());
        // After this repeat the last record and the next one are equal, so an update that compared
        // records alone would leave the foreign value in place.
        Update(FullRecord());
        auto* plugin = dynamic_cast<Auth_SrvCloudPlugin*>(item.get());
        ASSERT_NE(plugin, nullptr);
        row.change(*plugin);
        // Proves that the setter had an effect; otherwise the last check would pass without
        // anything having been set back.
        ASSERT_NE(Get(*item, row.property), row.expected) << row.property;
        Update(FullRecord());
        EXPECT_EQ(Get(*item, row.property), row.expected) << row.property;
    }
}

TEST_F(UpdateCloudPluginTest, StoredOnlyFieldsChangedElsewhereAreSetBack)
{
    const auto item = Update(FullRecord());
    Update(FullRecord());
    auto* plugin = dynamic_cast<Auth_SrvCloudPlugin*>(item.get());
    ASSERT_NE(plugin, nullptr);
    plugin->SetCatalogueID(7);
    plugin->SetLatestVersionID(8);
    plugin->SetDataVersionHash("stale");
    plugin->SetAutoInstall(Zov::eAutoInstallPolicy_InstallOnOrlenLaunch);
    Update(FullRecord());
    // The expected values come from the record: 42 and 5 are defaults in Record, "h" is in the
    // algo manifest, and the policy is None because that manifest has no auto_install.
    EXPECT_EQ(plugin->GetCatalogueID(), 42);
    EXPECT_EQ(plugin->GetLatestVersionID(), 5);
    EXPECT_EQ(plugin->GetDataVersionHash(""), "h");
    EXPECT_EQ(plugin->GetAutoInstall(), Zov::eAutoInstallPolicy_None);
}

TEST_F(UpdateCloudPluginTest, AChangeDeepInTheRecordOrInItsSurroundingsStillShows)
{
    const auto item = Update(FullRecord());
    Update(FullRecord());
    synctest::ChangeRecorder changes;
    changes.Watch(*item);
    Update(FullRecord());
    EXPECT_TRUE(changes.mChanges.empty()) << changes.mChanges.front();

    // This differs from the record before it in one nested string, d becoming e, so a comparison
    // that stops at the top level would miss it.
    auto deeper = FullRecord();
    (*deeper->mSource)["plugin_data"]["b"]["c"].SetString("e");
    Update(deeper);
    EXPECT_EQ(Get(*item, "plugin_data"), R"({"a":[1,2],"b":{"c":"e"}})");

    // A fresh FullRecord again, so plugin_data goes back to d while one number inside the algo
    // manifest's list changes from 1 to 2.
    auto manifest = FullRecord();
    (*manifest->mRootManifest)["algo_manifest"]["deep"]["list"][0].SetInt(2);
    Update(manifest);
    EXPECT_EQ(Get(*item, "manifest"),
              R"({"name":"Synth","data_version_hash":"h","deep":{"list":[2,{"x":"y"}]}})");

    // From here to the end the same record is sent each time and what changes lies outside it,
    // first the relocation list and then the installed copy. The update has to count both as
    // inputs, or it would take these calls for repeats.
    Auth_SyncUtils::SetDataRelocationListForTesting({"synth"});
    Update(manifest);
    EXPECT_EQ(Get(*item, "plugin_data_relocatable"), "true") << "the list is an input too";
    Auth_SyncUtils::SetDataRelocationListForTesting({});
    Update(manifest);
    EXPECT_EQ(Get(*item, "plugin_data_relocatable"), "false");

    const auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("synth");
    installed->SetPluginVersion("1.4.2");
    installed->SetPluginBuildNumber(118);
    (*mService->GetDiskObjects())["synth"] = installed;
    Update(manifest);
    EXPECT_EQ(Get(*item, "download_available"), "false") << "the installed copy is current";
    EXPECT_EQ(Get(*item, "plugin_state"), R"("Complete")");
}

TEST_F(UpdateCloudPluginTest, DependenciesPublishOnlyWhenTheirSetChanges)
{
    // Each row updates the same object after the row before it.
    struct DependencyCase {
        const char* algo; // the algo manifest's members
        const char* expected;
        bool published;
    };
    // The set is the listed names plus the engine, sorted as text and without duplicates, so "10"
    // comes before "2". Only a different set publishes: ["a","z","a","eng"] with engine eng is
    // still a, eng, z, and so is the same set listed without an engine. The entries 7 and null are
    // skipped, and a string in place of the array lists nothing. An empty engine adds nothing, but
    // an empty listed name counts as a dependency.
    const DependencyCase rows[] = {
        {R"("engine": "eng", "dependencies": ["z", "a"])", R"(["a","eng","z"])", true},
        {R"("engine": "eng", "dependencies": ["a", "z", "a", "eng"])", R"(["a","eng","z"])", false},
        {R"("dependencies": ["a", "eng", "z", 7, null])", R"(["a","eng","z"])", false},
        {R"("engine": "eng", "dependencies": ["a"])", R"(["a","eng"])", true},
        {R"("engine": "eng", "dependencies": ["a", "b"])", R"(["a","b","eng"])", true},
        {R"("engine": "", "dependencies": "a")", "[]", true},
        {R"("dependencies": ["", "x"])", R"(["","x"])", true},
        {R"("dependencies": ["x", ""])", R"(["","x"])", false},
        {R"("dependencies": ["1","2","3","4","5","6","7","8","9","10"])",
         R"(["1","10","2","3","4","5","6","7","8","9"])", true},
        {R"("dependencies": ["10","9","8","7","6","5","4","3","2","1"])",
         R"(["1","10","2","3","4","5","6","7","8","9"])", false},
        {R"("dependencies": ["1","2","3","4","5","6","7","8","9"])",
         R"(["1","2","3","4","5","6","7","8","9"])", true},
        {R"("dependencies": ["a\u0000b"])", R"(["a"])", true}, // a listed name ends at a NUL
        {R"("dependencies": ["a"])", R"(["a"])", false},
        {"", "[]", true},
        {"", "[]", false},
    };
    // The starting object has no algo manifest and so no dependencies, which makes the first row a
    // change.
    const auto item = Update(Record(R"({"version": 1})"));
    for (const DependencyCase& row : rows) {
        const std::string root =
            std::string(R"({"version": 1, "algo_manifest": {)") + row.algo + "}}";
        synctest::ChangeRecorder changes;
        changes.Watch(*item);
        Update(Record(root.c_str()));
        EXPECT_EQ(Get(*item, "plugin_dependencies"), row.expected) << row.algo;
        EXPECT_EQ(changes.Count("synth.plugin_dependencies"), row.published ? 1 : 0) << row.algo;
        // The item outlives the recorder, which ends with this pass of the loop, so it must not
        // keep a listener that is gone.
        item->RemovePropertyListener(ZovSrv_Object::kAllProperties, &changes);
    }
}

TEST_F(UpdateCloudPluginTest, ARecordWithAFormatErrorLogsItOnEveryPass)
{
    const auto record = Record(R"({"version": 3})");
    // From the second pass on the record is a repeat with nothing new to show, but the warning
    // must still be logged, so a shortcut for repeats has to leave room for it.
    for (int pass = 0; pass < 3; ++pass)
        Update(record);
    int warnings = 0;
    for (const std::string& text : mLog.Texts())
        warnings += text.find("is too new") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 3);
}

// One change made to a record before its update, and what the named
// property of the served object must then read.
struct RecordChange {
    const char* input;
    std::function<void(CloudPluginInfo&)> change;
    const char* property;
    const char* expected;
};

TEST_F(UpdateCloudPluginTest, EachInputOfTheUpdateReachesTheObjectAfterARepeatWentUnpublished)
{
    // Each row changes one input of an update that a repeat of the same
    // record left alone: the object shows it and publishes it, and a repeat
    // of the changed record publishes nothing again.
    const RecordChange rows[] = {
        {"version", [](CloudPluginInfo& r) { r.mVersion = "1.5.0.7"; }, "plugin_version",
         R"("1.5.0")"},
        {"build of the version", [](CloudPluginInfo& r) { r.mVersion = "1.4.2.119"; },
         "plugin_build_number", "119"},
        {"author", [](CloudPluginInfo& r) { r.mAuthor = "Other"; }, "plugin_author", R"("Other")"},
        {"platform", [](CloudPluginInfo& r) { r.mPlatform = "win"; }, "platform", R"("win")"},
        {"type", [](CloudPluginInfo& r) { r.mType = "kelto2"; }, "plugin_type", R"("kelto2")"},
        {"buyable", [](CloudPluginInfo& r) { r.mBuyable = !r.mBuyable; }, "buyable", "true"},
        {"collection master", [](CloudPluginInfo& r) { r.mCollectionMasterID = "bundle"; },
         "collection_master", R"("bundle")"},
        {"latest version gone", [](CloudPluginInfo& r) { r.mLatestVersionID = 0; },
         "download_available", "false"},
        {"previous versions",
         [](CloudPluginInfo& r) {
             // The object keeps this entry for the rows that follow, since a record without
             // previous versions doesn't clear them.
             r.mPreviousVersions = {{1, "1.0.0", "one", "h1", true}};
         },
         "previous_versions", R"(["1.0.0"])"},
        {"root manifest text", [](CloudPluginInfo& r) { (*r.mRootManifest)["icon_url"] = "j"; },
         "plugin_icon", R"("j")"},
        {"root manifest number",
         [](CloudPluginInfo& r) { (*r.mRootManifest)["data_size"].SetInt(11); },
         "plugin_data_folder_size", "11"},
        {"root manifest nested text",
         [](CloudPluginInfo& r) { (*r.mRootManifest)["manifest"]["redemption_url"] = "s"; },
         "redemption_url", R"("s")"},
        {"root manifest gone", [](CloudPluginInfo& r) { r.mRootManifest = nullptr; }, "plugin_name",
         R"("Catalogue Synth")"},
        {"plug-in data", [](CloudPluginInfo& r) { (*r.mSource)["plugin_data"]["a"].SetInt(3); },
         "plugin_data", R"({"a":3,"b":{"c":"d"}})"},
        {"plug-in data gone", [](CloudPluginInfo& r) { r.mPluginData = nullptr; }, "plugin_data",
         "null"},
    };
    for (const RecordChange& row : rows) {
        // On later rows this first update also undoes the change of the row before, apart from the
        // previous versions, and the second one is the repeat.
        const auto item = Update(FullRecord());
        Update(FullRecord());
        auto changed = FullRecord();
        row.change(*changed);
        synctest::ChangeRecorder changes;
        changes.Watch(*item);
        Update(changed);
        EXPECT_EQ(Get(*item, row.property), row.expected) << row.input;
        // A change may show in other properties as well, such as the state when the latest version
        // is gone; just the named one is counted, and it must publish once.
        EXPECT_EQ(changes.Count(std::string("synth.") + row.property), 1) << row.input;
        changes.mChanges.clear();
        Update(changed);
        EXPECT_TRUE(changes.mChanges.empty()) << row.input << ": " << changes.mChanges.front();
        item->RemovePropertyListener(ZovSrv_Object::kAllProperties, &changes);
    }
}

TEST_F(UpdateCloudPluginTest, APrintTheSyncTookStandsOnlyForTheManifestAndDataItSaw)
{
    // The sync takes the print of a record's root manifest and plug-in data
    // as it reads them; each row then hands the record other ones (other
    // documents, or none) before the update, which must show them.
    const RecordChange rows[] = {
        {"another root manifest",
         [](CloudPluginInfo& r) {
             // The manifest is a shared pointer, so it lives on after the temporary record it is
             // taken from.
             r.mRootManifest = Record(R"({"version":2,"icon_url":"other.png"})")->mRootManifest;
         },
         "plugin_icon", R"("other.png")"},
        {"root manifest gone", [](CloudPluginInfo& r) { r.mRootManifest = nullptr; }, "plugin_name",
         R"("Catalogue Synth")"},
        {"plug-in data of another document",
         [](CloudPluginInfo& r) {
             r.mSource = std::make_shared<ZovJsonDocument>();
             r.mSource->Parse(R"({"plugin_data": {"a": 7}})");
             r.mPluginData = &(*r.mSource)["plugin_data"];
         },
         "plugin_data", R"({"a":7})"},
        {"other plug-in data in the same document",
         [](CloudPluginInfo& r) {
             r.mSource->AddMember("other", ZovJsonValue(ZovJson::kObjectType),
                                  r.mSource->GetAllocator());
             // The member has to exist before its address is taken. It is an empty object, so
             // plugin_data reads {}.
             r.mPluginData = &(*r.mSource)["other"];
         },
         "plugin_data", "{}"},
        {"plug-in data gone", [](CloudPluginInfo& r) { r.mPluginData = nullptr; }, "plugin_data",
         "null"},
    };
    for (const RecordChange& row : rows) {
        const auto item = Update(FullRecord());
        auto taken = FullRecord();
        // First the plain case: the documents stay as they were when the print was taken, so the
        // update finds an equal record and publishes nothing.
        taken->NoteJsonPrint();
        synctest::ChangeRecorder changes;
        changes.Watch(*item);
        Update(taken);
        EXPECT_TRUE(changes.mChanges.empty()) << row.input << ": " << changes.mChanges.front();
        auto changed = FullRecord();
        // Now the print is taken before the change. It still matches the object's last update, so
        // an update that relied on it without checking that the record holds the same documents
        // would skip the new values.
        changed->NoteJsonPrint();
        row.change(*changed);
        Update(changed);
        EXPECT_EQ(Get(*item, row.property), row.expected) << row.input;
        EXPECT_EQ(changes.Count(std::string("synth.") + row.property), 1) << row.input;
        item->RemovePropertyListener(ZovSrv_Object::kAllProperties, &changes);
    }
}

TEST_F(UpdateCloudPluginTest, AnErrorTimeChangedElsewhereIsSetBack)
{
    const auto item = Update(FullRecord());
    Update(FullRecord());
    Auth_Error stale = Auth_Error::None();
    // Everything but the time equals None(), so the update has to notice a difference in that
    // field alone.
    stale.mTime = Auth_Error::None().mTime + 1;
    item->SetError(stale);
    Update(FullRecord());
    EXPECT_EQ(item->GetError().mTime, Auth_Error::None().mTime);
}

TEST_F(UpdateCloudPluginTest, EachStoredOnlyFieldChangedElsewhereIsSetBackOnItsOwn)
{
    // One field at a time: none publishes, so only the change count tells
    // the next update that the object is not as it left it.
    struct StoredCase {
        const char* field;
        std::function<void(Auth_SrvCloudPlugin&)> change;
        // Asked twice: it must be false right after the change, which proves that the setter did
        // something, and true after the next update.
        std::function<bool(const Auth_SrvCloudPlugin&)> setBack;
    };
    const StoredCase rows[] = {
        {"catalogue id", [](Auth_SrvCloudPlugin& p) { p.SetCatalogueID(7); },
         [](const Auth_SrvCloudPlugin& p) { return p.GetCatalogueID() == 42; }},
        {"latest version id", [](Auth_SrvCloudPlugin& p) { p.SetLatestVersionID(8); },
         [](const Auth_SrvCloudPlugin& p) { return p.GetLatestVersionID() == 5; }},
        {"record version text", [](Auth_SrvCloudPlugin& p) { p.SetRecordVersionText("9"); },
         [](const Auth_SrvCloudPlugin& p) { return p.GetRecordVersionText() == "1.4.2.118"; }},
        {"public components",
         [](Auth_SrvCloudPlugin& p) { p.SetPublicComponents(std::make_shared<ZovJsonDocument>()); },
         [](const Auth_SrvCloudPlugin& p) { return p.GetPublicComponents() == nullptr; }},
        {"auto install",
         [](Auth_SrvCloudPlugin& p) {
             p.SetAutoInstall(Zov::eAutoInstallPolicy_InstallOnOrlenLaunch);
         },
         [](const Auth_SrvCloudPlugin& p) {
             return p.GetAutoInstall() == Zov::eAutoInstallPolicy_None;
         }},
        {"data version hash", [](Auth_SrvCloudPlugin& p) { p.SetDataVersionHash("stale"); },
         [](const Auth_SrvCloudPlugin& p) { return p.GetDataVersionHash("") == "h"; }},
    };
    for (const StoredCase& row : rows) {
        const auto item = Update(FullRecord());
        Update(FullRecord());
        auto* plugin = dynamic_cast<Auth_SrvCloudPlugin*>(item.get());
        ASSERT_NE(plugin, nullptr);
        row.change(*plugin);
        ASSERT_FALSE(row.setBack(*plugin)) << row.field;
        Update(FullRecord());
        EXPECT_TRUE(row.setBack(*plugin)) << row.field;
    }
}

} // namespace
