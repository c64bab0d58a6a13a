// The installed-software pass through the service: the served installed
// plug-ins it makes (type, formats, commands, data, author), the order of
// its sources, collection masters, the removal of vanished plug-ins, the
// download availability of the cloud copies and the re-entry guard.

#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_ErrorsCommands.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/sync/Auth_CatalogueJson.h"

#include "DiskScanSupport.h"
#include "SyncTestSupport.h"
#include "platform/ZovPlatformInfo.h"
#include "support/FeatureKeyValues.h"
#include "support/MakeCloudApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace disktest;

// Joins the object's command names with single spaces, in the order its command container yields
// them. The expected strings in the tests are written in that order, and an object without
// commands gives an empty string.
std::string Commands(ZovSrv_Object& object)
{
    std::string names;
    for (const auto& [name, command] : object.GetCommands())
        names += (names.empty() ? "" : " ") + name;
    return names;
}

class DiskPassTest : public DiskScanFixture {
protected:
    // An empty directory is enough to stand for a format bundle, because the pass goes by its
    // place and name. The path is returned so that a test can build receipt entries below it.
    fs::path Wrapper(const fs::path& folder, const std::string& file)
    {
        fs::create_directories(folder / file);
        return folder / file;
    }
    // Puts a catalogue plug-in straight into the user's map or the map of all items under its id,
    // replacing an entry already there. The pass then finds it by the same id as the installed
    // plug-in. The starting state matters: tests choose one that differs from the expected result,
    // or that must survive.
    std::shared_ptr<Auth_SrvCloudPlugin> Cloud(bool user, const std::string& id,
                                               const std::string& type, const std::string& version,
                                               Zov::EInstallState state)
    {
        auto cloud = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
        cloud->SetPluginType(type);
        cloud->SetPluginVersion(version);
        cloud->SetPluginState(state, true);
        (user ? *mService->GetUserItems() : *mService->GetAllItems())[id] = cloud;
        return cloud;
    }
    // The Kelto-2 plug-in "dsp" with a receipt of copy actions to these paths.
    void DspWithReceipt(const std::vector<std::string>& paths)
    {
        // The manifest says "zovra_dsp", but the pass serves the plug-in as "kelto_dsp". The
        // receipt folder below and the lookups in the tests therefore use the "kelto_" form.
        WriteFile(mFolders.mManifest / "dsp/manifest.json",
                  R"({"plugin_id": "zovra_dsp", "name": "Dsp", "version": "1"})");
        // A manifest in this folder makes a plug-in only when a ".vst" bundle carrying its "name"
        // exists here, so this file is needed even by tests that are about other formats.
        WriteFile(mFolders.mKeltoChargedPlugIns / "Dsp.vst/Contents/Info.plist",
                  InfoPlist("x", "1"));
        std::string actions;
        for (const std::string& path : paths)
            actions += std::string(actions.empty() ? "" : ",") + R"({"type": "copy", "path": ")" +
                       path + "\"}";
        // The receipt opens with a delete action, which must not count as an installed format. The
        // copy paths are put into the JSON text as they are, so they must hold no quotes or
        // backslashes. "offeredSdkFormats" is read apart from the actions and names VST3 whatever
        // the paths say.
        WriteFile(mFolders.mPluginReceipts / "kelto_dsp/receipt.json",
                  R"({"actions": [{"type": "delete", "path": "x"},)" + actions +
                      R"(], "offeredSdkFormats": ["vst3"]})");
    }
};

