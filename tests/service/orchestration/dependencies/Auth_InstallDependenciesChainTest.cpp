// The install chain against a scripted host: the plug-in step's decision for
// each policy and what the catalogue and the machine hold, its refusals; the
// application chain's order, one application at a time, its skips and which
// error reaches the completion; and the plug-in install entry that waits
// for the chain and refuses the plug-in when a required dependency failed.

#include "service/orchestration/Auth_InstallDependencies.h"

#include "ScriptedDependencyHost.h"
#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_Service.h"
#include "service/core/DownloadAppProps.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/orchestration/Auth_ServiceDependencyHost.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Deps = Auth_InstallDependencies;
using Strings = std::vector<std::string>;
using depstest::ScriptedHost;

// The parse result is not checked, so a typo in a test's literal shows up only as a failed
// expectation further on.
ZovJsonDocument Json(const std::string& text)
{
    ZovJsonDocument document;
    document.Parse(text.c_str());
    return document;
}

// Builds a plug-in entry without going through JSON. The defaults describe an optional dependency
// with the install policy, and the members not named here keep the defaults of Entry.
Deps::Entry Plugin(const std::string& id, Deps::EPolicy policy = Deps::eInstall,
                   bool required = false)
{
    return {.kind = Deps::ePlugin, .id = id, .policy = policy, .required = required};
}

// The counterpart of Plugin for applications. The name goes into the same id field, so the kind is
// what tells the two apart when a list mixes them.
Deps::Entry App(const std::string& name, Deps::EPolicy policy = Deps::eInstall,
                bool required = false)
{
    return {.kind = Deps::eApp, .id = name, .policy = policy, .required = required};
}

