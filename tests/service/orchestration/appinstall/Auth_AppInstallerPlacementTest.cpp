// The application installer once the artifact is on disk: real archives made
// by bsdtar, unpacked by libarchive, the item found, the bundle swapped or
// moved into place, an install script run with its receipt, running copies
// asked to quit before they are forced (virtual time), a stored package,
// and an installer package run through the helper tool after the app quit.

#include "service/orchestration/appinstall/AppInstallerFixture.h"

#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/install/Auth_InstallExecutor.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace appinsttest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kAppInstallerPlacementBundle = Zov::eInstallItemType_Bundle;
constexpr int32_t kFolder = Zov::eInstallItemType_Folder;
constexpr int32_t kAppInstallerPlacementInstaller = Zov::eInstallItemType_Installer;

// A zip of the folder's entries, made by bsdtar.
void Zip(const fs::path& archive, const fs::path& folder)
{
    // The paths stand in single quotes for the shell, so spaces are fine but a path must not
    // contain a single quote itself.
    const std::string command =
        "bsdtar --format zip -cf '" + archive.string() + "' -C '" + folder.string() + "' .";
    // A failing ASSERT leaves only this function; the calling test goes on without its archive.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class AppInstallerPlacementTest : public AppInstallerFixture {
protected:
    void TearDown() override
    {
        // The shared workspace belongs to the whole process. Left in place, the fake and its
        // running application would be seen by later tests.
        ZovWorkspace::SetShared(nullptr);
        AppInstallerFixture::TearDown();
    }
    // Downloads `archive` through the scripted client.
    void Download(const fs::path& archive)
    {
        // The announced length is that of the real file, because the installer compares it with
        // what arrives.
        StartWithLength(static_cast<int64_t>(fs::file_size(archive)));
        ASSERT_EQ(mHttp->Gets().size(), 1u);
        mHttp->AnswerGetFrom(0, archive.string());
    }
    fs::path Work() const { return mHome.Path() / "work"; }
};

TEST_F(AppInstallerPlacementTest, ABundleAtTheZipsTopIsMovedIntoPlaceFromItsStemFolder)
{
    MakeBundle(Work() / "src/Foo.app", "2.0");
    Zip(Work() / "Foo.zip", Work() / "src");
    Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", InstallPath());
    Download(Work() / "Foo.zip");
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents, (std::vector<std::string>{"started", "moving", "completed:yes"}));
    const fs::path stem = fs::path(mInstaller->GetDownloadPath()).stem();
    // The archive is unpacked into a folder named after the download file without its extension,
    // next to the download itself. The listener must be told the path of the bundle in there.
    EXPECT_EQ(mListener.mMovedFrom,
              (fs::path(mInstaller->GetDownloadFolder()) / stem / "Foo.app").string());
    EXPECT_NE(Read(fs::path(InstallPath()) / "Contents/Info.plist").find("2.0"), std::string::npos);
    // The owner's execute bit has to survive packing and unpacking; without it the placed
    // application could not be launched.
    EXPECT_EQ(fs::status(fs::path(InstallPath()) / "Contents/MacOS/Foo").permissions() &
                  fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST_F(AppInstallerPlacementTest, AnExistingAppIsSwappedAndTheOldOneGoesWithTheInstaller)
{
    MakeBundle(InstallPath(), "1.0");
    MakeBundle(Work() / "src/Foo.app", "2.0");
    Zip(Work() / "Foo.zip", Work() / "src");
    Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", InstallPath());
    Download(Work() / "Foo.zip");
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents.back(), "completed:yes");
    EXPECT_NE(Read(fs::path(InstallPath()) / "Contents/Info.plist").find("2.0"), std::string::npos);
    // The previous version now lies where the new one was unpacked.
    const std::string old = mInstaller->GetPackagePath();
    EXPECT_NE(Read(fs::path(old) / "Contents/Info.plist").find("1.0"), std::string::npos);
    const std::string folder = mInstaller->GetDownloadFolder();
    // Cleaning up is the destructor's work: it removes the download folder with the old version
    // inside. The old bundle therefore remains on disk as long as someone holds the installer.
    mInstaller.reset();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(InstallPath()));
}

