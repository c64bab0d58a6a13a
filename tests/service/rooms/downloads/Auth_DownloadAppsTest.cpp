// Applications in the download queue: their requests, the bundled mode of
// the DSP platform's software, the start and the finish of the current
// application, the cancels, installs from a package folder and the pause of
// one plug-in's item.

#include "DownloadRoomFixture.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/downloads/Auth_AppQueueItem.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/FeatureKeyValues.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MakeCloudApp.h"

#include <gtest/gtest.h>

using namespace dltest;
using namespace Auth_DownloadSteps;
namespace fs = std::filesystem;

namespace {

// Requests of this type make DownloadApp look for DSP-platform plug-ins to bring along and for a
// legacy install to clean up. AppRequest defaults to eInstallItemType_Bundle instead, for the
// tests about the plain queue.
constexpr auto kPlatformSoftware = Zov::eInstallItemType_Kelto2ZovcInstaller;

// An application item the test ends: Finish does what the installer's end
// does to the item (its share of a bundle goes to 100, then its completion).
class FakeAppItem : public Auth_AppQueueItem {
public:
    // The request's name becomes the item's ID, so Item, QueueIDs and the cancel calls all use the
    // name a test chose.
    explicit FakeAppItem(const DownloadAppProps& request)
        : mID(request.name), mApp(request.app), mRequest(request)
    {
    }
    std::string GetID() const override { return mID; }
    std::string GetName() const override { return mID; }
    bool IsApp() const override { return true; }
    int32_t GetState() const override { return mState; }
    void SetState(int32_t state) override { mState = state; }
    // Fixed, whatever mState says. Tests that care about the install state read it from the served
    // application, mApp.
    Zov::EInstallState GetInstallState() const override { return Zov::eInstallState_Queued; }
    std::weak_ptr<ZovProgress> GetProgress() const override { return {}; }
    void ResetProgress() override {}
    bool IsCancelable() const override { return true; }
    // Records the cancel but leaves the completion in place. The real end is the later Finish
    // call, which lets a test play an installer that stops some time after it was cancelled.
    void Cancel() override
    {
        ++mCancels;
        mState = eCancelled;
    }
    // Nothing ends the item here: it stays in eProcessing until the test calls Finish or the
    // manager cancels it. The counter shows a second start, which the state alone would hide.
    void StartProcessing() override
    {
        ++mStarts;
        mState = eProcessing;
    }
    bool IsBusy() const override { return false; }
    const char* GetError() const override { return nullptr; }
    // Completes at once and without an error, so nothing waits on a clean-up.
    void CleanupTempFolders(ErrorCompletion completion) override { completion(nullptr); }
    // Answers with what SetStartNow stored, so a request's startNow decides whether the item may
    // run beside active plug-ins.
    bool StartsAlongside() const override { return mStartNow; }
    void SetCompletion(Completion completion) override { mCompletion = std::move(completion); }
    const Completion& GetCompletion() const override { return mCompletion; }
    void SetProgressCallback(ProgressCallback callback) override
    {
        mProgress = std::move(callback);
    }
    void
    SetDependencyAggregator(std::shared_ptr<Auth_DependencyProgressAggregator> aggregator) override
    {
        mAggregator = std::move(aggregator);
    }
    void SetStartNow(bool startNow) override { mStartNow = startNow; }
    void SetBundledPlugins(std::vector<std::pair<std::string, std::string>> plugins) override
    {
        mBundled = std::move(plugins);
    }
    void SetLocalInstallPath(const std::string& path) override { mLocalPath = path; }
    std::shared_ptr<Auth_SrvCloudApp> GetServedApp() const override { return mApp; }

    // The order matters: the state is settled first, so whoever reads it from the completion sees
    // the outcome, and the application's share of the bundle reaches 100 before the completion
    // runs. A second call reports the share again but finds no completion.
    void Finish(bool success)
    {
        // A cancelled item stays cancelled, so its late end can be told from a plain failure even
        // though both pass false to the completion.
        if (mState != eCancelled)
            mState = success ? eFinished : eFailed;
        if (mAggregator)
            mAggregator->SetChildProgress(mID, 100);
        // The member is emptied before the call, so a repeated or nested Finish cannot run the
        // same completion twice.
        if (auto completion = std::exchange(mCompletion, nullptr))
            completion(success);
    }