// Each test starts with a fresh host and a chain bound to it. The chain does not keep the host
// alive, which ThePluginStepsRefusalsAndSkips asserts, so mHost has to stay set for as long as a
// test expects decisions to be made.
class InstallDependenciesChain : public zovtest::MainLoopFixture {
protected:
    // The completion's outcome: none until called, then the key or "".
    struct Outcome {
        // Counted apart from the error, so that a completion called twice with the same result is
        // still noticed.
        int calls = 0;
        // An empty optional means the completion has not run, while an empty string means it ran
        // and reported success.
        std::optional<std::string> error;
    };
    // The returned callable holds a reference to the outcome, so the outcome must outlive the
    // chain it is given to. A null error is stored as "", which lets tests compare plain strings.
    Deps::Completion Record(Outcome& outcome)
    {
        return [&outcome](const char* error) {
            ++outcome.calls;
            outcome.error = error ? error : "";
        };
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    // Declared ahead of mDeps because members are initialised in declaration order and mDeps is
    // built from this pointer.
    std::shared_ptr<ScriptedHost> mHost = std::make_shared<ScriptedHost>();
    Deps mDeps{mHost};
};

// The table covers every combination of three policies, installed or not, and available or not:
// twelve rows. Nothing happens without an available download. With one, install acts only on a
// missing plug-in, update only on an installed one, and install_or_update on both.
TEST_F(InstallDependenciesChain, ThePluginStepActsByPolicyInstalledAndAvailable)
{
    struct Case {
        Deps::EPolicy policy;
        bool installed;
        bool available;
        bool acts;
    };
    const Case cases[] = {
        {Deps::eInstall, false, true, true},
        {Deps::eInstall, false, false, false},
        {Deps::eInstall, true, true, false},
        {Deps::eInstall, true, false, false},
        {Deps::eUpdate, true, true, true},
        {Deps::eUpdate, true, false, false},
        {Deps::eUpdate, false, true, false},
        {Deps::eUpdate, false, false, false},
        {Deps::eInstallOrUpdate, false, true, true},
        {Deps::eInstallOrUpdate, true, true, true},
        {Deps::eInstallOrUpdate, false, false, false},
        {Deps::eInstallOrUpdate, true, false, false},
    };
    for (const Case& c : cases) {
        const std::string trace = std::string(Deps::PolicyName(c.policy)) +
                                  " installed=" + std::to_string(c.installed) +
                                  " available=" + std::to_string(c.available);
        SCOPED_TRACE(trace);
        // A new host per row starts with no installed plug-ins and no saved requests. The chain is
        // rebuilt with it, because the fixture's mDeps stays bound to the host being replaced
        // here.
        mHost = std::make_shared<ScriptedHost>();
        Deps deps(mHost);
        mHost->AddPlugin("p", c.available);
        if (c.installed)
            mHost->mInstalled.insert("p");
        mLog.Clear();
        // Seeded with the opposite of the expected value, so a step that forgets to write the flag
        // fails in the acting rows and in the idle ones.
        bool queued = !c.acts;
        // Null is expected in the idle rows too: a dependency that needs no action is not an
        // error, and only the queued flag tells the two outcomes apart.
        EXPECT_EQ(deps.QueuePluginDependency(Plugin("p", c.policy), "Owner", {}, &queued), nullptr);
        EXPECT_EQ(queued, c.acts);
        EXPECT_EQ(mHost->mSaved.size(), c.acts ? 1u : 0u);
        // Both branches write a line, and the idle one names the two facts behind the decision.
        // For update with installed=0 and available=1 it ends in "(policy=update installed=0
        // download_available=1).".
        if (c.acts) {
            EXPECT_TRUE(mLog.Contains(std::string("Auth_InstallDependencies: queueing plugin "
                                                  "dependency 'p' of 'Owner' (policy=") +
                                      Deps::PolicyName(c.policy) + ")."));
        } else {
            EXPECT_TRUE(mLog.Contains(
                std::string("plugin dependency 'p' of 'Owner' needs no action (policy=") +
                Deps::PolicyName(c.policy) + " installed=" + (c.installed ? "1" : "0") +
                " download_available=" + (c.available ? "1" : "0") + ")."));
        }
    }
}

TEST_F(InstallDependenciesChain, ThePluginStepsRefusalsAndSkips)
{
    // An empty version here and the zero in the next call are two separate ways to arrive at
    // auth.version_not_found, so each has its own plug-in and its own row.
    mHost->AddPlugin("no_version", true, "");
    mHost->AddPlugin("no_marker", true, "1.0", 0);
    mHost->AddPlugin("held");
    mHost->Hold("held");
    mHost->AddPlugin("refused");
    // The scripted host answers SavePlugin with this key. The request is recorded all the same,
    // which is why the "refused" row expects one saved request and the others none.
    mHost->mRefuse["refused"] = "auth.aggressive_update_needed_error";
    // The saved member counts the requests that reached the host, which separates a refusal made
    // by the step itself from one the host returned.
    struct Case {
        const char* id;
        const char* error;
        size_t saved;
        const char* line;
        ZovLog_Severity severity;
    };
    const Case cases[] = {
        {"absent", "auth.invlalid_plugin", 0,
         "plugin dependency 'absent' of 'Owner' not found in cloud catalog.",
         eZovLog_Severity_Warn},
        {"no_version", "auth.version_not_found", 0,
         "plugin dependency 'no_version' of 'Owner' has no downloadable version.",
         eZovLog_Severity_Warn},
        {"no_marker", "auth.version_not_found", 0,
         "plugin dependency 'no_marker' of 'Owner' has no downloadable version.",
         eZovLog_Severity_Warn},
        {"held", nullptr, 0, "plugin dependency 'held' of 'Owner' is already queued.",
         eZovLog_Severity_Info},
        {"refused", "auth.aggressive_update_needed_error", 1,
         "failed to queue plugin dependency 'refused' of 'Owner' "
         "(auth.aggressive_update_needed_error).",
         eZovLog_Severity_Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // One host serves all the rows, so its requests are emptied for each. The log is left to
        // grow, which does no harm because each expected line names its own plug-in.
        mHost->mSaved.clear();
        bool queued = true;
        const char* error =
            mDeps.QueuePluginDependency(Plugin(c.id, Deps::eInstall, true), "Owner", {}, &queued);
        // Null is turned into "" on both sides. The "held" row therefore expects success: a
        // dependency already in the queue is neither queued again nor reported as a failure.
        EXPECT_EQ(error ? std::string(error) : "", c.error ? c.error : "");
        EXPECT_FALSE(queued);
        EXPECT_EQ(mHost->mSaved.size(), c.saved);
        EXPECT_EQ(mLog.SeverityOf(c.line), c.severity) << c.line;
    }
    // Without the service nothing is decided.
    const std::weak_ptr<ScriptedHost> held = mHost;
    // Drops the only strong reference. The assertion that follows proves the chain holds none of
    // its own, without which the last expectation would still be talking to a live host.
    mHost.reset();
    ASSERT_TRUE(held.expired());
    // The same required entry gave auth.invlalid_plugin in the first row. With the host gone it
    // gives null, so a vanished service is not reported as a failed dependency.
    EXPECT_EQ(mDeps.QueuePluginDependency(Plugin("absent", Deps::eInstall, true), "Owner", {}),
              nullptr);
}

TEST_F(InstallDependenciesChain, APluginRequestCarriesTheCallersExtrasAndResolvesNothingFurther)
{
    mHost->AddPlugin("p");
    int completions = 0;
    Deps::Extras extras;
    // The value only has to come back unchanged in the request's sdkTypes; nothing in this test
    // depends on which format it is.
    extras.formats = {Zov::ESDKType(2)};
    extras.onComplete = [&completions](const char*) { ++completions; };
    bool queued = false;
    ASSERT_EQ(mDeps.QueuePluginDependency(Plugin("p"), "Owner", extras, &queued), nullptr);
    ASSERT_TRUE(queued);
    ASSERT_EQ(mHost->mSaved.size(), 1u);
    // A reference into the host's list, valid as long as no further request is saved during the
    // test.
    const DownloadPluginProps& request = mHost->mSaved[0];
    EXPECT_EQ(request.pluginID, "p");
    EXPECT_EQ(request.sdkTypes, extras.formats);
    EXPECT_FALSE(request.expandCollection);
    EXPECT_TRUE(request.cancelable);
    // With this off, the request does not ask for the dependency's own dependencies, so the chain
    // goes one level deep and two plug-ins naming each other cannot keep it going.
    EXPECT_FALSE(request.resolveInstallDependencies);
    EXPECT_FALSE(request.dryRun);
    EXPECT_FALSE(request.force);
    ASSERT_TRUE(request.onComplete);
    // The host only stores the request, so the test calls the callback itself. The counter
    // reaching 1 shows it is the caller's own callback that was passed on.
    request.onComplete(nullptr);
    EXPECT_EQ(completions, 1);
}

TEST_F(InstallDependenciesChain, PluginsAreQueuedFirstThenAppsOneAtATimeThenTheCompletion)
{
    for (const char* id : {"p1", "p2"})
        mHost->AddPlugin(id);
    for (const char* name : {"A", "B"})
        mHost->AddApp(name);
    // With eHeld the host keeps each application's completion instead of answering, which freezes
    // the chain between two applications and lets the test look at it there.
    mHost->mAppAnswer = ScriptedHost::AppAnswer::eHeld;
    Outcome outcome;
    mDeps.QueueDependencies(
        Json(R"({"install_dependencies": {"apps": [{"name": "A"}, {"name": "B"}],
               "plugins": [{"plugin_id": "p1"}, {"plugin_id": "p2"}],
               "launch_apps": [{"name": "L"}], "launch_plugins": [{"name": "lp"}]}})"),
        "Owner", Record(outcome));
    // Two applications and two plug-ins make the four. The entries under launch_apps and
    // launch_plugins are left out of the count and are never requested.
    EXPECT_TRUE(mLog.Contains("resolving 4 dependencies declared by 'Owner'."));
    // The plug-ins come first although the document lists the applications first, and B is absent
    // because A has not answered yet.
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:p1", "plugin:p2", "app:A"}));
    EXPECT_EQ(mHost->mApps["A"]->mRefreshes, 1);
    EXPECT_EQ(mHost->mApps["B"]->mRefreshes, 0) << "B is looked at once A has answered";
    EXPECT_EQ(outcome.calls, 0);
    const Auth_DownloadAndInstallAppProps& a = mHost->mAppRequests.at(0);
    // An empty version asks for the newest one, and the log line below spells it as 'latest'.
    EXPECT_EQ(a.version, "");
    EXPECT_FALSE(a.launchAfterInstall);
    EXPECT_TRUE(a.cancelable);
    EXPECT_FALSE(a.installStandalone);
    EXPECT_FALSE(a.resolveInstallDependencies);
    EXPECT_TRUE(mLog.Contains("queueing app dependency 'A' of 'Owner' (policy=install "
                              "version='latest')."));

