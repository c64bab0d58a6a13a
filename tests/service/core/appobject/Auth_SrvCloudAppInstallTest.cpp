// The application object's install requests: when an install is skipped,
// where it goes (the default location, a chosen folder, the system
// software's archive), what is refused, the installer the object drives
// itself and what its reports leave, the cancel and the reboot records.

#include "service/core/appobject/AppObjectFixture.h"

#include "platform/ZovPlatformInfo.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/DownloadPluginProps.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using namespace appobjtest;
using namespace std::chrono_literals;

// The links of the base fixture have no queue, so a request that is accepted shows up at once as
// an entry in the peers' mMade and a started FakeRun.
class AppObjectInstallTest : public AppObjectFixture {};

TEST_F(AppObjectInstallTest, AnInstalledCopyOfTheRequestedVersionIsSkippedUnlessForced)
{
    // One row is one request against a fresh object. The installed copy is compared with the
    // requested version, or with the cloud version when none is asked for.
    struct Case {
        const char* name;
        const char* installed; // "" for no copy
        const char* cloudVersion;
        const char* version;   // the request's, normalised
        const char* requested; // "" for none asked for
        bool force;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"same four parts", "1.2.3.4", "1.2.3.4", "1.2.3.4", "1.2.3.4", false, false},
        {"same, forced", "1.2.3.4", "1.2.3.4", "1.2.3.4", "1.2.3.4", true, true},
        {"another version", "1.2.3.4", "1.2.3.4", "1.2.4", "1.2.4", false, true},
        {"a fifth part does not count", "1.2.3.4", "1.2.3.4", "1.2.3.4.9", "1.2.3.4.9", false,
         false},
        {"nothing installed", "", "1.2.3.4", "1.2.3.4", "1.2.3.4", false, true},
        {"no version asked, no update", "1.2.3.4", "1.2.3.4", "", "", false, false},
        {"no version asked, an update", "1.2.3.4", "1.3.0.0", "", "", false, true},
        {"no version asked, no cloud version", "1.2.3.4", "", "", "", false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The peers and the finished list are shared by all rows, so what the previous row left
        // would spoil the counts.
        mPeers->mMade.clear();
        mFinished.clear();
        // The bundle has to be on disk before the request, because the request is what looks for
        // it.
        if (*row.installed)
            Install("ORLEN", "ORLEN", row.installed);
        const auto app = App("ORLEN", "ORLEN");
        app->SetVersion(row.cloudVersion);
        DownloadAppProps request =
            Request("https://files.example/ORLEN_1.zip?sig=1", row.version, row.requested);
        request.force = row.force;
        app->DownloadAndInstall(request);
        EXPECT_EQ(mPeers->mMade.size(), row.installs ? 1u : 0u);
        EXPECT_EQ(Error(*app), "none");
        if (row.installs) {
            EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Downloading);
            // The caller is not called back until the run reports an end, which this test never
            // does.
            EXPECT_TRUE(mFinished.empty());
            EXPECT_EQ(mPeers->mMade.front().installPath,
                      Auth_AppPlacement::GetAppInstallPath("ORLEN", "ORLEN"));
            EXPECT_FALSE(mPeers->mMade.front().customLocation);
            EXPECT_EQ(mPeers->mRun->mStarts, 1);
        } else {
            EXPECT_NE(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Downloading);
            // A skip counts as finished for the caller: the callback comes within the call and
            // carries no error.
            EXPECT_EQ(mFinished, std::vector<std::string>{"none"});
            EXPECT_TRUE(mLog.Contains("already installed at requested version, skipping"));
        }
        // The "nothing installed" row needs the earlier bundles gone. The paths stay in the list,
        // which does no harm when TearDown removes them again.
        for (const fs::path& path : mMade)
            fs::remove_all(path);
        mApps.clear();
    }
}

