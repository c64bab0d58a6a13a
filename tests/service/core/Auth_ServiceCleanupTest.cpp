/*
 * Checks what Auth_Service::CleanupTempFolders deletes and, just as much, what it leaves alone.
 * The tests lay out files under a temporary home and under made-up mount points, run the cleanup
 * and look at the disk and the log. Volumes come from a fake source and privileged removal goes to
 * a fake helper tool, both put in place before the service is built and taken out after it is
 * gone. Local folders and external volumes are cleaned directly, while the shared temp folder is
 * removed by a request to the helper.
 */
#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovVolumeSource.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Finds nothing for any key, so the service under test runs without feature keys from the machine
// it is tested on.
class ServiceCleanupEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// Describes an ejectable ext4 volume. Only the path and the writable flag vary, so tests that
// differ in the outcome differ in one of these.
ZovVolumeSourceFake::Volume MakeVolume(const std::string& path, bool writable)
{
    ZovVolumeSourceFake::Volume v;
    v.mMountPath = path;
    ZovVolumeDescription d;
    d.mEjectable = true;
    // The path "/" has no last component and gets the name "Root"; a path ending in /External gets
    // "External".
    d.mName =
        fs::path(path).filename().string().empty() ? "Root" : fs::path(path).filename().string();
    d.mPath = path;
    d.mMediaSize = 1000;
    v.mDescription = d;
    v.mAvailable = 400;
    v.mFileSystem = ZovVolumeFileSystemInfo{"ext4", writable};
    return v;
}

class AuthServiceCleanupTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        ZovVolumeSource::Set(mVolumes);
        // The fake must be in place before CreateInstance below, which is where the client is
        // made.
        zovtest::HelperToolClientFake::Use(mHelper);
        mHelper->When({"remove", 0, "", {}, true});
        const std::shared_ptr<HelperToolClient> client = HelperToolClient::CreateInstance();
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        // The lambda holds its own reference to the client, so the service can reach it for as
        // long as its context lives.
        context.helperTool = [client] { return client; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    }
    void TearDown() override
    {
        // The service is released first because it uses the helper client and the volumes. The
        // factory and the volume source are static and would reach the next test if they were not
        // reset.
        mService.reset();
        HelperToolClient::DeleteInstance();
        HelperToolClient::SetFactory({});
        mHelper.reset();
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }
    // Makes a file together with the folders above it; one byte of content is enough, as the tests
    // look only at whether it exists.
    static void Touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mMounts;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    ServiceCleanupEmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
    std::shared_ptr<Auth_Service> mService;
};

TEST_F(AuthServiceCleanupTest, TheAppTempFolderKeepsOnlyItsStageFolder)
{
    const fs::path temp = ZovFileUtils::GetAppTempFolder(true);
    Touch(ZovFileUtils::GetStageFolder(true) / "kept");
    Touch(temp / "old-file");
    // A folder with content, so the cleanup has to delete recursively and not just remove empty
    // folders.
    Touch(temp / "old-dir" / "inner");
    mService->CleanupTempFolders();
    EXPECT_TRUE(fs::exists(ZovFileUtils::GetStageFolder(false) / "kept"));
    EXPECT_FALSE(fs::exists(temp / "old-file"));
    EXPECT_FALSE(fs::exists(temp / "old-dir"));

    // A folder holding only "stage" is left as it is; a missing one is made.
    mService->CleanupTempFolders();
    EXPECT_TRUE(fs::exists(ZovFileUtils::GetStageFolder(false) / "kept"));
    // Takes the stage folder along with the rest, so the next run starts from no temp folder at
    // all.
    fs::remove_all(temp);
    mService->CleanupTempFolders();
    EXPECT_TRUE(fs::is_directory(temp));
}

