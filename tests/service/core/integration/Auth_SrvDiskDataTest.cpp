// The data folders of installed plug-ins and content on real files: the
// digest check of the listed files on the background context (nested
// folders, missing and changed files, the forcing key, names that would
// leave the folder, a second call and a vanished object), the content's
// list under its data folder's name, and the relink of a missing data folder
// to a copy on another volume of the fake volume source.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvVolumeFolder.h"

#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovSha384.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/SyncRequestRecorder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using servedtest::Read;

namespace {

// Creates the missing parent folders and replaces a file that is already there, so tests use it
// both to build the tree and to change a listed file.
void WriteDiskData(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// An unreadable file is recorded as a test failure but does not stop the test. Finish has to come
// before the hex string is taken.
std::string DigestDiskData(const fs::path& path)
{
    ZovSha384 sha;
    EXPECT_TRUE(sha.UpdateFromFile(path.string()));
    sha.Finish();
    return sha.ToHexString();
}

class DiskDataTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the next lines already use its dispatch object.
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        mSecond = mHome.Path() / "Volumes" / "Second";
        fs::create_directories(mSecond);
        mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID"),
                              servedtest::Volume(mSecond.string(), "Second", "SECOND-UUID")});
        // The fake list is installed before the service is built, so the service does not start on
        // the machine's real volumes.
        ZovVolumeSource::Set(mVolumes);
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, FixtureClock()};
        context.syncRequestObserver = &mSyncRequests;
        context.isSignedIn = [] { return false; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetRoot(mRoot, false);

        mData = mHome.Path() / "Plug-Ins" / "Synth.bundle" / "Data";
        WriteDiskData(mData / "a.txt", "alpha");
        WriteDiskData(mData / "sub" / "b.bin", std::string(70'000, 'b'));
        WriteDiskData(mData / "sub" / "deep" / "c", "gamma");
    }
    void TearDown() override
    {
        // These switches are static and outlive the test object. Resetting them here covers a test
        // that left early through a failed assertion.
        Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(std::nullopt, std::nullopt);
        // The service goes before the root's children and the volume source, the reverse of the
        // order in SetUp.
        mService.reset();
        mRoot->RemoveAllChildren();
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    // The data manifest listing the three fixture files, with extra members.
    void WriteManifest(const std::string& extra = "")
    {
        // The extra text is spliced in ahead of "a.txt", so it must end with a comma. The digests
        // are taken from the files as they are now: a file changed after this call no longer
        // matches, and all three files must still exist when it runs. A folder's entries sit
        // beside its is_dir flag.
        WriteDiskData(mData / "manifest.json",
                      R"({"version_hash": "v1", "files": {)" + extra + R"("a.txt": {"hash": ")" +
                          DigestDiskData(mData / "a.txt") +
                          R"("}, "sub": {"is_dir": true, "b.bin": {"hash": ")" +
                          DigestDiskData(mData / "sub" / "b.bin") +
                          R"("}, "deep": {"is_dir": true, "c": {"hash": ")" +
                          DigestDiskData(mData / "sub" / "deep" / "c") + R"("}}}}})");
    }

    // Builds the "synth" plug-in for a data folder whose parent is its bundle. The service's disk
    // objects hold it too, so a test that wants the object gone must clear that map as well as its
    // own pointer.
    std::shared_ptr<Auth_SrvDiskPlugin> MakePlugin(const fs::path& data)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
            "synth", mService->WeakPluginErrorSink());
        plugin->SetPluginName("Synth");
        plugin->LoadFromPath(data.parent_path().string());
        plugin->SetDataFolderPath(data.string());
        // Any size but 0 will do here: a plug-in with size 0 and no data path is passed without
        // hashing.
        plugin->SetDataFolderSize(1);
        // Equals the version_hash that WriteManifest writes; a relink accepts a copy whose
        // manifest carries the same value.
        plugin->SetAlgoVersionHash("v1");
        (*mService->GetDiskObjects())["synth"] = plugin;
        return plugin;
    }

    // Starts a check and runs the main loop until it reports, also checking that the callback came
    // on the main thread. If no report arrives the result stays empty, which equals none of the
    // expected states.
    std::optional<Auth_SrvDiskPluginBase::VerifyState> VerifyNow(Auth_SrvDiskPluginBase& object)
    {
        std::optional<Auth_SrvDiskPluginBase::VerifyState> state;
        bool onMain = false;
        object.Verify([&](Auth_SrvDiskPluginBase::VerifyState reported) {
            state = reported;
            onMain = ZovDispatch::IsMainThread();
        });
        EXPECT_TRUE(RunMainUntil([&] { return state.has_value(); }));
        EXPECT_TRUE(onMain);
        return state;
    }

    // The scans a relink of "synth" started.
    int RelinkScans()
    {
        int scans = 0;
        // The comparison adds 1 for a request with exactly this text and 0 for others. The
        // recorder is not cleared, so the count covers the whole test so far.
        for (const std::string& request : mSyncRequests.Requests())
            scans += request == "SyncDiskPlugins: Relink Data Folder for 'synth' (ZOVCH)";
        return scans;
    }

    // A null error key means success and is returned as the text "null". This keeps success apart
    // from an empty result, where the callback did not come at all.
    std::optional<std::string> RelinkNow(Auth_SrvDiskPluginBase& object)
    {
        std::optional<std::string> result;
        object.RelinkDataFolder(
            [&](const char* errorKey) { result = errorKey ? errorKey : "null"; });
        EXPECT_TRUE(RunMainUntil([&] { return result.has_value(); }));
        return result;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    servedtest::EmptyFeatureKeyStore mKeys;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_Root> mRoot = std::make_shared<Auth_Root>();
    // The service's context holds a pointer to this recorder, so it is declared before mService
    // and therefore destroyed after it.
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
    fs::path mSecond;
    fs::path mData;
};

} // namespace

