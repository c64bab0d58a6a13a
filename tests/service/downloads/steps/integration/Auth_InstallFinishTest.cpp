// The end of an install against real files: the "Installation complete"
// notice of a run of downloads, the newer-build check and the rescan list of
// the finish, the older brand's bundles that the microphone collections
// supersede, the tag set of a component, and the data volume a relocatable
// plug-in's request is given.

#include "InstallStepsFixture.h"

#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovSha384.h"
#include "service/core/Auth_Settings.h"
#include "service/core/HelperToolClient.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "service/served/PluginFormatPrefs.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace dltest;
using namespace stepstest;
using namespace Auth_DownloadSteps;

// ---------------------------------------------------------------- the notice

struct NoticeCase {
    // Names the case in the test's name through the lambda at the end of the instantiation, so it
    // has to be unique and made of letters, digits and underscores.
    const char* name;
    std::vector<std::pair<std::string, std::string>> downloads; // id, type, in queue order
    // How often the "Installation complete" text is expected over the whole run, not per download.
    size_t notices;
};

void PrintTo(const NoticeCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoticeTest : public InstallStepsTest, public ::testing::WithParamInterface<NoticeCase> {};

// Every item is served before the first one is started, and all are started before any request is
// answered, so the items share one run of the queue. The notice is then counted over that whole
// run.
TEST_P(NoticeTest, InstallationCompleteIsShownOnceForTheLastNonDspPluginOfARun)
{
    const NoticeCase& c = GetParam();
    for (const auto& [id, type] : c.downloads)
        Serve(id, type, MakeNativeTar(id, "bits-" + id), id + ".tar");
    for (const auto& download : c.downloads)
        ASSERT_EQ(Start(download.first), nullptr);
    // Each pass moves the test clock by 1 ms and answers whatever requests are open, so the
    // downloads go forward in small steps until the queue is empty.
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(1));
        AnswerOpen({});
        return mManager->GetQueue().empty();
    }));
    // An empty queue does not prove that the last callbacks have run, so the remaining work is
    // settled before completions and notifications are counted.
    Settle();
    // Each download must report exactly one completion, and an empty second member means it
    // finished without an error. Without this check a failed run could pass the cases that expect
    // no notice.
    ASSERT_EQ(mDone.size(), c.downloads.size());
    for (const auto& done : mDone)
        EXPECT_EQ(done.second, "") << done.first;
    // Counts exact matches of the text, so other notifications in the list do not disturb the
    // result.
    const auto shown = std::count(mSteps.mNotifications.begin(), mSteps.mNotifications.end(),
                                  std::string("Installation complete"));
    EXPECT_EQ(static_cast<size_t>(shown), c.notices);
}