    // Answering A makes the chain request B at once, and the host then stores B's completion in
    // the same container. The callable is therefore moved out before it runs, so that it is not
    // executing from a slot that may move as the container grows.
    std::exchange(mHost->mHeldApps[0], {})(nullptr, nullptr);
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:p1", "plugin:p2", "app:A", "app:B"}));
    EXPECT_EQ(outcome.calls, 0);
    mHost->mHeldApps[1](nullptr, nullptr);
    // The chain has already finished by now. The repeated answer must neither advance it nor call
    // the completion again, so the count below stays at 1.
    mHost->mHeldApps[1](nullptr, nullptr); // a second answer of the same hand-off
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "");
}

TEST_F(InstallDependenciesChain, TheCompletionComesAtOnceWhenThereIsNothingToChain)
{
    // Four ways to end up with no work: only launch lists, a record of the wrong type, a schema
    // version above the supported one, and no record. The caller waits on the completion, so each
    // of them still has to deliver it.
    const char* documents[] = {
        R"({"install_dependencies": {"launch_apps": [{"name": "A"}],
                                      "launch_plugins": [{"name": "p"}]}})",
        R"({"install_dependencies": []})",
        R"({"install_dependencies": {"schema_version": 3, "apps": [{"name": "A"}]}})",
        R"({"no_record": true})",
    };
    // The host does offer both names, so an empty order below means that they were not asked for,
    // and not that they could not be found.
    mHost->AddApp("A");
    mHost->AddPlugin("p");
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        Outcome outcome;
        mDeps.QueueDependencies(Json(document), "Owner", Record(outcome));
        // Checked straight after the call, without running the main loop: the completion arrives
        // before QueueDependencies returns.
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, "");
        EXPECT_TRUE(mHost->mOrder.empty());
    }
    // Without a service the declared entries are not looked at.
    Outcome outcome;
    // An empty weak pointer stands for a service that is gone before the chain starts. The
    // required application would otherwise fail as not found, yet the completion reports success.
    Deps orphan{std::weak_ptr<Auth_DependencyHost>()};
    orphan.QueueDependencies(Json(R"({"install_dependencies": {"apps": [{"name": "A",
                             "required": true}]}})"),
                             "Owner", Record(outcome));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "");
}

