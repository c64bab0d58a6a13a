// The installed-items folder's move of data folders on one file system
// (every stage a rename): the per-item folder and the link left behind, the
// way back to the system volume, what is skipped, the one-move-at-a-time
// rule, a failing first stage, and a cancel that finds the data in staging
// (it goes back to its source). The byte-weighted progress is checked on its
// own, and across real mounts in integration/Auth_SrvDiskFolderMountsTest.

#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_DataMoveProgress.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include "ServedTreeTestSupport.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The steps share one progress object and build on each other, so reordering them changes the
// expected numbers. Report returns the bytes counted so far for that item, not the increase: the
// second step still returns 50 although 40% of 100 would be 40.
TEST(DataMoveProgressTest, ItemsWeighByTheirSizeAndOnlyIncreasesCount)
{
    struct Step {
        size_t item;
        float percent;
        uint64_t itemBytes;
        uint8_t folderPercent;
    };
    // Item bytes are rounded but the folder's percentage is cut off: 50 of 400 is 12.5 and gives
    // 12, 102 of 400 is 25.5 and gives 25. For the second item 0.5% of 300 is 1.5, counted as 2,
    // so 52 of 400 gives 13. The last step, 250%, is capped at the item's full 300 bytes.
    const Step steps[] = {
        {0, 50.0F, 50, 12},   // 50 of 400 bytes
        {0, 40.0F, 50, 12},   // falling back: nothing is taken away
        {1, 0.5F, 2, 13},     // 1.5 rounds away from zero
        {1, -1.0F, 2, 13},    // below 0 counts as 0
        {0, 100.0F, 100, 25}, // 102 of 400
        {1, 250.0F, 300, 100},
    };
    Auth_DataMoveProgress progress;
    // With no items the total is zero, and the percentage must still be 0 rather than the result
    // of a division by zero.
    EXPECT_EQ(progress.GetPercent(), 0) << "nothing to move yet";
    // The returned index, counted from 0 in order of adding, is what Report takes to name the
    // item.
    EXPECT_EQ(progress.AddItem(100), 0u);
    EXPECT_EQ(progress.AddItem(300), 1u);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.item) + " at " + std::to_string(step.percent));
        EXPECT_EQ(progress.Report(step.item, step.percent), step.itemBytes);
        EXPECT_EQ(progress.GetPercent(), step.folderPercent);
    }
    EXPECT_EQ(progress.GetMovedBytes(), 400u);
}

TEST(DataMoveProgressTest, HugeSizesDoNotOverflow)
{
    Auth_DataMoveProgress progress;
    // Two items of 2^62 bytes add up to 2^63, which still fits in 64 bits, but multiplying the
    // moved bytes by 100 before dividing would not. A percentage computed that way would miss the
    // expected 50.
    const uint64_t huge = uint64_t{1} << 62;
    progress.AddItem(huge);
    progress.AddItem(huge);
    progress.Report(0, 100.0F);
    EXPECT_EQ(progress.GetPercent(), 50);
}

// The folder's published properties, each with its value when published.
class FolderLog : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& /*path*/,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        // The value is read back from the object during the notification, so each line shows what
        // a client asking at that moment would get, and the lines keep the order of publication.
        mLines.push_back(name + "=" + servedtest::Read(*object, name));
    }
    std::vector<std::string> mLines;
};