TEST_F(DiskPassTest, TheManifestGivesTheServedValues)
{
    // Neither "type" nor "author" is given here, so both served values have to come from defaults.
    // The number 3 among the dependencies tests an entry that is not a string.
    Component("plain", R"({"name": "Plain", "version": "1.2.0", "build_number": 7,
        "release_notes": "n", "content_owner": "o", "dependencies": ["d1", 3],
        "engine": "eng", "plugin_sdk_version": "9", "redemption_url": "r",
        "registry_uninstall_display_name": "u", "effect_type": "eq"})");
    // An author that is present but null is served as empty, unlike a missing one. The build
    // number is 2^32, one more than 32 unsigned bits can hold, and is served as 0 and not cut down
    // to some other value.
    Component("nullauthor", R"({"author": null, "build_number": 4294967296})");
    // A build number written as a string is not converted: "12" is served as 0.
    Component("named", R"({"author": "Someone Else", "build_number": "12"})");
    Pass();
    const auto plain = Installed("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetPluginName(), "Plain");
    EXPECT_EQ(plain->GetPluginAuthor(), "Zovra");
    EXPECT_EQ(plain->GetPluginVersion(), "1.2.0");
    EXPECT_EQ(plain->GetPluginBuildNumber(), 7);
    EXPECT_EQ(plain->GetPluginReleaseNotes(), "n");
    EXPECT_EQ(plain->GetContentOwner(), "o");
    // The set joins two members of the manifest: "d1" comes from "dependencies", the number 3
    // beside it turns into the empty string, and "eng" comes from "engine".
    EXPECT_EQ(plain->GetDependencies(), (std::set<std::string>{"", "d1", "eng"}));
    EXPECT_EQ(plain->GetSdkVersion(), "9");
    EXPECT_EQ(plain->GetEffectType(), "eq");
    EXPECT_EQ(plain->GetRedemptionURL(), "r");
    EXPECT_EQ(plain->GetRegistryUninstallDisplayName(), "u");
    EXPECT_EQ(plain->GetPluginType(), "orlencomponent");
    // The architecture is read from the ELF header that Component writes as the bundle's
    // executable, not from the manifest.
    EXPECT_EQ(plain->GetAlgoArchitectures(), (std::vector<std::string>{"x86_64"}));
    // The map by id and the served folder must hold the same object, not two equal ones.
    EXPECT_EQ(InFolder("plain"), plain.get());
    EXPECT_EQ(Installed("nullauthor")->GetPluginAuthor(), "");
    EXPECT_EQ(Installed("nullauthor")->GetPluginBuildNumber(), 0);
    EXPECT_EQ(Installed("named")->GetPluginAuthor(), "Someone Else");
    EXPECT_EQ(Installed("named")->GetPluginBuildNumber(), 0);
    // Both sizes are logged in whole megabytes. The bundle holds only a few small files and has no
    // data folder, so both come out as 0.
    EXPECT_TRUE(mLog.Contains("UpdateDiskPlugin(plain) v: 1.2.0, b: 7 s/e: no/no, sMB: 0, dMB: 0"));
}

