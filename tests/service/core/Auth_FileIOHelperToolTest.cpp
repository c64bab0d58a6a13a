// The file operations that try the plain routine first and the helper tool
// second, against a scripted helper client.

#include "service/core/Auth_FileIO.h"

#include "service/core/HelperToolClient.h"
#include "support/HelperToolClientFake.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zovtest::HelperToolClientFake;

// Takes the whole file in one string. A file that cannot be opened gives an empty string, so
// comparing the result with non-empty text also checks that the file exists.
std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one completion left behind. The count starts at 0 so that waiting can tell "not called yet"
// from "called", and a second call shows up as 2.
struct Result {
    int mCalls = 0;
    std::string mKey;
    bool mOnMain = false;
};

class AuthFileIOHelperToolTest : public zovtest::MainLoopFixture {
protected:
    // The base fixture goes first because it provides the dispatcher used on the next line. The
    // fake has to be in place before CreateInstance, so that the client made there is the one that
    // talks to it.
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        HelperToolClientFake::Use(mFake);
        mClient = HelperToolClient::CreateInstance();
        std::ofstream(mFile) << "a file";
    }
    // Undoes SetUp backwards: the test's own reference goes first, then the shared instance, then
    // the factory, so that no later test gets a client built on this fake. The base fixture ends
    // last.
    void TearDown() override
    {
        mClient.reset();
        HelperToolClient::DeleteInstance();
        HelperToolClient::SetFactory({});
        zovtest::MainLoopFixture::TearDown();
    }
    // Makes a new Result for each operation and hands out the completion that fills it. The lambda
    // owns its Result, so a late call from an earlier operation is counted there and cannot
    // disturb the operation now running. A null key, which means success, is stored as "null" and
    // so stays distinct from an empty key.
    Auth_FileIO::Completion Record()
    {
        mResult = std::make_shared<Result>();
        return [r = mResult](const char* key) {
            ++r->mCalls;
            r->mKey = key ? key : "null";
            r->mOnMain = ZovDispatch::IsMainThread();
        };
    }
    // Waits for the completion, then a little for anything that follows it.
    std::string Finish()
    {
        EXPECT_TRUE(RunMainUntil([&] { return mResult->mCalls > 0; }));
        RunMainFor(std::chrono::milliseconds(20));
        // The 20 ms above give a wrongly repeated completion time to arrive; it would make this
        // count 2.
        EXPECT_EQ(mResult->mCalls, 1);
        EXPECT_TRUE(mResult->mOnMain);
        return mResult->mKey;
    }

    zovtest::TempDir mDir;
    // A regular file: no folder can be made below it, even by root.
    fs::path mFile = mDir.Path() / "file";
    // Root cannot remove it either.
    std::string mUnremovable = "/proc/self/status";
    std::shared_ptr<HelperToolClientFake> mFake = std::make_shared<HelperToolClientFake>();
    std::shared_ptr<HelperToolClient> mClient;
    std::shared_ptr<Result> mResult;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
};

