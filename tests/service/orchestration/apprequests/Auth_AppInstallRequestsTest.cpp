// The application install requests without the web API: which applications
// take a request, the one-request guard over the request phase, the
// provider installed instead, the dependency step, the signed-out road
// from the public application data, the update check and the hand-off.

#include "service/orchestration/apprequests/AppRequestsTestSupport.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

namespace {

using namespace appreqtest;

// Runs requests against a real service object but with signed-out doors, so the archive URL comes
// from the application object and no web API is needed. The update check answers at once by
// default, which lets a test read the result right after asking.
class AppRequestsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        // The process's service keeps the guard's registry (command-line
        // mode: no peers).
        Auth_Service::SetCliMode(true);
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mNoKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mService->Initialize();
        // Built last because its doors take the service and the service's context.
        mRequests = Make();
    }
    // Undoes SetUp in reverse: the requests go before the service they were built on, and the
    // service is shut down before the process-wide command-line mode is switched back.
    void TearDown() override
    {
        mRequests.reset();
        mService->Shutdown();
        mService.reset();
        Auth_Service::SetCliMode(false);
        zovtest::MainLoopFixture::TearDown();
    }
    std::shared_ptr<Auth_AppInstallRequests> Make()
    {
        return std::make_shared<Auth_AppInstallRequests>(
            Auth_AppInstallRequests::Doors{.isSignedIn = [] { return false; },
                                           .dependencies = mDependencies,
                                           .canUpdate = mCheck.Door(),
                                           .isPlatformIndependent = {},
                                           .operations = mService,
                                           .context = mService->GetContext()});
    }
    // The answer is shared with the completion, so a request that is still held can fill it in
    // after this method has returned. Empty version and archive mean "the published version" and
    // "install, don't just fetch".
    std::shared_ptr<Answer> Ask(const std::shared_ptr<Auth_SrvCloudApp>& app,
                                const std::string& version = "", const std::string& archive = "")
    {
        Auth_DownloadAndInstallAppProps request;
        request.app = app;
        request.version = version;
        request.archivePath = archive;
        auto answer = std::make_shared<Answer>();
        mRequests->DownloadAndInstallApp(request, Into(answer));
        return answer;
    }
    // The guard's registry entries end on the main context.
    size_t Operations()
    {
        DrainMainLoop();
        return mService->GetNumSoftwareOperations();
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mNoKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Service> mService;
    HeldCheck mCheck;
    std::shared_ptr<HeldDependencies> mDependencies = std::make_shared<HeldDependencies>();
    std::shared_ptr<Auth_AppInstallRequests> mRequests;
    // Its version and URL are the public data that the signed-out road works from; tests that need
    // another outcome change them on this object.
    std::shared_ptr<RecordingApp> mApp =
        std::make_shared<RecordingApp>(77, "ORLEN", "3.1.0", "https://f.example/ORLEN.zip?s=1");
};

TEST_F(AppRequestsTest, OnlyAnAppAtRestTakesARequest)
{
    struct Case {
        const char* name;
        int32_t state;
        const char* error;
    };
    // A finished install counts as at rest, so an app can be installed again. The three states
    // with work under way are refused.
    const std::vector<Case> cases = {
        {"none", Auth_SrvCloudApp::eInstallState_None, "none"},
        {"install", Auth_SrvCloudApp::eInstallState_Install, "none"},
        {"installed earlier while running", Auth_SrvCloudApp::eInstallState_Complete, "none"},
        {"queued", Auth_SrvCloudApp::eInstallState_Queued, "auth.invlalid_app"},
        {"downloading", Auth_SrvCloudApp::eInstallState_Downloading, "auth.invlalid_app"},
        {"uninstalling", Auth_SrvCloudApp::eInstallState_Uninstalling, "auth.invlalid_app"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mApp->mHandOffs.clear();
        mApp->SetInstallState(row.state);
        const auto answer = Ask(mApp);
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->error, row.error);
        // Accepted rows expect one hand-off and refused rows none, so a request that reports an
        // error but still hands off would fail.
        EXPECT_EQ(mApp->mHandOffs.size(), std::string(row.error) == "none" ? 1u : 0u);
        EXPECT_EQ(Operations(), 0u);
    }
    EXPECT_EQ(Ask(nullptr)->error, "auth.invlalid_app");
}

