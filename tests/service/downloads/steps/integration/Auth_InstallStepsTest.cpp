// The install steps of the download manager against real files: packages
// made by the real tar at test time, unpacked by libarchive, placed by the
// real install-script executor under a temporary home; the peers the steps
// ask (device client, mixer engine, content manifests) answered by the host.

#include "service/downloads/Auth_DownloadMgr.h"

#include "InstallStepsFixture.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/downloads/Auth_ArchiveManifest.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/FeatureKeyValues.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace dltest;
using namespace stepstest;
using namespace Auth_DownloadSteps;

// ---------------------------------------------------------------- native via install.json

TEST_F(InstallStepsTest, ANativeDownloadIsPlacedByItsScriptAndFinishesOnce)
{
    const auto plugin = Serve("foo", "native", MakeNativeTar("foo", "bits"), "Foo.tar");
    std::vector<Zov::EInstallState> states;
    ASSERT_EQ(Start("foo"), nullptr);
    const fs::path placed = ZovFileUtils::GetCompanyPlugInsFolder() / "foo" / "Foo.vst3";
    RunDownload("foo", [&] {
        // Called once a turn by RunDownload, so this records changes only. A state that comes and
        // goes between two turns is not in the list.
        if (states.empty() || states.back() != plugin->GetPluginState())
            states.push_back(plugin->GetPluginState());
    });

    EXPECT_EQ(ReadText(placed / "payload.bin"), "bits");
    // ASSERT rather than EXPECT, because the next line indexes the vector. Exactly one entry shows
    // that the completion ran once, and the empty key stands for success.
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(plugin->GetPluginState(), Zov::eInstallState_Complete);
    // Moving is seen before the end; the end is Complete.
    EXPECT_NE(std::find(states.begin(), states.end(), Zov::eInstallState_Moving), states.end());
    // The host gives no VST ids here, so a native plug-in is asked about under its own id.
    EXPECT_EQ(mSteps.mDeviceAsked, std::vector<std::string>{"foo"});
    EXPECT_EQ(mSteps.mNotifications, std::vector<std::string>{"Installation complete"});
    // No receipt for a native package, and no temporary folder is left.
    EXPECT_FALSE(fs::exists(ZovFileUtils::GetVadazidFolder() / "receipts" / "plugins" / "foo"));
    EXPECT_TRUE(mManager->GetActivePlugins().empty());
    // RunDownload settles after the item has left the queue, so cleanup that runs late is already
    // done when the folders are listed.
    EXPECT_EQ(TempFoldersLeft(), std::vector<fs::path>{});
}

// ---------------------------------------------------------------- in use

struct InUseCase {
    const char* name;
    // What the device client answers through StepsHost: nullopt means nothing is in use, otherwise
    // the error key that the install must end with.
    std::optional<std::string> device;
    std::string completion; // the request's key, "" for none
    bool paused;            // install state Install and the "install has paused" text
};