void Write(const fs::path& path, const std::string& content)
{
    // An ofstream does not create missing folders, so the parents come first. The temporary stream
    // closes at the end of its statement, so the content is on disk when Write returns.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, which then fails the comparison with
    // the expected content.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Item creates data on disk and registers it in mItems, Move hands that map and mCancel to the
// folder, and WaitForEnd runs the main loop until the move is over. A test fills mItems first and
// looks at files, links and published lines only after the wait. mPublished records what the
// folder announces on the way.
class DiskFolderTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        ZovVolumeSource::Set(mVolumes);
        mFolder->AddPropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
    }
    void TearDown() override
    {
        // The folder was given a raw pointer to mPublished, which is declared last and so
        // destroyed before the folder.
        mFolder->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
        // The volume source is set through a static call, so the fake would otherwise stay in use
        // after this test.
        ZovVolumeSource::Set(nullptr);
        zovtest::MainLoopFixture::TearDown();
    }

    // An installed component whose data folder holds two files.
    std::shared_ptr<Auth_SrvDiskPlugin> Item(const std::string& id, const fs::path& data)
    {
        // One file at the top and one in a subfolder, so a move has to carry a whole tree. The
        // distinct letters and lengths let a test tell which file it reads back.
        Write(data / "a.bin", std::string(100, 'a'));
        Write(data / "sub" / "b.bin", std::string(300, 'b'));
        auto item = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id, {});
        item->SetPluginType("orlencomponent");
        item->SetDataFolderPath(data.string());
        // Measured after both files are written; earlier there would be nothing to measure.
        item->SetDataFolderSize(Auth_FileIO::GetPathSize(data.string()));
        // An id used before replaces its entry in the map, while mKeep goes on holding the earlier
        // item.
        mItems[id] = item;
        mKeep.push_back(item);
        return item;
    }

    void Move(const fs::path& destination, bool toSystemVolume)
    {
        mFolder->MovePlugins(mItems, destination.string(), toSystemVolume, mCancel);
    }
    bool WaitForEnd()
    {
        // A move ends through the main loop, so the test has to run it here. The result is false
        // if the move is still on when the wait gives up, hence the ASSERT_TRUE around the calls.
        return RunMainUntil([&] { return !mFolder->IsMovingData(); });
    }
    // The folders below the unique staging folders that are still there.
    static size_t StagingLeft(const fs::path& tempFolder)
    {
        // With an error code instead of exceptions, a temp folder that does not exist simply
        // counts as 0, the same as an empty one.
        std::error_code error;
        size_t count = 0;
        for (auto it = fs::directory_iterator(tempFolder, error);
             !error && it != fs::directory_iterator(); it.increment(error))
            ++count;
        return count;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    std::shared_ptr<ZovVolumeSourceFake> mVolumes = std::make_shared<ZovVolumeSourceFake>();
    std::shared_ptr<Auth_SrvDiskFolder> mFolder = std::make_shared<Auth_SrvDiskFolder>("disk");
    Auth_SrvDiskFolder::MoveItems mItems;
    std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> mKeep; // the map holds them weakly
    Auth_SrvDiskFolder::CancelFlag mCancel = std::make_shared<std::atomic<bool>>(false);
    FolderLog mPublished;
};

TEST_F(DiskFolderTest, ServesTwoReadOnlyProperties)
{
    std::vector<std::string> names;
    mFolder->GetPropertyNames(names);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "plugin_folder_moving_data");
    EXPECT_EQ(names.back(), "plugin_folder_moving_progress");
    for (const char* name : {"plugin_folder_moving_data", "plugin_folder_moving_progress"})
        EXPECT_TRUE(mFolder->IsPropertyReadOnly(name)) << name;
    EXPECT_EQ(servedtest::Read(*mFolder, "plugin_folder_moving_data"), "false");
    EXPECT_EQ(servedtest::Read(*mFolder, "plugin_folder_moving_progress"), "0");
}