TEST_F(InstallDependenciesChain, AnAppIsAskedForByItsPolicyWhatIsInstalledAndItsState)
{
    // An empty installed string means that the application is missing, and any other text is its
    // installed version. The asked member says whether a hand-off to the host is expected.
    struct Case {
        const char* name;
        Deps::EPolicy policy;
        const char* installed;
        int32_t state;
        bool asked;
        const char* line;
    };
    const Case cases[] = {
        {"install_missing", Deps::eInstall, "", Zov::eInstallState_Install, true,
         "queueing app dependency 'A' of 'Owner' (policy=install version='latest')."},
        {"install_present", Deps::eInstall, "1.0", Zov::eInstallState_None, false,
         "app dependency 'A' of 'Owner' needs no action (policy=install installed=1)."},
        {"update_present", Deps::eUpdate, "1.0", Zov::eInstallState_Complete, true,
         "queueing app dependency 'A' of 'Owner' (policy=update version='latest')."},
        {"update_missing", Deps::eUpdate, "", Zov::eInstallState_None, false,
         "app dependency 'A' of 'Owner' needs no action (policy=update installed=0)."},
        {"either_missing", Deps::eInstallOrUpdate, "", Zov::eInstallState_None, true,
         "(policy=install_or_update version='latest')."},
        {"either_present", Deps::eInstallOrUpdate, "1.0", Zov::eInstallState_None, true,
         "(policy=install_or_update version='latest')."},
        {"downloading", Deps::eInstall, "", Zov::eInstallState_Downloading, false,
         "app dependency 'A' of 'Owner' is already queued or installing."},
        {"dependencies_first", Deps::eInstallOrUpdate, "",
         Zov::eInstallState_InstallingDependencies, false,
         "app dependency 'A' of 'Owner' is already queued or installing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mHost = std::make_shared<ScriptedHost>();
        Deps deps(mHost);
        // Kept so that the refresh count can be read after the chain has run.
        const auto app = mHost->AddApp("A", c.installed, c.state);
        mLog.Clear();
        Outcome outcome;
        // The plug-in entry adds nothing to the order or the outcome: this call walks the
        // applications, and plug-ins go through QueuePluginDependency.
        deps.QueueAppDependencies({App("A", c.policy, true), Plugin("ignored")}, "Owner",
                                  Record(outcome));
        EXPECT_EQ(mHost->mOrder, c.asked ? Strings{"app:A"} : Strings());
        // The state is looked at before the refresh. An application that is downloading or
        // installing its dependencies is left alone with 0 refreshes, while the others are
        // refreshed once before the policy is applied, even when that leads to no action.
        EXPECT_EQ(app->mRefreshes, c.state == Zov::eInstallState_Downloading ||
                                           c.state == Zov::eInstallState_InstallingDependencies
                                       ? 0
                                       : 1);
        // Matches part of a line, so the install_or_update rows can give just the end of theirs.
        EXPECT_TRUE(mLog.Contains(c.line));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, "") << "a required app needing nothing fails nothing";
    }
}

