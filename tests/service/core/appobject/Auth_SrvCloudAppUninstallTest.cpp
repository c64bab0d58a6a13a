// The application object's uninstall: the ordinary road with its running
// checks and the helper tool after a removal the service's own rights do
// not manage, the refusal while an install or uninstall runs, and the DSP
// system software's road (its plug-ins first, then its receipt).

#include "service/core/appobject/AppObjectFixture.h"
#include "support/ImmutableFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

namespace {

using namespace appobjtest;

// Sets or clears the immutable flag, which even root cannot unlink through;
// false when the file system has none.
using zovtest::SetImmutable;

// What a completion delivered. The error starts as "-" so that a completion never called differs
// from one called without an error, which leaves "none".
struct Answer {
    int calls = 0;
    std::string error = "-";
    bool document = false;
};

// The tests script the object's surroundings through mPeers (running apps, helper tool, plug-ins,
// receipt) before a call and read back from it what the object asked for.
class AppObjectUninstallTest : public AppObjectFixture {
protected:
    // The completion keeps a reference to the answer, so the answer must outlive the last copy of
    // the completion, even when the application object is gone sooner.
    ZovSrv_Completion Into(Answer& answer)
    {
        ZovSrv_Completion completion =
            ZovSrv_MakeCompletion([&answer](const char* error, const ZovJsonDocumentPtr& doc) {
                ++answer.calls;
                answer.error = error ? error : "none";
                // True for a document that is present and holds JSON null; a missing document
                // gives false, as the default arguments below do.
                answer.document = doc && doc->IsNull();
            });
        // These arguments reach the callback when the last copy of the completion goes without
        // having been called.
        completion.SetDefaultArguments("zovsrv.default_error", ZovJsonDocumentPtr());
        return completion;
    }
    // Gives a property as JSON text, so a string comes back with its quotes and a null as the word
    // null; "-" means the object gave no value.
    static std::string Read(ZovSrv_Object& object, const char* name)
    {
        ZovJsonDocument value;
        if (!object.GetPropertyValue(name, value, value.GetAllocator()))
            return "-";
        return ZovVar::ToJSONString(value);
    }
};

TEST_F(AppObjectUninstallTest, TheOrdinaryRoadRemovesTheBundleUnlessItsAppRuns)
{
    // The fields up to state set the scene; error, removed and helperShutdowns are what the row
    // expects. A row whose copy is missing still counts as removed, because uninstalling nothing
    // succeeds.
    struct Case {
        const char* name;
        const char* app;
        const char* product;
        bool installed;
        std::set<std::string> running;
        bool consoleRunning;
        bool helperStops;
        int32_t state;
        const char* error;
        bool removed;
        int helperShutdowns;
    };
    const int32_t idle = Auth_SrvCloudApp::eInstallState_None;
    const std::vector<Case> cases = {
        {"missing copy", "ORLEN", "ORLEN", false, {}, false, true, idle, "none", true, 0},
        {"recording app idle", "ORLEN", "ORLEN", true, {}, false, true, idle, "none", true, 0},
        {"recording app running",
         "ORLEN",
         "ORLEN",
         true,
         {"ORLEN"},
         false,
         true,
         idle,
         "auth.can_not_delete_orlen_is_running",
         false,
         0},
        {"another app's run does not matter",
         "Zov_Assistant",
         "Zov Assistant",
         true,
         {"ORLEN"},
         false,
         true,
         idle,
         "none",
         true,
         0},
        {"console running",
         "kelto-console",
         "Kelto Console",
         true,
         {},
         true,
         true,
         idle,
         "auth.can_not_delete_app_is_running",
         false,
         0},
        {"console's helper will not stop",
         "kelto-console",
         "Kelto Console",
         true,
         {},
         false,
         false,
         idle,
         "auth.can_not_delete_app_is_running",
         false,
         1},
        {"console's helper stops",
         "kelto-console",
         "Kelto Console",
         true,
         {},
         false,
         true,
         idle,
         "none",
         true,
         1},
        {"an install runs",
         "ORLEN",
         "ORLEN",
         true,
         {},
         false,
         true,
         Auth_SrvCloudApp::eInstallState_Downloading,
         "zovsrv.software_busy",
         false,
         0},
        {"an uninstall runs",
         "ORLEN",
         "ORLEN",
         true,
         {},
         false,
         true,
         Auth_SrvCloudApp::eInstallState_Uninstalling,
         "zovsrv.software_busy",
         false,
         0},
        {"a completed install",
         "ORLEN",
         "ORLEN",
         true,
         {},
         false,
         true,
         Auth_SrvCloudApp::eInstallState_Complete,
         "none",
         true,
         0},
    };
    // The rows share one fixture, so what an earlier row put into mPeers is overwritten here, and
    // the shutdown count goes back to zero.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mPeers->mRunning = row.running;
        mPeers->mConsoleRunning = row.consoleRunning;
        mPeers->mHelperStops = row.helperStops;
        mPeers->mHelperShutdowns = 0;
        const fs::path path = Auth_AppPlacement::GetAppInstallPath(row.app, row.product);
        if (row.installed)
            Install(row.app, row.product, "1.0");
        const auto app = App(row.app, row.product);
        // The state is set by hand: no install really runs. Downloading and Uninstalling make the
        // object refuse, while Complete counts as idle.
        app->SetInstallState(row.state);
        Answer answer;
        app->Uninstall(false, Into(answer));
        // The main loop has not run since the call, so on this road the answer arrives before
        // Uninstall returns.
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.error, row.error);
        // A refusal carries the JSON null document just as a success does.
        EXPECT_TRUE(answer.document);
        EXPECT_EQ(fs::exists(path), row.installed && !row.removed);
        EXPECT_EQ(mPeers->mHelperShutdowns, row.helperShutdowns);
        // A success moves the object to the state that offers an install; a refusal leaves the
        // state as it was, so the row set to Downloading still reads Downloading.
        if (std::string(row.error) == "none")
            EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Install);
        else
            EXPECT_EQ(app->GetInstallState(), row.state);
        // The service could delete these bundles itself or refused beforehand, so the helper tool
        // must not have been asked in this row or an earlier one.
        EXPECT_TRUE(mPeers->mHelper->Requests().empty());
        // The bundles a refusal left behind must not become the next row's installed copy.
        // Removing a path that is already gone is no error.
        for (const fs::path& made : mMade)
            fs::remove_all(made);
        mApps.clear();
    }
}