// Each row starts from a fresh tree, lets its prepare step alter it and runs one check. Whether
// the check went on past the first file is read from the log, where the path of sub/b.bin appears
// if that file was reached.
TEST_F(DiskDataTest, VerificationChecksTheListedTreeAndStopsAtTheFirstFault)
{
    const std::string bPath = (mData / "sub" / "b.bin").string();
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool forceMismatch;
        Auth_SrvDiskPluginBase::VerifyState expected;
        // a.txt is checked before sub/b.bin, so a fault in a.txt must leave this false.
        bool bRead; // "sub/b.bin" was read
    };
    const Row rows[] = {
        {"all_match", [&](const fs::path&) { WriteManifest(); }, false,
         Auth_SrvDiskPluginBase::passed, true},
        {"missing_without_digest_passes",
         [&](const fs::path&) { WriteManifest(R"("gone": {"hash": 5}, "dir_as_file": {},)"); },
         false, Auth_SrvDiskPluginBase::passed, true},
        {"changed_file_skips_later_ones",
         [&](const fs::path& data) {
             // The manifest comes first so that it lists the digest of "alpha"; written after the
             // change, it would match.
             WriteManifest();
             WriteDiskData(data / "a.txt", "changed");
         },
         false, Auth_SrvDiskPluginBase::failed_data_hash, false},
        {"missing_file_fails",
         [&](const fs::path& data) {
             // The manifest has to be written while a.txt still exists, because its digest is read
             // from the file.
             WriteManifest();
             fs::remove(data / "a.txt");
         },
         false, Auth_SrvDiskPluginBase::failed_data_hash, false},
        {"forcing_key_fails_at_the_first", [&](const fs::path&) { WriteManifest(); }, true,
         Auth_SrvDiskPluginBase::failed_data_hash, false},
        {"no_files_member_passes",
         [&](const fs::path& data) {
             // Without a files member nothing is listed, so even the forced mismatch finds no file
             // to fail on.
             WriteDiskData(data / "manifest.json", R"({"version_hash": "v1"})");
         },
         true, Auth_SrvDiskPluginBase::passed, false},
    };
    for (const Row& row : rows) {
        // Earlier rows changed or removed files, and one replaced the manifest, so the whole
        // folder is rebuilt.
        fs::remove_all(mData);
        WriteDiskData(mData / "a.txt", "alpha");
        WriteDiskData(mData / "sub" / "b.bin", std::string(70'000, 'b'));
        WriteDiskData(mData / "sub" / "deep" / "c", "gamma");
        row.prepare(mData);
        // The first argument turns verification off, the second forces a mismatch; nullopt leaves
        // a switch at its default.
        Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(std::nullopt, row.forceMismatch);
        const auto plugin = MakePlugin(mData);
        // Cleared after the plug-in was made, so the searches below see this row's check alone.
        mLog.Clear();
        EXPECT_EQ(VerifyNow(*plugin), row.expected) << row.name;
        EXPECT_EQ(mLog.Contains(bPath), row.bRead) << row.name;
        EXPECT_TRUE(mLog.Contains(row.expected == Auth_SrvDiskPluginBase::passed
                                      ? "synth passed data hash verification"
                                      : "synth failed data hash verification"))
            << row.name;
    }
    Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(std::nullopt, std::nullopt);

    // The file list: nested paths below their folders, in path order.
    WriteManifest();
    Auth_SrvDiskPluginBase::FileHashes files;
    ASSERT_TRUE(MakePlugin(mData)->ListFiles(files));
    std::vector<std::string> paths;
    for (const auto& [path, digest] : files)
        paths.push_back(path.string());
    // Path order puts a.txt before sub/b.bin, and that before sub/deep/c. The manifest itself and
    // the folders are not listed.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "sub/b.bin", "sub/deep/c"}));
}

TEST_F(DiskDataTest, ManifestNamesThatWouldLeaveTheDataFolderFailUnread)
{
    // This is where sub/../../outside leads from the data folder. Because the file exists, the
    // failure for that name cannot come from a missing file.
    WriteDiskData(mHome.Path() / "Plug-Ins" / "Synth.bundle" / "outside", "x");
    const std::string names[] = {
        R"("..")",      R"(".")", R"("")", R"("/etc/hostname")", R"("sub/../../outside")",
        R"("a\u0000b")"};
    for (const std::string& name : names) {
        // a.txt is listed with its right digest next to the bad name. No hashing is logged for it
        // either, so one bad name refuses the whole list before a file is read.
        WriteDiskData(mData / "manifest.json", R"({"files": {"a.txt": {"hash": ")" +
                                                   DigestDiskData(mData / "a.txt") + R"("}, )" +
                                                   name + R"(: {"hash": ""}}})");
        const auto plugin = MakePlugin(mData);
        mLog.Clear();
        EXPECT_EQ(VerifyNow(*plugin), Auth_SrvDiskPluginBase::failed_data_hash) << name;
        EXPECT_FALSE(mLog.Contains("verifying hash of")) << name;
    }
}