TEST_F(InstallDependenciesChain, TheCompatibilityCapPicksTheVersionOrSkipsTheApp)
{
    const auto capped = mHost->AddApp("Capped");
    capped->ApplyUpdateCap({true, "1.3.0.0", "old OS"});
    const auto closed = mHost->AddApp("Closed");
    // An active cap with no version leaves nothing to install. The application is skipped, and its
    // reason text ends up in the warning.
    closed->ApplyUpdateCap({true, "", "no build for this OS"});
    Outcome outcome;
    mDeps.QueueAppDependencies({App("Capped"), App("Closed", Deps::eInstall, true)}, "Owner",
                               Record(outcome));
    // Capped is requested and answered before Closed is looked at, so the skip does not undo the
    // earlier hand-off.
    EXPECT_EQ(mHost->mOrder, Strings{"app:Capped"});
    EXPECT_EQ(mHost->mAppRequests.at(0).version, "1.3.0.0");
    EXPECT_TRUE(mLog.Contains("(policy=install version='1.3.0.0')."));
    const std::string skipped = "Auth_InstallDependencies: app dependency 'Closed' of 'Owner' "
                                "skipped — compatibility cap leaves no installable version (no "
                                "build for this OS).";
    EXPECT_EQ(mLog.SeverityOf(skipped), eZovLog_Severity_Warn);
    // Closed is the required one of the two, so skipping it counts as a failure and gives the same
    // key as an application missing from the catalogue.
    EXPECT_EQ(outcome.error, "auth.invlalid_app");
}