// The parameter sets only the device client's answer. The package and the route through the
// manager are the same for all cases, so a different outcome comes from the answer alone.
class InUseTest : public InstallStepsTest, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(InUseTest, TheRecordingApplicationsAnswerPausesAbortsOrLetsThrough)
{
    const InUseCase& c = GetParam();
    const auto plugin = Serve("bar", "native", MakeNativeTar("bar", "b"), "Bar.tar");
    // Must be set before the download runs, since StepsHost completes with this value at once when
    // it is asked.
    mSteps.mDeviceAnswer = c.device;
    ASSERT_EQ(Start("bar"), nullptr);
    RunDownload("bar");
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, c.completion);
    // The emptiness check guards the index for cases that notify nothing. In the "free" case the
    // first notification is a different text, so this is false there as well.
    const bool pausedText = !mSteps.mNotifications.empty() &&
                            mSteps.mNotifications[0] ==
                                "bar name install has paused. Close the open session and "
                                "finish installing from the MANAGE page.";
    EXPECT_EQ(pausedText, c.paused);
    // The state is checked for the two pausing answers only. The device error ends with a key too,
    // but its case says nothing about the state.
    if (c.paused) {
        EXPECT_EQ(plugin->GetPluginState(), Zov::eInstallState_Install);
    }
    const bool placed =
        fs::exists(ZovFileUtils::GetCompanyPlugInsFolder() / "bar" / "Foo.vst3" / "payload.bin");
    // Files are placed exactly when the key is empty, so the question has to be settled before the
    // install script copies anything.
    EXPECT_EQ(placed, c.completion.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, InUseTest,
                         ::testing::Values(InUseCase{"free", std::nullopt, "", false},
                                           InUseCase{"plugin_used", "auth.plugin_in_use_error",
                                                     "auth.plugin_in_use_error", true},
                                           InUseCase{"recording", "auth.session_recording_error",
                                                     "auth.session_recording_error", true},
                                           InUseCase{"device_error", "auth.device_client_error",
                                                     "auth.device_client_error", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallStepsTest, ADspPlatformPluginIsAskedOfTheMixerByItsInstalledName)
{
    // The type "kelto2" sends the install down the route that also asks the mixer. The native
    // cases above do not set a mixer answer.
    Serve("k2", "kelto2", MakeNativeTar("k2", "k"), "K2.tar");
    auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("k2");
    // The path gives the name the mixer is asked for: "Kelto K2.kelto2plugin" without its
    // extension is "Kelto K2", not the id "k2".
    installed->Auth_SrvDiskPluginBase::LoadFromPath(
        "/Library/Audio/Plug-Ins/Kelto K2.kelto2plugin");
    mSteps.mInstalled["k2"] = installed;
    // These ids replace the plug-in's own id in the question to the device client, as the check on
    // mDeviceAsked shows.
    mSteps.mVstIDs = {"com.zovra_inc.vst.k2"};
    // The device client's answer stays nullopt, so it lets the install through and the mixer's
    // answer alone decides the result.
    mSteps.mMixerAnswer = "auth.plugin_in_use_error";
    ASSERT_EQ(Start("k2"), nullptr);
    RunDownload("k2");
    EXPECT_EQ(mSteps.mDeviceAsked, std::vector<std::string>{"com.zovra_inc.vst.k2"});
    EXPECT_EQ(mSteps.mMixerAsked, std::vector<std::string>{"Kelto K2"});
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "auth.plugin_in_use_error");
}

// ---------------------------------------------------------------- extraction failures

TEST_F(InstallStepsTest, AnArchiveThatDoesNotExtractFailsTheDownloadWithItsKey)
{
    const fs::path bad = mWork / "Broken.tar";
    // The unnamed stream closes at the end of this statement, so all 3000 bytes are on disk before
    // Serve reads the file size. The size therefore matches what is sent, and the failure comes
    // from unpacking, not from the transfer.
    std::ofstream(bad) << std::string(3000, 'x');
    const auto plugin = Serve("broken", "native", bad, "Broken.tar");
    ASSERT_EQ(Start("broken"), nullptr);
    RunDownload("broken");
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "auth.download_extraction_tar_error");
    // The key is kept on the served plug-in as well as handed to the completion, so both places
    // are checked.
    EXPECT_EQ(plugin->GetDownloadFailure(), "auth.download_extraction_tar_error");
    EXPECT_FALSE(fs::exists(ZovFileUtils::GetCompanyPlugInsFolder() / "broken"));
}

TEST_F(InstallStepsTest, TheSimulatedFailureKeyFailsEveryInstallInStaging)
{
    // The archive below is a good one, so the failure comes from this key alone. The value is
    // scoped to the test body.
    zovtest::ScopedKeyValue simulate(ConfigKey_5437141352671392386, true);
    const auto plugin = Serve("sim", "native", MakeNativeTar("sim", "s"), "Sim.tar");
    ASSERT_EQ(Start("sim"), nullptr);
    RunDownload("sim");
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "auth.download_extraction_simulated_error");
    EXPECT_EQ(plugin->GetDownloadFailure(), "auth.download_extraction_simulated_error");
}

