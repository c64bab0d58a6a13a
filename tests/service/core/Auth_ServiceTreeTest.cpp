// The served tree that Auth_Service::SetRoot builds below Auth_Root: its
// golden dump (paths, types, child order, commands per object), the
// initialised mark, the start-up syncs, and an expired root.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvAuthFolder.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvErrors.h"
#include "service/served/Auth_SrvUserDevicesFolder.h"
#include "service/served/Auth_SrvVolumeFolder.h"

#include "ServedTreeTestSupport.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovProcessMode.h"
#include "net/Ntwk_HTTPUtils.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/system/ZovDaemon.h"
#include "support/MainLoopFixture.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Command.h"

#include <gtest/gtest.h>

#include <set>

using servedtest::PropertyLog;
using servedtest::Read;

namespace {

// What the construction must build: each object as "path type: commands in
// attachment order", depth first in child order.
constexpr const char* kGoldenTree =
    R"(/auth auth_folder: sign_in sign_out create_account recover_password register_running_app quit simulate_zovch_hang set_product_analytics nks_support set_remote_feature_keys shutdown_apps launch_mixer_server test_install fetch_url
/auth/disk_volumes folder: set_default_volume update_volumes_free_space
/auth/disk_volumes/ROOT-UUID volume:
/auth/analytics folder: send_analytic send_cloud_log loaded_plugin unloaded_plugin opened_plugin_ui closed_plugin_ui onboarding_completed zovc_events promo_followed
/auth/apps folder:
/auth/apps/user folder: sync is_app_running
/auth/apps/all folder: sync get_app_version_info is_app_running
/auth/launch_dependencies folder: install_launch_dependencies
/auth/plugins folder:
/auth/plugins/cloud folder: cancel
/auth/plugins/cloud/user folder: sync add_test_plugin gather_previous_versions download
/auth/plugins/cloud/all folder: sync gather_previous_versions download download_plugins obtain_all
/auth/plugins/disk folder: sync delete_collection move_collection cancel uninstall_formats_for_plugins
/auth/errors folder: set_error get_error get_all_errors
/auth/devices folder: sync
/auth/feedbacks folder: create_feedback remove_feedback
)";

// The commands of an object in table order; any the table does not name
// follow, marked.
std::string CommandsOf(ZovSrv_Object& object)
{
    // The object's own commands decide the text: a table row counts when its path equals the
    // object's and the command is really attached. A command that was not attached drops out of
    // the line, so the comparison with the golden text fails.
    std::string line;
    std::set<std::string> listed;
    for (const auto& entry : Auth_ServiceCommands::GetTable()) {
        if (object.GetPath() != entry.mPath || !object.FindCommand(entry.mWireName))
            continue;
        line += std::string(" ") + entry.mWireName;
        listed.insert(entry.mWireName);
    }
    // Commands found on the object without a matching table row go last with a question mark, so
    // an extra attachment changes the dump too. An attached fetch_url_real, for instance, would
    // print as " ?fetch_url_real".
    for (const auto& [name, command] : object.GetCommands())
        if (listed.count(name) == 0)
            line += " ?" + name;
    return line;
}

// Turns a folder pointer of a derived type into a plain ZovSrv_Object pointer, so that it can be
// compared with what FindChild returns. The result owns nothing and is good for as long as the
// tree holds the object.
template <class T> ZovSrv_Object* Obj(const std::shared_ptr<T>& object)
{
    return object.get();
}

// Writes the descendants of the object, not the object itself, so callers put the "/auth" line in
// front themselves. Each child's line comes before those of its own children, and a child without
// commands ends at the colon, as in "/auth/apps folder:".
void Dump(ZovSrv_Object& object, std::string& out)
{
    for (int i = 0; i < object.GetNumChildren(); ++i) {
        ZovSrv_Object* child = object.GetChild(i);
        out += child->GetPath() + " " + child->GetType() + ":" + CommandsOf(*child) + "\n";
        Dump(*child, out);
    }
}