    std::string mID;
    std::shared_ptr<Auth_SrvCloudApp> mApp;
    // The request as the manager handed it to the factory, including what the manager filled in
    // itself, such as legacyPluginsRemoved or installPath.
    DownloadAppProps mRequest;
    int32_t mState = eWaiting;
    int mStarts = 0;
    int mCancels = 0;
    bool mStartNow = false;
    // Held until Finish takes it; empty afterwards.
    Completion mCompletion;
    ProgressCallback mProgress;
    // Set for a bundled application and null for one that reports directly, which is how the tests
    // tell the two modes apart.
    std::shared_ptr<Auth_DependencyProgressAggregator> mAggregator;
    std::vector<std::pair<std::string, std::string>> mBundled;
    std::string mLocalPath;
};

// Replaces real application items with FakeAppItem and keeps each one it builds. Tests drive the
// manager through its public calls, end an application by hand with Finish, let pending work run
// with Settle, and then compare the queue with the ends gathered in mAppDone.
class DownloadAppsTest : public DownloadRoomFixture {
protected:
    void SetUp() override
    {
        DownloadRoomFixture::SetUp();
        mManager->SetAppItemFactory([this](const DownloadAppProps& request) {
            auto item = std::make_shared<FakeAppItem>(request);
            // The extra reference keeps the item reachable after the manager has dropped it from
            // the queue, which the tests of cancels and late ends need.
            mItems.push_back(item);
            return item;
        });
        mHost.mHelperTool = mHelper;
        // Plug-ins the manager asks the host to save come straight back as downloads on the same
        // manager, so bundled plug-ins really enter the queue ahead of the application.
        mHost.mSavePlugin = [this](const DownloadPluginProps& request) {
            return mManager->DownloadPlugin(request);
        };
    }

    // A request whose end appends its key ("" for none) to mAppDone.
    DownloadAppProps AppRequest(const std::string& name,
                                Zov::EInstallItemType type = Zov::eInstallItemType_Bundle)
    {
        DownloadAppProps request;
        request.name = name;
        request.displayName = name + " name";
        request.installItemType = type;
        // A null error means success and is stored as an empty string. Each call adds an entry, so
        // a request that ended twice would show up as two.
        request.onComplete = [this, name](const char* error) {
            mAppDone.emplace_back(name, error ? error : "");
        };
        request.onProgress = [this](double percent) { mProgress.push_back(percent); };
        return request;
    }

    // A DSP-platform plug-in with an update; downloadable or not.
    std::shared_ptr<Auth_SrvCloudPlugin> AddPlatformPlugin(const std::string& id, uint64_t size,
                                                           bool downloadable = true)
    {
        auto plugin = AddPlugin(id, {{"c.zip", 10}});
        // This type marks the plug-in as one for the bundle. A plug-in made with AddPlugin alone
        // lacks it and is not brought along.
        plugin->SetPluginType("kelto2");
        plugin->SetLatestVersionID(7);
        // The bundle size becomes the plug-in's weight in the combined progress; it is separate
        // from the 10 given for c.zip.
        plugin->SetBundleSize(size);
        plugin->SetDownloadAvailable(downloadable);
        return plugin;
    }

    // Searches the items the factory built, not the queue, so it also finds applications that were
    // cancelled or have finished. Gives null when no item was built for the name, and the first
    // one if there were several.
    std::shared_ptr<FakeAppItem> Item(const std::string& name)
    {
        for (const auto& item : mItems)
            if (item->mID == name)
                return item;
        return nullptr;
    }

    // Keeps the order of the manager's queue, with plug-ins and applications mixed, so comparing
    // the result also checks who stands ahead of whom.
    std::vector<std::string> QueueIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& item : mManager->GetQueue())
            ids.push_back(item->GetID());
        return ids;
    }

    // Puts the traces of an old installation under the test's own system folder. One-byte plain
    // files stand where the application and the component would be, which is enough for the
    // manager to ask the helper for a clean-up.
    void MakeLegacyInstall()
    {
        const fs::path root = mHome.Path() / "system";
        for (const fs::path& path :
             {root / "Applications/Zovra/Uninstall Zovra Software.app",
              root / "Library/Audio/Plug-Ins/Components/Kelto Delay.component"}) {
            // Opening an output stream does not create missing folders, so without this the files
            // would silently not appear.
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
    }

    // Stands in for the privileged helper and records its requests. It answers by itself unless a
    // test asks it to hold.
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
    std::vector<std::shared_ptr<FakeAppItem>> mItems;
    std::vector<std::pair<std::string, std::string>> mAppDone;
    std::vector<double> mProgress;
    // The served application that bundled requests point at through request.app. The manager
    // writes the install state, the bundled ids, the aggregator and the progress to it.
    std::shared_ptr<Auth_SrvCloudApp> mApp = zovtest::MakeCloudApp("dsp_sw", kPlatformSoftware);
};

using Done = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------- the queue