TEST_F(AppObjectInstallTest, TheSameVersionBuiltForTheOtherProcessorIsReplacedByTheThinBuild)
{
    // The first bytes of a little-endian 64-bit ELF file for x86-64.
    std::string elf(20, '\0');
    elf[0] = 0x7f;
    elf[1] = 'E';
    elf[2] = 'L';
    elf[3] = 'F';
    elf[4] = 2;
    elf[5] = 1;
    // The machine field is the two bytes at offset 18, which is why the text is 20 bytes long:
    // 0x3E at 18 and the zero already at 19 make 0x3E in little-endian order.
    elf[18] = 0x3E;
    // Fixes the machine as arm64 whatever the test runs on, so that the x86-64 executable is the
    // other processor's in both rows.
    SetMachineArchitectureForTesting("arm64");
    zovtest::FeatureKeyValues keys;
    keys.Set("thin_binary_support", true);
    struct Case {
        const char* name;
        const char* platform;
        bool installs;
    };
    for (const Case& row : std::vector<Case>{{"thin record for this machine", "mac_arm64", true},
                                             {"universal record", "mac", false}}) {
        SCOPED_TRACE(row.name);
        mPeers->mMade.clear();
        const fs::path bundle = Install("ORLEN", "ORLEN", "1.2.3.4");
        // The file has the name InfoPlist gives as the bundle's executable, and it must be written
        // before the installed copy is read.
        std::ofstream(bundle / "Contents" / "MacOS" / "ORLEN", std::ios::binary) << elf;
        const auto app = App("ORLEN", "ORLEN");
        app->SetPlatform(row.platform);
        static_cast<void>(app->ReadInstalledCopy());
        // Checks the premise: without the x86_64 reading, the rows would say nothing about
        // replacing a copy.
        ASSERT_EQ(app->GetInstalledArchitectures(), std::vector<std::string>{"x86_64"});
        app->DownloadAndInstall(Request("https://f.example/ORLEN.zip", "1.2.3.4", "1.2.3.4"));
        EXPECT_EQ(mPeers->mMade.size(), row.installs ? 1u : 0u);
        mApps.clear();
    }
    // The override is process-wide and TearDown does not reset it, so it is put back here.
    SetMachineArchitectureForTesting("");
}

TEST_F(AppObjectInstallTest, ABusyAppIsLeftAloneAndItsCallerHearsSo)
{
    const auto app = App("ORLEN", "ORLEN");
    for (const int32_t state :
         {Auth_SrvCloudApp::eInstallState_Queued, Auth_SrvCloudApp::eInstallState_Downloading,
          Auth_SrvCloudApp::eInstallState_Uninstalling}) {
        mFinished.clear();
        // The state is set by hand, with no install behind it, so mMade must stay empty through
        // all three rounds.
        app->SetInstallState(state);
        app->SetErrorCode("auth.earlier");
        app->DownloadAndInstall(Request("https://files.example/ORLEN.zip", "1.0", "1.0"));
        // The refusal reaches the caller through the callback alone. The state and the earlier
        // error code stay as they were, because they belong to the work in progress.
        EXPECT_EQ(mFinished, std::vector<std::string>{"zovsrv.software_busy"}) << state;
        EXPECT_EQ(app->GetInstallState(), state);
        EXPECT_EQ(Error(*app), "auth.earlier");
        EXPECT_TRUE(mPeers->mMade.empty());
    }
}