// Holds the root, the fakes and the recorders that a service is built from; the service itself is
// made by each test. Command-line mode and mStartUp have to be set before the service is made and
// given its root, because SetRoot acts on them straight away.
class ServiceTreeTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // The identifier given here becomes the last part of the path
        // "/auth/disk_volumes/ROOT-UUID" in the golden dump, which keeps the dump independent of
        // the disks of the machine running the test.
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID")});
        ZovVolumeSource::Set(mVolumes);
    }

    void TearDown() override
    {
        // mLog is declared after mRoot and so is destroyed before it; the listener has to come off
        // while both still exist. Tests that never call Build reach this line without having added
        // it.
        mRoot->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mLog);
        if (mService)
            mService->Shutdown();
        // The service is shut down and released before the tree is emptied and before the volume
        // source is taken away, so it does not outlive what it was built over.
        mService.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        // These switches belong to the process, not to the fixture, so they are put back here or
        // the next test would start in the mode this one chose.
        Auth_Service::SetCliMode(false);
        ZovDaemon::SetTestMode(false);
        Zov::SetRunningUnderUnitTest(false);
        zovtest::MainLoopFixture::TearDown();
    }

    // The sync requests go to the given recorder, else the fixture's.
    std::shared_ptr<Auth_Service> MakeService(zovtest::SyncRequestRecorder* syncs = nullptr)
    {
        // The context takes the root and the key store by reference, which is why both are fixture
        // members that live longer than a service made here.
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.syncRequestObserver = syncs != nullptr ? syncs : &mSyncRequests;
        // The sign-in state is looked up through the fixture each time the service asks, so a
        // later change of mSignedIn is seen. mStartUp is copied below and is fixed once the
        // service is made.
        context.isSignedIn = [this] { return mSignedIn; };
        context.startUp = mStartUp;
        return std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    }

    // Makes the service and gives it the root. The listener is added before SetRoot, because the
    // root's notifications are raised during that call and would otherwise be missed.
    void Build(bool syncPlugins = true)
    {
        mService = MakeService();
        mRoot->AddPropertyListener(ZovSrv_Object::kAllProperties, &mLog);
        mService->SetRoot(mRoot, syncPlugins);
    }

    // Picks the log lines that belong to the root itself. A line starts with the object's path and
    // a space, so "/ initialized" passes while a line starting with "/auth " does not, its second
    // character being a letter.
    std::vector<std::string> RootNotifications() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : mLog.mLines)
            if (line.rfind("/ ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    zovtest::TempHome mHome;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    // Owned by the fixture; SetRoot takes it as a weak pointer, so the service relies on this
    // reference to keep the tree alive.
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    zovtest::SyncRequestRecorder mSyncRequests;
    // Stays null in tests that make their own services, which is why TearDown checks it before
    // calling Shutdown.
    std::shared_ptr<Auth_Service> mService;
    PropertyLog mLog;
    bool mSignedIn = false;
    bool mStartUp = true;
};

} // namespace

TEST_F(ServiceTreeTest, TheRootStartsUninitialisedAndIsMarkedOnceTheTreeStands)
{
    EXPECT_EQ(mRoot->GetType(), "Auth_root");
    EXPECT_EQ(Read(*mRoot, "type"), "\"Auth_root\"");
    EXPECT_EQ(Read(*mRoot, "initialized"), "false");
    EXPECT_EQ(Read(*mRoot, "initialized_percent"), "0.0");
    EXPECT_EQ(Read(*mRoot, "initialized_status"), "\"\"");
    EXPECT_TRUE(mRoot->IsPropertyReadOnly("initialized"));

    Build();
    EXPECT_EQ(Read(*mRoot, "initialized"), "true");
    EXPECT_EQ(Read(*mRoot, "initialized_percent"), "100.0");
    // The list is compared whole: one notification for the percentage, then one for the flag.
    // Reporting progress in more steps or swapping the two would fail here.
    EXPECT_EQ(RootNotifications(),
              (std::vector<std::string>{"/ initialized_percent", "/ initialized"}));
}