// Each row picks paths on which the plain step must fail, then compares the commands the fake
// received, in order, with the expected chain. The final key is null because the tool's last
// answer decides, not the plain failure before it.
TEST_F(AuthFileIOHelperToolTest, AFailedPlainStepAsksTheToolInTheChainsOrder)
{
    const std::string missing = (mDir.Path() / "missing").string();
    const std::string dest = (mDir.Path() / "dest").string();
    struct Row {
        const char* mName;
        std::function<void(Auth_FileIO::Completion)> mRun;
        std::vector<std::string> mCommands;
        // Replies scripted for the row. Without a rule the fake's commands succeed. The move row
        // makes "move" fail with 1, which is what drives the chain on to "copy" and then "remove";
        // the forced copy starts at "copy" and needs no rule.
        std::vector<HelperToolClientFake::Rule> mRules;
    };
    // The lambdas read mClient through the fixture when they run, so each row uses the client made
    // for it in the loop below and not the one that existed when the table was built.
    const std::vector<Row> rows = {
        {"mkdir",
         [&](auto c) {
             Auth_FileIO::HelperToolMkdirIfNeeded(mClient, (mFile / "sub").string(), c);
         },
         {"mkdir"}},
        {"parent mkdir",
         [&](auto c) {
             // The parent of file/sub/x is file/sub, which would lie below a regular file, so the
             // plain mkdir fails here just as in the row above.
             Auth_FileIO::HelperToolParentMkdirIfNeeded(mClient, (mFile / "sub" / "x").string(), c);
         },
         {"mkdir"}},
        {"remove",
         [&](auto c) { Auth_FileIO::HelperToolRemoveIfNeeded(mClient, mUnremovable, c); },
         {"remove"}},
        {"symlink",
         [&](auto c) { Auth_FileIO::HelperToolCreateSymlink(mClient, "/t", mFile.string(), c); },
         {"symlink"}},
        {"update symlink",
         [&](auto c) {
             // The link's path is already taken by something that cannot be removed plainly, so
             // the tool is asked to remove it before it is asked for the link.
             Auth_FileIO::HelperToolCreateOrUpdateSymlink(mClient, "/t", mUnremovable, c);
         },
         {"remove", "symlink"}},
        {"copy",
         [&](auto c) { Auth_FileIO::HelperToolCopy(mClient, missing, dest, {}, c); },
         {"copy"}},
        {"move",
         [&](auto c) { Auth_FileIO::HelperToolMoveOrCopy(mClient, missing, dest, false, {}, c); },
         {"move", "copy", "remove"},
         {{"move", 1}}},
        {"forced copy",
         [&](auto c) { Auth_FileIO::HelperToolMoveOrCopy(mClient, missing, dest, true, {}, c); },
         {"copy", "remove"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // A new fake for each row keeps Commands() down to that row's requests. The shared
        // instance is deleted and made again after the new fake is installed, otherwise the row
        // would still talk to the former one.
        mFake = std::make_shared<HelperToolClientFake>();
        for (const auto& rule : row.mRules)
            mFake->When(rule);
        HelperToolClient::DeleteInstance();
        HelperToolClientFake::Use(mFake);
        mClient = HelperToolClient::CreateInstance();
        row.mRun(Record());
        EXPECT_EQ(Finish(), "null");
        EXPECT_EQ(mFake->Commands(), row.mCommands);
    }
    // Code 20 is ENOTDIR on Linux, the answer to a mkdir below a regular file.
    EXPECT_TRUE(
        mLog.Contains("HelperToolMkdirIfNeeded: zovhelper_mkdir code: 20, calling helper tool"));
    EXPECT_TRUE(mLog.Contains("HelperToolMoveOrCopy: HelperToolClient::Move err: 1"));
}

// The two known refusals have keys of their own; an unknown error and an empty message both end in
// the general file error.
TEST_F(AuthFileIOHelperToolTest, AFailedReplyGivesTheKeyOfItsMessage)
{
    struct Row {
        const char* mMessage;
        const char* mKey;
    };
    const Row rows[] = {
        {"helper.helper_tool_not_authorized", "auth.helper_tool_not_authorized_error"},
        {"helper.helper_tool_disabled", "auth.helper_tool_disabled_error"},
        {"helper.helper_tool_unknown_error", "auth.file_io_error"},
        {"", "auth.file_io_error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mMessage);
        mFake->When({"", -1, row.mMessage, {}, false, {}, 1});
        Auth_FileIO::HelperToolRemoveIfNeeded(mClient, mUnremovable, Record());
        EXPECT_EQ(Finish(), row.mKey);
    }
    // A mkdir the tool fails counts as done when the folder is there after.
    const fs::path folder = mFile / "sub";
    // The plain mkdir fails because mFile is a regular file. The callback then puts real folders
    // in its place, so the path exists by the time the tool's code 1 is judged.
    mFake->When({"mkdir", 1, "", {}, false, [&](const auto&) {
                     fs::remove(mFile);
                     fs::create_directories(folder);
                 }});
    Auth_FileIO::HelperToolMkdirIfNeeded(mClient, folder.string(), Record());
    EXPECT_EQ(Finish(), "null");
}

// One fake serves all steps of this test, so the check for no requests at the end covers each of
// them.
TEST_F(AuthFileIOHelperToolTest, WhatThePlainStepDoesAsksNothingOfTheTool)
{
    // A missing path is removed already; a dangling link is removed.
    Auth_FileIO::HelperToolRemoveIfNeeded(mClient, (mDir.Path() / "none").string(), Record());
    EXPECT_EQ(Finish(), "null");
    const fs::path link = mDir.Path() / "dangling";
    fs::create_symlink(mDir.Path() / "gone", link);
    Auth_FileIO::HelperToolRemoveIfNeeded(mClient, link.string(), Record());
    EXPECT_EQ(Finish(), "null");
    // is_symlink looks at the link itself. fs::exists would follow it and report false even if the
    // dangling link were still there.
    EXPECT_FALSE(fs::is_symlink(link));
    // An existing folder needs nothing.
    Auth_FileIO::HelperToolMkdirIfNeeded(mClient, mDir.Path().string(), Record());
    EXPECT_EQ(Finish(), "null");
    // A rename reports 100 once.
    std::vector<float> progress;
    const fs::path moved = mDir.Path() / "a" / "moved";
    // A rename needs the destination's parent to exist.
    fs::create_directories(moved.parent_path());
    Auth_FileIO::HelperToolMoveOrCopy(
        mClient, mFile.string(), moved.string(), false,
        [&](float p) {
            progress.push_back(p);
            return false;
        },
        Record());
    EXPECT_EQ(Finish(), "null");
    // The exact list also shows that a rename asks no cancel question, which would appear as a
    // negative value.
    EXPECT_EQ(progress, std::vector<float>{100});
    EXPECT_EQ(Read(moved), "a file");
    EXPECT_TRUE(mFake->Requests().empty());
}

// A negative progress value asks whether to cancel, and true means yes. The copy must then end
// with the file error and must not take the cancellation for a plain failure that the tool could
// make good.
TEST_F(AuthFileIOHelperToolTest, ACancelledPlainCopyEndsWithoutTheTool)
{
    const fs::path source = mDir.Path() / "big";
    std::ofstream(source) << std::string(20000, 'q');
    int queries = 0;
    Auth_FileIO::HelperToolCopy(
        mClient, source.string(), (mDir.Path() / "out" / "big").string(),
        [&](float p) {
            queries += p < 0 ? 1 : 0;
            return p < 0;
        },
        Record());
    EXPECT_EQ(Finish(), "auth.file_io_error");
    // Once answered with true, the question is not put again.
    EXPECT_EQ(queries, 1);
    EXPECT_TRUE(mFake->Requests().empty());
}

TEST_F(AuthFileIOHelperToolTest, AMoveAcrossVolumesCopiesOnTheLowContext)
{
    struct stat a {
    }, b{};
    // Only different device numbers make the rename fail with a cross-device error; on a single
    // file system the copy would never be reached.
    if (stat("/dev/shm", &b) != 0 || stat(mDir.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    zovtest::TempDir shmParent;
    const fs::path source = fs::path("/dev/shm") / ("zov-fileio-" + std::to_string(getpid()));
    fs::create_directories(source / "inner");
    std::ofstream(source / "inner" / "f") << std::string(10000, 'r');
    // Atomic because the callback sets it from another thread.
    std::atomic<bool> queriedOffMain{false};
    const fs::path dest = mDir.Path() / "landed";
    Auth_FileIO::HelperToolMoveOrCopy(
        mClient, source.string(), dest.string(), false,
        [&](float p) {
            if (p < 0 && !ZovDispatch::IsMainThread())
                queriedOffMain = true;
            return false;
        },
        Record());
    EXPECT_EQ(Finish(), "null");
    EXPECT_TRUE(queriedOffMain);
    EXPECT_EQ(Read(dest / "inner" / "f"), std::string(10000, 'r'));
    // The copy stands in for a move, so the source has to go once it has landed.
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(mFake->Requests().empty());
    EXPECT_TRUE(
        mLog.Contains("HelperToolMoveOrCopy: cross device link. attempting zovhelper_copy"));
}

TEST_F(AuthFileIOHelperToolTest, TheSmartMoveKeepsTheOldItemUntilTheNewOneStandsBesideIt)
{
    const fs::path dest = mDir.Path() / "Plug-Ins" / "X.vst3";
    fs::create_directories(dest / "Contents");
    std::ofstream(dest / "Contents" / "old") << "old build";
    // True while any entry beside the destination carries the staging name. It is asked after a
    // refusal, a move and a copy, since none of them may leave one behind.
    const auto staged = [&] {
        for (const auto& e : fs::directory_iterator(dest.parent_path()))
            if (e.path().filename().string().find("zovstage") != std::string::npos)
                return true;
        return false;
    };

    // The tool refuses what the plain move could not do: the old item stays.
    mFake->When({"", 1, "helper.helper_tool_disabled"});
    Auth_FileIO::HelperToolSmartMove(mClient, (mDir.Path() / "missing").string(), dest.string(),
                                     false, {}, Record());
    EXPECT_EQ(Finish(), "auth.helper_tool_disabled_error");
    EXPECT_EQ(Read(dest / "Contents" / "old"), "old build");
    EXPECT_FALSE(staged());

    // A new build takes the old one's place, and the old one goes.
    const fs::path fresh = mDir.Path() / "fresh";
    fs::create_directories(fresh / "Contents");
    std::ofstream(fresh / "Contents" / "new") << "new build";
    Auth_FileIO::HelperToolSmartMove(mClient, fresh.string(), dest.string(), false, {}, Record());
    EXPECT_EQ(Finish(), "null");
    EXPECT_EQ(Read(dest / "Contents" / "new"), "new build");
    // The new build has no file called "old", so its absence shows a replacement and not a merge
    // of the two folders.
    EXPECT_FALSE(fs::exists(dest / "Contents" / "old"));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(staged());

    // Copied as across volumes: the copy's source, the old item and the
    // staged name are all gone once it ends.
    const fs::path copied = mDir.Path() / "copied";
    fs::create_directories(copied / "Contents");
    std::ofstream(copied / "Contents" / "copied") << "copied build";
    Auth_FileIO::HelperToolSmartMove(mClient, copied.string(), dest.string(), true, {}, Record());
    EXPECT_EQ(Finish(), "null");
    EXPECT_EQ(Read(dest / "Contents" / "copied"), "copied build");
    EXPECT_FALSE(fs::exists(dest / "Contents" / "new"));
    EXPECT_FALSE(fs::exists(copied));
    EXPECT_FALSE(staged());

    // Without a destination it is a plain move.
    Auth_FileIO::HelperToolSmartMove(mClient, dest.string(), (mDir.Path() / "Y.vst3").string(),
                                     false, {}, Record());
    EXPECT_EQ(Finish(), "null");
    EXPECT_TRUE(fs::exists(mDir.Path() / "Y.vst3" / "Contents" / "copied"));
    // The list spans the whole test. Both commands come from the refused first case, which stops
    // before any "remove"; the three later moves asked nothing of the tool.
    EXPECT_EQ(mFake->Commands(), (std::vector<std::string>{"move", "copy"}));
}

} // namespace
