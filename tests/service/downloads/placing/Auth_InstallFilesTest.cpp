// Carrying out an install plan on real files: the staged moves, the reused
// data files and their rollback, the mode changes and touches the helper
// tool's client is asked for (a scripted client here: as root every plain
// move succeeds, so the tool is asked only after a refusal), and the checks
// that refuse a plan before anything moves.

#include "PlacingTestSupport.h"

#include "service/core/HelperToolClient.h"
#include "support/HelperToolClientFake.h"
#include "support/ImmutableFile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace placingtest {
namespace {

using ::testing::ElementsAre;

// Runs install plans against real folders below a temporary home and then looks at the disk, the
// log and the requests the tool received. A test writes an extraction tree, fills an InstallSpec
// and passes it to InstallFiles; the returned Outcome is filled in by callbacks, so Wait must come
// before it is read, unless the test expects an answer within the call. The fixture scripts the
// fake tool to refuse moves, which makes each failure of the plain file routine final. Two tests
// call StageExistingReusedFiles directly to see the rollback of reused files alone. Paths made
// immutable are noted in mImmutable, which TearDown needs in order to release them.
class InstallFilesTest : public PlacingFixture {
protected:
    void SetUp() override
    {
        PlacingFixture::SetUp();
        // A refusing tool: whatever the plain routine could not do fails.
        for (const char* command : {"move", "swap", "copy", "mkdir"})
            mTool->When({command, 2, "No such file or directory", {}, false, [this](const auto&) {
                             // The member is looked up when a request arrives, not when the script
                             // is set up, so a test can assign mOnHelperRequest long after SetUp
                             // has run.
                             if (mOnHelperRequest)
                                 mOnHelperRequest();
                         }});
        // The fake has to be in place before the client is made and initialised, or the client
        // would not be talking to mTool.
        zovtest::HelperToolClientFake::Use(mTool);
        mClient = std::make_shared<HelperToolClient>();
        mClient->Initialize();
        mHelper = mClient;
    }
    void TearDown() override
    {
        // Linux refuses to delete or rename an immutable file, even for root, so the flags must be
        // cleared before the base class tears the folders down.
        for (const fs::path& path : mImmutable)
            zovtest::SetImmutable(path, false);
        mHelper.reset();
        // The exchange empties mClient before Stop is called, and a client that was never made is
        // skipped.
        if (const auto client = std::exchange(mClient, nullptr))
            client->Stop();
        // The factory is static state that outlives this fixture; resetting it keeps later tests
        // from meeting the fake.
        HelperToolClient::SetFactory({});
        PlacingFixture::TearDown();
    }

