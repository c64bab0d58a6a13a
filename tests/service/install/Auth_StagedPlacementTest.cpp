// The staged placement on a real folder: staging beside the targets, the
// swap with the marker's target last and its undoing, and the start-up
// recovery of a journal left at each point a kill can leave it.

#include "service/install/Auth_StagedPlacement.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "support/FileText.h"
#include "support/MainLoopFixture.h"
#include "support/ProcessGroupChild.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zovtest::ReadFile;

class StagedPlacementTest : public zovtest::MainLoopFixture {
protected:
    void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Every name under the folder, hidden ones too, relative.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (fs::recursive_directory_iterator it(mRoot, error), end; !error && it != end;
             it.increment(error))
            names.push_back(fs::relative(it->path(), mRoot).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A placement of item X with two targets staged, the old version of
    // one of them in place.
    Auth_StagedPlacement StageTwo()
    {
        Write(mRoot / "X/a/file", "old a");
        Auth_StagedPlacement placement("X", mJournals);
        const std::string a = placement.Stage((mRoot / "X/a").string());
        const std::string b = placement.Stage((mRoot / "X/b").string());
        EXPECT_EQ(a, (mRoot / "X/.a.zov-staging").string());
        Write(fs::path(a) / "file", "new a");
        Write(fs::path(b) / "file", "new b");
        // A write below a staged target goes into its staged copy.
        EXPECT_EQ(placement.Inside((mRoot / "X/b/more").string()),
                  (mRoot / "X/.b.zov-staging/more").string());
        return placement;
    }

    zovtest::TempHome mHome;
    fs::path mRoot = mHome.Path() / "prefix";
    fs::path mJournals = mHome.Path() / "journals";
};

TEST_F(StagedPlacementTest, NothingChangesBeforeTheCommitAndAnAbandonLeavesNoTrace)
{
    Auth_StagedPlacement placement = StageTwo();
    EXPECT_EQ(ReadFile(mRoot / "X/a/file"), "old a");
    EXPECT_FALSE(fs::exists(mRoot / "X/b"));
    placement.Abandon();
    EXPECT_EQ(Names(), (std::vector<std::string>{"X", "X/a", "X/a/file"}));
    EXPECT_TRUE(fs::is_empty(mJournals));
}

TEST_F(StagedPlacementTest, ACommitSwapsEveryTargetAndRemovesTheReplacedCopies)
{
    Auth_StagedPlacement placement = StageTwo();
    ASSERT_EQ(placement.Commit((mRoot / "X/a/file").string()), nullptr);
    EXPECT_EQ(ReadFile(mRoot / "X/a/file"), "new a");
    EXPECT_EQ(ReadFile(mRoot / "X/b/file"), "new b");
    placement.RemoveReplaced();
    EXPECT_EQ(Names(), (std::vector<std::string>{"X", "X/a", "X/a/file", "X/b", "X/b/file"}));
    EXPECT_TRUE(fs::is_empty(mJournals));
}

TEST_F(StagedPlacementTest, AFirstInstallThatFailsRemovesTheFoldersItMade)
{
    Auth_StagedPlacement placement("X", mJournals);
    const std::string staged = placement.Stage((mRoot / "new/deep/X").string());
    Write(fs::path(staged) / "f", "x");
    placement.Abandon();
    EXPECT_FALSE(fs::exists(mRoot / "new"));
}

// A kill leaves the journal at one of its states; the next start undoes an
// install that had not finished its swap (the steps after it never ran) and
// finishes one that had.
TEST_F(StagedPlacementTest, RecoveryUndoesAnUnfinishedSwapAndFinishesADoneOne)
{
    const struct {
        const char* name;
        // What the kill left: 0 staged only, 1 journal says swapping but
        // nothing renamed, 2 the first target renamed aside only, 3 the
        // first target swapped in, 4 journal says swapped, the replaced
        // copy still there.
        int point;
        const char* a;
        bool bThere;
    } cases[] = {
        {"killed while staging", 0, "old a", false},
        {"killed before the first rename", 1, "old a", false},
        {"killed between the renames", 2, "old a", false},
        {"killed after the first target's swap", 3, "old a", false},
        {"killed after the swap", 4, "new a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove_all(mRoot, error);
        fs::remove_all(mJournals, error);
        Auth_StagedPlacement placement = StageTwo();
        if (c.point >= 1) {
            // The journal as Commit writes it before its first rename.
            const fs::path journal = mJournals / "X.json";
            std::string text = ReadFile(journal);
            text.replace(text.find("state staging"), 13,
                         c.point == 4 ? "state swapped" : "state swapping");
            std::ofstream(journal, std::ios::trunc) << text;
        }
        if (c.point >= 2)
            fs::rename(mRoot / "X/a", mRoot / "X/.a.zov-old");
        if (c.point >= 3)
            fs::rename(mRoot / "X/.a.zov-staging", mRoot / "X/a");
        if (c.point >= 4)
            fs::rename(mRoot / "X/.b.zov-staging", mRoot / "X/b");
        EXPECT_EQ(Auth_StagedPlacement::Recover(mJournals), 1u);
        EXPECT_EQ(ReadFile(mRoot / "X/a/file"), c.a);
        EXPECT_EQ(fs::exists(mRoot / "X/b/file"), c.bThere);
        for (const std::string& name : Names())
            EXPECT_EQ(name.find(".zov-"), std::string::npos) << name;
        EXPECT_TRUE(fs::is_empty(mJournals));
    }
}

// The end of a placement from the main context: the replaced copies (after
// a commit) or the staging (after a failure) are removed by another thread
// while the main loop stands still; the rest (the journal, the folders the
// staging made) and the completion follow on the main loop.
TEST_F(StagedPlacementTest, FinishRemovesTheTreesOffTheMainContextThenEndsOnIt)
{
    mDispatch->CreateContext(1, 1);
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "after a commit" : "after a failure");
        std::error_code error;
        fs::remove_all(mRoot, error);
        fs::remove_all(mJournals, error);
        auto placement = std::make_shared<Auth_StagedPlacement>(StageTwo());
        if (committed) {
            ASSERT_EQ(placement->Commit((mRoot / "X/a/file").string()), nullptr);
        }
        const fs::path tree = committed ? mRoot / "X/.a.zov-old" : mRoot / "X/.b.zov-staging";
        ASSERT_TRUE(fs::exists(tree));
        // The low-priority context's one thread is held, so a removal made
        // by the call itself would show.
        std::promise<void> release;
        ZovDispatch::PostOnLow([held = release.get_future().share()] { held.wait(); });
        bool done = false;
        Auth_StagedPlacement::Finish(placement, committed, [&] { done = true; });
        EXPECT_FALSE(done);
        EXPECT_TRUE(fs::exists(tree));
        release.set_value();
        // Real files removed by a real thread: waited for in real time,
        // without running the main loop.
        EXPECT_TRUE(zovtest::WaitForProcesses([&] { return !fs::exists(tree); }));
        EXPECT_FALSE(done);
        EXPECT_FALSE(fs::is_empty(mJournals)); // the journal goes last
        ASSERT_TRUE(RunMainUntil([&] { return done; }));
        EXPECT_TRUE(fs::is_empty(mJournals));
        for (const std::string& name : Names())
            EXPECT_EQ(name.find(".zov-"), std::string::npos) << name;
        EXPECT_EQ(ReadFile(mRoot / "X/a/file"), committed ? "new a" : "old a");
        EXPECT_EQ(fs::exists(mRoot / "X/b"), committed);
    }
}

// A removal a kill stopped halfway is finished by the next start; one that
// ended leaves nothing for a start to do.
TEST_F(StagedPlacementTest, RecoveryFinishesARemovalAKillStopped)
{
    Write(mRoot / "X/a/file", "a");
    Write(mRoot / "data/X/file", "d");
    Write(mRoot / "Y/file", "y");
    ASSERT_TRUE(Auth_StagedPlacement::RecordRemoval(
        "X", mJournals, {(mRoot / "X").string(), (mRoot / "data/X").string()}));
    ASSERT_TRUE(Auth_StagedPlacement::RecordRemoval("Y", mJournals, {(mRoot / "Y").string()}));
    Auth_StagedPlacement::EndRemoval("Y", mJournals);
    fs::remove(mRoot / "X/a/file"); // as far as the killed removal came
    EXPECT_EQ(Auth_StagedPlacement::Recover(mJournals), 1u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Y", "Y/file", "data"}));
    EXPECT_TRUE(fs::is_empty(mJournals));
}

} // namespace