TEST_F(ServiceTreeTest, TheTreeMatchesItsGoldenDump)
{
    Build();
    std::string dump;
    // Dump leaves out the object it is given, so the line for "/auth" is put together separately
    // in the next statement.
    Dump(*mRoot->FindChild("auth"), dump);
    EXPECT_EQ("/auth auth_folder:" + CommandsOf(*mRoot->FindChild("auth")) + "\n" + dump,
              kGoldenTree);
    // Looks at the last index, not the first, so the check holds whatever other children the root
    // has before "auth".
    EXPECT_EQ(mRoot->GetChild(mRoot->GetNumChildren() - 1)->GetName(), "auth");

    // Every row of the table is one command instance of its own.
    std::set<ZovSrv_Command*> instances;
    size_t rows = 0;
    for (const auto& entry : Auth_ServiceCommands::GetTable()) {
        ++rows;
        ZovSrv_Object* object = mRoot->FindChild("auth");
        std::string rest = std::string(entry.mPath).substr(std::string("/auth").size());
        // Walks the path one name at a time from "auth". For "/auth/apps/user" the rest is
        // "/apps/user": start 1 and end 5 give "apps", then start 6 with no further slash gives
        // "user", and start becomes 11, past the size of 10. For "/auth" the rest is empty and the
        // loop is skipped. A name that is not found leaves null and stops the walk.
        for (size_t start = 1; object && start <= rest.size();) {
            const size_t end = rest.find('/', start);
            object = object->FindChild(rest.substr(start, end - start));
            start = end == std::string::npos ? rest.size() + 1 : end + 1;
        }
        ASSERT_NE(object, nullptr) << entry.mPath;
        // A set of pointers merges equal ones, so an instance shared by two rows would make it
        // smaller than the row count. That matters for names such as download, which sits on both
        // the user and the all folder of the cloud plug-ins.
        instances.insert(object->FindCommand(entry.mWireName));
    }
    // Matches the golden text: 14 commands on "/auth", 2 on the volumes, 9 on analytics, 5 on the
    // apps folders, 1 on the dependencies, 15 on the plug-in folders, and 3, 1 and 2 on errors,
    // devices and feedbacks. A new command needs both the text and this number changed.
    EXPECT_EQ(rows, 52u);
    EXPECT_EQ(instances.size(), 52u);
    EXPECT_EQ(mRoot->FindChild("auth")->FindChild("analytics")->GetCommands().size(), 9u);
}

TEST_F(ServiceTreeTest, StandInCommandsAnswerUnknownAndARegisteredFactoryReplacesOne)
{
    // The factory has to be registered before Build, since the commands are created while the tree
    // is built.
    Auth_ServiceCommands::Register(
        "fetch_url", [] { return std::make_shared<Auth_StandInCommand>("fetch_url_real"); });
    Build();
    // The registration is shared by the whole process, so it is taken back at once for the tests
    // that follow. The tree already built keeps its command, as the next checks show.
    Auth_ServiceCommands::Register("fetch_url", nullptr);
    ZovSrv_Object* auth = mRoot->FindChild("auth");
    ASSERT_NE(auth->FindCommand("fetch_url_real"), nullptr);
    // The object files a command under the name the command itself carries, not under the table's
    // wire name, so the old name finds nothing.
    EXPECT_EQ(auth->FindCommand("fetch_url"), nullptr);

    ZovSrv_Command* signIn = auth->FindCommand("sign_in");
    ASSERT_NE(signIn, nullptr);
    ZovJsonDocument result;
    EXPECT_STREQ(signIn->Execute(auth, ZovJsonValue(), result), ZovErrorKeys::kUnknown);
}

TEST_F(ServiceTreeTest, TheServiceKeepsItsFoldersWeakly)
{
    Build();
    ZovSrv_Object* auth = mRoot->FindChild("auth");
    EXPECT_EQ(Obj(mService->GetAuthFolder()), auth);
    EXPECT_EQ(Obj(mService->GetVolumesFolder()), auth->FindChild("disk_volumes"));
    EXPECT_EQ(Obj(mService->GetAnalyticsFolder()), auth->FindChild("analytics"));
    EXPECT_EQ(Obj(mService->GetErrorsFolder()), auth->FindChild("errors"));
    EXPECT_EQ(Obj(mService->GetUserDevicesFolder()), auth->FindChild("devices"));
    ZovSrv_Object* plugins = auth->FindChild("plugins");
    EXPECT_EQ(Obj(mService->GetCloudPluginsFolder()),
              plugins->FindChild("cloud")->FindChild("user"));
    EXPECT_EQ(Obj(mService->GetCatalogPluginsFolder()),
              plugins->FindChild("cloud")->FindChild("all"));
    EXPECT_EQ(Obj(mService->GetDiskPluginsFolder()), plugins->FindChild("disk"));
    EXPECT_EQ(Obj(mService->GetCloudAppsFolder()), auth->FindChild("apps")->FindChild("user"));
    EXPECT_EQ(Obj(mService->GetCatalogAppsFolder()), auth->FindChild("apps")->FindChild("all"));
    EXPECT_EQ(mService->GetRoot(), mRoot);

    // The errors folder hears the service's time-outs.
    const std::string url = "https://api.example.localhost/user";
    // The expected code comes from the same URL helper, in quotes because Read returns the
    // property as JSON text.
    mService->RequestTimedOut(url);
    EXPECT_EQ(Read(*mService->GetErrorsFolder(), "timed_out_error_code"),
              "\"" + Ntwk_HTTPUtils::GetTimeoutKeyForURL(url) + "\"");

    // The tree holds the owning references. Once it is emptied the getters return null although
    // the service is still there, so callers have to check what they get.
    mRoot->RemoveAllChildren();
    EXPECT_FALSE(mService->GetAuthFolder());
    EXPECT_FALSE(mService->GetErrorsFolder());
    EXPECT_FALSE(mService->GetCloudAppsFolder());
}