TEST_F(InstallDependenciesChain, OnlyTheFirstRequiredFailureReachesTheCompletion)
{
    struct Case {
        const char* name;
        std::vector<Deps::Entry> entries;
        const char* busy; // the app whose hand-off answers "zovsrv.software_busy"
        const char* expected;
    };
    // In busy_then_missing, Busy fails first and its key is kept, Gone1 is optional and ignored,
    // and Gone2 fails with auth.invlalid_app too late to replace it. In optional_failure_between,
    // Gone1 fails first but is optional, so it does not take the place that Busy's key then fills.
    const Case cases[] = {
        {"two_required_missing",
         {App("Gone1", Deps::eInstall, true), App("Gone2", Deps::eInstall, true)},
         nullptr,
         "auth.invlalid_app"},
        {"busy_then_missing",
         {App("Busy", Deps::eInstall, true), App("Gone1", Deps::eInstall, false),
          App("Gone2", Deps::eInstall, true)},
         "Busy",
         "zovsrv.software_busy"},
        {"optional_failure_between",
         {App("Gone1", Deps::eInstall, false), App("Busy", Deps::eInstall, true),
          App("Gone2", Deps::eInstall, true)},
         "Busy",
         "zovsrv.software_busy"},
        {"optional_busy", {App("Busy", Deps::eInstall, false), App("Fine")}, "Busy", ""},
        {"nothing_required", {App("Gone1"), App("Gone2")}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mHost = std::make_shared<ScriptedHost>();
        Deps deps(mHost);
        // Busy and Fine are in the catalogue for every row, while Gone1 and Gone2 never are. The
        // two kinds of failure thus stay distinct: not found, and found but refused at the
        // hand-off.
        mHost->AddApp("Busy");
        mHost->AddApp("Fine");
        if (c.busy)
            mHost->mAppErrors[c.busy] = "zovsrv.software_busy";
        Outcome outcome;
        deps.QueueAppDependencies(c.entries, "Owner", Record(outcome));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, c.expected);
    }
    // The log is not cleared between rows, so these lines may come from any of them. Both are
    // warnings, whether or not the entry was required.
    EXPECT_EQ(mLog.SeverityOf("app dependency 'Gone1' of 'Owner' not found in cloud catalog."),
              eZovLog_Severity_Warn);
    EXPECT_EQ(mLog.SeverityOf("app dependency 'Busy' of 'Owner' did not queue "
                              "(zovsrv.software_busy)."),
              eZovLog_Severity_Warn);
}

// The plug-ins are queued first, so the error of required_gone is already held when the
// application chain fails on Gone with auth.invlalid_app, and the earlier key wins. The missing
// optional_gone leaves no error behind.
TEST_F(InstallDependenciesChain, ARequiredPluginFailureIsKeptAheadOfTheAppsErrors)
{
    mHost->AddPlugin("fine");
    Outcome outcome;
    mDeps.QueueDependencies(
        Json(R"({"install_dependencies": {"apps": [{"name": "Gone", "required": true}],
               "plugins": [{"plugin_id": "optional_gone"},
                           {"plugin_id": "required_gone", "required": true},
                           {"plugin_id": "fine", "required": true}]}})"),
        "Owner", Record(outcome));
    // The plug-in named after the failed one is still queued, so a required failure decides the
    // result without stopping the rest of the list.
    EXPECT_EQ(mHost->mOrder, Strings{"plugin:fine"});
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error, "auth.invlalid_plugin");
}

// The plug-in install entry with the real chain: a required dependency that
// cannot be queued keeps the plug-in out of the queue.
class DependenciesBeforeThePlugin : public zovtest::MainLoopFixture {
protected:
    // Stands in for the download queue and remembers only the plug-in IDs it is given. It never
    // calls a request's onComplete, so a callback seen in these tests comes from the installer.
    class Downloads final : public Auth_Downloads {
    public:
        bool GetNksSupport() const override { return false; }
        void SetNksSupport(bool) override {}
        // The cancelling call reports completion at once, so a caller waiting for it goes on
        // within the same call.
        void CancelCurDownload(std::function<void()> completion) override { completion(); }
        // Null is the answer for an accepted request, and the recorded ID is the proof that the
        // plug-in got past its dependencies.
        const char* DownloadPlugin(DownloadPluginProps request) override
        {
            mIDs.push_back(request.pluginID);
            return nullptr;
        }
        void CancelDownload(const std::string&, std::function<void()>, bool) override {}
        void PauseCurDownload() override {}
        void NotifyQueuedPluginsCancelled() override {}
        bool HasKelto2PluginsPending() const override { return false; }
        bool IsKelto2SoftwarePending() const override { return false; }
        // Nothing is ever reported as queued, so a second request for the same plug-in is not
        // turned away as a duplicate.
        bool IsPluginQueued(const std::string&) const override { return false; }
        void DownloadApp(DownloadAppProps) override {}
        void CancelAppDownload(const std::string&, std::function<void()> completion) override
        {
            completion();
        }
        void CancelBundledPlugins(const std::vector<std::string>&, const std::string&) override {}
        Strings mIDs;
    };