TEST_F(DiskPassTest, WrapperBundlesGiveFormatsAndOnlyAComponentGainsWrappers)
{
    Component("withall", "{}");
    Wrapper(mFolders.mAax, "withall.aaxplugin");
    Wrapper(mFolders.mAu, "withall.component");
    Wrapper(mFolders.mVst, "withall.vst");
    Wrapper(mFolders.mVst3, "withall.vst3");
    // This one has a ".vst" bundle and nothing else, to separate the change of type from the list
    // of formats.
    Component("onlyvst", "{}");
    Wrapper(mFolders.mVst, "onlyvst.vst");
    // The effect type "engine" keeps a component out of the wrapper search: the VST3 bundle below
    // neither changes its type nor shows up in its formats.
    Component("engine", R"({"effect_type": "engine"})");
    Wrapper(mFolders.mVst3, "engine.vst3");
    // A native plug-in has its manifest at the top of the bundle, not in an algo bundle. It gains
    // the VST3 format from its wrapper but keeps the type "native".
    WriteFile(PlugIns() / "nat.nativeplugin/manifest.json", "{}");
    Wrapper(mFolders.mVst3, "nat.vst3");
    Component("cloudtyped", "{}");
    Wrapper(mFolders.mVst3, "cloudtyped.vst3");
    Cloud(false, "cloudtyped", "orlencomponent", "1", Zov::eInstallState_Complete);
    // The opposite case to "cloudtyped": no wrapper is on the disk, yet the type with wrappers is
    // served because the cloud copy names it.
    Component("cloudwrapped", "{}");
    Cloud(false, "cloudwrapped", "orlencomponent_with_wrappers", "1", Zov::eInstallState_Complete);
    // A type in the plug-in's own manifest goes before the cloud's, so "kelto2" must not appear.
    Component("cloudother", R"({"type": "orlencomponent"})");
    Cloud(false, "cloudother", "kelto2", "1", Zov::eInstallState_Complete);
    Pass();

    using F = Auth_SrvDiskPlugin::Formats;
    struct Row {
        const char* mID;
        const char* mType;
        F mFormats;
    };
    // A ".vst" bundle turns a component into one with wrappers but is not listed as a format.
    // "withall" has four bundles and three formats, and "onlyvst" has the changed type and an
    // empty set.
    const std::vector<Row> rows = {
        {"withall",
         "orlencomponent_with_wrappers",
         {Zov::eSDKType_AAX, Zov::eSDKType_AU, Zov::eSDKType_VST3}},
        {"onlyvst", "orlencomponent_with_wrappers", {}},
        {"engine", "orlencomponent", {}},
        {"nat", "native", {Zov::eSDKType_VST3}},
        // A type taken from the cloud is not changed by the wrappers.
        {"cloudtyped", "orlencomponent", {Zov::eSDKType_VST3}},
        {"cloudwrapped", "orlencomponent_with_wrappers", {}},
        {"cloudother", "orlencomponent", {}},
    };
    for (const Row& row : rows) {
        const auto plugin = Installed(row.mID);
        // A missing plug-in would be a null pointer in the checks below, so the test has to stop
        // here.
        ASSERT_TRUE(plugin) << row.mID;
        EXPECT_EQ(plugin->GetPluginType(), row.mType) << row.mID;
        EXPECT_EQ(plugin->GetSdkFormats(), row.mFormats) << row.mID;
        // Formats count as supported for these rows even where the set is empty. A DSP plug-in
        // without a receipt is the case where they do not.
        EXPECT_TRUE(plugin->IsSdkFormatsSupported()) << row.mID;
    }
    EXPECT_TRUE(Installed("engine")->IsSystemPlugin());
    // The effect type also decides the first of the two answers after "s/e": it is "yes" here and
    // "no" for the ordinary component in the test above.
    EXPECT_TRUE(mLog.Contains("UpdateDiskPlugin(engine) v: , b: 0 s/e: yes/no"));
}

TEST_F(DiskPassTest, AReceiptGivesTheFormatsOfADspPlugin)
{
    // The three bundles are made on disk before the receipt names paths in them. The AAX bundle
    // named in the receipt is left out on purpose.
    const fs::path vst3 = Wrapper(mFolders.mVst3, "Dsp.vst3");
    const fs::path au = Wrapper(mFolders.mAu, "Dsp.component");
    const fs::path vst = Wrapper(mFolders.mVst, "Dsp.vst");
    DspWithReceipt({(au / "Contents/x").string(), (vst3 / "Contents/x").string(),
                    (mFolders.mAax / "Gone.aaxplugin/Dsp.vst3/x").string(),
                    (vst / "Contents/x").string()});
    Pass();
    const auto dsp = Installed("kelto_dsp");
    ASSERT_TRUE(dsp);
    EXPECT_EQ(dsp->GetPluginType(), "kelto2");
    // Three of the four copy paths lead to a format. The one below the AAX folder names a bundle
    // that does not exist and adds nothing. VST is listed here, whereas for a component a ".vst"
    // bundle is not.
    EXPECT_EQ(dsp->GetSdkFormats(), (Auth_SrvDiskPlugin::Formats{
                                        Zov::eSDKType_VST, Zov::eSDKType_VST3, Zov::eSDKType_AU}));
    EXPECT_TRUE(dsp->IsSdkFormatsSupported());
    EXPECT_EQ(dsp->GetOfferedSdkFormats(), (Auth_SrvDiskPlugin::Formats{Zov::eSDKType_VST3}));
    // This list is shorter than a component's: there is no command to move data, to relink or to
    // verify.
    EXPECT_EQ(Commands(*dsp), "cancel delete reinstall uninstall_formats_for_plugin");
}