    // The requests after the moves, as "command path mode recursive".
    std::vector<std::string> PermissionRequests() const
    {
        // Keeps the order in which the tool was asked, so tests can check the order of mode
        // changes and touches. Requests for moves and folders are left out.
        std::vector<std::string> out;
        for (const auto& request : mTool->Requests()) {
            if (request.mCommand != "chmod" && request.mCommand != "touch")
                continue;
            std::string line = request.mCommand;
            // Absolute paths are cut down to the temporary home, which keeps the expected text
            // free of the random folder name. Modes and flags pass through as they are. Calling
            // front() requires that no argument is empty.
            for (const std::string& arg : request.mArgs)
                line += " " + (arg.front() == '/' ? Home(arg) : arg);
            out.push_back(line);
        }
        return out;
    }
    std::string Home(const fs::path& path) const
    {
        // Works on the text of the path alone, so it also serves paths that do not exist or no
        // longer exist.
        return path.lexically_relative(mHome.Path()).string();
    }
    std::shared_ptr<zovtest::HelperToolClientFake> mTool =
        std::make_shared<zovtest::HelperToolClientFake>();
    std::shared_ptr<HelperToolClient> mClient;
    // A test adds a path as soon as the flag is set, so that TearDown releases it even when an
    // assertion ends the test early.
    std::vector<fs::path> mImmutable;
    // Runs before the tool refuses a request.
    std::function<void()> mOnHelperRequest;
};

TEST_F(InstallFilesTest, ASpecWithoutFilesCompletesAtOnceWithoutTheDataStep)
{
    // The relative data path and the /etc entries would get a plan with files refused. Here there
    // are no files, so none of them is looked at and the install ends without an error.
    InstallSpec plan;
    plan.rootPath = PlugIns() / "root";
    plan.systemDataPath = "relative/ignored";
    ASSERT_FALSE(plan.AddChmod(0, "/etc", 0444, false));
    ASSERT_FALSE(plan.AddTouch(0, "/etc", false));
    const auto outcome = InstallFiles(plan);
    // Read without Wait: the callback must have run before InstallFiles returned.
    EXPECT_EQ(outcome->mCalls, 1);
    EXPECT_EQ(outcome->mError, "");
    EXPECT_EQ(outcome->mDataSteps, 0);
    EXPECT_TRUE(mTool->Requests().empty());
    // The root path is recorded on the item even though nothing was placed.
    EXPECT_EQ(mItem->mRootPath, PlugIns() / "root");
}

TEST_F(InstallFilesTest, EntriesTravelThroughStagingThenModesTouchesAndTheDataStep)
{
    WriteTree(Extract(),
              {{"B/manifest.json", "new"}, {"B/data/d.bin", "d"}, {"extras/a.xml", "x"}});
    const fs::path p = PlugIns() / "B";
    // An older manifest at the destination makes this a replacement and not a first install.
    Write(p / "manifest.json", "old");
    InstallSpec plan;
    plan.rootPath = p;
    plan.iconPath = PlugIns() / "B/icon.png";
    plan.systemDataPath = p / "data";
    plan.relocatableDataPath = p / "data";
    const fs::path xml = ZovFileUtils::GetServiceCenterFolder() / "a.xml";
    // Keys may have gaps: 0, 2 and 3 are used here, and key 1 is simply absent.
    ASSERT_FALSE(plan.AddFile(0, false, Extract() / "B/manifest.json", p / "manifest.json", false));
    ASSERT_FALSE(plan.AddFile(2, false, Extract() / "B/data", p / "data", false));
    ASSERT_FALSE(plan.AddFile(3, false, Extract() / "extras/a.xml", xml, true));
    // The mode for key 1 is added before the one for key 0. The requests checked below come in key
    // order, so the data folder is still handled first.
    ASSERT_FALSE(plan.AddChmod(1, p / "manifest.json", 0444, false));
    ASSERT_FALSE(plan.AddChmod(0, p / "data", 0555, true));
    ASSERT_FALSE(plan.AddTouch(0, p, true));

    // The flattened entry is staged under its bare name.
    mTool->When({"chmod", 0, "", {}, false, [&](const auto&) {
                     EXPECT_FALSE(fs::exists(mItem->GetStagingFolder() / "a.xml"));
                 }});
    // The second argument is the result the recorded data step hands back. It comes out as the
    // result of the whole install, so the data step has the last word.
    const auto outcome = InstallFiles(plan, "from the data step");
    EXPECT_EQ(Wait(outcome), "from the data step");
    EXPECT_EQ(Read(p / "manifest.json"), "new");
    EXPECT_EQ(Read(p / "data/d.bin"), "d");
    EXPECT_EQ(Read(xml), "x");
    // The source is gone, so the entry was moved and not copied.
    EXPECT_FALSE(fs::exists(Extract() / "B/manifest.json"));
    // Modes travel to the tool as decimal text: octal 0555 is 5*64 + 5*8 + 5 = 365, and 0444 is
    // 4*64 + 4*8 + 4 = 292. The touch follows both mode changes although its key is 0, because
    // keys order entries only within their own map.
    EXPECT_THAT(PermissionRequests(),
                ElementsAre("chmod " + Home(p / "data") + " 365 true",
                            "chmod " + Home(p / "manifest.json") + " 292 false",
                            "touch " + Home(p) + " true"));
    EXPECT_EQ(outcome->mDataSteps, 1);
    EXPECT_EQ(outcome->mSystemDataPath, p / "data");
    EXPECT_EQ(outcome->mRelocatableDataPath, p / "data");
    EXPECT_EQ(mItem->mRootPath, p);
    EXPECT_EQ(mItem->mIconPath, PlugIns() / "B/icon.png");
    EXPECT_GE(mLog.Find("InstallFiles, plugin: zovra_x, copy complete"), 0);
    EXPECT_GE(mLog.Find("InstallFiles, plugin: zovra_x, chmods complete"), 0);
}

TEST_F(InstallFilesTest, FlattenedEntriesAreStagedUnderTheirBareName)
{
    WriteTree(Extract(), {{"extras/a.xml", "x"}});
    InstallSpec plan;
    ASSERT_FALSE(plan.AddFile(3, false, Extract() / "extras/a.xml", PlugIns() / "a.xml", true));
    // Stop in staging: the data folder of the destination's parent is a
    // file, so the second phase fails and the staged entry stays.
    Write(PlugIns(), "a file where the folder belongs");
    const auto outcome = InstallFiles(plan);
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    // Found as a.xml and not as extras/a.xml: the flag drops the source's folder already in
    // staging.
    EXPECT_EQ(Read(mItem->GetStagingFolder() / "a.xml"), "x");
}

TEST_F(InstallFilesTest, ARefusedModeChangeIsLoggedAndTheInstallGoesOn)
{
    WriteTree(Extract(), {{"M/m", "m"}});
    InstallSpec plan;
    ASSERT_FALSE(plan.AddFile(0, false, Extract() / "M", PlugIns() / "M", false));
    ASSERT_FALSE(plan.AddChmod(0, PlugIns() / "M", 0555, false));
    // Only the mode change is refused. The move is done by the plain routine and does not need the
    // tool.
    mTool->When({"chmod", 1, "Operation not permitted"});
    const auto outcome = InstallFiles(plan);
    // An empty text means success, so the refused mode change does not reach the caller; the log
    // is the only place that shows it.
    EXPECT_EQ(Wait(outcome), "");
    EXPECT_EQ(outcome->mDataSteps, 1);
    // Empty data paths reach the data-folder step as they are.
    EXPECT_TRUE(outcome->mSystemDataPath.empty());
    EXPECT_TRUE(outcome->mRelocatableDataPath.empty());
    EXPECT_GE(mLog.Find("InstallFiles, plugin: zovra_x, error 1 doing chmod on"), 0);
    EXPECT_GE(mLog.Find((PlugIns() / "M").string()), 0);
}

TEST_F(InstallFilesTest, AFailedStagingMoveEndsTheInstallWithThatErrorOnce)
{
    // There is no "b" in the extraction folder, so the second of the three moves fails. It sits
    // between two good ones, which lets the test see that "c" is still tried after the failure.
    WriteTree(Extract(), {{"a", "a"}, {"c", "c"}});
    InstallSpec plan;
    for (const auto& [key, name] : {std::pair{0u, "a"}, {1u, "b"}, {2u, "c"}})
        ASSERT_FALSE(plan.AddFile(key, false, Extract() / name, PlugIns() / "P" / name, false));
    const auto outcome = InstallFiles(plan);
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    EXPECT_EQ(outcome->mDataSteps, 0);
    // Every move was tried; none reached its destination.
    EXPECT_TRUE(fs::exists(mItem->GetStagingFolder() / "a"));
    EXPECT_TRUE(fs::exists(mItem->GetStagingFolder() / "c"));
    // Even the parent folder is absent: placing does not begin unless the whole staging phase
    // succeeded.
    EXPECT_FALSE(fs::exists(PlugIns() / "P"));
}

// Whole or absent: one destination that cannot be replaced leaves every
// destination as it was (the new ones absent), and nothing staged beside it.
TEST_F(InstallFilesTest, AFailedPlacingKeepsTheOldDestinationAndARetryPlacesTheRest)
{
    WriteTree(Extract(), {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}});
    const fs::path p = PlugIns() / "P";
    Write(p / "b", "old b");
    // Setting the flag needs a file system that supports it and enough rights. Without it "b"
    // could be replaced and the test would prove nothing, so it is skipped.
    if (!zovtest::SetImmutable(p / "b", true))
        GTEST_SKIP() << "the file system refuses the immutable flag here";
    mImmutable.push_back(p / "b");
    InstallSpec plan;
    for (const auto& [key, name] : {std::pair{0u, "a"}, {1u, "b"}, {2u, "c"}})
        ASSERT_FALSE(plan.AddFile(key, false, Extract() / name, p / name, false));
    const auto outcome = InstallFiles(plan);
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    EXPECT_EQ(outcome->mDataSteps, 0);
    // The keys of "a" and "c" lie on either side of the failing "b". Both must be absent, so
    // neither an earlier nor a later entry may remain placed.
    EXPECT_FALSE(fs::exists(p / "a"));
    EXPECT_EQ(Read(p / "b"), "old b");
    EXPECT_FALSE(fs::exists(p / "c"));
    // Nothing half-made is left beside the kept file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(p))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("b"));