// Both component types share one suffix, so an item keeps its folder name when it changes between
// them. Session, hook and preset items use the bare id.
TEST_F(DiskFolderTest, ItemFolderNamesFollowTheType)
{
    struct Case {
        const char* type;
        const char* name;
        bool asserts;
    };
    const Case cases[] = {
        {"orlencomponent", "x.orlencomponent", false},
        {"orlencomponent_with_wrappers", "x.orlencomponent", false},
        {"orlen_hooks", "x", false},
        {"orlen_demo_session", "x", false},
        {"console_channel_strip_presets", "x", false},
        {"kelto2", "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh recorder for each case, so that an assertion from one type is not counted for
        // the next.
        const zovtest::AssertRecorder asserts;
        EXPECT_EQ(Auth_SrvDiskFolder::GetItemFolderName("x", c.type), c.name);
        // An unknown type still gets a usable name, the bare id, but raises an assertion, which is
        // expected under MovePlugins although the test calls the name function directly.
        EXPECT_EQ(asserts.SawOnly("false", "MovePlugins"), c.asserts);
        EXPECT_EQ(asserts.Empty(), !c.asserts);
    }
}

// The round trip starts with a plain data folder. The way out puts it into the item's own folder
// on the volume and leaves a link at the old path; the way back replaces that link with the real
// folder and removes the item's folder.
TEST_F(DiskFolderTest, AMoveAwayLeavesALinkAndTheWayBackRemovesTheItemFolder)
{
    const fs::path data = mHome.Path() / "Plug-Ins" / "Synth.bundle" / "Data";
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume);
    const auto item = Item("synth", data);

    Move(volume, false);
    ASSERT_TRUE(WaitForEnd());
    // The destination is the volume's plug-ins folder, then id and type, then the last part of the
    // original data path, here "Data".
    const fs::path itemFolder =
        fs::path(Auth_FileIO::GetPluginsFolder(volume.string(), false)) / "synth.orlencomponent";
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(fs::read_symlink(data), itemFolder / "Data");
    // Read through the old path on purpose: whoever still uses it must reach the moved files
    // through the link.
    EXPECT_EQ(ReadFile(data / "sub" / "b.bin"), std::string(300, 'b'));
    EXPECT_EQ(item->GetDataFolderRealPath(), (itemFolder / "Data").string());
    EXPECT_FALSE(item->IsMovingDataFolder());
    EXPECT_EQ(StagingLeft(Auth_FileIO::GetTempFolder(volume.string(), false)), 0u);
    // Progress is published once, as 100, and before the moving flag drops, so a client that sees
    // the flag go false has already heard the final progress.
    EXPECT_EQ(mPublished.mLines, (std::vector<std::string>{"plugin_folder_moving_data=true",
                                                           "plugin_folder_moving_progress=100",
                                                           "plugin_folder_moving_data=false"}));
    EXPECT_TRUE(mLog.Contains("Auth_SrvDiskFolder::MovePlugins - synth, success. cancelled=n"));

    // Back to the system volume: the link path itself is the destination.
    mPublished.mLines.clear();
    Move("/", true);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(fs::is_symlink(data));
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(ReadFile(data / "a.bin"), std::string(100, 'a'));
    EXPECT_FALSE(fs::exists(itemFolder)) << "the emptied per-item folder goes";
    EXPECT_TRUE(fs::exists(itemFolder.parent_path())) << "the plug-ins folder stays";
    // On the way back the staging lies in the shared temp folder of the system side, not in the
    // volume's temp folder checked above.
    EXPECT_EQ(StagingLeft(ZovFileUtils::GetSharedAppTempFolder(false)), 0u);
    EXPECT_EQ(mPublished.mLines.back(), "plugin_folder_moving_data=false");
    EXPECT_TRUE(mAsserts.Empty());
}