TEST_F(AppObjectInstallTest, AChosenFolderGetsTheArchiveOrTheBundleInsideIt)
{
    // A relative folder is resolved against the downloads folder: "fetched" becomes its subfolder
    // of that name.
    const fs::path downloads = ZovFileUtils::GetDownloadsFolder().string();
    struct Case {
        const char* name;
        const char* app;
        const char* product;
        const char* url;
        int32_t format;
        std::string diskPath;
        std::string target;
    };
    // The target's name comes from the URL without query and extension.
    // Zov_Vadazid_1.2.3_Mac.zip?sig=2 gives Zov_Vadazid_1.2.3, as this app also drops the _Mac
    // suffix, while ORLEN_1_Mac.zip stays ORLEN_1_Mac. In the format 0 row, ORLEN_2 goes through
    // GetAppBundleName, so the target is a bundle and not an archive's folder.
    const std::vector<Case> cases = {
        {"relative folder", "ORLEN", "ORLEN", "https://f.example/ORLEN_2.zip?x=1", 0, "fetched",
         (downloads / "fetched" / Auth_AppPlacement::GetAppBundleName("ORLEN", "ORLEN_2", 1))
             .string()},
        {"desktop app package", "Zov_Vadazid", "Zov Vadazid",
         "https://f.example/a/Zov_Vadazid_1.2.3_Mac.zip?sig=2", 2, (mHome.Path() / "pkgs").string(),
         (mHome.Path() / "pkgs" / "Zov_Vadazid_1.2.3").string()},
        {"other platform suffix kept for other apps", "ORLEN", "ORLEN",
         "https://f.example/ORLEN_1_Mac.zip", 2, (mHome.Path() / "pkgs").string(),
         (mHome.Path() / "pkgs" / "ORLEN_1_Mac").string()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        mPeers->mMade.clear();
        const auto app = App(row.app, row.product);
        DownloadAppProps request = Request(row.url, "2.0", "2.0");
        request.diskPath = row.diskPath;
        request.archiveFormat = static_cast<ArchiveFormat>(row.format);
        app->DownloadAndInstall(request);
        ASSERT_EQ(mPeers->mMade.size(), 1u);
        EXPECT_EQ(mPeers->mMade[0].installPath, row.target);
        EXPECT_TRUE(mPeers->mMade[0].customLocation);
        // An ordinary install to a folder is fetched as an unpacked archive.
        EXPECT_EQ(mPeers->mMade[0].archiveFormat, row.format == 0 ? 1 : row.format);
        // The test does not create the chosen folder; the request has to do so before the
        // installer writes there.
        EXPECT_TRUE(fs::is_directory(fs::path(row.target).parent_path()));
    }
    // Deletes the subfolder this test caused and leaves the downloads folder itself.
    fs::remove_all(downloads / "fetched");
}

TEST_F(AppObjectInstallTest, APresentTargetIsShownOutsideTheCommandLineAndReplacedWhenForced)
{
    const fs::path folder = mHome.Path() / "chosen";
    // The same name the request derives from its URL, _Mac dropped, so the request finds its
    // target already there.
    const fs::path target = folder / "Zov_Vadazid_1.2.3";
    struct Case {
        const char* name;
        bool cli;
        bool force;
        bool revealed;
        bool installs;
    };
    // Without force the present target is kept and the caller hears "none"; outside the command
    // line it is also shown in the file manager. With force it is removed and fetched again.
    for (const Case& row : std::vector<Case>{{"shown", false, false, true, false},
                                             {"command line", true, false, false, false},
                                             {"forced", false, true, false, true}}) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, because a forced request removes the target whole. The file
        // "old" shows afterwards whether that happened.
        fs::create_directories(target);
        std::ofstream(target / "old") << "old";
        mPeers->mMade.clear();
        mFinished.clear();
        // Earlier rows have left their selections in the workspace's list, so the row is judged by
        // the difference.
        const size_t selectedBefore = Selected().size();
        Auth_Service::SetCliMode(row.cli);
        const auto app = App("Zov_Vadazid", "Zov Vadazid");
        DownloadAppProps request =
            Request("https://f.example/Zov_Vadazid_1.2.3_Mac.zip", "1.2.3", "1.2.3");
        request.diskPath = folder.string();
        request.archiveFormat = eArchiveFormat_Package;
        request.force = row.force;
        app->DownloadAndInstall(request);
        EXPECT_EQ(Selected().size() - selectedBefore, row.revealed ? 1u : 0u);
        if (row.revealed) {
            EXPECT_EQ(Selected().back(), target.string());
        }
        EXPECT_EQ(mPeers->mMade.size(), row.installs ? 1u : 0u);
        EXPECT_EQ(fs::exists(target / "old"), !row.force);
        // A forced request has only started its run, so its callback is still open and the list is
        // empty.
        EXPECT_EQ(mFinished,
                  row.installs ? std::vector<std::string>{} : std::vector<std::string>{"none"});
        Auth_Service::SetCliMode(false);
        mApps.clear();
    }
}