TEST_F(DiskPassTest, AVst3FolderBesideTheVstFolderIsNotInsideIt)
{
    // ".../lib/vst3/..." begins with the text ".../lib/vst" but is not below it.
    const fs::path vst3 = Wrapper(mFolders.mVst3, "Dsp.vst3");
    DspWithReceipt({(vst3 / "Contents/x").string()});
    Pass();
    // If the folders were compared as plain text, VST would be in this set too.
    EXPECT_EQ(Installed("kelto_dsp")->GetSdkFormats(),
              (Auth_SrvDiskPlugin::Formats{Zov::eSDKType_VST3}));
}

TEST_F(DiskPassTest, ADspPluginWithoutReceiptHasNoSupportedFormats)
{
    // The helper is used for the manifest and the ".vst" bundle, which the plug-in needs to exist
    // at all. Its receipt is then deleted, so the missing file is the only difference from the
    // tests above.
    DspWithReceipt({});
    fs::remove(mFolders.mPluginReceipts / "kelto_dsp/receipt.json");
    Pass();
    // An empty set alone would not tell "no formats installed" from "formats unknown", so both the
    // flag and the set are checked.
    EXPECT_FALSE(Installed("kelto_dsp")->IsSdkFormatsSupported());
    EXPECT_TRUE(Installed("kelto_dsp")->GetSdkFormats().empty());
}

TEST_F(DiskPassTest, DataWithoutHashWarnsOnceAndTakesTheBundlesDataFolder)
{
    // No data folder is made for this bundle. The member "plain_data" alone makes the pass treat
    // it as a plug-in with data, and the path is then "data" inside the bundle.
    const fs::path bundle = Component("plain", R"({"plain_data": {}})");
    const fs::path hashed =
        Component("hashed", R"({"secure_data": 1, "data_version_hash": "h"})", {}, 1024);
    Pass();
    // Both plug-ins declare data, but "hashed" also gives "data_version_hash", so the single
    // warning must be the one for "plain".
    EXPECT_EQ(mLog.Count("has a data folder but 'manifest.json' doesn't have a field"), 1);
    EXPECT_TRUE(mLog.Contains("plugin 'plain' has a data folder"));
    EXPECT_EQ(Installed("plain")->GetDataFolderPath(), (bundle / "data").string());
    EXPECT_EQ(Installed("plain")->GetAlgoVersionHash(), "");
    EXPECT_EQ(Installed("hashed")->GetAlgoVersionHash(), "h");
    EXPECT_EQ(Installed("hashed")->GetDataFolderSize(), 1024U);
    EXPECT_TRUE(mLog.Contains("dataSize: 1024, dataPath="));
}