TEST_F(DiskFolderTest, TheWayBackLeavesAFolderThatIsNotTheItemsOwnOrNotEmpty)
{
    struct Case {
        const char* name;
        const char* itemFolder; // where the data lies, below the volume
        bool extraFile;
        bool folderStays;
    };
    // The source folder is removed only if it carries the item's own name in the plug-ins folder
    // and is empty once the data has left. The second case fails the emptiness test because of
    // notes.txt; the third is emptied too, but stays because its name and place are not the
    // item's.
    const Case cases[] = {
        {"own and empty", "Zovra/Plug-Ins/synth.orlencomponent", false, false},
        {"own, holding more", "Zovra/Plug-Ins/synth.orlencomponent", true, true},
        {"a folder of the user's", "Samples/Mine", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = mHome.Path() / c.name / "Synth.bundle" / "Data";
        const fs::path folder = mHome.Path() / "Other" / c.name / c.itemFolder;
        // Leaves only this round's item in the map, so the next move does not handle items of
        // earlier rounds again.
        mItems.clear();
        // Builds by hand the state that a move away leaves: the data is written at the far place
        // first, then linked from the original path, and finally the item is pointed at the link.
        Item("synth", folder / "Data");
        fs::create_directories(data.parent_path());
        fs::create_directory_symlink(folder / "Data", data);
        // Item set the real folder as the data path. It has to be the link's path, because the way
        // back takes it as the destination. The lock succeeds since mKeep still owns the item.
        mItems["synth"].lock()->SetDataFolderPath(data.string());
        if (c.extraFile)
            Write(folder / "notes.txt", "mine");
        Move("/", true);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_TRUE(fs::is_directory(data) && !fs::is_symlink(data));
        EXPECT_EQ(fs::exists(folder), c.folderStays);
    }
}

TEST_F(DiskFolderTest, NothingToMoveEndsAtOnceAndASecondMoveIsIgnored)
{
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume);
    // Data already at the destination, and no data folder at all.
    const fs::path there = fs::path(Auth_FileIO::GetPluginsFolder(volume.string(), true)) /
                           "here.orlencomponent" / "Data";
    // The data already lies where this move would put it: the item's folder name below the
    // volume's plug-ins folder, then "Data".
    const auto here = Item("here", there);
    // Built without Item, which would create the data folder that must be missing here. The local
    // pointer keeps it alive, as the map holds it weakly.
    const auto none = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("none", {});
    none->SetPluginType("orlencomponent");
    none->SetDataFolderPath((mHome.Path() / "missing").string());
    mItems["none"] = none;

    Move(volume, false);
    ASSERT_TRUE(WaitForEnd());
    // A move with nothing to do still publishes the whole sequence, so clients see a start and an
    // end in every case.
    EXPECT_EQ(mPublished.mLines, (std::vector<std::string>{"plugin_folder_moving_data=true",
                                                           "plugin_folder_moving_progress=100",
                                                           "plugin_folder_moving_data=false"}));
    EXPECT_TRUE(fs::is_directory(there));
    EXPECT_FALSE(here->IsMovingDataFolder());

    // While one runs, another request is dropped.
    mItems.erase("none");
    const fs::path data = mHome.Path() / "Second" / "Data";
    Item("second", data);
    mItems.erase("here");
    Move(volume, false);
    // The main loop has not run since Move, and this makes sure that the first move is still
    // marked as running; otherwise the second request would be a valid one.
    ASSERT_TRUE(mFolder->IsMovingData());
    Move(mHome.Path(), false);
    EXPECT_TRUE(
        mLog.Contains("Auth_SrvDiskFolder::MovePlugins - move already in progress, ignoring"));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(fs::is_symlink(data));
    // Two steps up from the link's target, past "Data" and the item's folder, lies the plug-ins
    // folder. It belongs to the volume of the first request, so the dropped one had no effect on
    // the destination.
    EXPECT_EQ(fs::read_symlink(data).parent_path().parent_path(),
              fs::path(Auth_FileIO::GetPluginsFolder(volume.string(), false)));
}