// ---------------------------------------------------------------- data folder and link

TEST_F(InstallStepsTest, TheOldDataFolderGoesOnlyWhenItIsAnotherFolder)
{
    const fs::path oldData = mWork / "old-data";
    const fs::path newData = mWork / "new-data";
    fs::create_directories(oldData);
    fs::create_directories(newData);
    const fs::path system = mWork / "system-data";
    // The second case is the same folder under another text, so comparing the strings would delete
    // the data in use. In the third, removing the old folder would take the new one inside it
    // along. Only the first may remove anything.
    struct Case {
        const char* name;
        fs::path newPath;
        bool removed;
    } cases[] = {
        {"moved", newData, true},
        {"same folder spelled otherwise", mWork / "." / "old-data", false},
        {"new path inside the old", oldData / "inner", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "moved" case deletes this folder, so each pass makes it again before it starts.
        fs::create_directories(oldData);
        fs::create_directories(c.newPath);
        auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("data");
        installed->SetDataFolderPath(oldData.string());
        auto item = std::make_shared<Auth_Plugin>();
        item->mID = "data";
        item->mDiskPlugin = installed;
        // Stays empty until the completion runs, which tells "not finished" apart from success,
        // where a null error is stored as "".
        std::optional<std::string> result;
        mManager->UpdateDataFolder(item, system, c.newPath,
                                   [&](const char* error) { result = error ? error : ""; });
        ASSERT_TRUE(RunMainUntil([&] {
            // Zero milliseconds leaves the virtual clock where it is and only gives work that is
            // already due a chance to run.
            AdvanceBy(std::chrono::milliseconds(0));
            return result.has_value();
        }));
        EXPECT_EQ(*result, "");
        EXPECT_EQ(fs::exists(oldData), !c.removed);
        if (c.removed) {
            EXPECT_EQ(installed->GetDataFolderPath(), c.newPath.string());
        }
        // The system location links to the new place.
        EXPECT_TRUE(fs::is_symlink(system));
        // read_symlink returns the stored target unresolved, and paths compare element by element.
        // In the second case the link must therefore hold "./old-data" as it was given, not a
        // tidied form.
        EXPECT_EQ(fs::read_symlink(system), c.newPath);
        // Removes the link itself, not the folder it points to, so the next case again starts
        // without a system location.
        fs::remove(system);
    }
}

TEST_F(InstallStepsTest, AnExistingLinkIsRepointedAndEqualPathsGetNone)
{
    const fs::path system = mWork / "sys";
    const fs::path a = mWork / "a";
    const fs::path b = mWork / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directory_symlink(a, system);
    auto item = std::make_shared<Auth_Plugin>();
    item->mID = "link";
    std::vector<std::string> results;
    auto record = [&](const char* error) { results.push_back(error ? error : ""); };
    // Three calls share one recorder: a link that points elsewhere, a link path equal to its
    // target, and an empty link path. All of them must complete without an error, so the wait
    // below counts to three.
    mManager->ManageSymlink(item, system, b, record);
    mManager->ManageSymlink(item, a, a, record);
    mManager->ManageSymlink(item, {}, b, record);
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(0));
        return results.size() == 3;
    }));
    EXPECT_EQ(results, (std::vector<std::string>{"", "", ""}));
    // Still b after all three calls, so the two calls with nothing to link did not disturb the
    // first one's result.
    EXPECT_EQ(fs::read_symlink(system), b);
    // Linking a to itself would have replaced a real folder with a link that leads nowhere.
    EXPECT_FALSE(fs::is_symlink(a));
}

// ---------------------------------------------------------------- package folders