TEST_F(DiskPassTest, EmbeddedPluginsComeFirstGetNoCommandsAndNeverOfferADownload)
{
    const fs::path app = mHome.Path() / "apps/Host.app";
    WriteFile(app / "Contents/Info.plist", InfoPlist("Host", "1.0"));
    // The icon of an embedded plug-in is looked up by plug-in id in the resources of the
    // application around it, so the file name has to be "shared.png".
    WriteFile(app / "Contents/Resources/images/plugin_icons/shared.png", "png");
    Component("shared", R"({"name": "from the app", "version": "1"})",
              app / "Contents/PlugIns/System Plug-Ins");
    // The same id in the company folder. It is scanned after the running application's plug-ins,
    // and the first record of an id stays.
    Component("shared", R"({"name": "from the company folder"})");
    Component("own", R"({"version": "1"})");
    // Version 9 is newer than the embedded 1, so a download would be offered if the installed copy
    // were not embedded.
    const auto cloud = Cloud(true, "shared", "orlencomponent", "9", Zov::eInstallState_Complete);
    // The test's own process id is used, which belongs to a process that is running for the whole
    // test.
    mService->RegisterRunningApp(app.string(), ::getpid(), true);
    Pass();

    const auto shared = Installed("shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->GetPluginName(), "from the app");
    EXPECT_TRUE(shared->IsEmbeddedPlugin());
    EXPECT_EQ(shared->GetPluginIcon(),
              (app / "Contents/Resources/images/plugin_icons/shared.png").string());
    // An embedded plug-in gets no commands at all, while "own" from the company folder in the same
    // pass gets the full list of a component.
    EXPECT_EQ(Commands(*shared), "");
    EXPECT_FALSE(cloud->IsDownloadAvailable());
    EXPECT_EQ(Commands(*Installed("own")),
              "cancel delete move_plugin_data reinstall relink_disk_plugin "
              "uninstall_formats_for_plugin verify");
}

TEST_F(DiskPassTest, RunningAppsComeBeforeTheUserAppsFolderWhichComesBeforeTheCompanyFolder)
{
    const auto app = zovtest::MakeCloudApp("ORLEN");
    app->SetDescription("ORLEN");
    // The applications folder is fixed for the whole process: the bundle
    // made there is removed again.
    const fs::path installed = Auth_AppPlacement::GetAppInstallPath("ORLEN", "ORLEN");
    // The guard below deletes this path and all it holds, so the test must stop before the guard
    // is made if the path is empty.
    ASSERT_FALSE(installed.empty());
    // Clearing up in a destructor also covers the ways out through a failed assertion or an
    // exception. The guard is made before the first file is written there.
    struct Removed {
        ~Removed() { fs::remove_all(mPath); }
        fs::path mPath;
    } removed{installed};
    (*mService->GetUserApps())[1] = app;
    const fs::path running = mHome.Path() / "apps/Host.app";
    WriteFile(running / "Contents/Info.plist", InfoPlist("Host", "1.0"));
    const fs::path runningPlugIns = running / "Contents/PlugIns/System Plug-Ins";
    const fs::path installedPlugIns = installed / "Contents/PlugIns/System Plug-Ins";
    // Two ids are enough to fix the order of three sources. "both" is in the running and the
    // installed application, so it shows which of these is first. "apponly" is in the installed
    // application and the company folder, so it shows the same for that pair.
    Component("both", R"({"name": "running"})", runningPlugIns);
    Component("both", R"({"name": "installed"})", installedPlugIns);
    Component("apponly", R"({"name": "installed"})", installedPlugIns);
    Component("apponly", R"({"name": "company"})");
    mService->RegisterRunningApp(running.string(), ::getpid(), true);
    Pass();
    EXPECT_EQ(Installed("both")->GetPluginName(), "running");
    EXPECT_EQ(Installed("apponly")->GetPluginName(), "installed");
    EXPECT_TRUE(Installed("apponly")->IsEmbeddedPlugin());
}

TEST_F(DiskPassTest, TheCloudCopiesOfferADownloadOnlyWhenNewer)
{
    Component("old", R"({"version": "1.0.0"})");
    Component("same", R"({"version": "2.0.0"})");
    // The same id is put into both cloud maps, because the pass has to update the user's copy and
    // the one among all items.
    const auto userOld = Cloud(true, "old", "orlencomponent", "1.1.0", Zov::eInstallState_Complete);
    const auto allOld = Cloud(false, "old", "orlencomponent", "1.1.0", Zov::eInstallState_Complete);
    // It starts in the state Install, so the check below sees the pass set it back to Complete
    // when the versions are equal.
    const auto same = Cloud(false, "same", "orlencomponent", "2.0.0", Zov::eInstallState_Install);
    // Nothing is installed under "same2", so the pass has no version to compare with and the state
    // must stay as it was set.
    const auto content = Cloud(false, "same2", "orlen_hooks", "9", Zov::eInstallState_Complete);
    Pass();
    for (const auto& cloud : {userOld, allOld}) {
        EXPECT_TRUE(cloud->IsDownloadAvailable());
        // An offered download also moves the state: 1.1.0 in the cloud over 1.0.0 on the disk
        // turns Complete into Install.
        EXPECT_EQ(cloud->GetPluginState(), Zov::eInstallState_Install);
    }
    EXPECT_FALSE(same->IsDownloadAvailable());
    EXPECT_EQ(same->GetPluginState(), Zov::eInstallState_Complete);
    EXPECT_EQ(content->GetPluginState(), Zov::eInstallState_Complete);
}

TEST_F(DiskPassTest, AnEqualVersionIsOfferedOnlyAsAThinBuildForTheMachineAndNeverWhenEmbedded)
{
    // The executables are x86_64 builds; this machine is taken for arm64.
    SetMachineArchitectureForTesting("arm64");
    // Offering an equal version depends on this feature key. The object holds the setting for the
    // length of the test.
    zovtest::FeatureKeyValues keys;
    keys.Set("thin_binary_support", true);
    const fs::path app = mHome.Path() / "apps/Host.app";
    WriteFile(app / "Contents/Info.plist", InfoPlist("Host", "1.0"));
    // Same version and same cloud platform as "thin", but inside an application, so only being
    // embedded can explain a different result.
    Component("inapp", R"({"version": "1.0.0"})", app / "Contents/PlugIns/System Plug-Ins");
    Component("thin", R"({"version": "1.0.0"})");
    Component("universal", R"({"version": "1.0.0"})");
    mService->RegisterRunningApp(app.string(), ::getpid(), true);
    const auto inApp =
        Cloud(false, "inapp", "orlencomponent", "1.0.0", Zov::eInstallState_Complete);
    const auto thin = Cloud(false, "thin", "orlencomponent", "1.0.0", Zov::eInstallState_Complete);
    // This copy starts as Install while the others start as Complete, so that each expected state
    // except that of "inapp" is a change made by the pass.
    const auto universal =
        Cloud(false, "universal", "orlencomponent", "1.0.0", Zov::eInstallState_Install);
    // "mac_arm64" marks a build for the one architecture, "mac" one that is not tied to it. Only
    // the former is worth fetching again over an x86_64 executable of equal version.
    inApp->SetPlatform("mac_arm64");
    thin->SetPlatform("mac_arm64");
    universal->SetPlatform("mac");
    Pass();
    // The architecture is put back right after the pass and before the first check, so that it no
    // longer depends on how the checks turn out.
    SetMachineArchitectureForTesting("");
    EXPECT_TRUE(thin->IsDownloadAvailable());
    EXPECT_EQ(thin->GetPluginState(), Zov::eInstallState_Install);
    EXPECT_FALSE(inApp->IsDownloadAvailable());
    EXPECT_EQ(inApp->GetPluginState(), Zov::eInstallState_Complete);
    EXPECT_FALSE(universal->IsDownloadAvailable());
    EXPECT_EQ(universal->GetPluginState(), Zov::eInstallState_Complete);
}

TEST_F(DiskPassTest, ASecondPassAddsNothingAndPublishesNothing)
{
    // The plug-in has a name, a master, a data folder and a wrapper, so that a second pass has
    // many values it could needlessly set again.
    Component("steady", R"({"name": "Steady", "collection_master": {"id": "m", "name": "M"}})", {},
              2048);
    Wrapper(mFolders.mVst3, "steady.vst3");
    Pass();
    const auto steady = Installed("steady");
    ASSERT_TRUE(steady);
    const size_t commands = steady->GetCommands().size();
    const int children = mService->GetDiskPluginsFolder()->GetNumChildren();
    EXPECT_EQ(children, 2); // the plug-in and its master
    // Watching starts after the first pass, so the changes that come from making the objects are
    // not recorded.
    synctest::ChangeRecorder changes;
    changes.Watch(*steady);
    changes.Watch(*Installed("m"));
    changes.Watch(*mService->GetDiskPluginsFolder());
    Pass();
    // Virtual time moves on by a second so that a notification put off by the pass would still
    // arrive before the list is checked.
    AdvanceBy(std::chrono::seconds(1));
    EXPECT_EQ(changes.mChanges, std::vector<std::string>{});
    EXPECT_EQ(steady->GetCommands().size(), commands);
    EXPECT_EQ(mService->GetDiskPluginsFolder()->GetNumChildren(), children);
}

TEST_F(DiskPassTest, VanishedPluginsLeaveTheTreeAndMastersStayWithTheirMembers)
{
    // This bundle is deleted between the two passes, while "member" stays and keeps its collection
    // master alive.
    const fs::path gone = Component("gone", "{}");
    Component("member", R"({"collection_master": {"id": "suite", "name": "Suite"}})");
    Pass("first");
    ASSERT_TRUE(InFolder("gone"));
    ASSERT_TRUE(InFolder("suite"));
    EXPECT_EQ(Installed("suite")->GetEffectType(), "collection_master");
    EXPECT_EQ(Installed("member")->GetCollectionMaster(), "suite");
    fs::remove_all(gone);
    // Without this, lines of the first pass would be counted together with those of the second.
    mLog.Clear();
    Pass("second");
    EXPECT_EQ(InFolder("gone"), nullptr);
    EXPECT_EQ(mService->GetDiskObjects()->count("gone"), 0U);
    // A master has no bundle of its own on the disk, so its absence there must not be taken for a
    // removal. It stays because "member" still names it.
    EXPECT_TRUE(InFolder("suite"));
    EXPECT_EQ(mLog.Count("SyncDiskPlugins: removing disk plugin:"), 2); // both categories
    // The expected text is built by the product's own formatter, so the test fixes the fields and
    // their values and not the layout. The context is that of the second pass, which found the
    // plug-in gone.
    const std::string details = Auth_DiskContent::MakeLogDetails(
        {{"plugin_id", "gone"}, {"path", gone.string()}, {"context", "second"}});
    EXPECT_TRUE(mLog.Contains(details)) << details;
}

TEST_F(DiskPassTest, NoMastersInCommandLineMode)
{
    // The mode is a static setting of the service class. The fixture's TearDown switches it off
    // again, also when a check here fails.
    Auth_Service::SetCliMode(true);
    Component("member", R"({"collection_master": {"id": "suite", "name": "Suite"}})");
    Pass();
    EXPECT_TRUE(Installed("member"));
    // Not only is the master object missing: the member does not point to it either, so no id is
    // left that leads nowhere.
    EXPECT_EQ(Installed("member")->GetCollectionMaster(), "");
    EXPECT_EQ(mService->GetDiskObjects()->count("suite"), 0U);
}

TEST_F(DiskPassTest, ExternalPluginsReplaceAndTheManifestFolderComesLast)
{
    // Three sources offer the id "ext": a component in the company folder, an external plug-in and
    // the Manifest folder. The name in the result shows which one was used.
    Component("ext", R"({"name": "company copy"})");
    WriteFile(mFolders.mExternalPlugins / "x/manifest.json",
              R"({"plugin_id": "ext", "name": "Ext Synth"})");
    // An external manifest counts only when a VST3 bundle with its "name" is installed. Without
    // this folder the company copy would stay.
    fs::create_directories(mFolders.mVst3 / "Ext Synth.vst3");
    WriteFile(mFolders.mManifest / "d/manifest.json",
              R"({"api2_plugin_id": "ext", "name": "Ext"})");
    // Completes the Manifest folder's entry, so that it is passed over because the id is taken and
    // not for want of its bundle.
    WriteFile(mFolders.mKeltoChargedPlugIns / "Ext.vst/Contents/Info.plist", InfoPlist("x", "1"));
    Pass();
    EXPECT_EQ(Installed("ext")->GetPluginName(), "Ext Synth");
    // A record from the Manifest folder would have the type "kelto2", so this also shows that it
    // did not come through.
    EXPECT_EQ(Installed("ext")->GetPluginType(), "orlencomponent");
}

// Calls the pass again from inside it, when a cloud copy's availability
// changes.
class Reentry : public ZovSrv_PropertyListener {
public:
    explicit Reentry(Auth_Service& service) : mService(service) {}
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string&, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        // Runs on each notification the listener gets, so the guard inside the pass is all that
        // keeps this from calling itself without end.
        mService.SyncDiskPlugins("nested");
    }
    Auth_Service& mService;
};