TEST_F(DiskDataTest, TheTurnOffKeyAndAPluginWithoutDataPassWithoutReading)
{
    WriteManifest();
    // The changed file would fail a real check, so a pass below proves that nothing was compared.
    WriteDiskData(mData / "a.txt", "changed");
    EXPECT_FALSE(Auth_SrvDiskPluginBase::IsVerificationOff()) << "off by default";
    EXPECT_FALSE(Auth_SrvDiskPluginBase::IsMismatchForced()) << "off by default";
    Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(true, std::nullopt);
    auto plugin = MakePlugin(mData);
    EXPECT_EQ(VerifyNow(*plugin), Auth_SrvDiskPluginBase::passed);
    EXPECT_TRUE(mLog.Contains("Verify: plugin verification not enabled synth"));
    EXPECT_FALSE(mLog.Contains("num hashes"));
    Auth_SrvDiskPluginBase::SetDataCheckSwitchesForTesting(std::nullopt, std::nullopt);
    // The same object fails once the switch is back at its default, which shows that the switch
    // alone made it pass.
    EXPECT_EQ(VerifyNow(*plugin), Auth_SrvDiskPluginBase::failed_data_hash);

    // No data folder: nothing listed, not even a manifest of the working
    // directory.
    const fs::path saved = fs::current_path();
    const zovtest::TempDir cwd;
    fs::current_path(cwd.Path());
    // If an empty data path were taken as the working directory, this manifest would be found and
    // its missing file would fail the check.
    WriteDiskData(cwd.Path() / "manifest.json", R"({"files": {"nothing_here": {"hash": "00"}}})");
    plugin = MakePlugin(mData);
    plugin->SetDataFolderPath("");
    plugin->SetDataFolderSize(0);
    mLog.Clear();
    EXPECT_EQ(VerifyNow(*plugin), Auth_SrvDiskPluginBase::passed);
    EXPECT_TRUE(mLog.Contains("synth does not contain data, so skipping hash verification"));
    // With a size set the check is no longer skipped for lack of data; it passes because an empty
    // path lists no files.
    plugin->SetDataFolderSize(10);
    EXPECT_EQ(VerifyNow(*plugin), Auth_SrvDiskPluginBase::passed);
    EXPECT_TRUE(mLog.Contains("synth passed data hash verification"));
    // The temporary folder is removed when the test ends, so the process leaves it first.
    fs::current_path(saved);
}