TEST_F(AppRequestsTest, ASecondRequestDuringTheRequestPhaseIsRefusedThenTheNextIsTaken)
{
    // Holding the check keeps the first request in its request phase, the time in which the guard
    // has to refuse a second one.
    mCheck.hold = true;
    const auto first = Ask(mApp);
    ASSERT_EQ(mCheck.mAsks.size(), 1u);
    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(Operations(), 1u);
    const auto second = Ask(mApp);
    EXPECT_EQ(second->error, "zovsrv.software_busy");
    EXPECT_TRUE(mLog.Contains("DownloadAndInstallApp: app 'ORLEN' already has an operation in "
                              "progress, rejecting"));
    // Another application is not held up.
    const auto other = std::make_shared<RecordingApp>(78, "Zov_Labs", "1.0", "https://f/L.zip");
    Ask(other);
    // Two asks after three requests: the refused one never got as far as the update check.
    EXPECT_EQ(mCheck.mAsks.size(), 2u);

    // Entry 0 belongs to the first request. Answering it finishes that request and frees the guard
    // for ORLEN, while entry 1 stays held for the other app.
    mCheck.mAsks[0].completion(true, std::nullopt);
    EXPECT_EQ(first->error, "none");
    ASSERT_EQ(mApp->mHandOffs.size(), 1u);
    EXPECT_EQ(Operations(), 1u); // the other app's request still runs
    mCheck.hold = false;
    // The same app is taken again once its first request has ended, which brings its hand-offs to
    // two.
    EXPECT_EQ(Ask(mApp)->error, "none");
    EXPECT_EQ(mApp->mHandOffs.size(), 2u);
}

TEST_F(AppRequestsTest, AnAppWithoutItsOwnBinaryInstallsItsProviderUnderTheProvidersName)
{
    const auto borrower = std::make_shared<RecordingApp>(79, "Zov_MCP", "1.0", "https://f/M.zip");
    // From here on, a request for the borrower has to act on mApp: its name in the check, its key
    // in the guard and its object at the hand-off.
    borrower->BindInstallProvider(mApp);
    mCheck.hold = true;
    const auto first = Ask(borrower);
    EXPECT_TRUE(mLog.Contains("DownloadAndInstallApp: 'Zov_MCP' ships no binary, installing "
                              "'ORLEN' instead"));
    ASSERT_EQ(mCheck.mAsks.size(), 1u);
    EXPECT_EQ(mCheck.mAsks[0].name, "ORLEN");
    // The guard's key is the provider's: a request for it meanwhile is busy.
    EXPECT_EQ(Ask(mApp)->error, "zovsrv.software_busy");
    mCheck.mAsks[0].completion(true, std::nullopt);
    EXPECT_EQ(first->error, "none");
    EXPECT_EQ(mApp->mHandOffs.size(), 1u);
    // The borrower only passes the request on; handing the archive to both objects would install
    // it twice.
    EXPECT_TRUE(borrower->mHandOffs.empty());
}