class PackageTest : public InstallStepsTest {
protected:
    // Downloads the plug-in into the archive folder in that format and
    // returns the destination.
    fs::path Archive(const std::string& id, ArchiveFormat format)
    {
        // The payload carries the id, so a test can tell whose package it reads back, for example
        // "pkg-pk" for "pk".
        Serve(id, "native", MakeNativeTar(id, "pkg-" + id), "Pkg.tar");
        auto request = Request(id);
        request.archivePath = (mWork / "out").string();
        request.archiveFormat = format;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a path.
        EXPECT_EQ(mManager->DownloadPlugin(request), nullptr);
        RunDownload(id);
        // The path is computed, not read back from the manager. The version written here has to
        // match the served plug-in's, or the tests would look in the wrong folder.
        return mWork / "out" / Auth_ArchiveManifest::FolderName(id, "1.2.3");
    }
};

TEST_F(PackageTest, APackageIsInstalledOnASecondHomeByCopyWithoutARescan)
{
    const fs::path package = Archive("pk", eArchiveFormat_Package);
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    ASSERT_TRUE(fs::exists(package / Auth_ArchiveManifest::kFileName));
    // A download with an archive path stops at the package and does not place the plug-in in the
    // first home.
    EXPECT_FALSE(fs::exists(ZovFileUtils::GetCompanyPlugInsFolder() / "pk"));

    // The install from the package, on another home.
    zovtest::TempHome second;
    // Cleared so that the count below covers the install from the package and nothing the download
    // may have sent.
    mSteps.mRescans.clear();
    std::optional<std::string> installed;
    ASSERT_EQ(mManager->InstallPluginFromArchive(
                  package.string(), [&](const char* error) { installed = error ? error : ""; }),
              nullptr);
    // Waits for both the completion and the item's leaving the queue, since the checks below need
    // the whole install to be over.
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(1));
        return installed.has_value() && !mManager->FindQueuedPlugin("pk");
    }));
    EXPECT_EQ(*installed, "");
    EXPECT_EQ(ReadText(ZovFileUtils::GetCompanyPlugInsFolder() / "pk" / "Foo.vst3" / "payload.bin"),
              "pkg-pk");
    // The package is left whole; the host programs hear only the item's id.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(package))
        files += entry.is_regular_file() ? 1 : 0;
    // One file is the manifest and one is the single component that Serve gave the plug-in. A
    // smaller count would mean the install moved files out instead of copying them.
    EXPECT_EQ(files, 2u);
    ASSERT_EQ(mSteps.mRescans.size(), 1u);
    EXPECT_EQ(mSteps.mRescans[0], std::vector<std::string>{"pk"});
    // The install's working folders go as a download's do, off the main
    // context once the item has ended.
    EXPECT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(1));
        return TempFoldersLeft().empty();
    })) << TempFoldersLeft().front();
}

TEST_F(PackageTest, AnExtractedArchiveIsWrittenOnceAndAnExistingOneIsSkipped)
{
    const fs::path folder = Archive("ex", eArchiveFormat_Archive);
    EXPECT_EQ(ReadText(folder / "Foo.vst3" / "payload.bin"), "pkg-ex");
    // The extracted form holds the unpacked tree only. The manifest belongs to the package form,
    // which the test above checks.
    EXPECT_FALSE(fs::exists(folder / Auth_ArchiveManifest::kFileName));
    // A file the archive does not contain. Had the second request written the folder anew, the
    // marker would be gone.
    std::ofstream(folder / "marker") << "kept";
    // Without this the first download's entry would still be there and the size would be 2.
    mDone.clear();
    Archive("ex", eArchiveFormat_Archive);
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(ReadText(folder / "marker"), "kept");
}