TEST_F(DiskDataTest, EveryCallGetsTheRunningResultEvenWhenTheObjectHasGone)
{
    WriteManifest();
    auto plugin = MakePlugin(mData);
    std::vector<bool> results;
    plugin->VerifyHashes([&](bool ok) { results.push_back(ok); });
    // The main loop has not run since the first call, so this one joins the check already under
    // way; both callbacks get its result.
    plugin->VerifyHashes([&](bool ok) { results.push_back(ok); });
    EXPECT_TRUE(RunMainUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    EXPECT_EQ(mLog.Count("finished verifying data folder"), 1) << "one check served both";

    // A later call starts a new check.
    WriteDiskData(mData / "a.txt", "changed");
    std::optional<Auth_SrvDiskPluginBase::VerifyState> state;
    plugin->Verify([&](Auth_SrvDiskPluginBase::VerifyState reported) { state = reported; });
    // The map and the local pointer are the two owners the test knows of. Both go before the main
    // loop runs, yet the callback must still bring the true result, here a failure for the changed
    // a.txt.
    mService->GetDiskObjects()->clear();
    plugin.reset();
    EXPECT_TRUE(RunMainUntil([&] { return state.has_value(); }));
    EXPECT_EQ(state, Auth_SrvDiskPluginBase::failed_data_hash);
}

TEST_F(DiskDataTest, ContentListsTheFilesOfItsLinkTargetsFolderName)
{
    // The data folder is a relative link to a folder of another name.
    const fs::path store = mHome.Path() / "store" / "Samples";
    WriteDiskData(store / "one.wav", "1");
    WriteDiskData(store / "two" / "x.wav", "2");
    const fs::path link = mHome.Path() / "content" / "Pack";
    fs::create_directories(link.parent_path());
    // A relative target is resolved from the link's own folder: content/../store/Samples is
    // store/Samples.
    fs::create_symlink("../store/Samples", link);
    const auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>(
        "pack", mService->WeakPluginErrorSink());
    content->SetDataFolderPath(link.string());
    const std::string real = content->GetDataFolderRealPath();
    // The real path is the link's folder joined with its target as written; the ".." is kept and
    // not normalised away.
    EXPECT_EQ(real, (link.parent_path() / "../store/Samples").string());
    EXPECT_EQ(Read(*content, "plugin_real_data_folder_path"), "\"" + real + "\"");

    const fs::path manifest = content->GetManifestPath();
    // Both names are listed on purpose. "Pack", the link's name, carries a wrong digest, and
    // "Samples", the target's name, the right ones, so the check passes only if the target's name
    // picks the list.
    const std::string files = R"({"files": {"Pack": {"one.wav": {"hash": "bad"}}, "Samples": {)"
                              R"("one.wav": {"hash": ")" +
                              DigestDiskData(store / "one.wav") +
                              R"("}, "two": {"is_dir": true, "x.wav": {"hash": ")" +
                              DigestDiskData(store / "two" / "x.wav") + R"("}}}}})";
    WriteDiskData(manifest, files);
    Auth_SrvDiskPluginBase::FileHashes listed;
    ASSERT_TRUE(content->ListFiles(listed));
    // One entry from "Pack" as well would make three.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(VerifyNow(*content), Auth_SrvDiskPluginBase::passed);
    WriteDiskData(store / "two" / "x.wav", "changed");
    EXPECT_EQ(VerifyNow(*content), Auth_SrvDiskPluginBase::failed_data_hash);

    // Presets pass unread; a manifest without the folder's name lists none.
    content->SetPluginType("console_channel_strip_presets");
    mLog.Clear();
    EXPECT_EQ(VerifyNow(*content), Auth_SrvDiskPluginBase::passed);
    EXPECT_FALSE(mLog.Contains("num hashes"));
    content->SetPluginType("content");
    // The folder's real name, Samples, is absent here, so the list is empty and the check passes
    // in spite of the changed x.wav.
    WriteDiskData(manifest, R"({"files": {"Other": {"one.wav": {"hash": "bad"}}}})");
    EXPECT_EQ(VerifyNow(*content), Auth_SrvDiskPluginBase::passed);
}