TEST_F(ServiceTreeTest, AnExpiredRootBuildsNothingWhileTheSyncsStillRun)
{
    mSignedIn = true;
    mService = MakeService();
    std::weak_ptr<ZovSrv_Root> expired;
    {
        // The only owner goes out of scope with the block, which leaves the weak pointer expired
        // before SetRoot sees it.
        auto gone = std::make_shared<ZovSrv_Root>(false, false, false);
        expired = gone;
    }
    mService->SetRoot(expired, true);
    EXPECT_FALSE(mService->GetAuthFolder());
    EXPECT_FALSE(mService->GetRoot());
    EXPECT_EQ(mRoot->FindChild("auth"), nullptr);
    // Both requests of a signed-in start-up are recorded even though there are no folders to show
    // their state.
    EXPECT_EQ(mSyncRequests.Requests(),
              (std::vector<std::string>{"SyncDiskPlugins: SetRoot (ZOVCH)",
                                        "SyncAppsPlugins: SetRoot (ZOVCH) apps plugins"}));
}

TEST_F(ServiceTreeTest, CommandLineModeBuildsTheSameTreeAndLeavesTheRootUninitialised)
{
    Auth_Service::SetCliMode(true);
    Build();
    std::string dump;
    Dump(*mRoot->FindChild("auth"), dump);
    EXPECT_EQ("/auth auth_folder:" + CommandsOf(*mRoot->FindChild("auth")) + "\n" + dump,
              kGoldenTree);
    // The tree is complete here and the listener was attached, yet the mark stays at its starting
    // values; in this mode "initialized" cannot be used to tell whether the tree stands.
    EXPECT_EQ(Read(*mRoot, "initialized"), "false");
    EXPECT_EQ(Read(*mRoot, "initialized_percent"), "0.0");
    EXPECT_TRUE(RootNotifications().empty());
}

namespace {

// eNoStartUp: a context that turns SetRoot's start-up off.
enum class Mode { eNormal, eCli, eTest, eNoStartUp };

// One start-up case: the first three fields are the inputs, the last two the expected sync
// requests in exact order and whether an analytics reconcile is left pending.
struct SyncRow {
    bool mSignedIn;
    Mode mMode;
    bool mSyncPlugins;
    std::vector<std::string> mSyncs;
    bool mReconciles;
};

} // namespace