TEST_F(AppObjectUninstallTest, AnUninstallTakesTheErrorOfAnEarlierInstallAlong)
{
    Install("Zov_Assistant", "Zov Assistant", "1.0");
    const auto app = App("Zov_Assistant", "Zov Assistant");
    app->SetInstallError("auth.swupdate_move_error"); // an update that failed
    // A failed update leaves the old bundle in place, so the error alone does not make the object
    // offer an install.
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    Answer answer;
    app->Uninstall(false, Into(answer));
    EXPECT_EQ(answer.error, "none");
    EXPECT_EQ(Read(*app, "error_code"), "null");
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Install)
        << "nothing installed: the app offers its install";
}

TEST_F(AppObjectUninstallTest, ABundleTheServiceCannotRemoveGoesToTheHelperTool)
{
    struct Case {
        const char* name;
        int32_t code;
        const char* error;
    };
    for (const Case& row : std::vector<Case>{{"helper removes it", 0, "none"},
                                             {"helper fails", 5, "uninstall.remove_failed"}}) {
        SCOPED_TRACE(row.name);
        // A new fake for each row, so that the request count below starts at zero and the scripted
        // answer is this row's own.
        mPeers->mHelper = std::make_shared<zovtest::HelperToolClientFake>();
        mPeers->mHelper->When({"remove", row.code, "denied", {}, false, nullptr, -1});
        const fs::path bundle = Install("ORLEN", "ORLEN", "1.0");
        // One undeletable file inside the bundle is enough to make the service's own removal fail,
        // which is what sends the object to the helper tool.
        const fs::path stuck = bundle / "Contents" / "Info.plist";
        if (!SetImmutable(stuck, true))
            GTEST_SKIP() << "no immutable files on this file system";
        const auto app = App("ORLEN", "ORLEN");
        Answer answer;
        app->Uninstall(false, Into(answer));
        // Unlike the ordinary road, the helper tool's answer comes through the main loop, so
        // nothing is heard until the loop runs.
        EXPECT_EQ(answer.calls, 0);
        ASSERT_TRUE(RunMainUntil([&] { return answer.calls > 0; }));
        // Cleared before the checks that can end the test, so that the bundle can be deleted
        // afterwards.
        SetImmutable(stuck, false);
        EXPECT_EQ(answer.error, row.error);
        ASSERT_EQ(mPeers->mHelper->Requests().size(), 1u);
        EXPECT_EQ(mPeers->mHelper->Requests()[0].mArgs,
                  (std::vector<std::string>{bundle.string(), "true"}));
        // The log is not emptied between the rows, so the succeeding row has to come first: after
        // the failing one its line would still be found.
        EXPECT_EQ(mLog.Contains("Uninstall - failed to remove 'ORLEN', code=5, desc=denied"),
                  row.code != 0);
        // The fake removes nothing: the bundle is still the installed copy.
        EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
        EXPECT_TRUE(fs::exists(bundle));
        mApps.clear();
    }
}

