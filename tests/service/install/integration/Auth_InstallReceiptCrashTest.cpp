// A receipt rewritten over an old one by a program of its own, killed with
// SIGKILL at each step of the write: the receipt is always the old one or
// the new one, whole. A folder the writing user may not change takes the
// real helper tool on a temporary socket; the scripted tool refuses or holds
// the request.

#include "HelperToolHarness.h"

#include "foundation/ZovVar.h"
#include "support/ChildWithOutputPipe.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a run of the writer printed, and how it ended.
struct Outcome {
    std::vector<std::string> mLines;
    bool mKilled = false;
    std::string Last() const { return mLines.empty() ? "" : mLines.back(); }
};

class InstallReceiptCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripts whose receipts are large enough to be written in parts.
        WriteScript(mOldScript, "old", 200);
        WriteScript(mNewScript, "new", 400);
    }

    static void WriteScript(const fs::path& path, const std::string& name, int entries)
    {
        std::ofstream out(path);
        out << R"({"package": {"name": ")" << name << R"(", "version": "1.0"},
                   "uninstall": {"legacyCleanup": [)";
        for (int i = 0; i < entries; ++i)
            out << (i ? "," : "") << "\"/Library/Audio/Plug-Ins/" << name << "/file-" << i << "\"";
        out << "]}}";
    }

    // Runs the writer; a line starting with "stopped " or "held " has it
    // killed with SIGKILL there.
    Outcome Run(std::vector<std::string> args, const fs::path& script)
    {
        args.insert(args.begin(), {ZOV_AUTH_RECEIPT_WRITER, mReceipt.string(), script.string(),
                                   "--log", mLogFile.string()});
        int out = -1;
        const pid_t pid = zovtest::SpawnWithOutputPipe(args, out);
        Outcome outcome;
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return outcome;
        std::string pending;
        char buffer[512];
        for (;;) {
            pollfd watch{out, POLLIN, 0};
            if (::poll(&watch, 1, 30000) <= 0) {
                ADD_FAILURE() << "the writer said nothing for 30 s";
                ::kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end = 0;
            bool killed = false;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                outcome.mLines.push_back(line);
                if (line.rfind("stopped ", 0) == 0 || line.rfind("held ", 0) == 0) {
                    ::kill(pid, SIGKILL);
                    outcome.mKilled = killed = true;
                }
            }
            if (killed)
                break;
        }
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (outcome.mKilled) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        return outcome;
    }

    // The package name of the receipt on disk; "missing" or "torn" when it
    // is not there whole.
    std::string ReceiptName() const
    {
        if (!fs::exists(mReceipt))
            return "missing";
        ZovJsonDocument document;
        if (!ZovVar::FromFile(document, mReceipt.string()) || !document.IsObject() ||
            !document.HasMember("package"))
            return "torn";
        return document["package"]["name"].GetString();
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(mReceipt.parent_path()))
            out.insert(entry.path().filename().string());
        return out;
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    fs::path mOldScript = mDir.Path() / "old.json";
    // The writers' log lines, shown when a check fails.
    fs::path mLogFile = mDir.Path() / "writer.log";
    fs::path mNewScript = mDir.Path() / "new.json";
    fs::path mReceipt =
        mHome.Path() / "system/share/Zovra/Zov Vadazid/receipts/plugins/demo" / "receipt.json";
};

