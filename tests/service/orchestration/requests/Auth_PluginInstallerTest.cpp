// The plug-in install requests against the service's catalogue maps: the
// desktop app's aggressive-update block, the deferred step behind declared
// dependencies, the rules of the catalogue-wide passes, the reset after a
// cancel and the lookups. A recording download manager shows each request
// the rules let through; the service's own manager answers the forwards.

#include "service/orchestration/Auth_PluginInstaller.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadAppProps.h"
#include "service/core/DownloadPluginProps.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/orchestration/Auth_InstallDependencies.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
// Rows and installed plug-ins get this type unless a test names another, and the install pass
// below filters by it, so a row needs a different type only where the type rule itself is tried.
constexpr const char* kNative = "orlencomponent_with_wrappers";

// The download manager's door, recording each request; refuses the ids given.
class RecordingDownloads final : public Auth_Downloads {
public:
    bool GetNksSupport() const override { return false; }
    void SetNksSupport(bool) override {}
    // The completion is called without a check, so a caller has to pass one; CancelDownload below
    // accepts an empty one.
    void CancelCurDownload(std::function<void()> completion) override { completion(); }
    const char* DownloadPlugin(DownloadPluginProps request) override
    {
        // The request is recorded before the refusal is looked up, so a refused id still shows up
        // in IDs(). The install pass test relies on this: 'r9_refused' is among the requests but
        // not in the returned list.
        mRequests.push_back(request);
        const auto refused = mRefuse.find(request.pluginID);
        // Null means accepted. A refusal hands back the stored pointer itself, so the texts put in
        // mRefuse must outlive the call; the tests use string literals.
        return refused == mRefuse.end() ? nullptr : refused->second;
    }
    void CancelDownload(const std::string& id, std::function<void()> completion,
                        bool checkMaster) override
    {
        // The flag is kept beside the id so that a test can check which value the installer chose
        // for it.
        mCancels.emplace_back(id, checkMaster);
        if (completion)
            completion();
    }
    void PauseCurDownload() override {}
    void NotifyQueuedPluginsCancelled() override { ++mQueuedToldCancelled; }
    bool HasKelto2PluginsPending() const override { return false; }
    bool IsKelto2SoftwarePending() const override { return false; }
    bool IsPluginQueued(const std::string&) const override { return false; }
    void DownloadApp(DownloadAppProps) override {}
    void CancelAppDownload(const std::string&, std::function<void()> completion) override
    {
        completion();
    }
    void CancelBundledPlugins(const std::vector<std::string>&, const std::string&) override {}

    // Ids come in the order of the requests and repeats are kept, so a comparison with a list also
    // checks order and count.
    Strings IDs() const
    {
        Strings ids;
        for (const auto& request : mRequests)
            ids.push_back(request.pluginID);
        return ids;
    }

    // Whole requests are stored, not just ids, so a test can check the flags and formats each one
    // carried.
    std::vector<DownloadPluginProps> mRequests;
    std::map<std::string, const char*> mRefuse;
    int mQueuedToldCancelled = 0;
    std::vector<std::pair<std::string, bool>> mCancels;
};

// Keeps the dependency install's completion for the test to call.
class HeldDependencies final : public Auth_InstallDependencies {
public:
    // The dependency list is ignored and nothing completes by itself, which lets a test look at
    // the state between deferring and finishing. A second call overwrites the completion of the
    // first, so one must be taken out before the next request is made.
    void QueueDependencies(const ZovJsonValue&, const std::string& itemID,
                           Completion completion) override
    {
        mItems.push_back(itemID);
        mCompletion = std::move(completion);
    }
    Strings mItems;
    Completion mCompletion;
};

// A catalogue plug-in as the sync leaves it: available, idle, 100 bytes.
struct Item {
    // Rows are written as positional initialisers, so the order of these fields is part of the
    // tests: {"r6_empty", kNative, true, Zov::eInstallState_None, 0} reaches the size through the
    // fifth place. A new field belongs at the end, or existing rows change meaning.
    const char* id;
    const char* type = kNative;
    bool available = true;
    Zov::EInstallState state = Zov::eInstallState_None;
    uint64_t size = 100;
    bool system = false;
    // Id of the collection the plug-in belongs to; empty means none. The ignore rule of the
    // install pass looks at it as well as at the plug-in's own id.
    const char* master = "";
    const char* effect = "";
};