TEST_F(AppInstallerPlacementTest, ACancelWhileUnpackingPlacesNothingAndEndsOnce)
{
    MakeBundle(Work() / "src/Foo.app", "2.0");
    Zip(Work() / "Foo.zip", Work() / "src");
    Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", InstallPath());
    mInstaller->SetLocalInstallPath((Work() / "Foo.zip").string());
    mInstaller->StartLocalInstall(); // the unpacking is on its way
    // The unpacking is not waited for, so the completion has to be reported while it may still be
    // running.
    mInstaller->Cancel();
    // First the background work has to finish, then the advance runs whatever it posted back. Only
    // after both can a late result show that it places nothing.
    WaitForLowWork();
    AdvanceBy(std::chrono::seconds(30));
    EXPECT_EQ(mListener.mEvents, (std::vector<std::string>{"started", "completed:no"}));
    EXPECT_FALSE(fs::exists(InstallPath()));
    EXPECT_TRUE(fs::exists(Work() / "Foo.zip"));
}

TEST_F(AppInstallerPlacementTest, AnArchiveThatDoesNotUnpackPlacesNothing)
{
    // The text starts with the signature of a zip, so a look at the first bytes would accept it;
    // it takes the unpacking itself to find out.
    Write(Work() / "Foo.zip", "PK\x03\x04 this is no zip");
    MakeBundle(InstallPath(), "1.0");
    Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", InstallPath());
    Download(Work() / "Foo.zip");
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents,
              (std::vector<std::string>{"started", "error:auth.swupdate_unzip_error"}));
    // The installed version is untouched because the swap comes only after a successful unpacking.
    EXPECT_NE(Read(fs::path(InstallPath()) / "Contents/Info.plist").find("1.0"), std::string::npos);
}

TEST_F(AppInstallerPlacementTest, AFolderWithAnInstallScriptRunsTheExecutorAndWritesTheReceipt)
{
    // DEST_ROOT is replaced by the install path, which is why the payload is later found directly
    // in the target folder. The source in the copy step is relative to the unpacked archive.
    Write(Work() / "src/install.json",
          R"({"package": {"name": "foo", "version": "1.0"},
              "steps": [{"type": "mkdir", "path": "${DEST_ROOT}"},
                        {"type": "copy", "from": "payload.txt", "to": "${DEST_ROOT}/payload.txt"}]})");
    Write(Work() / "src/payload.txt", "payload");
    Zip(Work() / "Foo.tgz.zip", Work() / "src");
    fs::rename(Work() / "Foo.tgz.zip", Work() / "Foo.zip");
    for (const bool receiptWritable : {true, false}) {
        SCOPED_TRACE(receiptWritable);
        mListener.mEvents.clear();
        mHttp->mRequests.clear();
        // Each round has its own target, so the payload found in the second cannot be the one the
        // first copied.
        const std::string target = InstallPath(receiptWritable ? "FooA" : "FooB");
        Make(kFolder, "https://c.test/Foo.zip", target);
        mInstaller->SetReceiptFolderName("R");
        const fs::path receipts = Auth_InstallExecutor::GetReceiptsFolder();
        const fs::path receipt = receipts / "R" / "foo" / "receipt.json";
        if (!receiptWritable) {
            // A file where the receipt's folder would go: the write fails.
            fs::remove_all(receipts / "R");
            Write(receipts / "R" / "foo", "not a folder");
        }
        Download(Work() / "Foo.zip");
        ASSERT_TRUE(WaitEnded());
        // The result is the same in both rounds: a receipt that cannot be written does not turn a
        // finished install into a failure.
        EXPECT_EQ(mListener.mEvents, (std::vector<std::string>{"started", "completed:yes"}));
        EXPECT_EQ(Read(fs::path(target) / "payload.txt"), "payload");
        // The test for a regular file comes first, so the receipt is read only where there is one.
        EXPECT_EQ(fs::is_regular_file(receipt) &&
                      Read(receipt).find("\"foo\"") != std::string::npos,
                  receiptWritable);
    }
}