TEST_F(DiskFolderTest, AFailingFirstStageLeavesTheDataAtTheSourceAndLogsBothFailures)
{
    const fs::path data = mHome.Path() / "Synth" / "Data";
    const fs::path volume = mHome.Path() / "Broken";
    // A plain file takes the place of a folder on the path to the plug-ins, so nothing can be
    // created below it and the first stage fails without any need for special permissions.
    Write(volume / "Zovra", "a file where the maker's folder should be");
    const auto item = Item("synth", data);

    Move(volume, false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(fs::is_directory(data) && !fs::is_symlink(data));
    EXPECT_EQ(ReadFile(data / "a.bin"), std::string(100, 'a'));
    EXPECT_FALSE(item->IsMovingDataFolder());
    // The failure is logged once with the source path and once with the staging path, so both
    // lines have to be present.
    for (const char* line :
         {"Auth_SrvDiskFolder::MovePlugins - synth, failed to copy. cancelled = n, src: ",
          "Auth_SrvDiskFolder::MovePlugins - synth, failed to copy. cancelled = n, dstStaging: "})
        EXPECT_TRUE(mLog.Contains(line)) << line;
    // The closing failure is split in two as well, one line for src and one for dst. Only copyErr
    // carries the error; linkErr still says success, as the checks below expect.
    EXPECT_EQ(mLog.Count("Auth_SrvDiskFolder::MovePlugins - synth, failed. cancelled=n, copyErr="),
              2);
    EXPECT_TRUE(mLog.Contains(", linkErr=success, src: "));
    EXPECT_TRUE(mLog.Contains(", linkErr=success, dst: "));
    // Progress ends at 100 after a failure too, so it tells that the move is over and not that it
    // worked.
    EXPECT_EQ(servedtest::Read(*mFolder, "plugin_folder_moving_progress"), "100");
}

TEST_F(DiskFolderTest, ACancelAfterTheFirstStageBringsTheDataBackFromStaging)
{
    // Renames poll nothing: the first item's stage completes, the second is
    // never started, and the data in staging goes back to its source.
    const fs::path first = mHome.Path() / "A" / "Data";
    const fs::path second = mHome.Path() / "B" / "Data";
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume);
    Item("a", first);
    Item("b", second);
    // Set before the move starts, which makes the outcome repeatable: the flag does not stop the
    // first item's rename, and is seen before the second item begins.
    mCancel->store(true);

    Move(volume, false);
    ASSERT_TRUE(WaitForEnd());
    for (const fs::path& data : {first, second}) {
        EXPECT_TRUE(fs::is_directory(data) && !fs::is_symlink(data)) << data;
        EXPECT_EQ(ReadFile(data / "sub" / "b.bin"), std::string(300, 'b')) << data;
    }
    EXPECT_EQ(StagingLeft(Auth_FileIO::GetTempFolder(volume.string(), false)), 0u);
    EXPECT_TRUE(mLog.Contains("Auth_SrvDiskFolder::MovePlugins - a, moved back to src: "));
    // The second item never left its source and is still logged as a success, with cancelled=y.
    // That word in the log therefore does not mean that the data was moved.
    EXPECT_TRUE(mLog.Contains("Auth_SrvDiskFolder::MovePlugins - b, success. cancelled=y"));
    EXPECT_EQ(servedtest::Read(*mFolder, "plugin_folder_moving_progress"), "100");
    EXPECT_TRUE(mCancel->load()) << "the flag is the caller's to clear";
}

// Drops the folder while its move is under way. The work must not rely on the folder being alive:
// it finds the owner gone, reports that, and goes no further.
TEST_F(DiskFolderTest, AFolderGoneMidMoveReportsAndStops)
{
    Item("synth", mHome.Path() / "Synth" / "Data");
    const fs::path volume = mHome.Path() / "Volume";
    fs::create_directories(volume);
    Move(volume, false);
    // Taken off while the pointer is still valid, because the next line gives up the fixture's
    // reference to the folder.
    mFolder->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
    mFolder.reset();
    // TearDown removes its listener through mFolder, so there has to be a folder again, with the
    // listener added to match.
    mFolder = std::make_shared<Auth_SrvDiskFolder>("other");
    mFolder->AddPropertyListener(ZovSrv_Object::kAllProperties, &mPublished);
    // WaitForEnd would return at once here, since the new folder is not moving anything. The
    // report itself is what shows that the old move has come back to the main loop.
    ASSERT_TRUE(RunMainUntil([&] { return !mAsserts.Empty(); }));
    for (const auto& report : mAsserts.Reports())
        EXPECT_EQ(report.condition, "sharedThis!=nullptr");
}

} // namespace
