// The download and queue commands over the real service with recording
// install doors: what each reads of its parameters and hands on, what it
// answers, its tool description per carrier, and the checks of the paths a
// client names.

#include "service/commands/Auth_Cancel.h"
#include "service/commands/Auth_Delete.h"
#include "service/commands/Auth_Download.h"
#include "service/commands/Auth_DownloadPaths.h"
#include "service/commands/Auth_DownloadPlugins.h"
#include "service/commands/Auth_GatherPreviousVersions.h"
#include "service/commands/Auth_Pause.h"
#include "service/commands/Auth_ReInstall.h"

#include "service/commands/CommandsTestSupport.h"
#include "service/core/DownloadPluginProps.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/sync/SyncTestSupport.h"
#include "support/MakeCloudApp.h"
#include "support/PluginRequestsStub.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using commandstest::Post;
using commandstest::ServiceHost;

// The install requests, recorded; the folder requests answer mIds.
class RecordingRequests final : public zovtest::PluginRequestsStub {
public:
    // Records the request even when it is about to be refused, so a test can't read acceptance
    // from mSaved alone. The returned text is the error key of the refusal; null, the default of
    // mSaveAnswer, means accepted.
    const char* SavePlugin(const DownloadPluginProps& request) override
    {
        mSaved.push_back(request);
        return mSaveAnswer;
    }
    // Appends one entry to mBatches per call, so an empty mBatches proves the door was never used,
    // while a call with no ids would leave one empty entry. The formats are overwritten and show
    // the last call only.
    void SavePlugins(const std::vector<std::string>& ids,
                     const std::vector<Zov::ESDKType>& formats) override
    {
        mBatches.push_back(ids);
        mBatchFormats = formats;
    }
    // The returned ids are whatever the test put into mIds beforehand; nothing is worked out from
    // props. That lets a test tell ids passed through from the service apart from ids the command
    // would make up itself.
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps& props) override
    {
        mAll.push_back(props);
        return mIds;
    }
    // Keeps the three arguments together as one Sub, so a test can compare a whole call in one
    // expectation.
    std::vector<std::string> SaveAllSubPlugins(const std::string& type, bool cancelable,
                                               bool dryRun) override
    {
        mSub.push_back({type, cancelable, dryRun});
        return mIds;
    }
    void ResetPluginStates(const std::string& keep) override { mResets.push_back(keep); }

    // One SaveAllSubPlugins call. The defaulted comparison checks the members in turn, so a field
    // added here takes part in the existing expectations without further code.
    struct Sub {
        std::string type;
        bool cancelable;
        bool dryRun;
        bool operator==(const Sub&) const = default;
    };
    std::vector<DownloadPluginProps> mSaved;
    // Error key for SavePlugin to answer; must point to text that outlives the test's requests, as
    // the string literals used here do.
    const char* mSaveAnswer = nullptr;
    std::vector<std::vector<std::string>> mBatches;
    std::vector<Zov::ESDKType> mBatchFormats;
    std::vector<Auth_SaveAllPluginsProps> mAll;
    std::vector<Sub> mSub;
    std::vector<std::string> mResets;
    std::vector<std::string> mIds;
};

// Stands in for the app installer. The completion runs inside the call, before it returns, so the
// command's answer is already filled when Run hands it back and no test has to wait for it.
class RecordingAppRequests final : public Auth_AppRequests {
public:
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override
    {
        mRequests.push_back(request);
        // A null mAnswer reports success and any other text is the error key; the second argument,
        // the result, is null in both cases.
        completion(mAnswer, nullptr);
    }
    std::vector<Auth_DownloadAndInstallAppProps> mRequests;
    const char* mAnswer = nullptr;
};

// Common ground of the command tests: the service of SyncFixture with both install doors replaced
// by recorders, and one object of each kind a command may be aimed at. The commands get the
// service through mHost, so a test can take it away by clearing mHost->mService.
class DownloadCommandsTest : public synctest::SyncFixture {
protected:
    void SetUp() override
    {
        // Must come first: mService, which the following lines hand to the host and equip with the
        // recorders, belongs to the base fixture.
        synctest::SyncFixture::SetUp();
        mHost->mService = mService;
        mService->SetPluginRequests(mRequests);
        mService->SetAppRequests(mApps);
        // The folders are handed over as plain pointers while the base fixture keeps holding them,
        // which is why TearDown detaches them again.
        mCloud->AddChild(mUserPlugins.get());
        mCloud->AddChild(mAllPlugins.get());
        mPlugin->SetPluginType("native");
    }
    void TearDown() override
    {
        // Detaches the two folders before the base fixture tears down what it owns, so mCloud
        // holds no pointers to them by then.
        mCloud->RemoveAllChildren();
        synctest::SyncFixture::TearDown();
    }