TEST_F(AppRequestsTest, SignedOutOnlyThePublishedVersionInstallsFromThePublicData)
{
    struct Case {
        const char* name;
        const char* version;
        const char* updateURL;
        const char* error;
    };
    // The app publishes 3.1.0. An empty version or "3.1.0" matches it, "3.0.0" does not, and an
    // empty URL leaves nothing to fetch even for the published version. Both failures give the
    // same key.
    const std::vector<Case> cases = {
        {"no version asked", "", "https://f.example/ORLEN.zip?s=1", "none"},
        {"the published one", "3.1.0", "https://f.example/ORLEN.zip?s=1", "none"},
        {"a previous one", "3.0.0", "https://f.example/ORLEN.zip?s=1", "auth.version_not_found"},
        {"no public archive", "", "", "auth.version_not_found"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mApp->mHandOffs.clear();
        mApp->SetUpdateURL(row.updateURL);
        const auto answer = Ask(mApp, row.version);
        EXPECT_EQ(answer->error, row.error);
        if (std::string(row.error) == "none") {
            ASSERT_EQ(mApp->mHandOffs.size(), 1u);
            const DownloadAppProps& props = mApp->mHandOffs[0];
            EXPECT_EQ(props.url, row.updateURL);
            EXPECT_EQ(props.name, "ORLEN");
            EXPECT_EQ(props.displayName, "ORLEN Product");
            // The version is compared in parsed form, while requestedVersion keeps the caller's
            // text, so it stays empty when no version was asked for.
            EXPECT_EQ(props.version, ZovStringUtils::ParseVersion("3.1.0"));
            EXPECT_EQ(props.requestedVersion, row.version);
            EXPECT_TRUE(mLog.Contains("signed out, version '3.1.0' from the public app JSON"));
        } else {
            EXPECT_TRUE(mApp->mHandOffs.empty());
        }
        // A refusal goes to the caller only and is not left on the application object, where it
        // would outlast the request.
        EXPECT_EQ(Error(*mApp), "none");
        EXPECT_EQ(Operations(), 0u);
    }
}

TEST_F(AppRequestsTest, TheUpdateCheckDecidesUnlessTheArchiveIsOnlyFetched)
{
    struct Case {
        const char* name;
        std::string archive;
        bool allowed;
        std::optional<std::string> key;
        const char* error;
    };
    // The key given by the check must reach the caller unchanged, whether the update was refused
    // or the peer failed. The last row sets allowed to true because HeldCheck only records the
    // force flag and still answers from allowed.
    const std::vector<Case> cases = {
        {"allowed", "", true, std::nullopt, "none"},
        {"refused", "", false, "auth.can_not_update_app", "auth.can_not_update_app"},
        {"peer error", "", false, "auth.device_client_error", "auth.device_client_error"},
        {"fetched only", (mHome.Path() / "fetch").string(), true, std::nullopt, "none"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mCheck.mAsks.clear();
        mApp->mHandOffs.clear();
        mCheck.allowed = row.allowed;
        mCheck.key = row.key;
        const auto answer = Ask(mApp, "", row.archive);
        EXPECT_EQ(answer->error, row.error);
        ASSERT_EQ(mCheck.mAsks.size(), 1u);
        // A fetched archive replaces nothing: the check is forced through.
        EXPECT_EQ(mCheck.mAsks[0].force, !row.archive.empty());
        EXPECT_EQ(mApp->mHandOffs.size(), row.allowed ? 1u : 0u);
        if (row.allowed) {
            // The archive path travels on as diskPath; it is empty for a normal install.
            EXPECT_EQ(mApp->mHandOffs[0].diskPath, row.archive);
        }
        EXPECT_EQ(Error(*mApp), "none");
    }
}

TEST_F(AppRequestsTest, TheHandOffAnswersWithTheErrorTheAppObjectLeft)
{
    // The hand-off itself takes place, so the recorder sees one, yet the answer is the key that
    // the app object set during it. The guard has to end on this road too.
    mApp->mLeave = "auth.swupdate_invalid_format";
    EXPECT_EQ(Ask(mApp)->error, "auth.swupdate_invalid_format");
    EXPECT_EQ(mApp->mHandOffs.size(), 1u);
    EXPECT_EQ(Operations(), 0u);
}

TEST_F(AppRequestsTest, AnAppThatBecameBusyIsNotTouchedAndItsCallersHearSo)
{
    // A real application object: it refuses the hand-off itself.
    const auto app = std::make_shared<Auth_SrvCloudApp>(77, 1);
    app->SetName("ORLEN");
    app->SetVersion("3.1.0");
    app->SetUpdateURL("https://f.example/ORLEN.zip");
    // The check is held so that the app's state can change between the moment the request is
    // accepted and the moment it would be handed off.
    mCheck.hold = true;
    Auth_DownloadAndInstallAppProps request;
    request.app = app;
    std::vector<std::string> finished;
    request.onComplete = [&finished](const char* error) {
        finished.push_back(error ? error : "none");
    };
    auto answer = std::make_shared<Answer>();
    mRequests->DownloadAndInstallApp(request, Into(answer));
    // The app was at rest when the request came in and is queued by the time the check allows it.
    // The hand-off must then leave the state alone, since it belongs to the other operation.
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_Queued);
    ASSERT_EQ(mCheck.mAsks.size(), 1u);
    mCheck.mAsks[0].completion(true, std::nullopt);
    EXPECT_EQ(answer->error, "zovsrv.software_busy");
    // The request's own onComplete hears the same key as the completion, and exactly once.
    EXPECT_EQ(finished, std::vector<std::string>{"zovsrv.software_busy"});
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Queued);
    // No error is stored either: it would show up on an app whose other operation is still
    // running.
    EXPECT_FALSE(app->GetErrorCode());
}