TEST_F(AppObjectInstallTest, AnArchiveNameThatLeavesTheChosenFolderRemovesNothing)
{
    // "." and ".." as the archive's stem would make the target the folder's
    // parent (or the folder), which a forced fetch removes whole.
    const fs::path parent = mHome.Path() / "parent";
    const fs::path folder = parent / "chosen";
    // With the query cut off, the three URLs end in "..", "." and no name at all.
    for (const char* url :
         {"https://f.example/..?x", "https://f.example/.", "https://f.example/"}) {
        // Format 0 derives a bundle name and format 2 a package name, so both ways of building the
        // target are tried with each URL.
        for (const int32_t format : {0, 2}) {
            SCOPED_TRACE(std::string(url) + " format " + std::to_string(format));
            // The two "keep" files watch different names: the one in the parent would go with
            // "..", the one in the chosen folder with ".".
            fs::create_directories(folder);
            std::ofstream(parent / "keep") << "keep";
            std::ofstream(folder / "keep") << "keep";
            mPeers->mMade.clear();
            const auto app = App("Zov_Vadazid", "Zov Vadazid");
            DownloadAppProps request = Request(url, "1.0", "1.0");
            request.diskPath = folder.string();
            request.archiveFormat = static_cast<ArchiveFormat>(format);
            // Without force a present target would merely be reported, so force is needed to reach
            // the removal this test guards against.
            request.force = true;
            app->DownloadAndInstall(request);
            // The refusal comes before an installer is asked for and before anything on disk is
            // touched.
            EXPECT_EQ(Error(*app), "auth.swupdate_invalid_url");
            EXPECT_TRUE(fs::exists(parent / "keep"));
            EXPECT_TRUE(fs::exists(folder / "keep"));
            EXPECT_TRUE(mPeers->mMade.empty());
        }
    }
}