    // The base goes first because the service is given its dispatch object and clock. The service
    // comes before the installer, whose catalogue, folders and error sink are taken from it.
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mService->SetAppsFolders(mApps, mApps);
        // The dependencies go to the scripted host and the plug-in itself goes to mDownloads, so a
        // test can tell the two kinds of request apart by where they were recorded.
        mInstaller = std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = mService->CatalogueQueries(),
                                        .folders = mService->ServedFolders(),
                                        .downloads = mDownloads,
                                        .errors = mService->WeakPluginErrorSink(),
                                        .dependencies = std::make_shared<Deps>(mHost)});
    }
    // Released in the reverse order of SetUp: the installer before the service it draws on, and
    // both before the base fixture is taken down.
    void TearDown() override
    {
        mInstaller.reset();
        mService.reset();
        zovtest::MainLoopFixture::TearDown();
    }
    // The plug-in in the service's catalogue, with its plugin_data.
    std::shared_ptr<Auth_SrvCloudPlugin> AddDeclaring(const std::string& id,
                                                      const std::string& data)
    {
        // The returned object is the one placed in the catalogue, so a test can later read the
        // error that the installer left on it.
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
        plugin->SetDownloadAvailable(true);
        plugin->SetPluginData(Json(data));
        (*mService->GetAllItems())[id] = plugin;
        return plugin;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::FeatureKeyValues mKeyValues;
    servedtest::EmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_SrvCloudAppsFolder> mApps = std::make_shared<Auth_SrvCloudAppsFolder>();
    std::shared_ptr<Auth_Service> mService;
    // The chain inside the installer does not own the host, so this member is what keeps it
    // reachable while SavePlugin runs.
    std::shared_ptr<ScriptedHost> mHost = std::make_shared<ScriptedHost>();
    std::shared_ptr<Downloads> mDownloads = std::make_shared<Downloads>();
    std::shared_ptr<Auth_PluginInstaller> mInstaller;
};

TEST_F(DependenciesBeforeThePlugin, ARequiredFailureLeavesThePluginUnqueuedWithTheKey)
{
    // Sets the feature gate explicitly, so the test does not depend on the default for the mode or
    // the build.
    mKeyValues.Set("install_dependencies", true);
    mHost->AddPlugin("dep_ok");
    const auto failing =
        AddDeclaring("alpha", R"({"install_dependencies": {"plugins": [{"plugin_id": "dep_ok"},
                    {"plugin_id": "dep_gone", "required": true}]}})");
    const auto passing = AddDeclaring(
        "beta", R"({"install_dependencies": {"plugins": [{"plugin_id": "dep_gone"}]}})");
    struct Case {
        const char* id;
        std::shared_ptr<Auth_SrvCloudPlugin> plugin;
        Strings queued;
        // An empty optional expects that the callback is not called at all.
        std::optional<std::string> callback;
        const char* pluginError;
    };
    // Both plug-ins name the absent dep_gone, but only alpha requires it. Alpha is not queued: its
    // callback receives the dependency's own key, while the plug-in object gets the general
    // auth.dependency_installation_error. Beta is queued as usual and carries no error.
    const Case cases[] = {
        {"alpha", failing, {}, "auth.invlalid_plugin", "auth.dependency_installation_error"},
        {"beta", passing, {"beta"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        mDownloads->mIDs.clear();
        std::optional<std::string> callback;
        DownloadPluginProps request;
        request.pluginID = c.id;
        // Turns resolving on for this request. Dependency requests leave it off, as checked in the
        // chain's own tests.
        request.resolveInstallDependencies = true;
        request.onComplete = [&callback](const char* error) {
            // Null is written as "(null)" to keep a reported success apart from an empty key and
            // from no call.
            callback = error ? error : "(null)";
        };
        // Null is returned for alpha as well, so a caller that looks only at the return value
        // misses the failure. It arrives through onComplete and on the plug-in.
        EXPECT_EQ(mInstaller->SavePlugin(request), nullptr);
        EXPECT_EQ(mDownloads->mIDs, c.queued);
        EXPECT_EQ(callback, c.callback);
        EXPECT_EQ(c.plugin->GetError().mCode, c.pluginError);
    }
    EXPECT_EQ(mLog.SeverityOf("SavePlugin - required install dependency of 'alpha' failed "
                              "(auth.invlalid_plugin), not queueing the plugin"),
              eZovLog_Severity_Error);
    // Alpha's good dependency was requested although another one failed, and it stays requested
    // after alpha is refused. Beta adds nothing, as its only dependency is absent.
    EXPECT_EQ(mHost->mOrder, (Strings{"plugin:dep_ok"})) << "the dependencies' own requests";

    // The gate off: the plug-in goes straight to the queue.
    mKeyValues.Set("install_dependencies", false);
    mDownloads->mIDs.clear();
    DownloadPluginProps request;
    request.pluginID = "alpha";
    request.resolveInstallDependencies = true;
    EXPECT_EQ(mInstaller->SavePlugin(request), nullptr);
    EXPECT_EQ(mDownloads->mIDs, Strings{"alpha"});
}

} // namespace