TEST_F(PackageTest, ACutCopyLeavesNoFolderThatALaterRequestTakesAsDone)
{
    // The second component's joined file is gone when the copy reaches it.
    auto item = Auth_Plugin::CreateFromArchive("cut", "1.0.0", "native", "Cut");
    // The item is built by hand and not queued, so the test supplies what earlier steps would have
    // left: the components folder, the manifest and the component paths.
    item->mPluginPaths.components = mWork / "components";
    fs::create_directories(item->mPluginPaths.components);
    std::ofstream(item->mPluginPaths.components / Auth_ArchiveManifest::kFileName) << "{}";
    for (const char* name : {"first.bin", "second.bin"}) {
        auto component = std::make_shared<Auth_Component>();
        component->SetName(name);
        component->mType = Auth_Component::eComponentTypeFile;
        component->mFilePath = (item->mPluginPaths.components / name).string();
        item->mComponents->push_back(component);
    }
    std::ofstream(item->mPluginPaths.components / "first.bin") << "1";
    item->mArchivePath = mWork / "out";
    item->mArchiveFormat = eArchiveFormat_Package;
    // The cut pass runs first, on the same item and destination. The whole pass then succeeds only
    // if the failure left no folder that would be taken as a finished copy.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "cut");
        if (whole)
            std::ofstream(item->mPluginPaths.components / "second.bin") << "2";
        // Both fields carry the last pass's outcome. The step must be back at eJoinSegments,
        // because the wait below ends as soon as it differs from that.
        item->mError = nullptr;
        item->mStep = eJoinSegments;
        mManager->ArchiveToPath(item);
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return item->mStep != eJoinSegments;
        }));
        const fs::path destination = Auth_DownloadMgr::ArchiveDestination(*item);
        EXPECT_EQ(item->mStep, whole ? eFinishInstallation : eHandleError);
        EXPECT_EQ(fs::exists(destination), whole);
        // Nothing half-copied is left beside the destination.
        size_t entries = 0;
        // Counts what lies beside the destination, so a partial copy under a working name would be
        // found too.
        for (const auto& entry : fs::directory_iterator(mWork / "out"))
            entries += entry.path() != destination ? 1 : 0;
        EXPECT_EQ(entries, 0u);
        if (!whole) {
            EXPECT_STREQ(item->mError, "auth.download_extraction_move_error");
        } else {
            // Reading the second file shows the copy was really made in this pass, since that file
            // did not exist in the first one.
            EXPECT_EQ(ReadText(destination / "second.bin"), "2");
        }
    }
}

struct ManifestCase {
    const char* name;
    std::string manifest; // empty: no file
};

class BadPackageTest : public InstallStepsTest,
                       public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(BadPackageTest, IsRefusedBeforeAnythingIsQueued)
{
    const fs::path folder = mWork / "pkg";
    fs::create_directories(folder);
    if (!GetParam().manifest.empty())
        std::ofstream(folder / Auth_ArchiveManifest::kFileName) << GetParam().manifest;
    bool called = false;
    // The refusal is the returned key itself. The completion must stay silent, or a caller would
    // hear of the same failure twice.
    EXPECT_STREQ(
        mManager->InstallPluginFromArchive(folder.string(), [&](const char*) { called = true; }),
        "auth.download_extraction_ensure_parent_error");
    // Lets pending work run first, so a completion that arrived late would still be noticed.
    Settle();
    EXPECT_FALSE(called);
    EXPECT_TRUE(mManager->GetQueue().empty());
}