TEST_F(AppObjectInstallTest, RefusalsLeaveTheirKeyAndTellTheCallerWhereTheyShould)
{
    // "error" is the key left on the object and "finished" is what the callback received. They are
    // separate columns because some refusals set the key without calling back.
    struct Case {
        const char* name;
        const char* app;
        int32_t installType;
        const char* url;
        bool cli;
        std::string diskPath;
        const char* error;
        std::vector<std::string> finished;
        bool installs;
    };
    const std::string folder = (mHome.Path() / "pkg").string();
    // The first two rows leave a key and call nobody. The command-line refusal does both, and it
    // applies only without a chosen folder: the same .pkg with a folder is merely fetched, so it
    // is allowed.
    const std::vector<Case> cases = {
        {"no install kind",
         "ORLEN",
         0,
         "https://f.example/O.zip",
         false,
         "",
         "auth.swupdate_invalid_format",
         {},
         false},
        {"system software without an archive name",
         "Kelto2",
         5,
         "https://f.example/pkgs/",
         false,
         "",
         "auth.swupdate_invalid_url",
         {},
         false},
        {"legacy package in the command line",
         "Kelto2",
         5,
         "https://f.example/Kelto2_1_2.pkg",
         true,
         "",
         "auth.swupdate_not_supported_in_cli",
         {"auth.swupdate_not_supported_in_cli"},
         false},
        {"legacy package to a chosen folder in the command line",
         "Kelto2",
         5,
         "https://f.example/Kelto2_1_2.pkg",
         true,
         folder,
         "none",
         {},
         true},
        {"legacy package outside the command line",
         "Kelto2",
         5,
         "https://f.example/Kelto2_1_2.pkg",
         false,
         "",
         "none",
         {},
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Cleared at the start of a row and not at its end, so the last row's request is still
        // there for the check after the loop. The last row must therefore be one that installs to
        // the stage folder.
        mPeers->mMade.clear();
        mFinished.clear();
        Auth_Service::SetCliMode(row.cli);
        const auto app = App(row.app, row.app, row.installType);
        DownloadAppProps request = Request(row.url, "1.2", "1.2");
        request.diskPath = row.diskPath;
        app->DownloadAndInstall(request);
        EXPECT_EQ(Error(*app), row.error);
        EXPECT_EQ(mFinished, row.finished);
        EXPECT_EQ(mPeers->mMade.size(), row.installs ? 1u : 0u);
        Auth_Service::SetCliMode(false);
    }
    // The system software's archive goes to the stage folder under its name.
    ASSERT_EQ(mPeers->mMade.size(), 1u);
    EXPECT_EQ(fs::path(mPeers->mMade[0].installPath).filename(), "Kelto2_1_2.pkg");
}

TEST_F(AppObjectInstallTest, ASuccessPinsPlacesLaunchesAndSettlesAHundredMillisecondsLater)
{
    const auto app = App("ORLEN", "ORLEN");
    app->SetVersion("2.0.0.0");
    const auto twin = App("ORLEN", "ORLEN");
    // AppsWithID answers from this list, so both objects have to be in it for the reboot status to
    // reach the twin.
    mPeers->mApps = {app, twin};
    std::vector<double> progress;
    DownloadAppProps request = Request("https://f.example/ORLEN.zip", "2.0.0.0", "2.0.0.0");
    request.launchAfterInstall = true;
    request.onProgress = [&progress](double percent) { progress.push_back(percent); };
    app->DownloadAndInstall(request);
    ASSERT_TRUE(mPeers->mRun);
    // The peers keep the run alive, so the reference can still be read after the object has
    // dropped its installer.
    FakeRun& run = *mPeers->mRun;
    EXPECT_EQ(run.mListeners.size(), 1u);
    run.Progress(40);
    EXPECT_EQ(app->GetPercentComplete(), 40);
    run.Moving();
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Moving);
    // Progress after the move begins is not the download's.
    run.Progress(70);
    // The 70 reported after the move reaches neither the property nor the caller, so both stay at
    // 40.
    EXPECT_EQ(app->GetPercentComplete(), 40);
    EXPECT_EQ(progress, std::vector<double>{40});

    const fs::path bundle = Install("ORLEN", "ORLEN", "2.0.0.0");
    fs::create_directories(fs::path(mDock).parent_path());
    // An empty persistent-apps array gives the Dock entry a place to go; the bundle's path is
    // looked for in this file after the completion.
    std::ofstream(mDock) << "<plist version=\"1.0\"><dict><key>persistent-apps</key><array>"
                            "</array></dict></plist>";
    // Has to be set before Complete, as the object asks the run for it while it handles the
    // completion.
    run.mReboot = Zov::eRebootStatus_Required;
    run.Complete(true);
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Complete);
    EXPECT_EQ(app->GetPercentComplete(), 100);
    EXPECT_EQ(app->GetLocation(), bundle.string());
    EXPECT_TRUE(Launched(bundle.string()));
    EXPECT_EQ(mFinished, std::vector<std::string>{"none"});
    std::stringstream dock;
    dock << std::ifstream(mDock).rdbuf();
    EXPECT_NE(dock.str().find(bundle.string()), std::string::npos) << dock.str();
    // The reboot reaches every object of the id, and the records once each.
    for (const auto& each : {app, twin}) {
        EXPECT_EQ(each->GetRebootStatus(), Zov::eRebootStatus_Required);
        // The lambda returns the document by shared pointer. That temporary lives to the end of
        // the full expression, so the document still exists while it is turned into text. The
        // result is JSON, hence the quotes around boot-7.
        EXPECT_EQ(ZovVar::ToJSONString(*[&] {
                      auto value = std::make_shared<ZovJsonDocument>();
                      EXPECT_TRUE(
                          each->GetPropertyValue("reboot_session", *value, value->GetAllocator()));
                      return value;
                  }()),
                  "\"boot-7\"");
    }
    // One record for the app and one for its twin.
    EXPECT_EQ(mRecords->mRecorded.size(), 2u);

    // Stops one millisecond short of the delay: at 99 the completed state and the installer are
    // still there, and at 100 both are gone and the object no longer listens to the run.
    AdvanceBy(99ms);
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Complete);
    EXPECT_TRUE(app->GetInstaller());
    AdvanceBy(1ms);
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    EXPECT_FALSE(app->GetInstaller());
    EXPECT_TRUE(run.mListeners.empty());
}