// A real service supplies the catalogue maps, folders and error sink, while the download and
// dependency doors are recorders. Tests fill the service's maps directly, then call the installer
// and read what reached the recorders or the log.
class PluginInstallerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // mDispatch and the clock come from the base fixture and the service context dereferences
        // mDispatch, so the base is set up first.
        zovtest::MainLoopFixture::SetUp();
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        // The fixture keeps both folders too, so a test can add or change an app after the service
        // and installer have been built.
        mService->SetAppsFolders(mUserApps, mCatalogApps);
        mInstaller = MakeInstaller(mDownloads);
    }
    void TearDown() override
    {
        // Released in the reverse order of creation: the installer's doors were taken from the
        // service, and the service was built on the base fixture's dispatch.
        mInstaller.reset();
        mService.reset();
        zovtest::MainLoopFixture::TearDown();
    }
    // The manager is taken as a weak pointer, so the installer made here does not keep it alive.
    // Tests use this to drop the manager under a pending request, to pass the service's own
    // manager, or to pass none with {}.
    std::shared_ptr<Auth_PluginInstaller> MakeInstaller(std::weak_ptr<Auth_Downloads> downloads)
    {
        return std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                        .folders = mService->ServedFolders(),
                                        .downloads = std::move(downloads),
                                        .errors = mService->WeakPluginErrorSink(),
                                        .dependencies = mDependencies});
    }

    // The type text picks the class: "orlen_hooks" becomes content and anything else a plug-in,
    // and the lookups depend on that difference. Size is set for plug-ins alone, so item.size has
    // no effect on a content row.
    static std::shared_ptr<Auth_SrvCloudPluginBase> Make(const Item& item)
    {
        std::shared_ptr<Auth_SrvCloudPluginBase> made;
        // Converted to a string because comparing two const char* would compare addresses, not
        // text.
        if (std::string(item.type) == "orlen_hooks") {
            made = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>(item.id);
        } else {
            auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(item.id);
            plugin->SetBundleSize(item.size);
            made = plugin;
        }
        made->SetPluginType(item.type);
        made->SetDownloadAvailable(item.available);
        made->SetPluginState(item.state);
        made->SetSystemPlugin(item.system);
        made->SetCollectionMaster(item.master, nullptr);
        made->SetEffectType(item.effect);
        return made;
    }
    std::shared_ptr<Auth_SrvCloudPluginBase> AddCatalog(const Item& item)
    {
        // The assignment yields the map's own element, so the caller gets the very object the
        // installer will find and can change it afterwards. Adding the same id again replaces the
        // earlier object.
        return (*mService->GetAllItems())[item.id] = Make(item);
    }
    // An id added here and with AddCatalog gives two separate objects, so a test can give the
    // user's copy and the catalogue's copy different states.
    std::shared_ptr<Auth_SrvCloudPluginBase> AddUser(const Item& item)
    {
        return (*mService->GetUserItems())[item.id] = Make(item);
    }
    // The dependencies are ids of other plug-ins, which need not exist in the catalogue. The
    // returned object is the one in the disk map, so an error set on it afterwards is seen by the
    // passes.
    std::shared_ptr<Auth_SrvDiskPlugin> AddInstalled(const std::string& id,
                                                     const std::set<std::string>& dependencies = {},
                                                     bool system = false)
    {
        auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        installed->SetPluginType(kNative);
        installed->SetDependencies(dependencies);
        installed->SetSystemPlugin(system);
        (*mService->GetDiskObjects())[id] = installed;
        return installed;
    }
    static DownloadPluginProps Request(const std::string& id)
    {
        DownloadPluginProps request;
        request.pluginID = id;
        return request;
    }

    // Declared first, so the temporary home is made before this class's other members and removed
    // after them.
    zovtest::TempHome mHome;
    // Opened at Debug level so that the skip lines, logged at MoreInfo, can be looked up as well
    // as the warnings.
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    servedtest::EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudAppsFolder> mUserApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_SrvCloudAppsFolder> mCatalogApps =
        std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_Service> mService;
    // The installer holds this weakly: a test that replaces it must also make a new installer, or
    // the old one finds no manager.
    std::shared_ptr<RecordingDownloads> mDownloads = std::make_shared<RecordingDownloads>();
    std::shared_ptr<HeldDependencies> mDependencies = std::make_shared<HeldDependencies>();
    std::shared_ptr<Auth_PluginInstaller> mInstaller;
};