TEST_F(AppInstallerPlacementTest, ARunningCopyIsAskedToQuitThenForcedAfterTenSeconds)
{
    auto workspace = std::make_shared<ZovWorkspaceFake>();
    workspace->mQuitEndsApp = false; // it traps the quit request
    workspace->AddApp({4242, "com.zovra.orlen", InstallPath(), false});
    // The fake must be in place before the installer looks for running copies, which happens after
    // the unpacking.
    ZovWorkspace::SetShared(workspace);
    MakeBundle(Work() / "src/Foo.app", "2.0");
    Zip(Work() / "Foo.zip", Work() / "src");
    Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", InstallPath(), "{}", 0, "ORLEN");
    Download(Work() / "Foo.zip");
    // The wait for the moving event covers real unpacking; from there on the timing is virtual and
    // can be checked to the millisecond.
    ASSERT_TRUE(RunMainUntil([&] { return mListener.Count("moving") == 1; }));
    AdvanceBy(std::chrono::milliseconds(0));
    ASSERT_EQ(workspace->Calls().size(), 1u);
    EXPECT_EQ(workspace->Calls()[0].what, "terminate");
    // At 9999 milliseconds there is still the one request to quit, and the install has not ended.
    // The next millisecond brings the forced end.
    AdvanceBy(std::chrono::milliseconds(9999));
    EXPECT_EQ(workspace->Calls().size(), 1u);
    EXPECT_FALSE(mListener.Ended());
    AdvanceBy(std::chrono::milliseconds(1));
    ASSERT_EQ(workspace->Calls().size(), 2u);
    EXPECT_EQ(workspace->Calls()[1].what, "force");
    ASSERT_TRUE(AdvanceUntil([&] { return mListener.Ended(); }));
    EXPECT_EQ(mListener.mEvents.back(), "completed:yes");
}

TEST_F(AppInstallerPlacementTest, AStoredPackageKeepsTheDownloadAndASecondStoreFails)
{
    MakeBundle(Work() / "src/Foo.app", "2.0");
    Zip(Work() / "Foo.zip", Work() / "src");
    const fs::path folder = mHome.Path() / "Offline";
    // Both rounds store into the same folder. The second finds the archive of the first already
    // there and ends with the move error.
    for (const char* expected : {"completed:yes", "error:auth.download_extraction_move_error"}) {
        SCOPED_TRACE(expected);
        mListener.mEvents.clear();
        mHttp->mRequests.clear();
        Make(kAppInstallerPlacementBundle, "https://c.test/Foo.zip", folder.string(), "{}", 2);
        Download(Work() / "Foo.zip");
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(mListener.mEvents.back(), expected);
    }
    // Checked after the failed second store, so it also shows that the first archive was not
    // damaged or replaced by it.
    EXPECT_EQ(fs::file_size(folder / "foo.zip"), fs::file_size(Work() / "Foo.zip"));
    ZovJsonDocument manifest;
    ASSERT_TRUE(ZovVar::FromFile(manifest, (folder / "archive_manifest.json").string()));
    // The names are collected in the order they have in the file, so the comparison fixes the
    // order of the members as well as their presence.
    std::vector<std::string> names;
    for (const auto& member : manifest.GetObject())
        names.emplace_back(member.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"category", "name", "displayName", "version",
                                               "installType", "file"}));
    EXPECT_STREQ(ZovVar::GetMember(manifest, "file").GetString(), "foo.zip");
    EXPECT_STREQ(ZovVar::GetMember(manifest, "installType").GetString(), "bundle");
}

// ---- installer packages

class AppInstallerPackageTest : public AppInstallerPlacementTest {
protected:
    void StartPackage(const std::string& appID = "foo")
    {
        // The content is no real package. The helper is a fake that only records the request, so
        // nothing ever opens it.
        Write(Work() / "Foo.pkg", "xar!package");
        Make(kAppInstallerPlacementInstaller, "https://c.test/Foo.pkg", InstallPath("Foo.pkg"),
             "{}", 0, appID);
        Download(Work() / "Foo.pkg");
    }
};