TEST_F(AppObjectInstallTest, AFailedOrCancelledInstallLeavesItsKeyOrNone)
{
    struct Case {
        const char* name;
        const char* error;
        bool cancelled;
        const char* left;
    };
    // An error key from the run is passed on as it is. With no key, a cancelled run counts as no
    // error, and a run that was not cancelled falls back to zov.unknown.
    for (const Case& row : std::vector<Case>{
             {"keyed", "auth.swupdate_download_failed", false, "auth.swupdate_download_failed"},
             {"cancelled", nullptr, true, "none"},
             {"without a key", nullptr, false, "zov.unknown"}}) {
        SCOPED_TRACE(row.name);
        mFinished.clear();
        const auto app = App("ORLEN", "ORLEN");
        app->DownloadAndInstall(Request("https://f.example/ORLEN.zip", "2.0", "2.0"));
        ASSERT_TRUE(mPeers->mRun);
        // Set after the request, because the request is what creates the run. The object reads
        // both values when Complete reports.
        mPeers->mRun->mError = row.error;
        mPeers->mRun->mCancelled = row.cancelled;
        mPeers->mRun->Complete(false);
        EXPECT_EQ(Error(*app), row.left);
        EXPECT_EQ(mFinished, std::vector<std::string>{row.left});
        EXPECT_EQ(app->GetLocation(), "");
        AdvanceBy(100ms);
        // After the delay a cancelled install is back at Install, ready to be asked for again,
        // while a failed one rests at None with its key.
        EXPECT_EQ(app->GetInstallState(), std::string(row.left) == "none"
                                              ? Auth_SrvCloudApp::eInstallState_Install
                                              : Auth_SrvCloudApp::eInstallState_None);
    }
}

TEST_F(AppObjectInstallTest, AnInstallerErrorEndsTheInstallForItsCallerOnce)
{
    const auto app = App("ORLEN", "ORLEN");
    app->DownloadAndInstall(Request("https://f.example/ORLEN.zip", "2.0", "2.0"));
    ASSERT_TRUE(mPeers->mRun);
    FakeRun& run = *mPeers->mRun;
    // Sends the error by hand, since FakeRun has no helper for it. The copied list matters here,
    // as the object may stop listening while it handles the error.
    for (Auth_AppInstallListener* listener : run.Listeners())
        listener->InstallError(run.mIdentity.get(), "auth.swupdate_invalid_url");
    EXPECT_EQ(Error(*app), "auth.swupdate_invalid_url");
    // An error settles the object at once, with no hundred-millisecond wait.
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    EXPECT_EQ(mFinished, std::vector<std::string>{"auth.swupdate_invalid_url"});
    // The failed completion that follows is not heard at rest.
    run.mError = "auth.swupdate_invalid_url";
    // The object is already at None, so this second report must not call the caller again or
    // change the state.
    run.Complete(false);
    EXPECT_EQ(mFinished.size(), 1u);
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
}

TEST_F(AppObjectInstallTest, ACancelStopsTheInstallerAndALateCompletionIsIgnored)
{
    const auto app = App("ORLEN", "ORLEN");
    app->DownloadAndInstall(Request("https://f.example/ORLEN.zip", "2.0", "2.0"));
    ASSERT_TRUE(mPeers->mRun);
    const std::shared_ptr<FakeRun> run = mPeers->mRun;
    // The cancel takes effect within the call: the run is cancelled, the object stops listening
    // and drops it, and the caller hears "none" without waiting for a completion.
    app->CancelInstall();
    EXPECT_EQ(run->mCancels, 1);
    EXPECT_TRUE(run->mListeners.empty());
    EXPECT_FALSE(app->GetInstaller());
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_Install);
    EXPECT_EQ(mFinished, std::vector<std::string>{"none"});

    // A completion heard at rest (after the cancel) changes nothing.
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_None);
    // Called on the object directly, because after the cancel it no longer listens and
    // run->Complete would not reach it.
    app->InstallCompleted(run->mIdentity.get(), true);
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    // Passes the settling delay, so a completion wrongly accepted above would show in the
    // percentage or the location.
    AdvanceBy(100ms);
    EXPECT_EQ(app->GetPercentComplete(), 0);
    EXPECT_EQ(app->GetLocation(), "");
}