TEST_F(DiskPassTest, ANestedCallReturnsSilently)
{
    Component("p", R"({"version": "1"})");
    // Version 2 over the installed 1 makes the pass change the copy's availability, and that
    // change is what calls the listener while the pass is still running.
    const auto cloud = Cloud(false, "p", "orlencomponent", "2", Zov::eInstallState_Complete);
    Reentry reentry(*mService);
    cloud->AddPropertyListener(ZovSrv_Object::kAllProperties, &reentry);
    Pass("outer");
    // The listener is a local object, while the service's map keeps the cloud copy beyond this
    // test's scope. It has to be taken off before it goes.
    cloud->RemovePropertyListener(ZovSrv_Object::kAllProperties, &reentry);
    EXPECT_TRUE(cloud->IsDownloadAvailable());
    const std::vector<std::string> requests = mSyncRequests.Requests();
    // The request is recorded even though the nested call does no work, which proves that the
    // listener really did call in.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "SyncDiskPlugins: nested"),
              requests.end());
    EXPECT_EQ(mLog.Count("SyncDiskPlugins: sync started for context:"), 2); // both categories
    // The context of a pass appears in its log lines, so no "nested" anywhere means that the inner
    // call returned before it logged anything.
    EXPECT_FALSE(mLog.Contains("nested"));
}