// Two natives give 1 notice rather than 2, because the first one finishes while another is still
// to come. A run of "kelto2" items gives 0 whatever its length. With "kelto2" first and a native
// last, the native ends the run and the count is 1.
INSTANTIATE_TEST_SUITE_P(
    Runs, NoticeTest,
    ::testing::Values(
        NoticeCase{"two_natives", {{"na", "native"}, {"nb", "native"}}, 1},
        NoticeCase{"one_dsp_platform_plugin", {{"ka", "kelto2"}}, 0},
        NoticeCase{"two_dsp_platform_plugins", {{"ka", "kelto2"}, {"kb", "kelto2"}}, 0},
        NoticeCase{"dsp_platform_then_native", {{"ka", "kelto2"}, {"na", "native"}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- newer build, rescan list

struct FinishCase {
    const char* name;
    // Version of the copy already installed; the test expects the newer-build question to pair it
    // with "1.2.3".
    std::string installedVersion;
    bool newer;
    // State of the served object after the finish: Complete when the builds are the same, but
    // Install again when a newer one is on offer.
    Zov::EInstallState state;
    bool withOwner;      // the installed plug-in names an installed content owner
    bool withDependency; // the served object needs an installed plug-in
    // Expected ids in exact order: installed dependencies, then the item itself, then its content
    // owner.
    std::vector<std::string> rescanned;
};

void PrintTo(const FinishCase& c, std::ostream* out)
{
    *out << c.name;
}

class FinishTest : public InstallStepsTest, public ::testing::WithParamInterface<FinishCase> {};

// Puts an installed "fin" beside the served one, optionally with an owner and dependencies, and
// runs a full download. The fakes in mSteps record what the finish asked and published, and the
// checks compare those records with the case.
TEST_P(FinishTest, TheFinishPublishesANewerBuildAndRescansWhatTheItemTouches)
{
    const FinishCase& c = GetParam();
    const auto plugin = Serve("fin", "native", MakeNativeTar("fin", "f"), "Fin.tar");
    // The calls qualified with Auth_SrvDiskPluginBase run that class's LoadFromPath directly and
    // bypass any override in the derived class. The paths are plain text for the rescan checks;
    // the test creates no bundle there.
    auto installed = Auth_SrvPluginBase::CreateInstance<VerifyingDiskPlugin>("fin");
    installed->Auth_SrvDiskPluginBase::LoadFromPath("/usr/lib/vst3/Fin.vst3");
    installed->SetPluginVersion(c.installedVersion);
    mSteps.mInstalled["fin"] = installed;
    // Registers a further installed plug-in under its own id and path, so that the rescan list has
    // something to find for it.
    auto other = [&](const std::string& id, const std::string& path) {
        auto object = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        object->Auth_SrvDiskPluginBase::LoadFromPath(path);
        mSteps.mInstalled[id] = object;
    };
    if (c.withOwner) {
        installed->SetContentOwner("owner");
        other("owner", "/usr/lib/vst3/Owner.vst3");
    }
    if (c.withDependency) {
        // Two dependencies are named but only "dep" gets an installed object. "missing-dep"
        // therefore has to be absent from the rescan list, which shows that a dependency is listed
        // for being installed and not merely for being named.
        plugin->SetDependencies({"dep", "missing-dep"});
        MakePlugin(mSteps, "missing-dep", {}, {})->SetDownloadAvailable(false);
        MakePlugin(mSteps, "dep", {}, {})->SetDownloadAvailable(false);
        other("dep", "/usr/lib/vst3/Dep.vst3");
    }
    ASSERT_EQ(Start("fin"), nullptr);
    RunDownload("fin");

    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(plugin->GetPluginState(), c.state);
    // Comparing the whole vector also proves that the question was asked once, with the installed
    // version first. For "cloud_newer" the single entry is {"1.0.0", "1.2.3"}.
    EXPECT_EQ(mSteps.mNewerAsked,
              (std::vector<std::pair<std::string, std::string>>{{c.installedVersion, "1.2.3"}}));
    // The availability flag is published once, for this item alone, and it is published as false
    // too when the build is the same.
    EXPECT_EQ(mSteps.mDownloadAvailable,
              (std::vector<std::pair<std::string, bool>>{{"fin", c.newer}}));
    ASSERT_EQ(mSteps.mRescans.size(), 1u);
    // This is an ordered comparison, so the right ids in another order fail.
    EXPECT_EQ(mSteps.mRescans[0], c.rescanned);
    // Each id goes with its own installed path.
    ASSERT_EQ(mSteps.mRescanPaths[0].size(), c.rescanned.size());
    // Ids and paths are parallel lists: entry i of the paths must belong to entry i of the ids.
    // The size assertion above keeps the index within range.
    for (size_t i = 0; i < c.rescanned.size(); ++i)
        EXPECT_EQ(mSteps.mRescanPaths[0][i],
                  std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(mSteps.mInstalled[c.rescanned[i]])
                      ->GetPluginPath());
}

// The last case has both an owner and dependencies and gives {"dep", "fin", "owner"};
// "missing-dep" drops out because it is not installed. The three cases with version 1.2.3 end in
// Complete, while 1.0.0 is older than the served build and ends in Install.
INSTANTIATE_TEST_SUITE_P(
    Builds, FinishTest,
    ::testing::Values(
        FinishCase{
            "same_build", "1.2.3", false, Zov::eInstallState_Complete, false, false, {"fin"}},
        FinishCase{"cloud_newer", "1.0.0", true, Zov::eInstallState_Install, false, false, {"fin"}},
        FinishCase{"content_owner_after_the_item",
                   "1.2.3",
                   false,
                   Zov::eInstallState_Complete,
                   true,
                   false,
                   {"fin", "owner"}},
        FinishCase{"installed_dependency_first",
                   "1.2.3",
                   false,
                   Zov::eInstallState_Complete,
                   true,
                   true,
                   {"dep", "fin", "owner"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the older brand's bundles

TEST_F(InstallStepsTest, TheMicrophoneCollectionsRemoveTheOlderBrandsBundlesAndNoOtherItemDoes)
{
    // The third id shares the "zovra_vessa_" start with the other two but is no microphone
    // collection. It uses the same older name as the first case, so its surviving bundles show
    // that the item's id decides and not the bundles found on disk.
    struct Case {
        const char* id;
        const char* olderName;
        bool removed;
    } cases[] = {
        {"zovra_vessa_mic_collection", "Varnel Labs Vessa", true},
        {"zovra_vessa_mic_collection_180", "Varnel Labs Vessa 180", true},
        {"zovra_vessa_other", "Varnel Labs Vessa", false},
    };
    // The system VST folders are the machine's unless moved.
    zovtest::ScopedEnv vst3("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", (mHome.Path() / "vst3").string());
    // Both overrides must be in place before the loop asks ZovFileUtils for the folders, or the
    // test would create and delete bundles in the machine's own plug-in folders.
    zovtest::ScopedEnv vst("ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", (mHome.Path() / "vst").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // One bundle per format, each in that format's system folder, so a removal that covers
        // only some formats is noticed.
        const std::vector<fs::path> bundles = {
            ZovFileUtils::GetVst3SystemFolder() / (std::string(c.olderName) + ".vst3"),
            ZovFileUtils::GetVstSystemFolder() / (std::string(c.olderName) + ".vst"),
            ZovFileUtils::GetAuSystemFolder() / (std::string(c.olderName) + ".component")};
        // The bundles are filled directories, so a removal that can only delete an empty folder
        // would leave them behind.
        for (const auto& bundle : bundles) {
            fs::create_directories(bundle / "Contents");
            std::ofstream(bundle / "Contents" / "binary") << "old";
        }
        Serve(c.id, "native", MakeNativeTar(c.id, "new"), "Mic.tar");
        // The cases share one fixture, and without this the completions of earlier cases would
        // break the check for exactly one.
        mDone.clear();
        ASSERT_EQ(Start(c.id), nullptr);
        RunDownload(c.id);
        ASSERT_EQ(mDone.size(), 1u);
        EXPECT_EQ(mDone[0].second, "");
        // Holds for both outcomes: the bundle has to be gone when removal is expected and still be
        // there when it is not.
        for (const auto& bundle : bundles)
            EXPECT_EQ(fs::exists(bundle), !c.removed) << bundle;
        // The new item must be placed in every case, so the older bundles do not vanish at the
        // price of a failed install.
        EXPECT_TRUE(fs::exists(ZovFileUtils::GetCompanyPlugInsFolder() / c.id / "Foo.vst3"));
        // Clears the bundles that a case leaves in place, so each case starts from the ones it
        // creates itself.
        for (const auto& bundle : bundles)
            fs::remove_all(bundle);
    }
}

// ---------------------------------------------------------------- the tag set

TEST_F(InstallStepsTest, ATagSetIsCopiedUnlessTheTagsFolderHoldsAFilledOne)
{
    // A plist with one entry counts as filled. Its key differs from the one in kOurs, so the text
    // left in the target tells which file won.
    constexpr const char* kFilled =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>kept</key><string>yes</string></dict></plist>\n";
    // A valid plist whose dictionary has no entries; as a target it may be overwritten, just like
    // a file that cannot be parsed.
    constexpr const char* kEmpty =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    constexpr const char* kOurs =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>ours</key><string>new</string></dict></plist>\n";
    struct Case {
        const char* name;
        bool bundle;                       // the component bundle is installed
        // No value means that the tags folder itself is not created either, so "no_target" also
        // covers a copy that has to make the folder.
        std::optional<std::string> target; // the tags folder's file before
        std::optional<std::string> after;  // and after
    } cases[] = {
        {"no_target", true, std::nullopt, kOurs},
        {"empty_target", true, kEmpty, kOurs},
        {"unreadable_target", true, "not a plist", kOurs},
        {"filled_target", true, kFilled, kFilled},
        {"no_bundle", false, std::nullopt, std::nullopt},
    };
    const fs::path tags = ZovFileUtils::GetAudioMusicAppsTagsFolder();
    const fs::path bundle = ZovFileUtils::GetAuSystemFolder() / "tagged.component";
    const fs::path target = tags / "Tagged.tagset";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are removed first because the cases use the same paths; a target left by
        // one case would otherwise decide the next.
        fs::remove_all(bundle);
        fs::remove_all(tags);
        if (c.bundle) {
            fs::create_directories(bundle / "Contents" / "Resources");
            std::ofstream(bundle / "Contents" / "Resources" / "Tagged.tagset") << kOurs;
            // A second plist beside the tag set. It must stay behind, which the last check of the
            // loop confirms.
            std::ofstream(bundle / "Contents" / "Resources" / "Info.plist") << kEmpty;
        }
        if (c.target) {
            fs::create_directories(tags);
            std::ofstream(target) << *c.target;
        }
        // The item is built by hand and given straight to CopyTagset, so this step runs without a
        // queue entry or a download.
        auto item = std::make_shared<Auth_Plugin>();
        item->mID = "tagged";
        item->mType = "orlencomponent";
        Auth_PluginPtr done;
        mManager->CopyTagset(item, [&](const Auth_PluginPtr& finished) { done = finished; });
        // The callback may come later from the main loop, so the test waits for it while adding no
        // time to the test clock.
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return done != nullptr;
        }));
        // The callback has to hand back the same item in every case, including "no_bundle", where
        // there is nothing to copy. A step that stayed silent there would end the wait above with
        // a failure.
        EXPECT_EQ(done, item);
        EXPECT_EQ(fs::exists(target), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(ReadText(target), *c.after);
        }
        // Only the tag-set file is copied.
        EXPECT_FALSE(fs::exists(tags / "Info.plist"));
    }
}

// ---------------------------------------------------------------- the data volume

class DataVolumeTest : public InstallStepsTest {
protected:
    // The volumes are set and the settings have a user before the volume folder's Init runs. The
    // folder is given to mSteps last, once it is ready for use.
    void SetUp() override
    {
        InstallStepsTest::SetUp();
        fs::create_directories(mA);
        fs::create_directories(mB);
        mVolumes->SetVolumes({Mounted("/", "System", "SYS-UUID"), Mounted(mA, "A", "A-UUID"),
                              Mounted(mB, "B", "B-UUID")});
        mSettings = Auth_Settings::CreateInstance();
        mSettings->UserChanged("alice");
        mFolder->Init();
        mSteps.mVolumes = mFolder;
    }
    // References are dropped from the user to the used: the steps' pointer, then the folder, then
    // the settings. The loop then repeats until Instance() returns nothing, so no settings object
    // lives on into the next test.
    void TearDown() override
    {
        mSteps.mVolumes.reset();
        mFolder.reset();
        mSettings.reset();
        while (Auth_Settings::Instance())
            Auth_Settings::DeleteInstance();
        InstallStepsTest::TearDown();
    }
    // Describes a fake volume in which everything except "/" is ejectable. The media size is 1 TiB
    // (1 << 40) and half of it, 512 GiB (1 << 39), is available.
    static ZovVolumeSourceFake::Volume Mounted(const fs::path& path, const char* name,
                                               const char* uuid)
    {
        ZovVolumeSourceFake::Volume volume;
        volume.mMountPath = path.string();
        ZovVolumeDescription description;
        description.mName = name;
        description.mPath = path.string();
        description.mUUID = uuid;
        description.mEjectable = path != "/";
        description.mMediaSize = 1ull << 40;
        volume.mDescription = description;
        volume.mAvailable = 1ull << 39;
        volume.mFileSystem = ZovVolumeFileSystemInfo{"ext4", true};
        return volume;
    }

    // These initialisers may use mHome because it belongs to the base class, which is constructed
    // before the members here.
    fs::path mA = mHome.Path() / "mnt" / "A";
    fs::path mB = mHome.Path() / "mnt" / "B";
    std::shared_ptr<Auth_Settings> mSettings;
    std::shared_ptr<Auth_SrvVolumeFolder> mFolder =
        std::make_shared<Auth_SrvVolumeFolder>("disk_volumes");
};

// Each case is checked twice: first by calling GetExternalVolumePath directly, then by queueing a
// request and reading the volume stored in its queue entry.
TEST_F(DataVolumeTest, TheRequestedVolumeTheInstalledDataOrTheDefaultVolumeIsChosen)
{
    struct Case {
        const char* name;
        const char* defaultVolume; // "" for the system volume
        std::string requested;
        std::string installedData; // the installed plug-in's data folder, "" for none
        // An empty string stands for the system volume; an external volume is given by its mount
        // path.
        std::string chosen;
    } cases[] = {
        {"requested_external_over_the_default", "B-UUID", mA.string(), "", mA.string()},
        {"requested_external_default_system", "", mA.string(), "", mA.string()},
        {"requested_system_default_external", "B-UUID", "/", "", mB.string()},
        {"requested_system_default_system", "", "/", "", ""},
        {"gone_data_on_external", "B-UUID", (mHome.Path() / "gone").string(),
         (mA / "Data" / "dv").string(), mA.string()},
        {"gone_data_on_system", "B-UUID", (mHome.Path() / "gone").string(),
         (mHome.Path() / "sysdata" / "dv").string(), ""},
        {"gone_nothing_installed_default_external", "B-UUID", (mHome.Path() / "gone").string(), "",
         mB.string()},
        {"none_requested_default_system", "", "", "", ""},
    };
    // In "gone_data_on_external" the requested path is no mounted volume, so the installed data
    // under mnt/A decides and A wins over the default B. In "gone_data_on_system" the data lies
    // outside both mounts, so the answer is "" although the default is B. The default counts only
    // when no installed data is found, or when "/" was requested.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mFolder->SetDefaultVolume(c.defaultVolume));
        // Removes the installed object of the case before; otherwise its data folder would decide
        // a case that is meant to have none.
        mSteps.mInstalled.erase("dv");
        if (!c.installedData.empty()) {
            fs::create_directories(c.installedData);
            auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("dv");
            installed->SetDataFolderPath(c.installedData);
            mSteps.mInstalled["dv"] = installed;
        }
        EXPECT_EQ(Auth_DownloadMgr::GetExternalVolumePath(mSteps, "dv", c.requested), c.chosen);

        // A relocatable plug-in's request keeps the chosen volume; another
        // keeps none.
        for (const bool relocatable : {true, false}) {
            // Case name and suffix make every id unique, for example "dv-gone_data_on_system-r",
            // so no queue entry or served object is met twice.
            const std::string id = std::string("dv-") + c.name + (relocatable ? "-r" : "-n");
            auto served = MakePlugin(mSteps, id, {{"c.zip", 10}}, {});
            served->SetDataRelocatable(relocatable);
            // The queued item has another id than "dv", so the same installed object is registered
            // under it as well and leads to the same data folder.
            if (!c.installedData.empty())
                mSteps.mInstalled[id] = mSteps.mInstalled["dv"];
            auto request = Request(id);
            request.diskPath = c.requested;
            ASSERT_EQ(mManager->DownloadPlugin(request), nullptr);
            // The volume is read while the item is still queued; the download is never run.
            const auto queued = mManager->FindQueuedPlugin(id);
            ASSERT_NE(queued, nullptr);
            EXPECT_EQ(queued->mDataVolumePath.string(), relocatable ? c.chosen : "");
            // Cancelling and settling empties the queue before the next request, so the requests
            // cannot affect one another.
            mManager->CancelDownload(id, {}, true);
            Settle();
        }
    }
}

} // namespace

namespace {

// Each "plugin_state" the served object publishes, read as it publishes it.
class StateLog : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string& name,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        // The state is taken from the object and not from the arguments, so an object of another
        // class is ignored along with other properties.
        const auto* plugin = dynamic_cast<const Auth_SrvCloudPluginBase*>(object);
        if (name != "plugin_state" || !plugin)
            return;
        // Repeated notifications of an unchanged state are folded into one. A state that comes
        // back after a different one is still recorded, so a step backwards would show in the
        // list.
        if (mStates.empty() || mStates.back() != plugin->GetPluginState())
            mStates.push_back(plugin->GetPluginState());
    }
    void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
    }
    std::vector<Zov::EInstallState> mStates;
};