TEST_F(AppObjectUninstallTest, AnObjectGoneBeforeTheHelperToolAnswersIsNotTouched)
{
    // The fifth value is true here, unlike in the test above: the reply waits until the test calls
    // Answer, which leaves time to drop the object.
    mPeers->mHelper->When({"remove", 0, "", {}, true, nullptr, -1});
    const fs::path bundle = Install("ORLEN", "ORLEN", "1.0");
    const fs::path stuck = bundle / "Contents" / "Info.plist";
    if (!SetImmutable(stuck, true))
        GTEST_SKIP() << "no immutable files on this file system";
    // Declared outside the block because the completion outlives the object and still writes here.
    Answer answer;
    {
        // Made directly and not through App, so that the end of the block lets go of the only
        // reference the test holds.
        auto app = std::make_shared<Auth_SrvCloudApp>(9, 1);
        app->SetDescription("ORLEN");
        app->SetName("ORLEN");
        app->Uninstall(false, Into(answer));
    }
    SetImmutable(stuck, false);
    mPeers->mHelper->Answer(0, "");
    DrainMainLoop(); // what the helper's answer posts runs, and finds no object
    // The helper reported success, yet this is not passed on, since the object that would have
    // handled it is gone.
    EXPECT_EQ(answer.calls, 0);
    // The caller still hears once, by the completion's own rule, when its
    // last copy goes.
    mPeers->mHelper.reset();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.error, "zovsrv.default_error");
}

TEST_F(AppObjectUninstallTest, AnAppThatBorrowsItsInstallUninstallsItsProvider)
{
    const auto provider = App("Zov_Assistant", "Zov Assistant");
    const auto borrower = App("Zov_MCP", "Zov MCP");
    borrower->BindInstallProvider(provider);
    // Only the provider has a bundle on disk, so its disappearance shows that the borrower passed
    // the call on.
    const fs::path bundle = Install("Zov_Assistant", "Zov Assistant", "1.0");
    Answer answer;
    borrower->Uninstall(true, Into(answer));
    EXPECT_EQ(answer.error, "none");
    EXPECT_FALSE(fs::exists(bundle));
}