TEST_F(DiskPassTest, ARescanReadsOneComponent)
{
    Component("fresh", R"({"version": "3"})");
    // No pass has run at this point: the rescan alone makes the served object from the bundle.
    Auth_ServiceUtils::RescanDiskComponent(*mService, "fresh");
    EXPECT_EQ(Installed("fresh")->GetPluginVersion(), "3");
    // A bundle folder without a manifest gives no record, so the rescan must leave the map without
    // an entry for it.
    fs::create_directories(PlugIns() / "bare.orlencomponent");
    Auth_ServiceUtils::RescanDiskComponent(*mService, "bare");
    EXPECT_EQ(mService->GetDiskObjects()->count("bare"), 0U);
}

// set_error for a catalogue plug-in through the product's command host
// reaches the user's plug-in object; content takes no record.
TEST_F(DiskPassTest, SetErrorForTheCatalogueReachesTheUsersPluginThroughTheServiceHost)
{
    // The two copies differ in type only: "synth" is a plug-in and "pack" is content. A different
    // outcome below can therefore come only from the type.
    const auto synth = Cloud(true, "synth", "orlencomponent", "1.0", Zov::eInstallState_Complete);
    const auto pack = Cloud(true, "pack", "orlen_hooks", "1.0", Zov::eInstallState_Complete);
    Auth_SetError command(std::make_shared<Auth_ServiceCommandHost>(mService));
    ZovJsonDocument result;
    for (const char* id : {"synth", "pack"}) {
        ZovJsonDocument parameters;
        ASSERT_TRUE(ZovVar::ParseJSON(
            parameters, std::string(R"({"plugin_id": ")") + id +
                            R"(", "plugin_type": "cloud", "plugin_error_code": "zov.broken",
                            "plugin_error_description": "it broke", "severity": "major"})"));
        // The call answers null for both ids, so the caller is not told that content took no
        // record. That shows only in the objects checked below.
        EXPECT_EQ(command.Execute(nullptr, parameters, result), nullptr) << id;
    }
    EXPECT_EQ(synth->GetError().mCode, "zov.broken");
    EXPECT_EQ(synth->GetError().mMessage, "it broke");
    EXPECT_TRUE(pack->IsErrorFree());
}

} // namespace