TEST_F(InstallStepsTest, ANativeDownloadPublishesEachStateOfItsInstallInOrder)
{
    const auto plugin = Serve("seq", "native", MakeNativeTar("seq", "s"), "Seq.tar");
    // The listener is a local object registered by plain pointer. It has to be removed before the
    // test ends, because the served object may outlive it.
    StateLog log;
    plugin->AddPropertyListener("plugin_state", &log);
    ASSERT_EQ(Start("seq"), nullptr);
    RunDownload("seq");
    plugin->RemovePropertyListener("plugin_state", &log);
    EXPECT_EQ(log.mStates, (std::vector<Zov::EInstallState>{
                               Zov::eInstallState_Queued, Zov::eInstallState_Preparing,
                               Zov::eInstallState_Downloading, Zov::eInstallState_Moving,
                               Zov::eInstallState_Verifying, Zov::eInstallState_Complete}));
}

} // namespace

namespace {

using Formats = std::vector<Zov::ESDKType>;
constexpr Zov::ESDKType kVst3 = Zov::eSDKType_VST3;
constexpr Zov::ESDKType kAu = Zov::eSDKType_AU;
constexpr Zov::ESDKType kAax = Zov::eSDKType_AAX;

// The tests here change format preferences through static functions, so the effect outlasts the
// fixture. TearDown restores the helper mode and drops the cached preferences for the tests that
// follow.
class LeftOverFormatsTest : public InstallStepsTest {
protected:
    void TearDown() override
    {
        PluginFormatPrefs::SetPrivateHelperMode(false);
        PluginFormatPrefs::ForgetCacheForTesting();
        InstallStepsTest::TearDown();
    }
};

// The installed plug-in has VST3, AU and AAX, and what goes is that set without the enabled and
// the requested formats. With only VST3 enabled, AU and AAX go; if the request also names AU, only
// AAX goes. With nothing to remove, no removal is asked for, but the callback still comes.
TEST_F(LeftOverFormatsTest, TheTurnedOffFormatsGoButTheRequestedOnesAndNoneInCommandLineMode)
{
    struct Case {
        const char* name;
        Formats enabled;
        Formats keep; // the request's formats
        bool commandLine;
        bool installed;
        std::optional<Formats> removed; // none: nothing asked of the removal room
    } cases[] = {
        {"turned_off_go", {kVst3}, {}, false, true, Formats{kAu, kAax}},
        {"requested_are_kept", {kVst3}, {kAu}, false, true, Formats{kAax}},
        {"all_enabled", {kVst3, kAu, kAax}, {}, false, true, std::nullopt},
        {"command_line_mode", {kVst3}, {}, true, true, std::nullopt},
        {"not_installed", {kVst3}, {}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFormatPrefs::SetEnabledFormats(c.enabled);
        PluginFormatPrefs::SetPrivateHelperMode(c.commandLine);
        mSteps.mInstalled.clear();
        if (c.installed) {
            auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("fmt");
            installed->SetPluginType("kelto2");
            installed->SetSdkFormats({kVst3, kAu, kAax});
            mSteps.mInstalled["fmt"] = installed;
        }
        mSteps.mRemovedFormats.clear();
        // A counter instead of a flag: the wait ends at the first call, and the check after Settle
        // then catches a second one.
        int done = 0;
        mManager->RemoveLeftOverFormats("fmt", c.keep, [&] { ++done; });
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(0));
            return done > 0;
        }));
        Settle();
        EXPECT_EQ(done, 1);
        if (c.removed) {
            ASSERT_EQ(mSteps.mRemovedFormats.size(), 1u);
            Formats removed = mSteps.mRemovedFormats[0];
            // The order of removal is left open, so the list is sorted before the comparison. The
            // expected lists must therefore be written in ascending order of the enum values.
            std::sort(removed.begin(), removed.end());
            EXPECT_EQ(removed, *c.removed);
        } else {
            EXPECT_TRUE(mSteps.mRemovedFormats.empty());
        }
    }
}