TEST_F(DiskDataTest, AMissingDataFolderIsRelinkedToACopyOnAnotherVolume)
{
    // Written before the move, so the manifest travels with the copy and its version_hash v1 fits
    // the plug-in.
    WriteManifest();
    const fs::path copy = mSecond / "Zovra" / "Plug-Ins" / "Synth.bundle" / "Data";
    // rename does not create folders, so the target's parent must exist. Afterwards nothing is
    // left at the original path.
    fs::create_directories(copy.parent_path());
    fs::rename(mData, copy);
    const auto plugin = MakePlugin(mData);
    // Starting from 0 shows that the size checked below was set by the relink.
    plugin->SetDataFolderSize(0);
    // The relink has to clear this error, and HasRelinkChangedError then reports that it did
    // change it.
    plugin->SetErrorCode("auth.data_folder_is_missing", "");

    EXPECT_EQ(RelinkNow(*plugin), "null");
    EXPECT_TRUE(fs::is_symlink(mData));
    EXPECT_EQ(fs::canonical(mData), fs::canonical(copy));
    EXPECT_TRUE(plugin->IsErrorFree());
    EXPECT_TRUE(plugin->HasRelinkChangedError());
    EXPECT_EQ(plugin->GetDataFolderSize(), Auth_FileIO::GetPathSize(copy.string()));
    EXPECT_EQ(RelinkScans(), 1);
    EXPECT_TRUE(mLog.Contains("Synth data folder relinked"));

    // Present and compatible now: nothing more happens.
    plugin->ClearRelinkChangedError();
    EXPECT_EQ(RelinkNow(*plugin), "null");
    EXPECT_FALSE(plugin->HasRelinkChangedError());
    // The count is still 1 from the first relink, so the second started no scan.
    EXPECT_EQ(RelinkScans(), 1);

    // A stale link is replaced by one to the copy that fits.
    fs::remove(mData);
    fs::create_symlink(mHome.Path() / "nowhere", mData);
    EXPECT_EQ(RelinkNow(*plugin), "null");
    EXPECT_EQ(fs::canonical(mData), fs::canonical(copy));
    EXPECT_TRUE(mAsserts.Empty());
}