namespace {

// The host over the service: its facade's answers while it lives, refusals
// once it has gone.
TEST_F(DependenciesBeforeThePlugin, TheServicesHostForwardsWhileTheServiceLives)
{
    auto app = std::make_shared<depstest::ScriptedApp>("ORLEN", "", Zov::eInstallState_None);
    mApps->AddApp(app);
    AddDeclaring("alpha", "{}");
    // The host is given the service but does not keep it alive; otherwise the reset near the end
    // would not change its answers.
    auto host = std::make_shared<Auth_ServiceDependencyHost>(mService);
    // Returns the key handed to the completion. The starting text shows up if the completion was
    // not called, and since the captured string is local, the host has to answer before the call
    // returns.
    const auto handOff = [&host, &app] {
        std::string key = "(not called)";
        Auth_DownloadAndInstallAppProps request;
        request.app = app;
        host->DownloadAndInstallApp(
            request, ZovSrv_MakeCompletion([&key](const char* error, const ZovJsonDocumentPtr&) {
                key = error ? error : "";
            }));
        return key;
    };
    // Applications come from the folder given to the service and need no further wiring. Alpha is
    // in the catalogue too, yet it cannot be looked up until plug-in requests are set on the
    // service.
    EXPECT_EQ(host->GetCatalogApp("ORLEN"), app);
    EXPECT_EQ(host->GetPluginOrContent("alpha"), nullptr) << "no plug-in lookups";
    EXPECT_EQ(host->GetDiskPluginObject("alpha"), nullptr);
    EXPECT_EQ(host->FindQueuedPlugin("alpha"), nullptr) << "the service's own queue is empty";
    DownloadPluginProps request;
    request.pluginID = "alpha";
    EXPECT_STREQ(host->SavePlugin(request), "zovsrv.invalid_object") << "no plug-in requests";
    // Only the service is changed. The existing host finds alpha from here on, so it asks the
    // service on each call instead of keeping what it saw when it was created.
    mService->SetPluginRequests(mInstaller);
    EXPECT_EQ(host->GetPluginOrContent("alpha"), (*mService->GetAllItems())["alpha"]);
    EXPECT_EQ(host->SavePlugin(request), nullptr);
    EXPECT_EQ(mDownloads->mIDs, Strings{"alpha"});
    // Plug-in and application requests are wired separately, so setting the first leaves hand-offs
    // refused, with the completion still called.
    EXPECT_EQ(handOff(), "zovsrv.invalid_object") << "no application requests";

    // The installer is dropped by the test and then detached from the service before the service
    // itself goes, so neither is held through the other.
    mInstaller.reset();
    mService->SetPluginRequests(nullptr);
    mService.reset();
    EXPECT_EQ(host->GetCatalogApp("ORLEN"), nullptr);
    EXPECT_EQ(host->GetPluginOrContent("alpha"), nullptr);
    EXPECT_STREQ(host->SavePlugin(request), "zovsrv.invalid_object");
    // With the service gone the completion is still called with a key. A chain waiting for this
    // answer would otherwise never finish.
    EXPECT_EQ(handOff(), "zovsrv.invalid_object");
    EXPECT_EQ(host->FindQueuedPlugin("alpha"), nullptr);
}

} // namespace