    // Parses the parameter text and posts the command at the target, returning the recorded
    // answer: how often it was called, its error key (empty on success) and its result. Without
    // the last argument the command sees an empty object, so each parameter counts as absent.
    std::shared_ptr<commandstest::Answer> Run(ZovSrv_Command& command, ZovSrv_Object& target,
                                              const char* parameters = "{}")
    {
        return Post(command, &target, ZovVar::ParseJSONShared(parameters));
    }

    // Declared first, so it is constructed before this class's other members and destroyed after
    // them.
    zovtest::TempHome mHome;
    std::shared_ptr<ServiceHost> mHost = std::make_shared<ServiceHost>();
    std::shared_ptr<RecordingRequests> mRequests = std::make_shared<RecordingRequests>();
    std::shared_ptr<RecordingAppRequests> mApps = std::make_shared<RecordingAppRequests>();
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", "folder");
    std::shared_ptr<Auth_SrvCloudApp> mApp = zovtest::MakeCloudApp("orlen", 1);
    std::shared_ptr<Auth_SrvCloudPlugin> mPlugin =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("zovra_marlo");
    std::shared_ptr<Auth_SrvCloudContent> mContent =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>("orlen_hooks");
    // Carries the same id as mPlugin on purpose: the two are the cloud side and the installed side
    // of one plug-in, which the "delete" test needs to match a queued item with the installed
    // plug-in.
    std::shared_ptr<Auth_SrvDiskPlugin> mDiskPlugin =
        Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("zovra_marlo");
    // Initialised from mHost and therefore declared after it; members are initialised in the order
    // of declaration. The host has no service yet at this point, SetUp adds it later, so the
    // command has to ask the host at the time of each request.
    Auth_Download mDownload{mHost};
};

// ---------------------------------------------------------------- "download"

struct CancelableCase {
    const char* name;
    const char* parameters;
    bool cancelable;
};

// Runs each value of is_cancelable against four targets that reach three different doors, so a
// change in how one branch reads the value shows up here.
class DownloadCancelableTest : public DownloadCommandsTest,
                               public ::testing::WithParamInterface<CancelableCase> {};

TEST_P(DownloadCancelableTest, OnlyTheValueFalseMakesARequestNonCancelable)
{
    for (ZovSrv_Object* target : std::vector<ZovSrv_Object*>{mPlugin.get(), mContent.get()}) {
        const auto answer = Run(mDownload, *target, GetParam().parameters);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, "");
        // Has to stop the test when nothing was recorded, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(mRequests->mSaved.empty());
        EXPECT_EQ(mRequests->mSaved.back().cancelable, GetParam().cancelable);
        EXPECT_EQ(mRequests->mSaved.back().pluginID, target->GetName());
        EXPECT_TRUE(mRequests->mSaved.back().expandCollection);
    }
    // A folder goes through SaveAllSubPlugins rather than SavePlugin. The count of exactly one
    // also shows that the plug-in and the content before it did not end up at this door.
    Run(mDownload, *mAllPlugins, GetParam().parameters);
    ASSERT_EQ(mRequests->mSub.size(), 1u);
    EXPECT_EQ(mRequests->mSub[0].cancelable, GetParam().cancelable);
    Run(mDownload, *mApp, GetParam().parameters);
    ASSERT_EQ(mApps->mRequests.size(), 1u);
    EXPECT_EQ(mApps->mRequests[0].cancelable, GetParam().cancelable);
}