TEST_F(InstallReceiptCrashTest, KilledAtEveryStepTheReceiptIsTheOldOrTheNewOneWhole)
{
    struct Row {
        const char* mStep;
        const char* mName;
    };
    const std::vector<Row> rows = {{"folder", "old"},
                                   {"temporary", "old"},
                                   {"synced", "old"},
                                   {"renamed", "new"},
                                   {"cleanup", "new"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mStep);
        ASSERT_EQ(Run({}, mOldScript).Last(), "result: null");
        ASSERT_EQ(ReceiptName(), "old");
        const Outcome killed = Run({"--stop", row.mStep}, mNewScript);
        ASSERT_TRUE(killed.mKilled) << killed.Last();
        EXPECT_EQ(ReceiptName(), row.mName);
        EXPECT_EQ(Names().count("receipt.json"), 1u);
    }
    // The next write removes what the killed ones left.
    const Outcome done = Run({}, mNewScript);
    EXPECT_EQ(done.mLines,
              (std::vector<std::string>{"step folder", "step temporary", "step synced",
                                        "step renamed", "step cleanup", "result: null"}));
    EXPECT_EQ(Names(), std::set<std::string>{"receipt.json"});
    EXPECT_EQ(ReceiptName(), "new");
}

// The writer runs as another user, for whom the root-owned receipts folder
// is read-only.
class InstallReceiptHelperTierTest : public InstallReceiptCrashTest {
protected:
    void SetUp() override
    {
        InstallReceiptCrashTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the writer as another user";
        for (const fs::path& folder : {mHome.Path(), mDir.Path()})
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::create_directories(mUserHome);
        ASSERT_EQ(::chown(mUserHome.c_str(), kNobody, kNobody), 0);
        // The old receipt, written by root.
        ASSERT_EQ(Run({}, mOldScript).Last(), "result: null");
        mOld = Read(mReceipt);
        std::ofstream(mReceipt.parent_path() / "old.msi") << "left by an older install";
    }
    std::vector<std::string> AsUser(std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"--uid", std::to_string(kNobody), "--home",
                                         mUserHome.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path mUserHome = mDir.Path() / "user";
    std::string mOld;
};

TEST_F(InstallReceiptHelperTierTest, TheRealHelperToolReplacesTheReceiptAndRemovesTheRest)
{
    helpertest::HelperToolProcess tool(
        "allow = " + fs::canonical(ZOV_AUTH_RECEIPT_WRITER).string() + "\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    // The writing user reaches the tool's socket through its group.
    fs::permissions(tool.Dir(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::chown(tool.SocketPath().c_str(), 0, kNobody), 0);

    const Outcome outcome = Run(AsUser({"--socket", tool.SocketPath()}), mNewScript);
    EXPECT_EQ(outcome.mLines, (std::vector<std::string>{"step folder", "step helper",
                                                        "step cleanup", "result: null"}))
        << tool.Log();
    EXPECT_EQ(ReceiptName(), "new");
    EXPECT_EQ(Names(), std::set<std::string>{"receipt.json"});
    struct stat st {};
    ASSERT_EQ(::stat(mReceipt.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // the old file's rights
}

TEST_F(InstallReceiptHelperTierTest, ARefusedHeldOrUnwritableWriteLeavesTheOldFolderUntouched)
{
    struct Row {
        const char* mName;
        std::vector<std::string> mArgs;
        const char* mLast;
    };
    const std::vector<Row> rows = {
        {"the tool refuses the copy", {"--fail", "copy"}, "result: auth.file_io_error"},
        {"killed while the tool holds the copy", {"--hold", "copy"}, "held copy"},
        {"no tool", {}, "result: auth.file_io_error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        EXPECT_EQ(Run(AsUser(row.mArgs), mNewScript).Last(), row.mLast);
        EXPECT_EQ(Read(mReceipt), mOld);
        EXPECT_EQ(Names(), (std::set<std::string>{"receipt.json", "old.msi"}));
    }
    // The temporary file cannot be written: nothing is asked of the tool.
    fs::remove_all(mUserHome / ".local/share");
    std::ofstream(mUserHome / ".local/share") << "a file where the data folder goes";
    const Outcome outcome = Run(AsUser({"--hold", "copy"}), mNewScript);
    EXPECT_EQ(outcome.Last(), "result: auth.file_io_error");
    EXPECT_EQ(Read(mReceipt), mOld);
}

} // namespace