TEST_F(AppInstallerPackageTest, TheToolsPercentIsShownInTheInstallingLevelAndItsEndEndsTheInstall)
{
    // The final true makes the helper hold the request until Answer is called, which leaves the
    // install open while the progress is examined.
    mHelper->When({"install", 0, "", {}, true});
    StartPackage();
    ASSERT_TRUE(RunMainUntil([&] { return mHelper->HeldCount() == 1; }));
    EXPECT_EQ(mListener.mEvents, (std::vector<std::string>{"started", "moving"}));
    EXPECT_EQ(mHelper->Requests()[0].mArgs,
              (std::vector<std::string>{mInstaller->GetDownloadPath(), "/"}));
    // The 37.5 percent from the tool become 375 of the level's 1000 steps.
    mHelper->Requests()[0].mProgress(37.5f);
    // Lets one smoothing period pass before the progress is read.
    AdvanceBy(ZovProgress::kSmoothingPeriod);
    // Download (weight 5) and unpacking (1) done, 375 of the 1000 steps of
    // "Installing" (4): 50 + 10 + 0.375 * 40.
    const auto progress = mInstaller->GetProgressTracker();
    EXPECT_EQ(progress->GetLevelCount(), 2u);
    EXPECT_DOUBLE_EQ(progress->GetTarget(), 75.0);
    mHelper->Answer(0, "");
    AdvanceBy(std::chrono::milliseconds(0));
    EXPECT_EQ(mListener.mEvents.back(), "completed:yes");
}

TEST_F(AppInstallerPackageTest, AFailingPackageIsAnInstallError)
{
    // The tool's result of 1 is a failure, and its text does not reach the listener; the install's
    // own key does.
    mHelper->When({"install", 1, "exit 1"});
    StartPackage();
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents.back(), "error:auth.swupdate_install_error");
}

TEST_F(AppInstallerPackageTest, TheAppIsLookedAtSixtyOneTimesOverThirtySecondsThenInstalledAnyway)
{
    auto workspace = std::make_shared<ZovWorkspaceFake>();
    workspace->AddApp({4242, "com.zovra.orlen", InstallPath(), false});
    ZovWorkspace::SetShared(workspace);
    StartPackage("ORLEN");
    ASSERT_TRUE(RunMainUntil([&] { return mListener.Count("moving") == 1; }));
    // Sixty-one looks, the first at once, leave sixty gaps of 500 milliseconds, which makes 30
    // seconds. One millisecond earlier the last look is still to come and the helper has not been
    // asked.
    AdvanceBy(std::chrono::milliseconds(29999));
    EXPECT_TRUE(mHelper->Requests().empty());
    AdvanceBy(std::chrono::milliseconds(1));
    ASSERT_EQ(mHelper->Commands(), std::vector<std::string>{"install"});
    // The app is never asked to quit.
    EXPECT_TRUE(workspace->Calls().empty());
}

TEST_F(AppInstallerPackageTest, ACancelDuringTheWaitInstallsNothing)
{
    auto workspace = std::make_shared<ZovWorkspaceFake>();
    workspace->AddApp({4242, "com.zovra.orlen", InstallPath(), false});
    ZovWorkspace::SetShared(workspace);
    StartPackage("ORLEN");
    ASSERT_TRUE(RunMainUntil([&] { return mListener.Count("moving") == 1; }));
    AdvanceBy(std::chrono::seconds(10));
    mInstaller->Cancel();
    // With the application gone, a wait that was still running would install at its next look.
    // Removing it after the cancel is what gives the check on the helper its force.
    workspace->RemoveApp(4242);
    // One minute goes well past the 30 seconds after which the package would be installed in any
    // case.
    AdvanceBy(std::chrono::minutes(1));
    EXPECT_TRUE(mHelper->Requests().empty());
    EXPECT_EQ(mListener.mEvents.back(), "completed:no");
    EXPECT_EQ(mListener.Count("completed:no"), 1u);
}

} // namespace