// Absent, null, the text "false" and the number 0 all leave the request cancelable: the value is
// compared with the JSON boolean false, not tested for truth. A client sending 0 thus still gets a
// download that can be cancelled.
INSTANTIATE_TEST_SUITE_P(
    Values, DownloadCancelableTest,
    ::testing::Values(CancelableCase{"absent", "{}", true},
                      CancelableCase{"null", R"({"is_cancelable": null})", true},
                      CancelableCase{"text_false", R"({"is_cancelable": "false"})", true},
                      CancelableCase{"zero", R"({"is_cancelable": 0})", true},
                      CancelableCase{"true", R"({"is_cancelable": true})", true},
                      CancelableCase{"false", R"({"is_cancelable": false})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// One set of parameters with the expected latest flag and the version text expected to be handed
// on, which is empty when none was read.
struct LatestCase {
    const char* name;
    const char* parameters;
    bool latest;
    std::string version;
};

class DownloadLatestTest : public DownloadCommandsTest,
                           public ::testing::WithParamInterface<LatestCase> {};

// Checks the same rule on both doors. With an archive path alone, latest is false although the
// version stays empty, so an empty version must not be taken as a sign for "latest" further down;
// the flag has to be read.
TEST_P(DownloadLatestTest, LatestOnlyWithoutVersionAndArchivePath)
{
    Run(mDownload, *mPlugin, GetParam().parameters);
    ASSERT_EQ(mRequests->mSaved.size(), 1u);
    EXPECT_EQ(mRequests->mSaved[0].latest, GetParam().latest);
    // Declared dependencies come along for the latest version only.
    EXPECT_EQ(mRequests->mSaved[0].resolveInstallDependencies, GetParam().latest);
    EXPECT_EQ(mRequests->mSaved[0].version, GetParam().version);
    Run(mDownload, *mApp, GetParam().parameters);
    ASSERT_EQ(mApps->mRequests.size(), 1u);
    // In the app request the latest choice travels in the member called flag.
    EXPECT_EQ(mApps->mRequests[0].flag, GetParam().latest);
    EXPECT_EQ(mApps->mRequests[0].resolveInstallDependencies, GetParam().latest);
    // This is the version as the client gave it, empty if none; the version actually chosen is a
    // separate member, version, checked in the next test.
    EXPECT_EQ(mApps->mRequests[0].requestedVersion, GetParam().version);
}

// In the last case the version is the number 1 rather than text. It is ignored as if absent, so
// the request falls back to the latest version instead of being refused.
INSTANTIATE_TEST_SUITE_P(
    Parameters, DownloadLatestTest,
    ::testing::Values(LatestCase{"neither", "{}", true, ""},
                      LatestCase{"version", R"({"version": "1.0.0"})", false, "1.0.0"},
                      LatestCase{"archive", R"({"archive_path": "out"})", false, ""},
                      LatestCase{"version_not_text", R"({"version": 1})", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// For an app the command settles the version itself before it hands the request on, unlike the
// text of the client, which is passed along unchanged.
TEST_F(DownloadCommandsTest, AnAppRequestCarriesTheResolvedVersionAndItsFlags)
{
    // The list of sdk types mixes a known name, an unknown name and a number. Only "vst3"
    // survives, and the two bad entries neither fail the command nor leave a gap in the list.
    const auto answer = Run(mDownload, *mApp,
                            R"({"install_standalone": true, "start_now": true,
                                "launch_after_install": true, "sdk_types": ["vst3", "nope", 3],
                                "archive_path": "out"})");
    EXPECT_EQ(answer->key, "");
    ASSERT_EQ(mApps->mRequests.size(), 1u);
    const auto& request = mApps->mRequests[0];
    EXPECT_EQ(request.app, mApp);
    std::string resolved;
    // The expected version is asked from the app itself, with an empty text for "none requested",
    // so the test holds whatever version MakeCloudApp gives it. A null return means the version
    // could be resolved.
    ASSERT_EQ(mApp->ResolveInstallVersion("", resolved), nullptr);
    EXPECT_EQ(request.version, resolved);
    EXPECT_TRUE(request.installStandalone);
    EXPECT_TRUE(request.startNow);
    EXPECT_TRUE(request.launchAfterInstall);
    EXPECT_EQ(request.archivePath, "out");
    EXPECT_EQ(request.sdkTypes, std::vector<Zov::ESDKType>{Zov::eSDKType_VST3});

    // The installer's key must come through unchanged as the answer of the command.
    mApps->mAnswer = "zovsrv.software_busy";
    EXPECT_EQ(Run(mDownload, *mApp)->key, "zovsrv.software_busy");
}

TEST_F(DownloadCommandsTest, ARefusedPluginRequestAnswersItsKeyAndNoResult)
{
    mRequests->mSaveAnswer = "auth.aggressive_update_needed_error";
    const auto answer = Run(mDownload, *mPlugin);
    EXPECT_EQ(answer->key, "auth.aggressive_update_needed_error");
    EXPECT_EQ(answer->result, nullptr);
}

// One call on a folder. user picks the target: true for mUserPlugins, false for mAllPlugins. ids
// is what the recorder returns and expected the exact JSON text of the answer.
struct FolderCase {
    const char* name;
    bool user;
    const char* parameters;
    std::vector<std::string> ids;
    std::string expected;
};

class DownloadFolderTest : public DownloadCommandsTest,
                           public ::testing::WithParamInterface<FolderCase> {};

// The ids are answered in the order they were returned: "b" before "a" stays that way, so the
// command must not sort them. With no ids the answer is still an object with an empty array, never
// null, and a client can loop over it without a check.
TEST_P(DownloadFolderTest, AFolderAnswersTheIdsTheServiceReturns)
{
    mRequests->mIds = GetParam().ids;
    const auto answer =
        Run(mDownload, GetParam().user ? *mUserPlugins : *mAllPlugins, GetParam().parameters);
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), GetParam().expected);
    EXPECT_TRUE(mRequests->mSaved.empty()) << "a folder queues nothing by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadFolderTest,
    ::testing::Values(
        FolderCase{
            "all_dry_run", false, R"({"dry_run": true})", {"b", "a"}, R"({"plugin_id":["b","a"]})"},
        FolderCase{"all_nothing", false, "{}", {}, R"({"plugin_id":[]})"},
        FolderCase{"user", true, R"({"update": true})", {"x"}, R"({"plugin_id":["x"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two folders share a command but not a parameter list. This test pins which door each takes
// and how unusable values are dropped on the way.
TEST_F(DownloadCommandsTest, TheFoldersHandOnWhatEachReads)
{
    Run(mDownload, *mAllPlugins,
        R"({"dry_run": true, "type": "orlencomponent", "update": true, "ignore_list": ["a"]})");
    ASSERT_EQ(mRequests->mSub.size(), 1u);
    // The first true is cancelable, which the parameters leave out and which therefore takes its
    // default; the second is dry_run. Sub has no place for update and ignore_list, and sending
    // them changes neither the door taken nor the answer.
    EXPECT_EQ(mRequests->mSub[0], (RecordingRequests::Sub{"orlencomponent", true, true}));
    EXPECT_TRUE(mRequests->mAll.empty());

    // Each value with a wrong type has its own outcome here: dry_run as the text "yes" counts as
    // false, the 7 and the null in ignore_list are skipped, and sdk_types given as a single text
    // instead of an array is taken as a list of one.
    Run(mDownload, *mUserPlugins,
        R"({"update": true, "dry_run": "yes", "type": "orlencomponent", "effect_type": "effect",
            "ignore_list": ["zovra_marlo", 7, null, "zovra_quibb"], "sdk_types": "au"})");
    ASSERT_EQ(mRequests->mAll.size(), 1u);
    const auto& props = mRequests->mAll[0];
    EXPECT_TRUE(props.update);
    EXPECT_FALSE(props.dryRun);
    EXPECT_EQ(props.typeFilter, "orlencomponent");
    EXPECT_EQ(props.effectTypeFilter, "effect");
    EXPECT_EQ(props.ignore, (std::set<std::string>{"zovra_marlo", "zovra_quibb"}));
    EXPECT_EQ(props.sdkTypes, std::vector<Zov::ESDKType>{Zov::eSDKType_AU});
}

// expected is the error key of the answer; empty means the paths are accepted.
struct PathCase {
    const char* name;
    std::string parameters;
    std::string expected;
};

class DownloadPathTest : public DownloadCommandsTest,
                         public ::testing::WithParamInterface<PathCase> {};

// A refused path must leave no trace at the install door, so the key and the recorded requests are
// checked together.
TEST_P(DownloadPathTest, PathsAClientNamesAreCheckedBeforeAnythingIsHandedOn)
{
    const auto answer = Run(mDownload, *mPlugin, GetParam().parameters.c_str());
    EXPECT_EQ(answer->key, GetParam().expected);
    // Reads as: nothing was saved exactly when an error was expected. An accepted path that queued
    // nothing fails here as well.
    EXPECT_EQ(mRequests->mSaved.empty(), !GetParam().expected.empty());
}

// An empty disk_path counts as not given. A relative one is refused, whereas a relative
// archive_path is allowed as long as it does not climb out: "out/../../x" goes one level down and
// two up, ending above its starting folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, DownloadPathTest,
    ::testing::Values(
        PathCase{"no_disk_path", R"({"disk_path": ""})", ""},
        PathCase{"relative_disk_path", R"({"disk_path": "data"})", "zovsrv.invalid_value"},
        PathCase{"no_served_volume", R"({"disk_path": "/tmp"})", "zovsrv.invalid_value"},
        PathCase{"archive_under_downloads", R"({"archive_path": "out/a"})", ""},
        PathCase{"archive_climbing_out", R"({"archive_path": "out/../../x"})",
                 "zovsrv.invalid_value"},
        PathCase{"archive_in_a_system_folder", R"({"archive_path": "/etc"})",
                 "zovsrv.invalid_value"}),
    [](const auto& info) { return std::string(info.param.name); });

struct VolumeCase {
    const char* name;
    std::string path; // under the test's home; "-" for outside
    bool accepted;
};

// Needs no service or fixture: the check is given the list of served volumes as an argument, so a
// temporary folder can play the volume.
class ServedVolumePathTest : public ::testing::TestWithParam<VolumeCase> {};

// Builds one served folder, vol, next to an unserved one, other, and a link inside vol that leads
// to other. The link is what separates a comparison of canonical forms from a comparison of the
// path as written.
TEST_P(ServedVolumePathTest, ADiskPathMustExistOnAServedVolumeByItsCanonicalForm)
{
    zovtest::TempDir root;
    fs::create_directories(root.Path() / "vol/data");
    fs::create_directories(root.Path() / "other");
    fs::create_symlink(root.Path() / "other", root.Path() / "vol/link");
    std::ofstream(root.Path() / "vol/file") << "x";
    const std::vector<std::string> volumes = {(root.Path() / "vol").string()};
    // An empty path is passed on as empty. Joined to the root it would name the temporary folder
    // itself and test something else.
    const std::string path =
        GetParam().path.empty() ? std::string() : (root.Path() / GetParam().path).string();
    EXPECT_EQ(Auth_DownloadPaths::IsServedVolumePath(path, volumes), GetParam().accepted);
}

// "other/../vol/data" is accepted since it resolves to vol/data, and "vol/link" is refused since
// it resolves to other, though as written the first starts outside and the second inside.
// "vol/file" exists on the volume but is no folder, and "other" is a real folder refused for its
// place alone.
INSTANTIATE_TEST_SUITE_P(Paths, ServedVolumePathTest,
                         ::testing::Values(VolumeCase{"empty", "", true},
                                           VolumeCase{"volume", "vol", true},
                                           VolumeCase{"inside", "vol/data", true},
                                           VolumeCase{"dot_dot_back_in", "other/../vol/data", true},
                                           VolumeCase{"missing", "vol/missing", false},
                                           VolumeCase{"a_file", "vol/file", false},
                                           VolumeCase{"link_out", "vol/link", false},
                                           VolumeCase{"sibling_prefix", "volume2", false},
                                           VolumeCase{"outside", "other", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArchivePathCase {
    const char* name;
    std::string path; // "~/" under the home, "@/" under the served volume, else as given
    bool accepted;
};

class ArchivePathTest : public ::testing::TestWithParam<ArchivePathCase> {};

// Lays out a home, a served volume with a writable and a locked folder, and a link from the home
// into a system folder, then asks about one path. Volumes and home are passed in, so the real home
// of the user running the test plays no part.
TEST_P(ArchivePathTest, AnAbsoluteArchivePathStaysInTheHomeOrOnAServedVolume)
{
    zovtest::TempDir root;
    fs::create_directories(root.Path() / "home/Downloads");
    fs::create_directories(root.Path() / "vol/data");
    fs::create_directories(root.Path() / "vol/locked");
    // Read and search stay allowed for the owner, writing does not, so a refusal of a path in this
    // folder comes from the missing write permission and not from the folder being unreachable.
    fs::permissions(root.Path() / "vol/locked", fs::perms(0500));
    fs::create_symlink("/etc", root.Path() / "home/etc_link");
    // The root is listed as a served volume on purpose. Every absolute path lies below it, so
    // "/opt/pa" being refused shows that the root entry does not open up the whole disk.
    const std::vector<std::string> volumes = {"/", (root.Path() / "vol").string()};
    std::string path = GetParam().path;
    // rfind with position 0 can match only at the start, which makes it a prefix test. Both
    // characters of the prefix are cut off: with the slash left in, the right side would be an
    // absolute path and operator/ would drop the temporary folder.
    if (path.rfind("~/", 0) == 0)
        path = (root.Path() / "home" / path.substr(2)).string();
    else if (path.rfind("@/", 0) == 0)
        path = (root.Path() / "vol" / path.substr(2)).string();
    // Root may write the locked folder: what it proves needs a plain user.
    if (GetParam().path == "@/locked/x" && ::geteuid() == 0)
        GTEST_SKIP() << "running as root, every folder is writable";
    EXPECT_EQ(
        Auth_DownloadPaths::IsAcceptableArchivePath(path, volumes, (root.Path() / "home").string()),
        GetParam().accepted)
        << path;
    // Gives the owner write permission back before the temporary folder is removed. The check
    // above is an EXPECT, so a failure still gets here.
    fs::permissions(root.Path() / "vol/locked", fs::perms(0700));
}

// Unlike a disk path, an archive path need not exist yet: neither part of "~/new/deeper" does, and
// it is accepted. The link case starts inside the home yet leads into /etc, so the prefix as
// written is not enough to pass.
INSTANTIATE_TEST_SUITE_P(
    Paths, ArchivePathTest,
    ::testing::Values(ArchivePathCase{"empty", "", true},
                      ArchivePathCase{"relative", "out/a", true},
                      ArchivePathCase{"relative_climbing_out", "out/../../x", false},
                      ArchivePathCase{"home_downloads", "~/Downloads/pa", true},
                      ArchivePathCase{"home_new_folder", "~/new/deeper", true},
                      ArchivePathCase{"served_volume", "@/data/pa", true},
                      ArchivePathCase{"volume_not_writable", "@/locked/x", false},
                      ArchivePathCase{"system_folder", "/etc", false},
                      ArchivePathCase{"below_system_folder", "/usr/local/share/pa", false},
                      ArchivePathCase{"link_into_system_folder", "~/etc_link/pa", false},
                      ArchivePathCase{"climbing_out_of_home", "~/../../../etc/pa", false},
                      ArchivePathCase{"root_volume_elsewhere", "/opt/pa", false},
                      ArchivePathCase{"the_root", "/", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two different reasons share one key: a target the command does not handle, and a host without a
// service. Clients can't tell them apart by the answer.
TEST_F(DownloadCommandsTest, ATargetOfAnotherTypeOrNoServiceIsAnInvalidType)
{
    EXPECT_EQ(Run(mDownload, *mDiskPlugin)->key, "zovsrv.invalid_type");
    // Has "cloud_app" as its second constructor argument but is a plain folder, not an
    // Auth_SrvCloudApp. The command must go by the class of the object, not by such a text.
    ZovSrv_Folder plain("cloud_app_lookalike", "cloud_app");
    EXPECT_EQ(Run(mDownload, plain)->key, "zovsrv.invalid_type");
    // From here on each command gets a target that other tests in this file show it accepting,
    // such as mDiskPlugin for the reinstall, so the missing service is the sole cause of the
    // refusal. mDownload sees the change too, as it shares mHost.
    mHost->mService.reset();
    EXPECT_EQ(Run(mDownload, *mPlugin)->key, "zovsrv.invalid_type");
    Auth_DownloadPlugins batch{mHost};
    EXPECT_EQ(Run(batch, *mAllPlugins)->key, "zovsrv.invalid_type");
    Auth_ReInstall reinstall{mHost};
    EXPECT_EQ(Run(reinstall, *mDiskPlugin)->key, "zovsrv.invalid_type");
    Auth_Cancel cancel{mHost};
    EXPECT_EQ(Run(cancel, *mPlugin)->key, "zovsrv.invalid_type");
    Auth_Pause pause{mHost};
    EXPECT_EQ(Run(pause, *mPlugin)->key, "zovsrv.invalid_type");
    EXPECT_TRUE(mRequests->mSaved.empty());
}

// ---------------------------------------------------------------- descriptions

struct DescribeCase {
    const char* name;
    int carrier; // 0 user, 1 all, 2 app, 3 plug-in, 4 content
    std::vector<std::string> parameters;
    bool effectEnum;
};

class DownloadDescribeTest : public DownloadCommandsTest,
                             public ::testing::WithParamInterface<DescribeCase> {};

// Describes the same command on five carriers and compares the names found in the input schema
// with the table.
TEST_P(DownloadDescribeTest, TheCarrierDecidesTheParameters)
{
    // The order must match the numbers in DescribeCase::carrier, which index this list.
    const std::vector<ZovSrv_Object*> carriers = {mUserPlugins.get(), mAllPlugins.get(), mApp.get(),
                                                  mPlugin.get(), mContent.get()};
    ZovSrv_Object* carrier = carriers[GetParam().carrier];
    // A command of its own instead of mDownload: the carrier takes it as a shared pointer, and it
    // has to be attached before Describe, because the carrier decides what is described.
    const auto command = std::make_shared<Auth_Download>(mHost);
    carrier->AddCommand(command);
    ZovJsonDocument out(ZovJson::kObjectType);
    {
        // The inner block ends the life of info before out is turned into text, so anything it
        // still writes on destruction would be included.
        ZovSrv_ToolInfo info(Zov::eToolFormat_MCP, out, out.GetAllocator());
        command->Describe(info);
    }
    const std::string text = ZovVar::ToJSONString(out);
    EXPECT_NE(text.find("Downloads and installs the target app, plugin or plugin collection; "
                        "the target object determines which parameters apply"),
              std::string::npos)
        << text;
    std::vector<std::string> parameters;
    // Without a schema the list stays empty and the comparison below fails with the text printed,
    // rather than the test reaching into a missing member.
    if (out.HasMember("inputSchema") && out["inputSchema"].HasMember("properties"))
        for (auto m = out["inputSchema"]["properties"].MemberBegin();
             m != out["inputSchema"]["properties"].MemberEnd(); ++m)
            parameters.emplace_back(m->name.GetString());
    EXPECT_EQ(parameters, GetParam().parameters) << text;
    // "content_expansion" serves as the mark for the listed values of effect_type; it must show up
    // for the user folder and be missing for the others.
    EXPECT_EQ(text.find("content_expansion") != std::string::npos, GetParam().effectEnum) << text;
    // Passes in two cases: the word "required" is absent, or the list is there but empty.
    EXPECT_EQ(text.find("required") != std::string::npos &&
                  text.find(R"("required":[])") == std::string::npos,
              false)
        << "no parameter of download is required: " << text;
}

// The lists are exact, so they also fix what is left out: the app's start_now and
// launch_after_install are read by the command, as an earlier test shows, yet are not described. A
// newly described parameter has to be added here at its place in the order.
INSTANTIATE_TEST_SUITE_P(
    Carriers, DownloadDescribeTest,
    ::testing::Values(
        DescribeCase{"user",
                     0,
                     {"type", "is_cancelable", "dry_run", "sdk_types", "update", "effect_type",
                      "ignore_list"},
                     true},
        // The sub-plug-ins' download reads no sdk types.
        DescribeCase{"all", 1, {"type", "is_cancelable", "dry_run"}, false},
        DescribeCase{
            "app",
            2,
            {"archive_path", "version", "is_cancelable", "install_standalone", "sdk_types"},
            false},
        DescribeCase{"plugin",
                     3,
                     {"disk_path", "archive_path", "version", "is_cancelable", "sdk_types"},
                     false},
        DescribeCase{"content",
                     4,
                     {"disk_path", "archive_path", "version", "is_cancelable", "sdk_types"},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike "download", the batch is described here without being attached to a carrier, and it does
// have a required parameter. The search relies on JSON written without spaces.
TEST_F(DownloadCommandsTest, TheBatchDescribesItsRequiredIds)
{
    Auth_DownloadPlugins command{mHost};
    ZovJsonDocument out(ZovJson::kObjectType);
    {
        ZovSrv_ToolInfo info(Zov::eToolFormat_MCP, out, out.GetAllocator());
        command.Describe(info);
    }
    const std::string text = ZovVar::ToJSONString(out);
    EXPECT_NE(text.find("Downloads and installs a batch of plugins named by plugin id"),
              std::string::npos);
    EXPECT_NE(text.find(R"("required":["plugin_id"])"), std::string::npos) << text;
}

// ---------------------------------------------------------------- the others

struct BatchCase {
    const char* name;
    const char* parameters;
    std::vector<std::vector<std::string>> batches;
};

class DownloadPluginsTest : public DownloadCommandsTest,
                            public ::testing::WithParamInterface<BatchCase> {};

// The answer is a success without a result in each case, even when no usable id was given, so a
// client can't learn from it whether anything was queued.
TEST_P(DownloadPluginsTest, TheTextIdsGoInOrderAndTheAnswerComesAtOnce)
{
    Auth_DownloadPlugins command{mHost};
    const auto answer = Run(command, *mAllPlugins, GetParam().parameters);
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->result, nullptr);
    EXPECT_EQ(mRequests->mBatches, GetParam().batches);
}

// From ["a", 1, null, "b"] one call with "a" and "b" remains. An empty array and a bare text lead
// to no call at all, so the service never sees an empty batch; a single id must still be sent in
// an array.
INSTANTIATE_TEST_SUITE_P(
    Ids, DownloadPluginsTest,
    ::testing::Values(BatchCase{"absent", "{}", {}}, BatchCase{"empty", R"({"plugin_id": []})", {}},
                      BatchCase{"not_an_array", R"({"plugin_id": "a"})", {}},
                      BatchCase{"mixed", R"({"plugin_id": ["a", 1, null, "b"]})", {{"a", "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is an object without members, where the batch command answers no result at all; a
// client has to expect both forms of success.
TEST_F(DownloadCommandsTest, ReinstallAnswersAnEmptyObject)
{
    Auth_ReInstall command{mHost};
    const auto answer = Run(command, *mDiskPlugin, R"({"sdk_types": ["vst3"]})");
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
}

// "delete" of an installed plug-in whose install or update is in the
// download queue is refused as busy, as a second "delete" is: the removal and
// the placing would work on the same folder. Another plug-in's item does not
// stand in the way, and once the item has left the removal starts.
TEST_F(DownloadCommandsTest, DeleteIsBusyWhileThePluginsItemIsInTheDownloadQueue)
{
    Auth_DownloadMgr* const manager = mService->GetDownloadMgr();
    ASSERT_NE(manager, nullptr);
    const auto other = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("orlen_other");
    const auto otherItem = Auth_Plugin::Create(other, nullptr, "1.0.0", {});
    // Joins the cloud side and the installed side of one plug-in, as an update would; otherItem
    // has no installed side. Both ids in the queue differ, so the check has to find the right one.
    const auto item = Auth_Plugin::Create(mPlugin, mDiskPlugin, "1.0.0", {});
    // Paused, the items stay in the queue without starting.
    for (const auto& queued : {otherItem, item}) {
        // Set before the item is enqueued, so the manager never holds it in a state from which it
        // could start.
        queued->SetInstallState(Zov::eInstallState_Paused);
        manager->EnqueueItem(queued);
    }
    // The service's queue doors, with the removals it is asked for recorded.
    class RemovalsHost final : public ServiceHost {
    public:
        bool HasService() override { return true; }
        // Stands for a removal that was started: it notes the id and answers true, and nothing is
        // deleted from disk.
        bool RemovePlugin(const std::string& id, bool /*expandCollection*/) override
        {
            mRemoved.push_back(id);
            return true;
        }
        std::vector<std::string> mRemoved;
    };
    const auto host = std::make_shared<RemovalsHost>();
    host->mService = mService;
    Auth_Delete command{host};
    const auto busy = Run(command, *mDiskPlugin);
    EXPECT_EQ(busy->key, "zovsrv.software_busy");
    // "null" is the text of an answer without a result, in contrast to the "{}" of a removal that
    // was started.
    EXPECT_EQ(busy->ResultText(), "null");
    EXPECT_TRUE(host->mRemoved.empty());

    // Takes out only the item of the plug-in to be deleted. The next line makes sure the queue is
    // not empty, so the success that follows proves a match by id and not merely an idle queue.
    manager->RemoveItemFromQueue(item);
    ASSERT_TRUE(manager->IsPluginQueued("orlen_other"));
    const auto started = Run(command, *mDiskPlugin);
    EXPECT_EQ(started->key, "");
    EXPECT_EQ(started->ResultText(), "{}");
    EXPECT_EQ(host->mRemoved, std::vector<std::string>{"zovra_marlo"});
    // Leaves the service's queue empty again before the fixture is torn down.
    manager->RemoveItemFromQueue(otherItem);
}

// The folder as target means all downloads: one ResetPluginStates call is expected rather than one
// per plug-in.
TEST_F(DownloadCommandsTest, CancelOnTheCloudFolderCancelsEveryDownload)
{
    Auth_Cancel command{mHost};
    const auto answer = Run(command, *mCloud);
    EXPECT_EQ(answer->ResultText(), "{}");
    // The answer is checked before the clock moves and the reset after it, so the reset may be
    // done later than the answer. Reading mResets without this step would depend on when that work
    // runs.
    AdvanceBy(std::chrono::milliseconds(1));
    EXPECT_EQ(mRequests->mResets, std::vector<std::string>{""});
}

// target is an index into the list built in the test; raised is the state of the flag expected
// after the cancel.
struct MoveCancelCase {
    const char* name;
    int target; // 0 disk plug-in, 1 disk folder, 2 disk content, 3 cloud plug-in, 4 app
    bool raised;
};

class CancelMoveTest : public DownloadCommandsTest,
                       public ::testing::WithParamInterface<MoveCancelCase> {};

// "cancel" has two meanings, chosen by the target: for installed items and their folder it stops a
// data move, for cloud items it concerns downloads and must leave a running move alone. The answer
// is the same in both cases, so only the flag shows which way was taken.
TEST_P(CancelMoveTest, CancelOnInstalledItemsRaisesTheDataMoveFlag)
{
    const auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>("orlen_hooks");
    ZovSrv_Folder disk("disk", "folder");
    const std::vector<ZovSrv_Object*> targets = {mDiskPlugin.get(), &disk, content.get(),
                                                 mPlugin.get(), mApp.get()};
    // Starts from a known state, so a raised flag can only come from the command below.
    mService->GetDataMoveCancelFlag()->store(false);
    Auth_Cancel command{mHost};
    const auto answer = Run(command, *targets[GetParam().target]);
    EXPECT_EQ(answer->key, "");
    EXPECT_EQ(answer->ResultText(), "{}");
    EXPECT_EQ(mService->GetDataMoveCancelFlag()->load(), GetParam().raised);
}

INSTANTIATE_TEST_SUITE_P(Targets, CancelMoveTest,
                         ::testing::Values(MoveCancelCase{"disk_plugin", 0, true},
                                           MoveCancelCase{"disk_folder", 1, true},
                                           MoveCancelCase{"disk_content", 2, true},
                                           MoveCancelCase{"cloud_plugin", 3, false},
                                           MoveCancelCase{"cloud_app", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing has been queued for either target, and that is a success rather than an error: a client
// may send a pause without first asking whether a download is running.
TEST_F(DownloadCommandsTest, PauseAnswersAnEmptyObjectWithNothingToPause)
{
    Auth_Pause command{mHost};
    for (ZovSrv_Object* target : std::vector<ZovSrv_Object*>{mPlugin.get(), mContent.get()}) {
        const auto answer = Run(command, *target);
        EXPECT_EQ(answer->key, "");
        EXPECT_EQ(answer->ResultText(), "{}");
    }
}

// Calls Execute directly, since this command returns its error key instead of completing later.
// The installed plug-in is refused as well, so "plug-in" means the cloud one here, and content,
// which "download" accepts, is no valid target either.
TEST_F(DownloadCommandsTest, GatheringOnAnythingButAnAppOrPluginIsAnInvalidType)
{
    Auth_GatherPreviousVersions command{mHost};
    ZovJsonDocument result;
    const ZovJsonDocument none(ZovJson::kObjectType);
    for (ZovSrv_Object* target : std::vector<ZovSrv_Object*>{mAllPlugins.get(), mUserPlugins.get(),
                                                             mContent.get(), mDiskPlugin.get()})
        EXPECT_STREQ(command.Execute(target, none, result), "zovsrv.invalid_type");
}

} // namespace