TEST_F(AppObjectUninstallTest, TheSystemSoftwareRemovesItsPluginsFirstThenItsReceipt)
{
    // Two installed plug-ins, one known by its receipt alone and the system software itself make
    // four removals, each worth 25 percent of the progress.
    mPeers->mInstalledKelto2 = {"kelto.b", "kelto.c"};
    mPeers->mReceiptOnly = {"kelto.r"};
    mPeers->mFailingPlugin = "kelto.c"; // a removal that fails stops nothing
    mPeers->mReceiptReboot = Zov::eRebootStatus_Required;
    const auto app = App("Kelto2", "Kelto2", Auth_SrvCloudApp::eInstallType_Kelto2ZovcInstaller, 4);
    // A second object for the same software, to show that the need for a reboot reaches both and
    // not just the one that was uninstalled.
    const auto twin =
        App("Kelto2", "Kelto2", Auth_SrvCloudApp::eInstallType_Kelto2ZovcInstaller, 4);
    mPeers->mApps = {app, twin};
    std::vector<double> progress;
    // Notes the percentage read back from the object at each notification, which also proves that
    // the value is already set when listeners are told.
    struct Watch : ZovSrv_PropertyListener {
        Auth_SrvCloudApp* app = nullptr;
        std::vector<double>* progress = nullptr;
        void PropertyChangedNotification(ZovSrv_Object*, const std::string&,
                                         const Ntwk_PathComponents&, const std::string& name,
                                         ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
        {
            if (name == "percent_complete")
                progress->push_back(app->GetPercentComplete());
        }
        void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                          int32_t) override
        {
        }
    } watch;
    watch.app = app.get();
    watch.progress = &progress;
    // Added before the uninstall, because the first three progress steps happen inside that call.
    app->AddPropertyListener(ZovSrv_Object::kAllProperties, &watch);

    Answer answer;
    app->Uninstall(false, Into(answer));
    // The caller hears at once; the receipt's uninstall is still to come.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.error, "none");
    // The receipt-only plug-in goes first, then the installed ones from last to first: b, c is
    // removed as c, b. The failure of kelto.c does not keep kelto.b from its turn.
    EXPECT_EQ(mPeers->mRemovals, (std::vector<std::string>{"receipt kelto.r", "remove kelto.c",
                                                           "remove kelto.b", "app Kelto2"}));
    EXPECT_EQ(mPeers->mReceipt, app->GetReceiptPath());
    // The object stays busy and cannot be cancelled until the receipt's uninstall reports back,
    // although the caller already has its answer.
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Uninstalling);
    EXPECT_EQ(Read(*app, "is_busy"), "true");
    EXPECT_EQ(Read(*app, "can_cancel_install"), "false");

    // A second uninstall meanwhile is refused and changes nothing.
    Answer second;
    app->Uninstall(false, Into(second));
    EXPECT_EQ(second.error, "zovsrv.software_busy");
    EXPECT_EQ(mPeers->mRemovals.size(), 4u);

    ASSERT_TRUE(mPeers->mReceiptDone);
    // The test plays the end of the receipt's uninstall; null means no error. This call brings the
    // last step, from 75 to 100.
    mPeers->mReceiptDone(nullptr);
    EXPECT_EQ(progress, (std::vector<double>{25, 50, 75, 100}));
    EXPECT_EQ(Read(*app, "is_busy"), "false");
    EXPECT_EQ(Read(*app, "can_cancel_install"), "true");
    EXPECT_NE(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Uninstalling);
    for (const auto& each : {app, twin}) {
        EXPECT_EQ(each->GetRebootStatus(), Zov::eRebootStatus_Required);
        EXPECT_EQ(Read(*each, "reboot_session"), "\"boot-7\"");
    }
    // One entry for each of the two objects, though a single uninstall ran.
    EXPECT_EQ(mRecords->mRecorded,
              (std::vector<std::string>{"Kelto2 reboot_required", "Kelto2 reboot_required"}));
    // The listener is a local declared after the object and dies before it, so it must be taken
    // off first.
    app->RemovePropertyListener(ZovSrv_Object::kAllProperties, &watch);
}

TEST_F(AppObjectUninstallTest, TheSystemSoftwareAloneOrWithoutPluginsGoesStraightToItsReceipt)
{
    // Three reasons to leave plug-ins alone: the caller asks for the software by itself, plug-ins
    // cannot be removed, or there are none.
    struct Case {
        const char* name;
        bool standalone;
        bool canRemove;
        std::vector<std::string> installed;
    };
    for (const Case& row : std::vector<Case>{{"standalone", true, true, {"kelto.a"}},
                                             {"no service", false, false, {"kelto.a"}},
                                             {"no plug-ins", false, true, {}}}) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that the list compared below and the callback called below can
        // only come from this row's uninstall.
        mPeers->mRemovals.clear();
        mPeers->mReceiptDone = nullptr;
        mPeers->mCanRemove = row.canRemove;
        mPeers->mInstalledKelto2 = row.installed;
        const auto app =
            App("Kelto2", "Kelto2", Auth_SrvCloudApp::eInstallType_Kelto2ZovcInstaller);
        Answer answer;
        app->Uninstall(row.standalone, Into(answer));
        EXPECT_EQ(answer.error, "none");
        // In the first two rows kelto.a is installed and still does not appear here: it was left
        // in place.
        EXPECT_EQ(mPeers->mRemovals, std::vector<std::string>{"app Kelto2"});
        EXPECT_EQ(Read(*app, "is_busy"), "true");
        ASSERT_TRUE(mPeers->mReceiptDone);
        mPeers->mReceiptDone(nullptr);
        // With no plug-ins to count, the receipt is the only step and takes the progress to 100.
        EXPECT_EQ(app->GetPercentComplete(), 100);
        EXPECT_EQ(Read(*app, "is_busy"), "false");
        // No reboot was asked for: nothing recorded.
        EXPECT_TRUE(mRecords->mRecorded.empty());
    }
}

} // namespace