// The download queue's door, recording the application requests.
class QueueDoor final : public Auth_Downloads {
public:
    bool GetNksSupport() const override { return false; }
    void SetNksSupport(bool) override {}
    void CancelCurDownload(std::function<void()> completion) override { completion(); }
    const char* DownloadPlugin(DownloadPluginProps) override { return nullptr; }
    void CancelDownload(const std::string&, std::function<void()>, bool) override {}
    void PauseCurDownload() override {}
    void NotifyQueuedPluginsCancelled() override {}
    bool HasKelto2PluginsPending() const override { return false; }
    bool IsKelto2SoftwarePending() const override { return false; }
    bool IsPluginQueued(const std::string&) const override { return false; }
    // Keeps the request and starts nothing, so the test can look at what the object filled in
    // before handing it over.
    void DownloadApp(DownloadAppProps request) override { mQueued.push_back(std::move(request)); }
    void CancelAppDownload(const std::string& name, std::function<void()>) override
    {
        // The completion is dropped without being called; only the order and the names of the
        // cancels are kept.
        mCancels.push_back("app " + name);
    }
    void CancelBundledPlugins(const std::vector<std::string>& ids,
                              const std::string& appName) override
    {
        mCancels.push_back("bundle " + appName + " " + std::to_string(ids.size()));
    }
    std::vector<DownloadAppProps> mQueued;
    std::vector<std::string> mCancels;
};

TEST_F(AppObjectInstallTest, WithTheQueueTheRequestIsRoutedThereAndTheQueuesItemFinishes)
{
    const auto queue = std::make_shared<QueueDoor>();
    Auth_SrvCloudApp::Links links;
    links.mDownloads = queue;
    Auth_SrvCloudApp::SetLinks(std::move(links));
    const auto app = App("Kelto2", "Kelto2", 5);
    // Gives the object something to pass on, so the queued request's appMeta can be checked.
    app->SetAppMeta(*ZovVar::ParseJSONShared(R"({"plugin_manifest_dict":{}})"));
    app->DownloadAndInstall(Request("https://f.example/Kelto2_3_0.pkg?s=1", "3.0", "3.0"));
    ASSERT_EQ(queue->mQueued.size(), 1u);
    // The test's request had only a URL, versions and a callback. The object, name, install path
    // and metadata checked below were added on the way to the queue.
    const DownloadAppProps& queued = queue->mQueued[0];
    EXPECT_EQ(queued.app, app);
    EXPECT_EQ(queued.name, "Kelto2");
    EXPECT_EQ(fs::path(queued.installPath).filename(), "Kelto2_3_0.pkg");
    EXPECT_TRUE(queued.appMeta && queued.appMeta->IsObject());
    EXPECT_TRUE(mPeers->mMade.empty());

    app->SetBundledPluginIds({"a", "b"});
    app->CancelInstall();
    app->CancelInstall();
    // The list is compared whole: two cancels leave one line for the two bundled ids and then one
    // for the app, so a repeat of either would fail.
    EXPECT_EQ(queue->mCancels, (std::vector<std::string>{"bundle Kelto2 2", "app Kelto2"}));

    // The test plays the queue's item from here, first handing over the fetched package and then
    // reporting a failure, which brings the object to rest at None.
    app->FinalizeInstall("/stage/Kelto2_3_0.pkg", "/stage/Kelto2_3_0.pkg", false, false, false);
    EXPECT_EQ(app->GetPathToInstaller(), "/stage/Kelto2_3_0.pkg");
    app->SetInstallError("auth.swupdate_download_failed");
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    Auth_SrvCloudApp::ResetLinksForTesting();
}

TEST_F(AppObjectInstallTest, ARebootStatusOfNoneOrTheSameChangesNothing)
{
    const auto app = App("ORLEN", "ORLEN");
    app->SetRebootStatus(Zov::eRebootStatus_None);
    app->SetRebootStatus(Zov::eRebootStatus_Required);
    app->SetRebootStatus(Zov::eRebootStatus_Required);
    // Three calls leave one record: None is ignored, the first Required is recorded, and the
    // second equals the current status.
    EXPECT_EQ(mRecords->mRecorded, std::vector<std::string>{"ORLEN reboot_required"});
}

} // namespace