// Both ways of making the link have to fail: the direct one because of the path, and the one
// through the helper tool because the fake refuses.
TEST_F(InstallStepsTest, ALinkThatCannotBeMadeSendsTheItemToTheErrorStep)
{
    // A regular file stands where the link's path needs a directory, so "a-file/sub" cannot be
    // created, whatever the user's rights.
    const fs::path blocker = mWork / "a-file";
    std::ofstream(blocker) << "x";
    const fs::path data = mWork / "data";
    fs::create_directories(data);
    auto item = std::make_shared<Auth_Plugin>();
    item->mID = "nolink";
    // Starting from an ordinary step makes the final check meaningful: eHandleError can only come
    // from the failed link.
    item->mStep = eExtractAndMoveBundle;
    std::optional<std::string> result;
    // The tool refuses as well.
    const auto refusing = std::make_shared<zovtest::HelperToolClientFake>();
    refusing->When({.mCode = 1, .mMessage = "helper.helper_tool_error"});
    // The fake is put in place before the client is created and initialised, so that the client
    // works with the fake.
    zovtest::HelperToolClientFake::Use(refusing);
    const auto client = std::make_shared<HelperToolClient>();
    client->Initialize();
    mSteps.mHelperTool = client;
    // A null error is stored as "". The optional thus says whether the callback ran, and its text
    // says whether the link failed.
    mManager->ManageSymlink(item, blocker / "sub" / "link", data,
                            [&](const char* error) { result = error ? error : ""; });
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(0));
        return result.has_value();
    }));
    // The steps let go of the client before it is stopped, and the factory is cleared so that
    // later tests do not get the refusing fake.
    mSteps.mHelperTool.reset();
    client->Stop();
    HelperToolClient::SetFactory({});
    EXPECT_NE(*result, "");
    EXPECT_EQ(item->mStep, eHandleError);
}