TEST_F(ServiceTreeTest, StartUpSyncsBySignInModeAndPluginFlag)
{
    const std::string disk = "SyncDiskPlugins: SetRoot (ZOVCH)";
    const std::string both = "SyncAppsPlugins: SetRoot (ZOVCH) apps plugins";
    const std::string apps = "SyncAppsPlugins: SetRoot (ZOVCH) apps";
    const std::string allApps = "SyncAllApps: SetRoot signed out (ZOVCH) standalone";
    const std::string allPlugins = "SyncAllPlugins: SetRoot signed out (ZOVCH) standalone";
    // The disk sync appears in each mode but the command line. Signed in, the plug-in flag chooses
    // between "apps plugins" and "apps"; signed out, it adds the second catalogue request. Test
    // mode and a disabled start-up leave just the disk sync, and a reconcile is pending solely
    // where the signed-in apps sync ran.
    const SyncRow rows[] = {
        {true, Mode::eNormal, true, {disk, both}, true},
        {true, Mode::eNormal, false, {disk, apps}, true},
        {true, Mode::eCli, true, {both}, true},
        {true, Mode::eCli, false, {apps}, true},
        {true, Mode::eTest, true, {disk}, false},
        {true, Mode::eTest, false, {disk}, false},
        {true, Mode::eNoStartUp, true, {disk}, false},
        {false, Mode::eNormal, true, {disk, allApps, allPlugins}, false},
        {false, Mode::eNormal, false, {disk, allApps}, false},
        {false, Mode::eCli, true, {}, false},
        {false, Mode::eCli, false, {}, false},
        {false, Mode::eTest, true, {disk}, false},
        {false, Mode::eNoStartUp, false, {disk}, false},
    };
    for (const SyncRow& row : rows) {
        // Both switches are written for every row, so no row inherits the mode of the one before.
        Auth_Service::SetCliMode(row.mMode == Mode::eCli);
        ZovDaemon::SetTestMode(row.mMode == Mode::eTest);
        mStartUp = row.mMode != Mode::eNoStartUp;
        mSignedIn = row.mSignedIn;
        const auto root = std::make_shared<Auth_Root>();
        // Declared before the service and so destroyed after it, because the service's context
        // keeps a plain pointer to this recorder.
        zovtest::SyncRequestRecorder syncs;
        const auto service = MakeService(&syncs);
        service->SetRoot(root, row.mSyncPlugins);
        const std::string label = std::string(row.mSignedIn ? "signed in" : "signed out") +
                                  " mode " + std::to_string(static_cast<int>(row.mMode)) +
                                  (row.mSyncPlugins ? " with plug-ins" : "");
        EXPECT_EQ(syncs.Requests(), row.mSyncs) << label;
        EXPECT_EQ(service->ProductAnalytics().IsReconcilePending(), row.mReconciles) << label;
        // The mark does not follow the syncs: test mode skips the cloud requests and still marks
        // the root, while the command line and a disabled start-up leave it unmarked.
        const bool marked = row.mMode == Mode::eNormal || row.mMode == Mode::eTest;
        EXPECT_EQ(Read(*root, "initialized"), marked ? "true" : "false") << label;
        // These services are local to the loop and TearDown does not know them, so each row shuts
        // down its own and empties its own root.
        service->Shutdown();
        root->RemoveAllChildren();
    }
}

TEST_F(ServiceTreeTest, TheCommandLineFilterSwitchesKindsOffInTheSignedInSync)
{
    Auth_Service::SetCliMode(true);
    mSignedIn = true;
    // The first flag drops the apps and the second the plug-ins. With both set the request is
    // still made, with no kinds after the reason.
    const std::pair<Auth_Service::CliSyncFilter, const char*> cases[] = {
        {{false, false}, "SyncAppsPlugins: SetRoot (ZOVCH) apps plugins"},
        {{true, false}, "SyncAppsPlugins: SetRoot (ZOVCH) plugins"},
        {{false, true}, "SyncAppsPlugins: SetRoot (ZOVCH) apps"},
        {{true, true}, "SyncAppsPlugins: SetRoot (ZOVCH)"},
    };
    for (const auto& [filter, expected] : cases) {
        const auto root = std::make_shared<Auth_Root>();
        zovtest::SyncRequestRecorder syncs;
        const auto service = MakeService(&syncs);
        // The filter has to be in place before SetRoot, which issues the sync during the call.
        service->SetCliSyncFilter(filter);
        service->SetRoot(root, true);
        EXPECT_EQ(syncs.Requests(), std::vector<std::string>{expected});
        root->RemoveAllChildren();
    }
}

TEST_F(ServiceTreeTest, TheSignedOutStartUpSyncHoldsTheCatalogueFoldersSyncingUntilItEnds)
{
    Zov::SetRunningUnderUnitTest(false);
    mSignedIn = false;
    // Signed out with the plug-in flag on, the start-up asks for both apps and plug-ins, which is
    // why all four folders are expected to be syncing.
    Build(true);
    const std::vector<std::shared_ptr<Auth_SrvCloudFolder>> folders = {
        mService->GetCloudPluginsFolder(), mService->GetCatalogPluginsFolder(),
        mService->GetCloudAppsFolder(), mService->GetCatalogAppsFolder()};
    // Checked before the main loop runs: the folders already show the syncing state when SetRoot
    // returns.
    for (const auto& folder : folders) {
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->IsSyncing()) << folder->GetName();
        EXPECT_EQ(Read(*folder, "sync_state"), "\"syncing\"") << folder->GetName();
    }
    // The end of the sync arrives as work on the main loop, so the folders change to complete
    // during this drain.
    DrainMainLoop();
    for (const auto& folder : folders) {
        EXPECT_FALSE(folder->IsSyncing()) << folder->GetName();
        EXPECT_EQ(Read(*folder, "sync_state"), "\"complete\"") << folder->GetName();
    }
}