// The last four manifests are valid JSON with a name or file that leads out of its folder once
// joined to it: "../x" and "../a" climb one level, "../../a" two, and an absolute path such as
// "/etc/passwd" replaces the folder it is appended to.
INSTANTIATE_TEST_SUITE_P(
    Manifests, BadPackageTest,
    ::testing::Values(
        ManifestCase{"missing", ""}, ManifestCase{"not_json", "{nope"},
        ManifestCase{"no_components", R"({"name": "x"})"},
        ManifestCase{"name_climbs", R"({"name": "../x", "components": []})"},
        ManifestCase{"absolute_file",
                     R"({"name": "x", "components": [{"name": "a", "file": "/etc/passwd"}]})"},
        ManifestCase{"file_climbs",
                     R"({"name": "x", "components": [{"name": "a", "file": "../../a"}]})"},
        ManifestCase{"component_name_climbs",
                     R"({"name": "x", "components": [{"name": "../a", "file": "a"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- content manifest, verify

TEST_F(InstallStepsTest, AContentManifestKeepsDiskMembersAndSetsTheIconOnlyWhenThere)
{
    for (const bool icon : {false, true}) {
        SCOPED_TRACE(icon ? "icon" : "no icon");
        // A new document for each pass, so members set in one pass cannot carry over to the next.
        mSteps.mStoredManifest = std::make_shared<ZovJsonDocument>();
        // "kept" stands for a member the manager does not set and must preserve, while "name" is
        // one it must overwrite.
        mSteps.mStoredManifest->Parse(R"({"kept": 7, "name": "old"})");
        const auto served = MakePlugin(mSteps, "presets", {}, {});
        served->SetPluginType("console_channel_strip_presets");
        auto item = Auth_Plugin::Create(served, nullptr, "", "");
        item->mType = "console_channel_strip_presets";
        item->mRootPath = "/presets/root";
        if (icon)
            item->mIconPath = "/presets/icon.png";
        item->mStep = eWriteContentManifest;
        mManager->WriteContentManifest(item);
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(1));
            return mSteps.mWrittenManifests.count("presets") == 1;
        }));
        ZovJsonDocument written;
        written.Parse(mSteps.mWrittenManifests["presets"].c_str());
        EXPECT_EQ(ZovVar::GetMember(written, "kept").GetInt(), 7);
        EXPECT_STREQ(ZovVar::GetMember(written, "name").GetString(), "presets name");
        EXPECT_STREQ(ZovVar::GetMember(written, "root_path").GetString(), "/presets/root");
        // Without an icon the member is absent altogether, not present with an empty text.
        EXPECT_EQ(written.HasMember("icon_path"), icon);
        // The wait above ends when an entry for "presets" exists. Left in place, the first pass's
        // entry would end the second wait at once and the old text would be checked.
        mSteps.mWrittenManifests.clear();
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------- legacy package items

class LegacyPkgTest : public InstallStepsTest {
protected:
    // Makes a plain one-byte file even for names that are bundles on a real system, as the search
    // goes by name and place.
    void Make(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // Returns nullopt if the completion did not run during Settle. An empty optional equals
    // neither true nor false, so a missing answer fails the comparison in the test.
    std::optional<bool> Remove()
    {
        std::optional<bool> removed;
        mManager->RemoveLegacyPkgPlugins(mRoot, mHelper, [&](bool r) { removed = r; });
        Settle();
        return removed;
    }
    fs::path mRoot = mHome.Path() / "root";
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
};

TEST_F(LegacyPkgTest, OnlyTheLocationsPrefixesAreTakenAndFailuresAreCounted)
{
    // Five items are made and three are taken. "Kelto-x" is refused among the Components but
    // accepted in the "Charged Plug-Ins" folder, so the accepted prefixes depend on the location.
    const fs::path components = mRoot / "Library/Audio/Plug-Ins/Components";
    Make(components / "Kelto Delay.component");
    Make(components / "Kelto-x.component"); // "Kelto " with a blank here
    Make(components / "Tamrix.Reverb.component");
    Make(mRoot / "Library/Audio/Plug-Ins/VST/Charged Plug-Ins/Kelto-x.vst");
    Make(mRoot / "Library/Audio/Plug-Ins/VST3/Zovra/Kelto Comp.vst3"); // not in a sub-folder
    const auto found = Auth_DownloadMgr::CollectLegacyPkgPluginPaths(mRoot);
    // A set of file names makes the comparison independent of the order in which the folders are
    // walked.
    std::set<std::string> names;
    for (const auto& path : found)
        names.insert(path.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Kelto Delay.component", "Tamrix.Reverb.component",
                                            "Kelto-x.vst"}));

    // Without an uninstaller nothing is searched.
    EXPECT_EQ(Remove(), false);
    EXPECT_TRUE(mHelper->Requests().empty());

    // This entry alone opens the search: the same items gave false and no helper request before it
    // existed.
    Make(mRoot / "Applications/Zovra/Uninstall Zovra Software.app");
    // The rule applies once, so one of the three removals fails with code 5 and the other two go
    // through: 3 - 1 = 2, the count in the log line.
    mHelper->When({.mCommand = "remove", .mCode = 5, .mMessage = "denied", .mTimes = 1});
    // Has to exist before Remove runs, since the line it looks for is written during that call.
    zovtest::LogCapture log(eZovLog_Severity_Info);
    EXPECT_EQ(Remove(), true);
    // One request per item found, so the failed removal does not stop the others.
    EXPECT_EQ(mHelper->Requests().size(), 3u);
    EXPECT_TRUE(log.Contains("RemoveLegacyPkgPlugins: removed 2 of 3 pkg plug-in items"));
}

} // namespace