// ---------------------------------------------------------------- script, receipt, mixer

struct ScriptCase {
    const char* name;
    std::string type;
    Formats requested;
    std::optional<std::string> mixer; // the mixer engine's answer
    // Whether the payload is expected in the company plug-ins folder after the run; false covers
    // both a request with formats and a refused install.
    bool placedByScript;
    bool receipt;
};

void PrintTo(const ScriptCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptTest : public InstallStepsTest, public ::testing::WithParamInterface<ScriptCase> {};

// Runs one whole download per case and judges it by what is on disk: the payload for the script's
// placing, and receipt.json for the receipt.
TEST_P(ScriptTest, TheScriptPlacesUnlessFormatsAreAskedAndOnlyTheDspPlatformGetsAReceipt)
{
    const ScriptCase& c = GetParam();
    Serve("scr", c.type, MakeNativeTar("scr", "s"), "Scr.tar");
    // The "kelto2" cases start with an installed copy under the same id, while the native ones
    // start with none.
    if (c.type == "kelto2") {
        auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("scr");
        installed->Auth_SrvDiskPluginBase::LoadFromPath("/usr/lib/vst3/Scr.kelto2plugin");
        mSteps.mInstalled["scr"] = installed;
    }
    mSteps.mMixerAnswer = c.mixer;
    auto request = Request("scr");
    request.sdkTypes = c.requested;
    ASSERT_EQ(mManager->DownloadPlugin(request), nullptr);
    RunDownload("scr");
    ASSERT_EQ(mDone.size(), 1u);
    const fs::path placed = ZovFileUtils::GetCompanyPlugInsFolder() / "scr" / "Foo.vst3";
    EXPECT_EQ(fs::exists(placed / "payload.bin"), c.placedByScript);
    // The completion's text is checked only where the script places. The other cases are judged by
    // the missing payload and receipt alone.
    if (c.placedByScript) {
        EXPECT_EQ(mDone[0].second, "");
    }
    EXPECT_EQ(fs::exists(ZovFileUtils::GetVadazidFolder() / "receipts" / "plugins" / "scr" /
                         "receipt.json"),
              c.receipt);
}

// The two "kelto2" cases differ only in the mixer's answer: with none, payload and receipt are
// both there; with the in-use error, neither is. Asking a native item for VST3 is enough to keep
// the script from placing it.
INSTANTIATE_TEST_SUITE_P(
    Placing, ScriptTest,
    ::testing::Values(
        ScriptCase{"native", "native", {}, std::nullopt, true, false},
        ScriptCase{"native_with_formats_asked", "native", {kVst3}, std::nullopt, false, false},
        ScriptCase{"dsp_platform_mixer_free", "kelto2", {}, std::nullopt, true, true},
        ScriptCase{
            "dsp_platform_mixer_in_use", "kelto2", {}, "auth.plugin_in_use_error", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---------------------------------------------------------------- reused data

TEST_F(InstallStepsTest, AReinstallReusesTheDataFileWhoseDigestMatchesAndVerifiesIt)
{
    // First: the capture moves the home and the system prefix.
    zovtest::LogCapture log(eZovLog_Severity_MoreInfo);
    // 1 MiB of one repeated byte; the digest is computed from this same string, so the file on
    // disk matches by construction.
    const std::string data(1 << 20, 'd');
    ZovSha384 sha;
    static_cast<void>(sha.Update(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    sha.Finish();
    const std::string digest = sha.ToHexString();
    // The same manifest text goes into the installed bundle and to the server, so version hash and
    // file digest agree on both sides.
    const std::string manifest =
        R"({"version_hash": "v1", "files": {"big.bin": {"hash": ")" + digest + R"("}}})";
    const fs::path bundle = ZovFileUtils::GetCompanyPlugInsFolder() / "reuse.orlencomponent";
    fs::create_directories(bundle / "data");
    std::ofstream(bundle / "data" / "big.bin", std::ios::binary) << data;
    std::ofstream(bundle / "data" / "manifest.json") << manifest;
    auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("reuse");
    installed->SetPluginType("orlencomponent");
    installed->LoadFromPath(bundle.string());
    installed->SetDataFolderPath((bundle / "data").string());
    installed->SetAlgoVersionHash("v1");
    installed->SetPluginVersion("1.2.3");
    mSteps.mInstalled["reuse"] = installed;

    const fs::path served = mWork / "manifest.json";
    std::ofstream(served) << manifest;
    const std::string bigURL = "https://files.test/reuse/big.bin";
    const std::string manifestURL = "https://files.test/reuse/manifest.json";
    // The component's path ends in the same "data/big.bin" as the installed file and carries its
    // real digest, which is what allows the reuse.
    auto plugin = MakePlugin(
        mSteps, "reuse",
        {{"reuse.orlencomponent/data/big.bin", data.size(), bigURL, digest},
         {"reuse.orlencomponent/data/manifest.json", manifest.size(), manifestURL, "m1"}},
        {});
    plugin->SetPluginType("orlencomponent");
    // Only the manifest's address gets a file to answer with. None is registered for big.bin, as
    // it is not to be requested.
    mByURL[manifestURL] = served;
    mFiles["reuse"] = served;

    ASSERT_EQ(Start("reuse"), nullptr);
    RunDownload("reuse");
    EXPECT_TRUE(log.Contains("data file found on disk with matching hash - reusing"));
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    for (const auto& request : mHTTP.mRequests)
        EXPECT_NE(request.url, bigURL) << "the matching data file is not fetched";
    EXPECT_EQ(fs::file_size(bundle / "data" / "big.bin"), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 1 MiB.
    EXPECT_TRUE(ReadText(bundle / "data" / "big.bin") == data) << "the file is intact";
    // Reuse must not skip verification: the installed object has to reach the passed state
    // although its large file was not downloaded.
    EXPECT_EQ(installed->GetVerifyState(), Auth_SrvDiskPluginBase::passed);
    EXPECT_EQ(plugin->GetPluginState(), Zov::eInstallState_Complete);
    EXPECT_EQ(TempFoldersLeft(), std::vector<fs::path>{});
}

} // namespace

namespace {

// ---------------------------------------------------------------- extraction keys

TEST_F(InstallStepsTest, EachExtractionKeyReachesTheCompletionAndTheDownloadFailure)
{
    // Each case starts a real download, reports an extraction failure for it by hand, and then
    // expects the same key in the completion and on the served object. A null key has to turn into
    // the general error.
    struct Case {
        const char* key; // null: a failure without a key of its own
        std::string reported;
    } cases[] = {
        {"auth.download_extraction_simulated_error", "auth.download_extraction_simulated_error"},
        {"auth.download_extraction_ensure_parent_error",
         "auth.download_extraction_ensure_parent_error"},
        {"auth.download_extraction_tar_error", "auth.download_extraction_tar_error"},
        {"auth.download_extraction_move_error", "auth.download_extraction_move_error"},
        {nullptr, "auth.download_extraction_general_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // mDone grows by one with each case, so the ids run from "x0" to "x4". This relies on
        // every case giving exactly one completion, which the check after the loop confirms.
        const std::string id = "x" + std::to_string(mDone.size());
        const auto plugin = Serve(id, "native", MakeNativeTar(id, "x"), "X.tar");
        ASSERT_EQ(Start(id), nullptr);
        // The failure is reported right after the start, and the test never answers a request
        // itself, so the outcome comes from this call and not from a real extraction.
        mManager->BundleExtractionFailed(id, "X.tar", c.key);
        ASSERT_TRUE(RunMainUntil([&] {
            AdvanceBy(std::chrono::milliseconds(1));
            return !mManager->FindQueuedPlugin(id);
        }));
        Settle();
        ASSERT_FALSE(mDone.empty());
        EXPECT_EQ(mDone.back(), std::make_pair(id, c.reported));
        EXPECT_EQ(plugin->GetDownloadFailure(), c.reported);
        // A failed extraction must leave nothing in the item's install folder.
        EXPECT_FALSE(fs::exists(ZovFileUtils::GetCompanyPlugInsFolder() / id));
    }
    EXPECT_EQ(mDone.size(), std::size(cases)) << "one completion each";
}

} // namespace

namespace {

// Only "main" is started; "dep" joins because "main" names it. The completion list holds "main"
// alone, while the state of "dep" and the component rescan prove that the dependency was installed
// as well.
TEST_F(InstallStepsTest, ADependencyInstalledForAnotherPluginHasItsComponentRescanned)
{
    const auto dependency = Serve("dep", "native", MakeNativeTar("dep", "d"), "Dep.tar");
    const auto main = Serve("main", "native", MakeNativeTar("main", "m"), "Main.tar");
    main->SetDependencies({"dep"});
    ASSERT_EQ(Start("main"), nullptr);
    ASSERT_TRUE(RunMainUntil([&] {
        AdvanceBy(std::chrono::milliseconds(1));
        AnswerOpen({});
        return mManager->GetQueue().empty();
    }));
    Settle();
    EXPECT_EQ(mDone, (decltype(mDone){{"main", ""}}));
    EXPECT_EQ(dependency->GetPluginState(), Zov::eInstallState_Complete);
    EXPECT_EQ(mSteps.mRescannedComponents, std::vector<std::string>{"dep"});
}

} // namespace

namespace {

TEST_F(InstallStepsTest, ContentPassesTheInUseCheckUnaskedAndIsPlaced)
{
    // The recording application would call anything in use.
    mSteps.mDeviceAnswer = "auth.plugin_in_use_error";
    const fs::path tree = mWork / "tree-presets";
    fs::create_directories(tree / "Strips");
    std::ofstream(tree / "Strips" / "Warm.preset") << "warm";
    const fs::path tar = mWork / "Presets.tar";
    // With -C the archive's entries begin at "Strips" and not at the temporary folder, which gives
    // the path expected below the presets folder.
    ASSERT_EQ(
        std::system(("tar -cf '" + tar.string() + "' -C '" + tree.string() + "' Strips").c_str()),
        0);
    auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>("presets");
    content->SetPluginName("Presets");
    content->SetPluginVersion("1.0.0");
    content->SetPluginType("console_channel_strip_presets");
    content->SetDownloadAvailable(true);
    auto records = std::make_shared<ZovJsonDocument>();
    // The record carries the archive's real size, read from the file just written, since the
    // length of a tar file is not fixed here.
    records->Parse((R"([{"name": "Presets.tar", "url": "https://files.test/presets/Presets.tar",
                        "version": "1.0.0", "size": )" +
                    std::to_string(fs::file_size(tar)) + "}]")
                       .c_str());
    content->SetPublicComponents(records);
    mSteps.mCatalogue["presets"] = content;
    mFiles["presets"] = tar;
    mByURL["https://files.test/presets/Presets.tar"] = tar;

    ASSERT_EQ(Start("presets"), nullptr);
    RunDownload("presets");
    ASSERT_EQ(mDone.size(), 1u);
    EXPECT_EQ(mDone[0].second, "");
    // The prepared answer would refuse the install, so an empty list of questions together with
    // the clean completion shows that the check was passed over for content.
    EXPECT_TRUE(mSteps.mDeviceAsked.empty());
    EXPECT_EQ(
        ReadText(ZovFileUtils::GetChannelStripPresetsFolder(false) / "Strips" / "Warm.preset"),
        "warm");
    // Placing the files is not the whole job: a manifest must also have been written for this id.
    EXPECT_EQ(mSteps.mWrittenManifests.count("presets"), 1u);
}

} // namespace