TEST_F(DiskDataTest, WithoutACompatibleCopyTheRelinkFailsOnce)
{
    const fs::path copy = mSecond / "Zovra" / "Plug-Ins" / "Synth.bundle" / "Data";
    // "other" differs from the plug-in's v1, so the copy is found in the expected place but does
    // not fit.
    WriteDiskData(copy / "manifest.json", R"({"version_hash": "other"})");
    fs::remove_all(mData);
    const auto plugin = MakePlugin(mData);
    EXPECT_EQ(RelinkNow(*plugin), "auth.data_folder_is_missing");
    EXPECT_EQ(plugin->GetError().mCode, "auth.data_folder_is_missing");
    // symlink_status does not follow links, so this would also notice a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mData)));
    EXPECT_EQ(mLog.Count("Failed for Synth with error - auth.data_folder_is_missing"), 1);
    // The failure is returned again, but with the error already set the log line is not repeated.
    EXPECT_EQ(RelinkNow(*plugin), "auth.data_folder_is_missing");
    EXPECT_EQ(mLog.Count("Failed for Synth with error"), 1) << "the same error changes nothing";
    EXPECT_EQ(RelinkScans(), 0);

    // Without a data folder path there is nothing to relink.
    plugin->SetDataFolderPath("");
    EXPECT_EQ(RelinkNow(*plugin), "null");
}

TEST_F(DiskDataTest, ACopyOnTheSystemVolumeIsTakenWithoutALink)
{
    // A volume without a UUID counts as part of the boot volume.
    const fs::path third = mHome.Path() / "Volumes" / "Third";
    // The list is replaced as a whole, so Second is gone and Third is the one volume besides the
    // root.
    mVolumes->SetVolumes({servedtest::Volume("/", "System", "ROOT-UUID"),
                          servedtest::Volume(third.string(), "Third", nullptr)});
    // The service was built with the earlier list, so its volumes folder is told about the change
    // before the relink.
    mService->GetVolumesFolder()->VolumesConditionChanged();
    const fs::path copy = third / "Zovra" / "Plug-Ins" / "Synth.bundle" / "Data";
    // A manifest with the matching version_hash is enough for the copy to count as compatible; no
    // data files are needed.
    WriteDiskData(copy / "manifest.json", R"({"version_hash": "v1"})");
    fs::remove_all(mData);
    const auto plugin = MakePlugin(mData);
    EXPECT_EQ(RelinkNow(*plugin), "null");
    // Success without a link: the original path stays empty, and the log gives the reason.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mData)));
    EXPECT_TRUE(
        mLog.Contains("symlink was not created for Synth because data on the system drive"));
}

// The object disappears between the request and its completion. Unlike a hash check, which still
// delivers its result, the relink then ends with an error key.
TEST_F(DiskDataTest, ARelinkWhoseObjectWentAwayCompletesWithUnknown)
{
    WriteManifest();
    const fs::path copy = mSecond / "Zovra" / "Plug-Ins" / "Synth.bundle" / "Data";
    fs::create_directories(copy.parent_path());
    fs::rename(mData, copy);
    fs::create_symlink(mHome.Path() / "nowhere", mData);
    auto plugin = MakePlugin(mData);
    std::optional<std::string> result;
    plugin->RelinkDataFolder([&](const char* errorKey) { result = errorKey ? errorKey : "null"; });
    // Both owners are dropped before the main loop gets a chance to run the completion.
    mService->GetDiskObjects()->clear();
    plugin.reset();
    EXPECT_TRUE(RunMainUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, "zov.unknown");
    // The assertion about the vanished object is expected here, and it must be the only one
    // recorded.
    EXPECT_TRUE(mAsserts.SawOnly("sharedThis!=nullptr", "operator()"));
}