namespace {

// ---------------------------------------------------------------- verification

struct VerifyCase {
    const char* name;
    Auth_SrvDiskPluginBase::VerifyState result;
    // Null also means the verification is answered at once. With a key it is held back until the
    // test has stored that key.
    const char* storedKey; // a key stored while the install ran
    std::string completion;
    Zov::EInstallState state;
};

class VerifyTest : public InstallStepsTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, TheOutcomeReachesTheCompletionAndTheQueueOnce)
{
    const VerifyCase& c = GetParam();
    const auto plugin = Serve("ver", "native", MakeNativeTar("ver", "v"), "Ver.tar");
    auto installed = Auth_SrvPluginBase::CreateInstance<VerifyingDiskPlugin>("ver");
    // StepsHost calls the cloud build newer only when its version text sorts after the installed
    // one. Equal texts, such as "1.2.3" and "1.2.3", give false, so no newer build affects the
    // outcome.
    installed->SetPluginVersion(plugin->GetPluginVersion()); // no newer build
    installed->mResult = c.result;
    installed->mHold = c.storedKey != nullptr;
    mSteps.mInstalled["ver"] = installed;
    ASSERT_EQ(Start("ver"), nullptr);
    // A key arrives while the verification runs.
    RunDownload("ver", [&] {
        // The watcher runs every turn, so the exchange empties the holder and the completion is
        // answered once. In cases that are not held it stays null and this is skipped.
        if (auto held = std::exchange(installed->mHeld, nullptr)) {
            // The key must be on the item before the verification is answered, because the manager
            // goes on from that answer. The item is still queued here, as its install is waiting
            // for it.
            mManager->FindQueuedPlugin("ver")->mError = c.storedKey;
            held(c.result);
        }
    });
    ASSERT_EQ(mDone.size(), 1u);
    // In the last case the verification passes, yet the stored key is what the completion gets: a
    // good result must not wipe out an error set meanwhile.
    EXPECT_EQ(mDone[0].second, c.completion);
    EXPECT_EQ(plugin->GetPluginState(), c.state);
    EXPECT_TRUE(mManager->GetActivePlugins().empty());
    // Goes by the verification result, not the completion key. The held case ends in an error but
    // did verify, so the disk plug-in is not expected to carry a verify failure.
    if (c.result != Auth_SrvDiskPluginBase::passed) {
        EXPECT_EQ(installed->GetVerifyState(), c.result);
        EXPECT_EQ(installed->GetError().mCode, "auth.plugin_verify_failed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, VerifyTest,
    ::testing::Values(VerifyCase{"passed", Auth_SrvDiskPluginBase::passed, nullptr, "",
                                 Zov::eInstallState_Complete},
                      VerifyCase{"failed", Auth_SrvDiskPluginBase::failed_data_hash, nullptr,
                                 "auth.plugin_verify_failed", Zov::eInstallState_Install},
                      VerifyCase{"in_use_meanwhile", Auth_SrvDiskPluginBase::passed,
                                 "auth.plugin_in_use_error", "auth.plugin_in_use_error",
                                 Zov::eInstallState_Install}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