struct StartCase {
    const char* name;
    bool startNow;
    // Starts expected while p1 is still active: 0 for an application that waits its turn, 1 for
    // one that runs beside the plug-in.
    int startsWhilePluginActive;
};

class DownloadAppsStartTest : public DownloadAppsTest,
                              public ::testing::WithParamInterface<StartCase> {};

// The order of requests is p1, app, p2. In the "waits" case the application starts when p1 has
// gone and holds p2 back until it finishes. In the "start_now" case it runs beside p1 from the
// beginning, and p2 needs nothing but p1's slot.
TEST_P(DownloadAppsStartTest, AnAppWaitsForThePluginsAheadUnlessItStartsNow)
{
    // With the value 1 a single plug-in is active at a time, so p2 cannot start beside p1 and hide
    // the effect of the application.
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, int64_t{1});
    zovtest::LogCapture log(eZovLog_Severity_Info);
    AddPlugin("p1", {{"c.zip", 10}});
    AddPlugin("p2", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    auto request = AppRequest("app");
    request.startNow = GetParam().startNow;
    mManager->DownloadApp(request);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p2")), nullptr);
    const auto app = Item("app");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->mStarts, GetParam().startsWhilePluginActive);
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"p1"});
    // The 1 in the message is p1: p2 is requested after the application. The comparison also
    // checks that the message is absent when the application waits.
    EXPECT_EQ(log.Contains("DownloadAppContinue: app 'app' starts now, without waiting for the 1 "
                           "items queued"),
              GetParam().startNow);

    // The 10 matches the size given for c.zip above.
    AnswerAll(10);
    WaitGone("p1");
    // Holds in both modes: the waiting application has started by now, and the one that started
    // early was not started again when p1 left.
    EXPECT_EQ(app->mStarts, 1);
    EXPECT_EQ(mManager->GetCurrentApp(), app);
    if (!GetParam().startNow) {
        EXPECT_TRUE(ActiveIDs().empty()) << "p2 waits behind the app";
    }
    app->Finish(true);
    Settle();
    EXPECT_EQ(mAppDone, (Done{{"app", ""}}));
    EXPECT_EQ(mManager->GetCurrentApp(), nullptr);
    if (GetParam().startNow) {
        // p2 took p1's slot beside the app, and may have run through already.
        EXPECT_TRUE(!Queued("p2") || ActiveIDs() == std::vector<std::string>{"p2"});
    } else {
        EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"p2"}) << "the app's end lets p2 start";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DownloadAppsStartTest,
                         ::testing::Values(StartCase{"waits", false, 0},
                                           StartCase{"start_now", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second request is turned away before the factory runs, so there is still one item. Its
// completion comes inside the call, without Settle, and the single entry in mAppDone shows that
// the first request has not been ended by it.
TEST_F(DownloadAppsTest, ASecondRequestForAQueuedAppCompletesBusyAndQueuesNothing)
{
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    mManager->DownloadApp(AppRequest("app"));
    mManager->DownloadApp(AppRequest("app"));
    EXPECT_EQ(mItems.size(), 1u);
    EXPECT_EQ(QueueIDs(), (std::vector<std::string>{"p1", "app"}));
    EXPECT_EQ(mAppDone, (Done{{"app", "zovsrv.software_busy"}}));
}

struct DirectCase {
    const char* name;
    bool success;
    bool cancelFirst;
    // The error key the request should hear, empty for success.
    const char* expected;
};

class DownloadAppsDirectTest : public DownloadAppsTest,
                               public ::testing::WithParamInterface<DirectCase> {};

// "failure" and "cancelled" both end with Finish(false). They differ in the item's state alone:
// eFailed gives zov.unknown, while the eCancelled left by Cancel gives the user's cancel.
TEST_P(DownloadAppsDirectTest, AnAppReportingDirectlyEndsItsRequestOnceWithItsOutcome)
{
    mManager->DownloadApp(AppRequest("app"));
    const auto app = Item("app");
    // With nothing queued ahead, the application starts within the DownloadApp call itself.
    ASSERT_EQ(app->mStarts, 1);
    if (GetParam().cancelFirst)
        app->Cancel();
    app->Finish(GetParam().success);
    // The repeated end must not add a second entry to mAppDone.
    app->Finish(GetParam().success);
    Settle();
    EXPECT_EQ(mAppDone, (Done{{"app", GetParam().expected}}));
    EXPECT_TRUE(mManager->GetQueue().empty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DownloadAppsDirectTest,
                         ::testing::Values(DirectCase{"success", true, false, ""},
                                           DirectCase{"failure", false, false, "zov.unknown"},
                                           DirectCase{"cancelled", false, true,
                                                      "error_code.user_cancelled"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- bundled mode

struct BundleCase {
    const char* name;
    bool legacyInstall;
    // The ids queued ahead of the application, in key order.
    std::vector<std::string> queued;
};

class DownloadAppsBundleTest : public DownloadAppsTest,
                               public ::testing::WithParamInterface<BundleCase> {};

// Without a legacy install, k_a alone is brought along, since k_b offers no download. With one,
// the clean-up removes the old plug-ins, so k_b is queued as well and both are forced. The native
// plug-in stays out in both cases because it is not of the platform's type.
TEST_P(DownloadAppsBundleTest, ThePlatformPluginsWithAnUpdateAreQueuedAheadAfterTheLegacyCleanUp)
{
    if (GetParam().legacyInstall)
        MakeLegacyInstall();
    AddPlatformPlugin("k_a", 10);
    AddPlatformPlugin("k_b", 10, false); // no download offered
    AddPlugin("native", {{"c.zip", 10}});
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    mManager->DownloadApp(request);
    // Checked before Settle: the clean-up is requested inside DownloadApp, while the queue is
    // filled after the helper has answered.
    EXPECT_EQ(mHelper->Requests().size(), GetParam().legacyInstall ? 1u : 0u);
    Settle();
    std::vector<std::string> expected = GetParam().queued;
    expected.push_back("dsp_sw");
    EXPECT_EQ(QueueIDs(), expected);
    // Each plug-in is saved by itself, without expanding a collection. The force flag follows the
    // clean-up, so that plug-ins without a newer version are installed again.
    for (const auto& saved : mHost.mSaved) {
        EXPECT_FALSE(saved.expandCollection);
        EXPECT_EQ(saved.force, GetParam().legacyInstall) << saved.pluginID;
    }
    // The application shows that it is waiting for its plug-ins, and it carries their ids so that
    // the whole bundle can be followed or cancelled from it.
    EXPECT_EQ(mApp->GetInstallState(), Zov::eInstallState_InstallingDependencies);
    EXPECT_EQ(mApp->GetBundledPluginIds(), GetParam().queued);
    ASSERT_NE(Item("dsp_sw"), nullptr);
    EXPECT_EQ(Item("dsp_sw")->mBundled.size(), GetParam().queued.size());
    // The item learns whether the clean-up ran through the copy of the request it was built from.
    EXPECT_TRUE(Item("dsp_sw")->mRequest.legacyPluginsRemoved == GetParam().legacyInstall);
}

INSTANTIATE_TEST_SUITE_P(Legacy, DownloadAppsBundleTest,
                         ::testing::Values(BundleCase{"no_legacy_install", false, {"k_a"}},
                                           BundleCase{"legacy_install", true, {"k_a", "k_b"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadAppsTest, ThePlatformSoftwareIsPreparingWhileTheLegacyCleanUpRuns)
{
    MakeLegacyInstall();
    // Holding the helper's reply keeps the request between its start and the filling of the queue,
    // a moment that would otherwise pass unseen.
    mHelper->When({.mCommand = "", .mHold = true});
    AddPlatformPlugin("k_a", 10);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    mManager->DownloadApp(request);
    Settle();
    EXPECT_EQ(mApp->GetInstallState(), Zov::eInstallState_Preparing);
    EXPECT_TRUE(mManager->GetQueue().empty());
    // The answer releases the held clean-up; the plug-in and the application are queued only after
    // it.
    mHelper->Answer(0, "");
    Settle();
    EXPECT_EQ(QueueIDs(), (std::vector<std::string>{"k_a", "dsp_sw"}));
}

// k_a weighs its 900. k_b has no known size and counts as 1, so it still has a share. The
// application gets a ninth of the plug-ins' weight: 901 / 9 is 100 in whole numbers. The total is
// therefore 900 + 1 + 100 = 1001.
TEST_F(DownloadAppsTest, BundledWeightsAreTheSizesWithOneForNoneAndANinthForTheApp)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, int64_t{1});
    AddPlatformPlugin("k_a", 900);
    AddPlatformPlugin("k_b", 0);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    request.standalone = false;
    mManager->DownloadApp(request);
    Settle();
    const auto aggregator = mApp->GetBundledAggregator();
    ASSERT_NE(aggregator, nullptr);
    EXPECT_EQ(aggregator->GetTotalSize(), 900u + 1u + 100u);
    // The item reports into the very aggregator the served application exposes, so its share and
    // the plug-ins' shares add up in one place.
    EXPECT_EQ(Item("dsp_sw")->mAggregator, aggregator);
    aggregator->SetChildProgress("k_a", 100);
    Settle();
    // k_a alone at 100 gives 900 * 100 / 1001, about 89.9 percent.
    EXPECT_NEAR(mApp->GetPercentComplete(), 90000.0 / 1001.0, 1e-9);
    EXPECT_TRUE(mAppDone.empty());
    // Progress is not completion: k_a's share is full, yet its item is still in the queue and so
    // is k_b's, and the application stays behind them.
    EXPECT_EQ(Item("dsp_sw")->mStarts, 0) << "the app waits for both plug-ins";
}

struct ArchiveCase {
    const char* name;
    std::string archivePath;
    std::string pluginsPath;
};

class DownloadAppsArchiveTest : public DownloadAppsTest,
                                public ::testing::WithParamInterface<ArchiveCase> {};

// When the last part of the path is "apps" it is replaced: /tmp/out/apps gives /tmp/out/plugins.
// Otherwise "plugins" is added below the path: /tmp/out gives the same result. A relative path
// stays relative.
TEST_P(DownloadAppsArchiveTest, ArchivedPlatformPluginsGoBesideTheAppsFolderWithoutCleanUp)
{
    MakeLegacyInstall();
    // k_a offers no download and is saved all the same, since an archive is to hold the platform's
    // plug-ins whether or not this machine needs them.
    AddPlatformPlugin("k_a", 10, false);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    request.archive = true;
    request.archivePath = GetParam().archivePath;
    request.archiveFormat = eArchiveFormat_Package;
    mManager->DownloadApp(request);
    EXPECT_TRUE(mHelper->Requests().empty()) << "no legacy clean-up in archive mode";
    ASSERT_EQ(mHost.mSaved.size(), 1u);
    EXPECT_EQ(mHost.mSaved[0].archivePath, GetParam().pluginsPath);
    EXPECT_EQ(mHost.mSaved[0].archiveFormat, eArchiveFormat_Package);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DownloadAppsArchiveTest,
    ::testing::Values(ArchiveCase{"apps_folder", "/tmp/out/apps", "/tmp/out/plugins"},
                      ArchiveCase{"other_folder", "/tmp/out", "/tmp/out/plugins"},
                      ArchiveCase{"relative_apps", "out/apps", "out/plugins"}),
    [](const auto& info) { return std::string(info.param.name); });

// k_a offers no download, no legacy install forces it, and the native plug-in has another type, so
// the bundle would be empty. The request then takes the plain route: no aggregator is made,
// startNow reaches the item, and the item's own completion ends the request.
TEST_F(DownloadAppsTest, WithNothingToBringAlongThePlatformSoftwareIsQueuedAndReportsDirectly)
{
    AddPlatformPlugin("k_a", 10, false);
    AddPlugin("native", {{"c.zip", 10}});
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    request.startNow = true;
    mManager->DownloadApp(request);
    Settle();
    EXPECT_EQ(QueueIDs(), std::vector<std::string>{"dsp_sw"});
    EXPECT_EQ(mApp->GetBundledAggregator(), nullptr);
    const auto app = Item("dsp_sw");
    EXPECT_EQ(app->mAggregator, nullptr);
    EXPECT_TRUE(app->mStartNow);
    app->Finish(false);
    Settle();
    EXPECT_EQ(mAppDone, (Done{{"dsp_sw", "zov.unknown"}}));
}

// Both reasons for bundled mode are present, a legacy install and a plug-in with an update, so it
// is the standalone flag that keeps the helper and the host from being asked.
TEST_F(DownloadAppsTest, AStandaloneRequestNeitherCleansUpNorBringsPluginsAlong)
{
    MakeLegacyInstall();
    AddPlatformPlugin("k_a", 10);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    request.standalone = true;
    mManager->DownloadApp(request);
    EXPECT_TRUE(mHelper->Requests().empty());
    EXPECT_TRUE(mHost.mSaved.empty());
    EXPECT_EQ(mApp->GetInstallState(), Zov::eInstallState_Queued);
    EXPECT_EQ(QueueIDs(), std::vector<std::string>{"dsp_sw"});
    // The software counts as pending while it is the current application, not just while it waits,
    // and stops counting once it has finished.
    EXPECT_TRUE(mManager->IsKelto2SoftwarePending()) << "current";
    Item("dsp_sw")->Finish(true);
    Settle();
    EXPECT_FALSE(mManager->IsKelto2SoftwarePending());
}

struct OutcomeCase {
    const char* name;
    // Steps, in order: "k_a:<key>" reports that plug-in's error, "k_a" its
    // progress 100, "app+" and "app-" end the application.
    std::vector<std::string> steps;
    Done expected;
};

class DownloadAppsOutcomeTest : public DownloadAppsTest,
                                public ::testing::WithParamInterface<OutcomeCase> {};

// The steps feed the aggregator directly instead of downloading k_a, so the order of the reports
// is exactly the one listed. Whatever that order is, mAppDone must hold a single entry.
TEST_P(DownloadAppsOutcomeTest, TheBundledRequestHearsOneEnd)
{
    AddPlatformPlugin("k_a", 10);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    mManager->DownloadApp(request);
    Settle();
    const auto aggregator = mApp->GetBundledAggregator();
    ASSERT_NE(aggregator, nullptr);
    const auto app = Item("dsp_sw");
    for (const std::string& step : GetParam().steps) {
        if (step == "app+" || step == "app-") {
            app->Finish(step == "app+");
        } else if (const auto colon = step.find(':'); colon != std::string::npos) {
            // The part of the step after the colon is not read: each error step reports this one
            // key. Being static, the string outlives the loop, so the pointer stays valid if it is
            // kept.
            static const std::string key = "auth.remote_data_error";
            aggregator->ReportChildError(step.substr(0, colon), key.c_str());
        } else {
            aggregator->SetChildProgress(step, 100);
        }
        // Lets each report take full effect before the next one arrives; otherwise the listed
        // order would mean little.
        Settle();
    }
    EXPECT_EQ(mAppDone, GetParam().expected);
}

// "all_done" repeats k_a's 100 after the end and must not end the request again. An error from a
// plug-in outweighs the application's later success, and a failed application fails the request
// although its plug-in is complete. An error that arrives after the success changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Orders, DownloadAppsOutcomeTest,
    ::testing::Values(OutcomeCase{"all_done", {"k_a", "app+", "k_a"}, {{"dsp_sw", ""}}},
                      OutcomeCase{"plugin_error_then_app_success",
                                  {"k_a:e", "app+"},
                                  {{"dsp_sw", "auth.remote_data_error"}}},
                      OutcomeCase{"app_failure", {"k_a", "app-"}, {{"dsp_sw", "zov.unknown"}}},
                      OutcomeCase{
                          "success_then_late_error", {"k_a", "app+", "k_a:e"}, {{"dsp_sw", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One cancelled member is enough to end the whole request, although k_a and the application have
// reported nothing, and the request hears it once.
TEST_F(DownloadAppsTest, ACancelledBundledPluginEndsTheBundledRequestAsCancelled)
{
    AddPlatformPlugin("k_a", 10);
    AddPlatformPlugin("k_b", 10);
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    mManager->DownloadApp(request);
    Settle();
    mManager->CancelDownload("k_b", nullptr, true);
    Settle();
    EXPECT_EQ(mAppDone, (Done{{"dsp_sw", "error_code.user_cancelled"}}));
}

// ---------------------------------------------------------------- cancels

TEST_F(DownloadAppsTest, CancellingTheCurrentAppFreesTheSlotAndAQueuedOneIsOnlyRemoved)
{
    mManager->DownloadApp(AppRequest("a1"));
    mManager->DownloadApp(AppRequest("a2"));
    mManager->DownloadApp(AppRequest("a3"));
    // Applications run one at a time: a1 is current, while a2 and a3 wait behind it.
    EXPECT_EQ(mManager->GetCurrentApp(), Item("a1"));

    bool called = false;
    mManager->CancelAppDownload("a3", [&] { called = true; });
    // The callback runs inside the call, with no Settle needed.
    EXPECT_TRUE(called);
    EXPECT_EQ(Item("a3")->mCancels, 1);
    EXPECT_EQ(mManager->GetCurrentApp(), Item("a1")) << "a queued app leaves the slots as they are";
    EXPECT_EQ(QueueIDs(), (std::vector<std::string>{"a1", "a2"}));
    // a3 never started and Finish is never called for it, so the manager itself tells the request
    // about the cancel.
    EXPECT_EQ(mAppDone, (Done{{"a3", "error_code.user_cancelled"}}));

    mManager->CancelAppDownload("a1", nullptr);
    EXPECT_EQ(Item("a1")->mCancels, 1);
    // The slot passes to a2 during the cancel, before a1's installer has ended.
    EXPECT_EQ(mManager->GetCurrentApp(), Item("a2"));
    EXPECT_EQ(Item("a2")->mStarts, 1);

    // a1's installer ends late: a2 stays current and keeps its slot.
    Item("a1")->Finish(false);
    Settle();
    EXPECT_EQ(mManager->GetCurrentApp(), Item("a2"));
    EXPECT_EQ(QueueIDs(), std::vector<std::string>{"a2"});
    EXPECT_EQ(mAppDone.back(),
              (std::pair<std::string, std::string>{"a1", "error_code.user_cancelled"}));

    zovtest::LogCapture log(eZovLog_Severity_Warn);
    called = false;
    mManager->CancelAppDownload("nope", [&] { called = true; });
    // An unknown name is logged as a warning, and the callback still runs, so a caller waiting for
    // it is not left hanging.
    EXPECT_TRUE(called);
    EXPECT_TRUE(log.Contains("CancelAppDownload: app 'nope' not found in queue"));
}

// The native plug-in is requested after the bundle and does not belong to it. The cancel takes out
// k_a, which is active, k_b, which waits, and the application; native stays and moves into the
// freed slot.
TEST_F(DownloadAppsTest, CancellingTheBundleEmptiesTheActiveSetAndTheQueue)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, int64_t{1});
    AddPlatformPlugin("k_a", 10);
    AddPlatformPlugin("k_b", 10);
    AddPlugin("native", {{"c.zip", 10}});
    auto request = AppRequest("dsp_sw", kPlatformSoftware);
    request.app = mApp;
    mManager->DownloadApp(request);
    Settle();
    ASSERT_EQ(mManager->DownloadPlugin(Request("native")), nullptr);
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"k_a"});
    // Fetched before the cancel, because the item can no longer be found in the queue afterwards.
    const auto kb = Queued("k_b");
    mManager->CancelBundledPlugins({"k_a", "k_b"}, "dsp_sw");
    Settle();
    EXPECT_EQ(QueueIDs(), std::vector<std::string>{"native"});
    EXPECT_EQ(ActiveIDs(), std::vector<std::string>{"native"});
    EXPECT_EQ(Item("dsp_sw")->mCancels, 1);
    EXPECT_EQ(kb->mInstallState, Zov::eInstallState_None);
    // Three items were cancelled, but the request hears one end.
    EXPECT_EQ(mAppDone, (Done{{"dsp_sw", "error_code.user_cancelled"}}));
}

// Despite the method's name, applications are covered too: the application waits behind p1, has
// not started, and still gets its end.
TEST_F(DownloadAppsTest, CancellingEveryDownloadEndsTheAppsAndThePluginsAsCancelled)
{
    AddPlugin("p1", {{"c.zip", 10}});
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    mManager->DownloadApp(AppRequest("app"));
    mManager->NotifyQueuedPluginsCancelled();
    Settle();
    EXPECT_TRUE(mManager->GetQueue().empty());
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", "error_code.user_cancelled"}}));
    EXPECT_EQ(mAppDone, (Done{{"app", "error_code.user_cancelled"}}));
}

// ---------------------------------------------------------------- package folders

struct PackageCase {
    const char* name;
    const char* manifest; // null: none
    bool artifact;
    const char* expected; // null: queued
};

class DownloadAppsPackageTest : public DownloadAppsTest,
                                public ::testing::WithParamInterface<PackageCase> {};

// A refused package comes back as the returned key, with no item built and nothing queued. An
// accepted one returns null and reports its outcome later through the callback.
TEST_P(DownloadAppsPackageTest, AnAppPackageIsQueuedOrRefusedBeforeAnything)
{
    const fs::path folder = mHome.Path() / "pkg";
    fs::create_directories(folder);
    if (GetParam().manifest)
        std::ofstream(folder / "archive_manifest.json") << GetParam().manifest;
    if (GetParam().artifact)
        std::ofstream(folder / "Foo.zip") << "zip";
    std::vector<std::string> ends;
    const char* error = mManager->InstallAppFromArchive(
        folder.string(), [&](const char* e) { ends.push_back(e ? e : ""); }, nullptr);
    if (GetParam().expected) {
        EXPECT_STREQ(error, GetParam().expected);
        EXPECT_TRUE(mManager->GetQueue().empty());
        EXPECT_TRUE(mItems.empty());
        return;
    }
    ASSERT_EQ(error, nullptr);
    const auto app = Item("foo");
    ASSERT_NE(app, nullptr);
    // The item installs from the file in the folder, so it is given the artifact's full path.
    EXPECT_EQ(app->mLocalPath, (folder / "Foo.zip").string());
    // The manifest lists two bundled plug-ins; the one without a name is dropped.
    EXPECT_EQ(app->mBundled, (std::vector<std::pair<std::string, std::string>>{{"k_a", "1.0"}}));
    EXPECT_EQ(app->mRequest.version, "2.0");
    EXPECT_EQ(app->mStarts, 1);
    app->Finish(false);
    Settle();
    EXPECT_EQ(ends, std::vector<std::string>{"zov.unknown"});
}

// The second bundled entry has a version but no name on purpose, to show that it is skipped and
// does not spoil the package.
constexpr const char* kBundleManifest =
    R"({"category":"app","name":"foo","version":"2.0","installType":"bundle","file":"Foo.zip",)"
    R"("bundledPlugins":[{"name":"k_a","version":"1.0"},{"version":"9"}]})";

// In "no_file" the archive lies in the folder but the manifest does not name it. "dsp_installer"
// has all its files and is refused for its install type, hence the different key. "no_artifact"
// and "queued" share one manifest and differ in whether Foo.zip exists.
INSTANTIATE_TEST_SUITE_P(
    Folders, DownloadAppsPackageTest,
    ::testing::Values(
        PackageCase{"no_manifest", nullptr, true, "auth.download_extraction_ensure_parent_error"},
        PackageCase{"no_file", R"({"category":"app","name":"foo"})", true,
                    "auth.download_extraction_ensure_parent_error"},
        PackageCase{"no_artifact", kBundleManifest, false,
                    "auth.download_extraction_ensure_parent_error"},
        PackageCase{"artifact_outside", R"({"category":"app","name":"foo","file":"../Foo.zip"})",
                    true, "auth.download_extraction_ensure_parent_error"},
        PackageCase{"dsp_installer",
                    R"({"category":"app","name":"foo","installType":"kelto2_installer",)"
                    R"("file":"Foo.zip"})",
                    true, "auth.swupdate_not_supported_in_cli"},
        PackageCase{"queued", kBundleManifest, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A package of a known application installs where the served application
// looks for its copy, under its placement's display name when the manifest
// names none.
TEST_F(DownloadAppsTest, AKnownAppsPackageInstallsAtItsPlacement)
{
    const fs::path folder = mHome.Path() / "pkg";
    fs::create_directories(folder);
    std::ofstream(folder / "archive_manifest.json")
        << R"({"category":"app","name":"ORLEN","version":"1.4","installType":"bundle",)"
           R"("file":"ORLEN.zip"})";
    std::ofstream(folder / "ORLEN.zip") << "zip";
    // Both callbacks may be null; the package is queued all the same.
    ASSERT_EQ(mManager->InstallAppFromArchive(folder.string(), nullptr, nullptr), nullptr);
    const auto app = Item("ORLEN");
    ASSERT_NE(app, nullptr);
    const std::string placed = Auth_AppPlacement::GetAppInstallPath("ORLEN", "ORLEN");
    // Without this check, two empty paths would compare equal below and the test would prove
    // nothing.
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(fs::path(placed).filename(), "ORLEN.app");
    EXPECT_EQ(app->mRequest.installPath, placed);
    EXPECT_EQ(app->mRequest.displayName, "ORLEN");
}

// ---------------------------------------------------------------- pause of one item

struct PauseCase {
    const char* name;
    std::string target;
    // The ids expected to be paused, out of p1 and p2.
    std::vector<std::string> paused;
};

class DownloadAppsPauseTest : public DownloadAppsTest,
                              public ::testing::WithParamInterface<PauseCase> {};

// With one slot, p1 is active and p2 waits. Pausing either one must leave the other as it was, so
// a pause of the waiting p2 does not touch the running p1.
TEST_P(DownloadAppsPauseTest, APauseTakesTheTargetsOwnItemOnly)
{
    zovtest::ScopedKeyValue slots(ConfigKey_18118338593960390348, int64_t{1});
    for (const char* id : {"p1", "p2"}) {
        AddPlugin(id, {{"c.zip", 10}});
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
    }
    // Known to the catalogue but never requested, so a pause aimed at it finds no item and must
    // not fall on another.
    AddPlugin("p3", {{"c.zip", 10}});
    mManager->PauseDownload(GetParam().target);
    Settle();
    std::vector<std::string> paused;
    // A paused item stays in the queue, which is why both can still be looked up here.
    for (const char* id : {"p1", "p2"})
        if (Queued(id)->mInstallState == Zov::eInstallState_Paused)
            paused.push_back(id);
    EXPECT_EQ(paused, GetParam().paused);
    // A pause is not an end: neither request has been completed.
    EXPECT_TRUE(mDone.empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, DownloadAppsPauseTest,
                         ::testing::Values(PauseCase{"active", "p1", {"p1"}},
                                           PauseCase{"queued", "p2", {"p2"}},
                                           PauseCase{"not_queued", "p3", {}},
                                           PauseCase{"first_active", "", {"p1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