TEST_F(PluginInstallerTest, TheDesktopAppsAggressiveUpdateBlocksEveryInstallEvenADryRun)
{
    AddCatalog({"alpha"});
    auto desktop = zovtest::MakeCloudApp("Zov_Vadazid");
    mUserApps->AddApp(desktop);
    // The desktop app's presence alone blocks nothing; this request goes through, and the flag set
    // next is what turns the same request into an error.
    EXPECT_EQ(mInstaller->SavePlugin(Request("alpha")), nullptr);
    desktop->SetAggressiveUpdateNeeded(true);
    DownloadPluginProps dry = Request("alpha");
    dry.dryRun = true;
    for (const DownloadPluginProps& request : {Request("alpha"), dry})
        EXPECT_STREQ(mInstaller->SavePlugin(request), "auth.aggressive_update_needed_error");
    // One id, not three: both blocked requests were stopped before they reached the download
    // manager.
    EXPECT_EQ(mDownloads->IDs(), Strings{"alpha"});
    EXPECT_EQ(mLog.Count("SavePlugin - blocked due to aggressive update mode is on"), 2);
    EXPECT_EQ(mLog.SeverityOf("SavePlugin - blocked"), eZovLog_Severity_Warn);
}

TEST_F(PluginInstallerTest, DeclaredDependenciesGoFirstOnlyWhenAskedAndSwitchedOn)
{
    zovtest::FeatureKeyValues keys;
    // The cast is valid because a row of the default type is built as Auth_SrvCloudPlugin; a
    // content row could not be cast this way.
    auto withDeps = std::static_pointer_cast<Auth_SrvCloudPlugin>(AddCatalog({"alpha"}));
    ZovJsonDocument data;
    data.Parse(R"({"install_dependencies": [{"id": "beta"}]})");
    withDeps->SetPluginData(data);
    AddCatalog({"plain"});
    struct Case {
        const char* name;
        const char* id;
        bool resolve;
        bool keyOn;
        // True means the dependency step got the id and the manager got nothing; false means the
        // reverse.
        bool deferred;
    };
    // The first row meets all three conditions and each later row breaks one of them. An id
    // missing from the catalogue still goes to the download manager, which leaves refusing unknown
    // ids to the manager.
    const Case cases[] = {
        {"declared_asked_on", "alpha", true, true, true},
        {"not_asked", "alpha", false, true, false},
        {"key_off", "alpha", true, false, false},
        {"nothing_declared", "plain", true, true, false},
        {"not_in_catalogue", "nowhere", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.Set("install_dependencies", c.keyOn);
        // Both recorders are compared as whole lists, so what the previous row left must go first.
        mDownloads->mRequests.clear();
        mDependencies->mItems.clear();
        DownloadPluginProps request = Request(c.id);
        request.resolveInstallDependencies = c.resolve;
        // Null is returned for a deferred request too, since its outcome is not known yet and can
        // only reach the caller through onComplete.
        EXPECT_EQ(mInstaller->SavePlugin(request), nullptr);
        EXPECT_EQ(mDependencies->mItems, c.deferred ? Strings{c.id} : Strings());
        EXPECT_EQ(mDownloads->IDs(), c.deferred ? Strings() : Strings{c.id});
    }
}

TEST_F(PluginInstallerTest, TheDeferredStepQueuesOrReportsWhatWentWrong)
{
    zovtest::FeatureKeyValues keys;
    keys.Set("install_dependencies", true);
    auto plugin = std::static_pointer_cast<Auth_SrvCloudPlugin>(AddCatalog({"alpha"}));
    ZovJsonDocument data;
    // An empty list still counts as declared: the request is deferred and a completion is
    // captured, although there is nothing to install first.
    data.Parse(R"({"install_dependencies": []})");
    plugin->SetPluginData(data);

    struct Case {
        const char* name;
        const char* dependencyError;
        const char* refusal; // the manager's answer to the deferred request
        bool managerGone;
        Strings queued;
        std::optional<std::string> result; // none: the callback is not called
        const char* pluginError;
    };
    // A failed dependency produces two codes: the callback gets the dependency's own code, while
    // the plug-in is marked with auth.dependency_installation_error. A refusal by the manager, or
    // a missing manager, reaches the callback but leaves the plug-in without an error.
    const Case cases[] = {
        {"queued", nullptr, nullptr, false, {"alpha"}, std::nullopt, ""},
        {"dependency_failed",
         "auth.remote_data_error",
         nullptr,
         false,
         {},
         "auth.remote_data_error",
         "auth.dependency_installation_error"},
        {"refused", nullptr, "auth.invlalid_plugin", false, {"alpha"}, "auth.invlalid_plugin", ""},
        {"no_manager", nullptr, nullptr, true, {}, "zovsrv.invalid_object", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one plug-in, so the error left by 'dependency_failed' would otherwise
        // fail the rows after it, which expect none.
        plugin->ClearError();
        // A new manager has no requests or refusals from the previous row, and the installer must
        // be rebuilt because it points weakly at the old one.
        mDownloads = std::make_shared<RecordingDownloads>();
        if (c.refusal)
            mDownloads->mRefuse["alpha"] = c.refusal;
        mInstaller = MakeInstaller(mDownloads);
        std::optional<std::string> result;
        DownloadPluginProps request = Request("alpha");
        request.resolveInstallDependencies = true;
        // The text "(null)" keeps a callback called with null apart from one not called at all,
        // which leaves result empty.
        request.onComplete = [&result](const char* error) { result = error ? error : "(null)"; };
        ASSERT_EQ(mInstaller->SavePlugin(request), nullptr);
        ASSERT_TRUE(mDependencies->mCompletion);
        // A second owner of the manager. In the row without a manager both owners have to let go,
        // or the installer's weak pointer would still find it.
        auto held = mDownloads;
        if (c.managerGone) {
            held.reset();
            mDownloads.reset();
        }
        // The completion is taken out of the recorder before it runs, so the ASSERT_TRUE of the
        // next row can pass only if that row's request stored a new one.
        std::exchange(mDependencies->mCompletion, nullptr)(c.dependencyError);
        if (held) {
            EXPECT_EQ(held->IDs(), c.queued);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(plugin->GetError().mCode, c.pluginError);
        // Looks at the first character: for an empty expected code there is no message to compare.
        if (*c.pluginError) {
            EXPECT_EQ(plugin->GetError().mMessage, "required install dependency failed");
        }
    }
    EXPECT_TRUE(mLog.Contains("SavePlugin - required install dependency of 'alpha' failed "
                              "(auth.remote_data_error), not queueing the plugin"));
    EXPECT_TRUE(mLog.Contains("SavePlugin - deferred download of 'alpha' failed "
                              "(auth.invlalid_plugin)"));
    EXPECT_TRUE(mLog.Contains("SavePlugin - no download manager, not queueing 'alpha'"));

    // The room gone before the dependencies are in: nothing happens.
    bool called = false;
    DownloadPluginProps request = Request("alpha");
    request.resolveInstallDependencies = true;
    request.onComplete = [&called](const char*) { called = true; };
    mDownloads = std::make_shared<RecordingDownloads>();
    mInstaller = MakeInstaller(mDownloads);
    ASSERT_EQ(mInstaller->SavePlugin(request), nullptr);
    // This drops the fixture's installer while its completion is still held by the dependency
    // recorder.
    mInstaller.reset();
    std::exchange(mDependencies->mCompletion, nullptr)(nullptr);
    EXPECT_FALSE(called);
    // The manager is still alive here, so the missing request is due to the installer being gone
    // and not to a missing manager as in the last row above.
    EXPECT_TRUE(mDownloads->mRequests.empty());
}

TEST_F(PluginInstallerTest, TheServicesManagerAnswersTheForwardsAndAnUnknownPluginIsRefused)
{
    const auto installer = MakeInstaller(mService->WeakDownloads());
    EXPECT_STREQ(installer->SavePlugin(Request("nowhere")), "auth.invlalid_plugin");
    // From here the service forwards SavePlugin to this installer, and the answer is the same as
    // when the installer is asked directly.
    mService->SetPluginRequests(installer);
    EXPECT_STREQ(mService->SavePlugin(Request("nowhere")), "auth.invlalid_plugin");
    // With no installer attached the same id gives zovsrv.invalid_object, which tells a service
    // that cannot forward from a plug-in that is unknown.
    mService->SetPluginRequests(nullptr);
    EXPECT_STREQ(mService->SavePlugin(Request("nowhere")), "zovsrv.invalid_object");
}

// One catalogue row per rule of the install pass, each with its skip line.
TEST_F(PluginInstallerTest, SaveAllPluginsSelectsByTheRulesInMapOrder)
{
    // The ids sort in the order of the rules, and the expected lists below follow that order.
    // Content is passed over even before its type could be reported.
    AddCatalog({"r1_content", "orlen_hooks"});
    AddCatalog({"r2_ignored"});
    // Its own id is not on the ignore list; it is left out because its collection 'bundle' is.
    AddCatalog({"r3_master_ignored", kNative, true, Zov::eInstallState_None, 100, false, "bundle"});
    // The catalogue copy is not available but the user's copy added next is, and that is enough
    // for the plug-in to be selected.
    AddCatalog({"r4_user_copy_ready", kNative, false});
    AddUser({"r4_user_copy_ready"});
    AddCatalog({"r5_not_available", kNative, false});
    AddCatalog({"r5_downloading", kNative, true, Zov::eInstallState_Downloading});
    AddCatalog({"r6_empty", kNative, true, Zov::eInstallState_None, 0});
    // Being on disk rules this one out of the install pass and makes it the one plug-in the update
    // pass returns.
    AddCatalog({"r7_installed"});
    AddInstalled("r7_installed");
    AddCatalog({"r8_other_type", "kelto2"});
    // Selected in the first pass although its effect is "eq", because an empty effect filter lets
    // every effect through.
    AddCatalog({"r8_other_effect", kNative, true, Zov::eInstallState_None, 100, false, "", "eq"});
    // The Install state counts as ready just as None does, unlike Downloading above.
    AddCatalog({"r9_offered", kNative, true, Zov::eInstallState_Install});
    AddCatalog({"r9_refused"});
    mDownloads->mRefuse["r9_refused"] = "auth.invlalid_plugin";

    Auth_SaveAllPluginsProps props;
    props.update = false;
    props.cancelable = false;
    props.typeFilter = kNative;
    props.effectTypeFilter = "";
    props.ignore = {"r2_ignored", "bundle"};
    props.sdkTypes = {Zov::eSDKType_VST3};
    // Three ids are returned but four were requested: 'r9_refused' passed every rule and was then
    // turned down by the manager, so it is not reported as saved.
    EXPECT_EQ(mInstaller->SaveAllPlugins(props),
              (Strings{"r4_user_copy_ready", "r8_other_effect", "r9_offered"}));
    EXPECT_EQ(mDownloads->IDs(),
              (Strings{"r4_user_copy_ready", "r8_other_effect", "r9_offered", "r9_refused"}));
    for (const DownloadPluginProps& request : mDownloads->mRequests) {
        // cancelable and sdkTypes are carried over from the props, while expandCollection, which
        // the props do not set here, is off in each request of the pass.
        EXPECT_FALSE(request.expandCollection);
        EXPECT_FALSE(request.cancelable);
        EXPECT_FALSE(request.dryRun);
        EXPECT_EQ(request.sdkTypes, std::vector<Zov::ESDKType>{Zov::eSDKType_VST3});
    }
    // A null line means the id must be skipped silently, so the log may not mention it at all; the
    // others must log exactly why they were skipped.
    const std::pair<const char*, const char*> lines[] = {
        {"r1_content", nullptr},
        {"r2_ignored", nullptr},
        {"r3_master_ignored", nullptr},
        {"r5_not_available", "SaveAllPlugins - skip 'r5_not_available' not ready to be installed"},
        {"r5_downloading", "SaveAllPlugins - skip 'r5_downloading' not ready to be installed"},
        {"r6_empty", "SaveAllPlugins - skip 'r6_empty' due to 0 bytes size"},
        {"r7_installed", "SaveAllPlugins - skip install 'r7_installed', has a disk plugin"},
        {"r8_other_type", "SaveAllPlugins - skip 'r8_other_type' by type"},
        {"r9_refused", "SaveAllPlugins - failed to save 'r9_refused'"},
    };
    for (const auto& [id, line] : lines) {
        if (line) {
            EXPECT_EQ(mLog.SeverityOf(line), eZovLog_Severity_MoreInfo) << line;
        } else {
            // The id is searched in quotes, the form in which the skip lines print it.
            EXPECT_FALSE(mLog.Contains(std::string("'") + id + "'")) << id;
        }
    }

    // The update pass: only installed plug-ins without an error; the
    // effect-type filter now leaves out the one of another effect.
    mDownloads->mRequests.clear();
    AddCatalog({"r7_installed_error"});
    // The error sits on the installed copy, not on the catalogue row, and it is what keeps this
    // plug-in out of the update pass.
    AddInstalled("r7_installed_error")->SetErrorCode("auth.plugin_version_error", "old");
    props.update = true;
    // 'r7_installed' has an empty effect, which does not match "dyn", so nothing is left; going
    // back to the empty filter brings it in again.
    props.effectTypeFilter = "dyn";
    EXPECT_EQ(mInstaller->SaveAllPlugins(props), Strings());
    props.effectTypeFilter = "";
    EXPECT_EQ(mInstaller->SaveAllPlugins(props), Strings{"r7_installed"});
    EXPECT_TRUE(mLog.Contains("SaveAllPlugins - skip update 'r9_offered', no disk plugin"));
    EXPECT_TRUE(mLog.Contains("SaveAllPlugins - skip update 'r7_installed_error', no updates"));
}

TEST_F(PluginInstallerTest, SaveAllPluginsOfAnEmptyCatalogueIsEmptyAndADryRunReportsEverySelected)
{
    Auth_SaveAllPluginsProps props;
    EXPECT_EQ(mInstaller->SaveAllPlugins(props), Strings());
    EXPECT_TRUE(mDownloads->mRequests.empty());

    // Through the service's own manager, which downloads nothing for a dry run.
    AddCatalog({"alpha"});
    AddCatalog({"beta"});
    AddCatalog({"gamma"});
    AddInstalled("gamma");
    const auto installer = MakeInstaller(mService->WeakDownloads());
    props.dryRun = true;
    // A dry run returns what would be saved, here 'alpha' and 'beta', while the queue stays empty.
    // 'gamma' is missing because it is already installed.
    EXPECT_EQ(installer->SaveAllPlugins(props), (Strings{"alpha", "beta"}));
    EXPECT_TRUE(mService->GetDownloadMgr()->GetQueue().empty());
    EXPECT_EQ(mLog.Count("skipping download because of 'dry run'"), 2);
}

TEST_F(PluginInstallerTest, SaveAllSubPluginsTakesTheSystemPluginsInstalledOnesNeed)
{
    // Of these four, 'sys_busy' drops out because it is already queued and 'plain' because it is
    // not a system plug-in.
    AddInstalled("installed", {"sys_ready", "sys_busy", "plain", "sys_kelto"});
    // Dependencies of an installed system plug-in do not count, so 'sys_only_for_system' is never
    // selected although it is ready.
    AddInstalled("installed_system", {"sys_only_for_system"}, true);
    AddCatalog({"plain"});
    AddCatalog({"sys_busy", kNative, true, Zov::eInstallState_Queued, 100, true});
    AddCatalog({"sys_kelto", "kelto2", true, Zov::eInstallState_None, 100, true});
    AddCatalog({"sys_only_for_system", kNative, true, Zov::eInstallState_None, 100, true});
    AddCatalog({"sys_ready", kNative, true, Zov::eInstallState_None, 100, true});
    AddCatalog({"sys_unneeded", kNative, true, Zov::eInstallState_None, 100, true});
    // An empty type takes 'sys_kelto' as well. The second argument becomes the request's
    // cancelable flag and the third its dryRun flag, as the checks on the third request show.
    EXPECT_EQ(mInstaller->SaveAllSubPlugins("", true, false), (Strings{"sys_kelto", "sys_ready"}));
    EXPECT_EQ(mInstaller->SaveAllSubPlugins("kelto2", false, true), Strings{"sys_kelto"});
    // Two requests came from the first call and one from the second, so index 2 is the one made
    // with "kelto2", false, true.
    ASSERT_EQ(mDownloads->mRequests.size(), 3u);
    EXPECT_FALSE(mDownloads->mRequests[2].expandCollection);
    EXPECT_FALSE(mDownloads->mRequests[2].cancelable);
    EXPECT_TRUE(mDownloads->mRequests[2].dryRun);
    mDownloads->mRefuse["sys_ready"] = "auth.invlalid_plugin";
    EXPECT_EQ(mInstaller->SaveAllSubPlugins("", true, false), Strings{"sys_kelto"});
    EXPECT_TRUE(mLog.Contains("SaveAllSubPlugins - failed to save 'sys_ready'"));
}

TEST_F(PluginInstallerTest, SavePluginsRequestsEachIdWithTheFormats)
{
    // Neither id is in the catalogue, yet both are requested: this call applies none of the pass
    // rules. It also asks for collections to be expanded, which the passes do not.
    mInstaller->SavePlugins({"a", "b"}, {Zov::eSDKType_AU});
    ASSERT_EQ(mDownloads->IDs(), (Strings{"a", "b"}));
    EXPECT_TRUE(mDownloads->mRequests[1].expandCollection);
    EXPECT_TRUE(mDownloads->mRequests[1].cancelable);
    EXPECT_EQ(mDownloads->mRequests[1].sdkTypes, std::vector<Zov::ESDKType>{Zov::eSDKType_AU});
}

TEST_F(PluginInstallerTest, CancellingAllResetsTheUsersPluginsOnMainThenCompletes)
{
    const auto downloading =
        AddUser({"downloading", kNative, true, Zov::eInstallState_Downloading});
    const auto idle = AddUser({"idle"});
    // Same id as the user's downloading plug-in, but a separate object in the catalogue; it must
    // still be Queued after the cancel.
    const auto catalogue = AddCatalog({"downloading", kNative, true, Zov::eInstallState_Queued});
    // With its own id passed in, the downloading plug-in keeps its state, but the queued ones are
    // still reported as cancelled.
    mInstaller->ResetPluginStates("downloading");
    EXPECT_EQ(downloading->GetPluginState(), Zov::eInstallState_Downloading);
    EXPECT_EQ(mDownloads->mQueuedToldCancelled, 1);

    mService->SetPluginRequests(mInstaller);
    // The counts are read just before the cancel, so changes made while setting up do not matter
    // and only the reset is measured.
    const uint64_t idleChanges = idle->GetChangeCount();
    const uint64_t downloadingChanges = downloading->GetChangeCount();
    int completions = 0;
    bool onMain = false;
    mService->CancelAllDownloads([&] {
        ++completions;
        onMain = ZovDispatch::IsMainThread();
    });
    EXPECT_EQ(completions, 0); // posted to the main context
    DrainMainLoop();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(downloading->GetPluginState(), Zov::eInstallState_None);
    EXPECT_EQ(downloading->GetChangeCount(), downloadingChanges + 1);
    EXPECT_EQ(idle->GetChangeCount(), idleChanges); // unchanged: not published
    EXPECT_EQ(catalogue->GetPluginState(), Zov::eInstallState_Queued);
    // Up from 1, which shows that the service's cancel ran through the attached installer.
    EXPECT_EQ(mDownloads->mQueuedToldCancelled, 2);

    // The service gone before the posted step: no completion.
    mService->CancelAllDownloads([&] { ++completions; });
    mService->SetPluginRequests(nullptr);
    // The service goes while its step is still waiting in the main loop, so the drain below runs
    // that step without it and the count stays at the 1 of the first cancel.
    mService.reset();
    DrainMainLoop();
    EXPECT_EQ(completions, 1);
}

TEST_F(PluginInstallerTest, LookupsTellPluginsContentAndTheirCopiesApart)
{
    // Both copies share an id, so comparing pointers shows which map a lookup answered from.
    const auto userSystem = AddUser({"sys", kNative, true, Zov::eInstallState_None, 100, true});
    const auto catalogSystem =
        AddCatalog({"sys", kNative, true, Zov::eInstallState_None, 100, true});
    AddUser({"only_user_system", kNative, true, Zov::eInstallState_None, 100, true});
    const auto userContent = AddUser({"hooks", "orlen_hooks"});
    const auto catalogContent = AddCatalog({"catalog_hooks", "orlen_hooks"});
    // For a system plug-in the combined lookup answers from the catalogue, and one that exists
    // only among the user's plug-ins is not found. Content, by contrast, is found among the user's
    // items.
    EXPECT_EQ(mInstaller->GetPluginOrContent("sys"), catalogSystem);
    EXPECT_EQ(mInstaller->GetPluginOrContent("only_user_system"), nullptr);
    EXPECT_EQ(mInstaller->GetUserPlugin("sys"), userSystem);
    EXPECT_EQ(mInstaller->GetCatalogPlugin("sys"), catalogSystem);
    // The plug-in lookups reject content and GetCloudContent rejects plug-ins, even when the id
    // exists in the map searched.
    EXPECT_EQ(mInstaller->GetUserPlugin("hooks"), nullptr);
    EXPECT_EQ(mInstaller->GetCloudContent("hooks"), userContent);
    EXPECT_EQ(mInstaller->GetPluginOrContent("hooks"), userContent);
    EXPECT_EQ(mInstaller->GetCatalogPlugin("catalog_hooks"), nullptr);
    EXPECT_EQ(mInstaller->GetCloudContent("catalog_hooks"), catalogContent);
    EXPECT_EQ(mInstaller->GetCloudContent("sys"), nullptr);

    const auto installedPlugin = AddInstalled("installed");
    auto installedContent = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>("content");
    installedContent->SetPluginType("orlen_hooks");
    (*mService->GetDiskObjects())["content"] = installedContent;
    // A plug-in object carrying a content type: class and type disagree, so the disk lookup
    // returns nothing for it.
    auto mistyped = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("mistyped");
    mistyped->SetPluginType("orlen_hooks");
    (*mService->GetDiskObjects())["mistyped"] = mistyped;
    EXPECT_EQ(mInstaller->GetDiskPluginObject("installed"), installedPlugin);
    EXPECT_EQ(mInstaller->GetDiskPluginObject("content"), installedContent);
    EXPECT_EQ(mInstaller->GetDiskPluginObject("mistyped"), nullptr);
    EXPECT_EQ(mInstaller->GetDiskPluginObject("absent"), nullptr);

    const auto first = zovtest::MakeCloudApp("ORLEN", 0, 10);
    const auto second = zovtest::MakeCloudApp("Kelto2", 0, 30);
    (*mService->GetUserApps())[10] = first;
    (*mService->GetUserApps())[30] = second;
    // The key 20 lies between the two stored keys, so a lookup that settled for the nearest entry
    // would fail here.
    EXPECT_EQ(mInstaller->GetUserApp(20), nullptr);
    EXPECT_EQ(mInstaller->GetUserApp(30), second);

    const auto made = mInstaller->CreateDiskPlugin("new");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPluginID(), "new");
    EXPECT_EQ(mService->GetDiskObjects()->count("new"), 0u); // the scan keeps it
    EXPECT_EQ(mInstaller->CreateDiskContent("new_content")->GetPluginID(), "new_content");

    mInstaller->SetDownloadAvailable("hooks", false);
    EXPECT_FALSE(userContent->IsDownloadAvailable());
    mInstaller->SetDownloadAvailable("absent", false); // nothing to set
    // The error goes to the catalogue copy; the user's copy with the same id must stay free of it.
    mInstaller->SetPluginError("sys", Auth_Error("auth.plugin_version_error", "old"));
    EXPECT_EQ(catalogSystem->GetError().mCode, "auth.plugin_version_error");
    EXPECT_TRUE(userSystem->IsErrorFree());
}

TEST_F(PluginInstallerTest, ACancelGoesToTheDownloadsWithACollectionsMembersAndCompletesWithoutThem)
{
    int completions = 0;
    mInstaller->CancelDownload("a", [&] { ++completions; });
    mInstaller->CancelDownload("b", nullptr);
    // Both cancels carry true, and the missing completion of 'b' does not keep that cancel from
    // reaching the manager.
    EXPECT_EQ(mDownloads->mCancels,
              (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", true}}));
    EXPECT_EQ(completions, 1);

    // Without the download manager nothing is downloading: the completion
    // runs at once.
    const auto alone = MakeInstaller({});
    alone->CancelDownload("a", [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    // Still two: the installer without a manager completed by itself and nothing reached the
    // fixture's recorder.
    EXPECT_EQ(mDownloads->mCancels.size(), 2u);
}

} // namespace