TEST_F(AuthServiceCleanupTest, OnWritableExternalVolumesLegacyTempFoldersGo)
{
    const fs::path external = mMounts.Path() / "External";
    const fs::path readOnly = mMounts.Path() / "ReadOnly";
    mVolumes->SetVolumes(
        {MakeVolume(external.string(), true), MakeVolume(readOnly.string(), false)});
    // Both volumes get the same content, so what differs afterwards comes from the writable flag
    // alone.
    for (const fs::path& volume : {external, readOnly}) {
        const fs::path appTemp = Auth_FileIO::GetTempFolder(volume.string(), true);
        Touch(appTemp / "leftover");
        // The application's temp folder lies inside a folder on the volume that others use too;
        // the look-alike names are placed beside it there.
        const fs::path shared = appTemp.parent_path();
        fs::create_directories(shared / "abcd-efgh-ijkl-mnop"); // 19, '-' at 4, 9, 14
        fs::create_directories(shared / "abcd-efgh-ijkl-mno");  // 18
        fs::create_directories(shared / "abcd_efgh-ijkl-mnop"); // '_' at 4
        Touch(shared / "wxyz-efgh-ijkl-mnop");                  // a file, not a folder
    }
    mService->CleanupTempFolders();

    // This is the application's own temp folder, the same path as appTemp above; the folder it
    // shares with others is its parent.
    const fs::path extShared = Auth_FileIO::GetTempFolder(external.string(), false);
    EXPECT_FALSE(fs::exists(extShared));
    EXPECT_FALSE(fs::exists(extShared.parent_path() / "abcd-efgh-ijkl-mnop"));
    // A legacy name needs all three: 19 characters, dashes at the three places, and being a
    // folder. Each of the next three entries misses one of these and has to survive, since it may
    // belong to someone else.
    EXPECT_TRUE(fs::exists(extShared.parent_path() / "abcd-efgh-ijkl-mno"));
    EXPECT_TRUE(fs::exists(extShared.parent_path() / "abcd_efgh-ijkl-mnop"));
    EXPECT_TRUE(fs::exists(extShared.parent_path() / "wxyz-efgh-ijkl-mnop"));
    EXPECT_TRUE(mLog.Contains("Auth_Service::Initialize - deleting legacy external temp folder"));

    const fs::path roTemp = Auth_FileIO::GetTempFolder(readOnly.string(), false);
    // On the read-only volume even the leftover and the fully matching name stay.
    EXPECT_TRUE(fs::exists(roTemp / "leftover"));
    EXPECT_TRUE(fs::exists(roTemp.parent_path() / "abcd-efgh-ijkl-mnop"));
}

TEST_F(AuthServiceCleanupTest, TheSystemVolumeIsNeverTouched)
{
    // "/" as listed: nothing below it may be walked, whatever is there.
    mVolumes->SetVolumes({MakeVolume("/", true)});
    mService->CleanupTempFolders();
    // Find answers -1 when no line holds the text. The log is checked in place of the disk, as the
    // test cannot plant files in the real root.
    EXPECT_EQ(mLog.Find("deleting legacy external temp folder"), -1);
}

TEST_F(AuthServiceCleanupTest, TheKeltoCacheIsRemovedWithALogLine)
{
    Touch(ZovFileUtils::GetWorkspaceFolder(true) / "kelto2cache" / "plugin.bin");
    mService->CleanupTempFolders();
    EXPECT_FALSE(fs::exists(ZovFileUtils::GetWorkspaceFolder(false) / "kelto2cache"));
    EXPECT_TRUE(mLog.Contains("Auth_Service::Initialize - deleting legacy Kelto-2 plug-in cache"));
}

TEST_F(AuthServiceCleanupTest, TheSharedTempFolderGoesThroughTheHelperOnlyWhenItHoldsSomething)
{
    const fs::path shared = ZovFileUtils::GetSharedAppTempFolder(true);
    // The folder holds nothing yet, so the helper must not be bothered: a request is worth making
    // only if there is something to remove.
    mService->CleanupTempFolders();
    EXPECT_TRUE(mHelper->Requests().empty());

    Touch(shared / "stale");
    mService->CleanupTempFolders();
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_EQ(mHelper->Requests().size(), 1u);
    EXPECT_EQ(mHelper->Requests().front().mArgs,
              (std::vector<std::string>{shared.string(), "true"}));
    // The helper's answer comes later and a failure is only logged; the cleanup itself has long
    // returned by then.
    mHelper->Answer(13, "denied");
    EXPECT_TRUE(mLog.Contains("Auth_Service::Initialize - got error 13 / denied trying to cleanup "
                              "stale local temp file folders"));
}

} // namespace