    // The flag goes first and the list is emptied after it; from here on TearDown has nothing to
    // release.
    zovtest::SetImmutable(p / "b", false);
    mImmutable.clear();
    // The text differs from both "old b" and "new b", so the last check can tell which install put
    // the file there.
    WriteTree(Extract(), {{"b", "newer b"}});
    InstallSpec rest;
    ASSERT_FALSE(rest.AddFile(1, false, Extract() / "b", p / "b", false));
    EXPECT_EQ(Wait(InstallFiles(rest)), "");
    EXPECT_EQ(Read(p / "b"), "newer b");
}

TEST_F(InstallFilesTest, PlansLeavingTheirFoldersAreRefusedBeforeAnythingMoves)
{
    WriteTree(Extract(), {{"a", "a"}});
    const fs::path good = PlugIns() / "a";
    // mEdit turns a good plan into a bad one by changing a single thing. It may also change mItem,
    // since some of the checks depend on the item and not on the plan.
    struct Row {
        const char* mName;
        std::function<void(InstallSpec&)> mEdit;
    };
    // The climbing destination begins with the plug-ins folder as text, so comparing prefixes
    // would let it through; the dots have to be resolved first. The property list row shows that
    // the preferences folder takes files directly in it but not in a subfolder.
    const std::vector<Row> rows = {
        {"a destination outside the install roots",
         [&](InstallSpec& s) { s.files.at(1).destination = mDir.Path() / "elsewhere/a"; }},
        {"a destination that climbs out",
         [&](InstallSpec& s) { s.files.at(1).destination = PlugIns() / "../../../../etc/a"; }},
        {"a relative destination", [&](InstallSpec& s) { s.files.at(1).destination = "a"; }},
        {"a source outside the extraction folder",
         [&](InstallSpec& s) { s.files.at(1).source = mDir.Path() / "a"; }},
        {"a data source outside the data extraction folder",
         [&](InstallSpec& s) {
             // Marking the entry as data means its source is judged against the data extraction
             // folder. The source stays in the ordinary extraction folder, so it is now in the
             // wrong place.
             s.files.at(1).isData = true;
             mItem->mDataPaths.staging = mDir.Path() / "data-extract";
         }},
        {"a mode change outside",
         [&](InstallSpec& s) { ASSERT_FALSE(s.AddChmod(0, "/etc", 0444, true)); }},
        {"a touch outside",
         [&](InstallSpec& s) { ASSERT_FALSE(s.AddTouch(0, "/etc/passwd", false)); }},
        {"a data folder outside", [&](InstallSpec& s) { s.relocatableDataPath = "/var/lib/x"; }},
        {"a property list below the preferences",
         [&](InstallSpec& s) {
             s.files.at(1).destination = ZovFileUtils::GetSystemPreferencesFolder() / "sub/x.plist";
         }},
        {"an id that is no path element", [&](InstallSpec&) { mItem->mID = "../x"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // A fresh item for each row, because some rows change its id or data paths and the next
        // row must not inherit that.
        mItem = MakeItem(mDir.Path(), "zovra_x", "native");
        InstallSpec plan;
        // Entry 0 stays valid in each row that edits the plan's files. Its source must still be
        // untouched afterwards, so one bad entry refuses the plan as a whole.
        ASSERT_FALSE(plan.AddFile(0, false, Extract() / "a", good, false));
        ASSERT_FALSE(plan.AddFile(1, false, Extract() / "a", good, false));
        row.mEdit(plan);
        const auto outcome = InstallFiles(plan);
        // mError is empty until the callback runs. The fallback text makes a late answer fail
        // here, since a refusal has to arrive within the call.
        EXPECT_EQ(outcome->mError.value_or("not called at once"), "auth.invlalid_plugin");
        EXPECT_TRUE(fs::exists(Extract() / "a"));
        EXPECT_FALSE(fs::exists(good));
        // A refused plan must not leave its mark on the item either; the root path is set only for
        // plans that pass.
        EXPECT_TRUE(mItem->mRootPath.empty());
    }
    EXPECT_TRUE(mTool->Requests().empty());
}

TEST_F(InstallFilesTest, ReusedFilesJoinTheStagingTreeOrAllGoBack)
{
    // Three data files already installed, reused instead of downloaded.
    const fs::path installed = PlugIns() / "R/data";
    for (const char* name : {"one", "two", "three"}) {
        auto component = std::make_shared<Auth_Component>();
        component->mExistingPath = (installed / name).string();
        component->mFinalStagingPath = (mItem->GetStagingFolder() / "R/data" / name).string();
        mItem->mComponents->push_back(component);
        // "two" is listed as reusable but is not on disk, so its move fails between two that can
        // succeed.
        if (std::string(name) != "two")
            Write(installed / name, name);
    }
    auto downloaded = std::make_shared<Auth_Component>();
    mItem->mComponents->push_back(downloaded); // no reuse path: not moved
    WriteTree(Extract(), {{"R/data/new", "n"}});
    InstallSpec plan;
    plan.systemDataPath = PlugIns() / "R/data";
    plan.relocatableDataPath = plan.systemDataPath;
    ASSERT_FALSE(plan.AddFile(2, false, Extract() / "R/data", PlugIns() / "R/data", false));

    const auto outcome = InstallFiles(plan);
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    // The install stops: the old data folder keeps the files it held.
    EXPECT_EQ(Read(installed / "one"), "one");
    EXPECT_EQ(Read(installed / "three"), "three");
    EXPECT_FALSE(fs::exists(installed / "new"));
    EXPECT_EQ(outcome->mDataSteps, 0);
    EXPECT_GE(mLog.Find("StageExistingReusedFiles, rollback - src:"), 0);

    // With every file there, they travel with the new ones.
    Write(installed / "two", "two");
    // The source tree is written again, so the second run does not depend on what the first one
    // left in the extraction folder.
    WriteTree(Extract(), {{"R/data/new", "n"}});
    const auto again = InstallFiles(plan);
    EXPECT_EQ(Wait(again), "");
    for (const char* name : {"one", "two", "three", "new"})
        EXPECT_TRUE(fs::exists(installed / name)) << name;
    EXPECT_GE(mLog.Find("StageExistingReusedFiles, plugin: zovra_x, complete"), 0);
}

// An update whose placing fails after the reused files joined the staging
// tree: they go back into the installed copy, which stays whole.
TEST_F(InstallFilesTest, AFailedPlacingReturnsTheReusedFilesToTheInstalledCopy)
{
    const fs::path p = PlugIns() / "R";
    // The reused file sits inside a folder that key 0 replaces, while the failure comes from the
    // immutable file of key 1. The two entries are independent, yet the failure of one must undo
    // the other.
    Write(p / "data/one", "one");
    Write(p / "b", "old b");
    if (!zovtest::SetImmutable(p / "b", true))
        GTEST_SKIP() << "the file system refuses the immutable flag here";
    mImmutable.push_back(p / "b");
    auto component = std::make_shared<Auth_Component>();
    component->mExistingPath = (p / "data/one").string();
    component->mFinalStagingPath = (mItem->GetStagingFolder() / "R/data/one").string();
    mItem->mComponents->push_back(component);
    WriteTree(Extract(), {{"R/data/new", "n"}, {"b", "new b"}});
    InstallSpec plan;
    ASSERT_FALSE(plan.AddFile(0, false, Extract() / "R/data", p / "data", false));
    ASSERT_FALSE(plan.AddFile(1, false, Extract() / "b", p / "b", false));
    const auto outcome = InstallFiles(plan);
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    EXPECT_EQ(Read(p / "data/one"), "one");
    // The new file must not stay in the data folder, so that the installed copy is the old one and
    // not a mixture.
    EXPECT_FALSE(fs::exists(p / "data/new"));
    EXPECT_EQ(Read(p / "b"), "old b");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(p))
        names.push_back(entry.path().filename().string());
    // Exactly the two original names: no backup or half-placed entry may stay beside them.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("b", "data"));
}

TEST_F(InstallFilesTest, AFailedRollbackIsLoggedAndTheForwardErrorReported)
{
    const fs::path installed = PlugIns() / "R/data";
    // Only "one" is written below, so it is staged first and then has to go back when the move of
    // "two" fails.
    for (const char* name : {"one", "two"}) {
        auto component = std::make_shared<Auth_Component>();
        component->mExistingPath = (installed / name).string();
        component->mFinalStagingPath = (mItem->GetStagingFolder() / name).string();
        mItem->mComponents->push_back(component);
    }
    Write(installed / "one", "one");
    // When the missing file's move reaches the tool, the old folder stops
    // taking entries back.
    mOnHelperRequest = [&] {
        // An immutable folder takes no new entries, so the way back for "one" is blocked. The
        // check for an empty list sets the flag a single time, even if the rollback's own move
        // makes the tool ask again.
        if (mImmutable.empty() && zovtest::SetImmutable(installed, true))
            mImmutable.push_back(installed);
    };
    auto outcome = std::make_shared<Outcome>();
    // Called directly, without a plan, so the result comes from staging and rollback alone.
    Auth_DownloadUtils::StageExistingReusedFiles(mHelper, mItem, Recording(outcome));
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    // The skip can only be decided now, because the flag is set in the middle of the run and not
    // before it.
    if (mImmutable.empty())
        GTEST_SKIP() << "the file system refuses the immutable flag here";
    EXPECT_GE(mLog.Find("StageExistingReusedFiles, error auth.file_io_error rolling back src:"), 0);
    // Left as it is: the file stays staged.
    EXPECT_EQ(Read(mItem->GetStagingFolder() / "one"), "one");
}

TEST_F(InstallFilesTest, AReusedStagingThatFailsWithNothingStagedStartsNoRollback)
{
    auto component = std::make_shared<Auth_Component>();
    // The only component is missing on disk, so the failure comes before anything was staged and
    // there is nothing to return.
    component->mExistingPath = (mDir.Path() / "missing").string();
    component->mFinalStagingPath = (mItem->GetStagingFolder() / "missing").string();
    mItem->mComponents->push_back(component);
    auto outcome = std::make_shared<Outcome>();
    Auth_DownloadUtils::StageExistingReusedFiles(mHelper, mItem, Recording(outcome));
    EXPECT_EQ(Wait(outcome), "auth.file_io_error");
    // Find gives a negative number when the text is not in the log.
    EXPECT_LT(mLog.Find("rollback"), 0);

    // None to move: at once, and nothing is asked of the file system.
    mItem->mComponents->clear();
    // The failed move above already reached the tool, so the count is compared with this value and
    // not with zero.
    const size_t before = mTool->Requests().size();
    auto none = std::make_shared<Outcome>();
    Auth_DownloadUtils::StageExistingReusedFiles(mHelper, mItem, Recording(none));
    EXPECT_EQ(none->mError.value_or("not at once"), "");
    EXPECT_EQ(mTool->Requests().size(), before);
}

} // namespace
} // namespace placingtest