TEST_F(AppRequestsTest, ADroppedAnswerStillAnswersAndEndsTheGuard)
{
    // The check lets go of its completion without calling it. The request must notice this, answer
    // once with the default error and free its guard, or the app would stay busy for good.
    mCheck.drop = true;
    const auto answer = Ask(mApp);
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->error, "zovsrv.default_error");
    EXPECT_EQ(Operations(), 0u);
    mCheck.drop = false;
    // The next request for the same app shows that the guard is really gone.
    EXPECT_EQ(Ask(mApp)->error, "none");
}

TEST_F(AppRequestsTest, DeclaredDependenciesGoFirstWhenAskedAndSwitchedOn)
{
    zovtest::FeatureKeyValues keys;
    ZovJsonDocument data;
    // One declared dependency is enough: it is the step as a whole that is queued once, under the
    // app's item.
    data.Parse(R"({"install_dependencies": [{"id": "beta"}]})");
    mApp->SetAppData(data);
    struct Case {
        const char* name;
        bool resolve;
        bool keyOn;
        bool waits;
    };
    // The step runs only when the request asks for it and the feature key is on. With either one
    // missing the app is handed off at once, as if it declared nothing.
    for (const Case& row : std::vector<Case>{{"asked and on", true, true, true},
                                             {"not asked", false, true, false},
                                             {"switched off", true, false, false}}) {
        SCOPED_TRACE(row.name);
        keys.Set("install_dependencies", row.keyOn);
        mDependencies->mItems.clear();
        mApp->mHandOffs.clear();
        Auth_DownloadAndInstallAppProps request;
        request.app = mApp;
        request.resolveInstallDependencies = row.resolve;
        auto answer = std::make_shared<Answer>();
        mRequests->DownloadAndInstallApp(request, Into(answer));
        EXPECT_EQ(mDependencies->mItems.size(), row.waits ? 1u : 0u);
        EXPECT_EQ(answer->calls, row.waits ? 0 : 1);
        if (row.waits) {
            // The guard already covers the wait for dependencies, so the app counts as busy before
            // its own update check has begun.
            EXPECT_EQ(Operations(), 1u);
            // A null error means that the dependencies are in place; the request then goes on to
            // the check and the hand-off within this call.
            mDependencies->mCompletion(nullptr);
        }
        EXPECT_EQ(answer->error, "none");
        EXPECT_EQ(mApp->mHandOffs.size(), 1u);
    }

    // A failed dependency is the app's error; the app is not queued.
    keys.Set("install_dependencies", true);
    mApp->mHandOffs.clear();
    Auth_DownloadAndInstallAppProps request;
    request.app = mApp;
    request.resolveInstallDependencies = true;
    auto failed = std::make_shared<Answer>();
    mRequests->DownloadAndInstallApp(request, Into(failed));
    mDependencies->mCompletion("auth.dependency_installation_error");
    EXPECT_EQ(failed->error, "auth.dependency_installation_error");
    // Unlike a refused update, a failed dependency is also left on the application object.
    EXPECT_EQ(Error(*mApp), "auth.dependency_installation_error");
    EXPECT_TRUE(mApp->mHandOffs.empty());
    EXPECT_TRUE(mLog.Contains("required install dependency of 'ORLEN' failed"));

    // The room gone while a dependency installs: the caller still hears.
    mApp->SetErrorCode(nullptr);
    auto orphaned = std::make_shared<Answer>();
    mRequests->DownloadAndInstallApp(request, Into(orphaned));
    // The stored completion survives this reset because the fixture holds the dependencies
    // separately. When called, it finds the requests object gone and must still answer and end the
    // guard.
    mRequests.reset();
    mDependencies->mCompletion(nullptr);
    EXPECT_EQ(orphaned->error, "zovsrv.invalid_object");
    EXPECT_EQ(Operations(), 0u);
}

} // namespace
