// What the client does as root: installing the tool and its units into a
// prefix and running the service manager, running a package installer
// itself; and the client against the real tool and a tool of another user.

#include "HelperToolClientTestSupport.h"
#include "HelperToolHarness.h"

#include "service/install/HelperToolRootSteps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>

namespace installtest {
namespace {

using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, so a test comparing its
// text fails on the comparison and not with an exception.
std::string Read(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the client believe it runs as uid 0 while everything it installs lands under mPrefix and
// the service manager is a script. That script's log, mCalls, doubles as the sign that
// installation finished: the fake tool looks at whether the file exists to decide how it answers
// "version".
class HelperToolClientRootTest : public ClientFixture {
protected:
    void SetUp() override
    {
        // The base sets mEffectiveUid to 1000, so it has to run before the line that makes it 0.
        ClientFixture::SetUp();
        mOptions.mEffectiveUid = 0;
        fs::create_directories(mPrefix);
        // Appends one line of arguments per run, so the log keeps both the number and the order of
        // the calls.
        helpertest::WriteScript(mManager, "echo \"$@\" >> '" + mCalls.string() + "'\n");
        mKeys.Set("helper_tool_root_prefix", mPrefix.string());
        mKeys.Set("helper_tool_service_manager", mManager.string());
        // The installed tool is missing at first and answers once installed.
        mTool.SetScript([this](FakeHelperTool::Peer& peer, const Value& request) {
            // Checked for null before a std::string is made from it, since constructing one from a
            // null pointer is undefined.
            const char* command = request.GetString("command");
            if (command && std::string(command) == "version")
                fs::exists(mCalls) ? peer.Reply(0, "4.1.1") : peer.Reply(2, "no tool");
            else
                peer.Reply(0);
        });
    }

    // Sends one request through a new client, which drives it through the version check and, where
    // needed, the installation. Set mOptions before calling, because StartClient copies them. If
    // the wait fails, the outcome still holds its initial code 0, so the expectation on Done is
    // what tells this from success.
    std::shared_ptr<Outcome> RemoveSomething()
    {
        const auto outcome = std::make_shared<Outcome>();
        StartClient().Remove("/x", false, Record(outcome));
        EXPECT_TRUE(Done(outcome));
        return outcome;
    }

    fs::path mPrefix = mDir.Path() / "root";
    fs::path mManager = mDir.Path() / "systemctl";
    // Must not exist before the manager's first run; creating it early would make the fake tool
    // answer as installed.
    fs::path mCalls = mDir.Path() / "systemctl.calls";
};

TEST_F(HelperToolClientRootTest, BlessingAsRootInstallsTheToolUnitsAndConfiguration)
{
    std::string reason;
    // The client refuses to allow a program that fails this check, so without it the installation
    // below could not succeed.
    if (!HelperToolRootSteps::IsTrustedProgram(helpertest::SelfExecutable(), reason))
        GTEST_SKIP() << "the test program is not installed root-owned: " << reason;
    BundleTheTool();
    // Replaces the fixture's /proc/self/exe, so that the allow line expected in the configuration
    // is the same path.
    mOptions.mProgramPath = helpertest::SelfExecutable();
    mKeys.Set("helper_tool_socket_group", "audio");
    const auto outcome = RemoveSomething();
    EXPECT_EQ(outcome->mCode, 0) << outcome->mMessage;
    const fs::path units = mPrefix / "etc/systemd/system";
    EXPECT_TRUE(fs::exists(mPrefix / "usr/libexec/com.zovra.bsd.helper"));
    // The mask keeps the nine read, write and execute bits, which are then compared as a whole
    // with 0755.
    EXPECT_EQ(fs::status(mPrefix / "usr/libexec/com.zovra.bsd.helper").permissions() &
                  fs::perms::all,
              static_cast<fs::perms>(0755));
    EXPECT_TRUE(fs::exists(units / "com.zovra.bsd.helper.service"));
    EXPECT_NE(Read(units / "com.zovra.bsd.helper.socket").find("SocketGroup=audio\n"),
              std::string::npos);
    EXPECT_EQ(Read(mPrefix / "etc/com.zovra.bsd.helper.conf"),
              "allow = " + helpertest::SelfExecutable() + "\nsocket_group = audio\n");
    // Comparing the whole log also proves the order: systemd has to reread its unit files before
    // it can enable a new one.
    EXPECT_EQ(Read(mCalls), "daemon-reload\nenable --now com.zovra.bsd.helper.socket\n");
    // The first version request gets code 2 because the manager has not run yet, the installation
    // follows, the second gets 4.1.1, and only then is the remove sent.
    EXPECT_EQ(mTool.Commands(), (std::vector<std::string>{"version", "version", "remove"}));
}

TEST_F(HelperToolClientRootTest, AnUntrustedProgramOrAMaskedUnitIsNotInstalled)
{
    BundleTheTool();
    // A program in a folder anyone may write is never allowed.
    const fs::path open = mDir.Path() / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    std::ofstream(open / "client") << "x";
    mOptions.mProgramPath = (open / "client").string();
    auto outcome = RemoveSomething();
    EXPECT_EQ(outcome->mCode, -1);
    EXPECT_EQ(outcome->mMessage, "helper.helper_tool_unknown_error");
    EXPECT_TRUE(mLog.Contains("Failed to install the helper tool (not allowing"));
    // Neither the configuration nor a manager call exists, so the refusal comes before those
    // steps.
    EXPECT_FALSE(fs::exists(mPrefix / "etc"));
    EXPECT_FALSE(fs::exists(mCalls));
    // Ends the first client, so that the second case starts with one of its own.
    StopClient();

    fs::create_directories(mPrefix / "etc/systemd/system");
    // A unit linked to /dev/null is how systemd marks it masked. The program is still the one from
    // the open folder, so the "disabled" message also shows that the mask is reported ahead of the
    // program's refusal.
    fs::create_symlink("/dev/null", mPrefix / "etc/systemd/system/com.zovra.bsd.helper.socket");
    outcome = RemoveSomething();
    EXPECT_EQ(outcome->mMessage, "helper.helper_tool_disabled");
    EXPECT_FALSE(fs::exists(mCalls));
}

TEST_F(HelperToolClientRootTest, InstallAsRootRunsTheInstallerItself)
{
    const fs::path args = mDir.Path() / "installer.args";
    // One installer script and what the client must report for it. A plain exit gives its status,
    // a signal gives its negated number (kill -9 becomes -9), and text on stderr becomes the
    // message, with a fixed text when there is none. The 1048576 bytes of the last row are more
    // than a pipe holds by default on Linux, so the client has to read while the installer runs or
    // both would wait forever.
    struct Row {
        const char* mName;
        std::string mBody;
        int32_t mCode;
        std::string mMessage;
        std::vector<float> mProgress;
    };
    // Only the first row records its arguments, so the file read after the loop is still that
    // row's.
    const std::string record = "echo \"$@\" > '" + args.string() + "'\n";
    const std::vector<Row> rows = {
        {"installs", record + "exit 0\n", 0, "", {0, 100}},
        {"fails with text", "echo 'bad package' >&2\nexit 1\n", 1, "bad package\n", {0}},
        {"fails silently", "exit 1\n", 1, "installer failed", {0}},
        {"killed", "kill -9 $$\n", -9, "installer terminated by signal", {0}},
        {"much output",
         "head -c 1048576 /dev/zero | tr '\\0' x >&2\nexit 3\n",
         3,
         std::string(1048576, 'x'),
         {0}},
    };
    // One client serves all rows, so the installer key changed in the loop must take effect at the
    // next Install.
    HelperToolClient& client = StartClient();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // Some row names contain spaces, so the path must reach the system as one argument.
        const fs::path installer = mDir.Path() / (std::string("installer-") + row.mName);
        helpertest::WriteScript(installer, row.mBody);
        mKeys.Set("helper_tool_installer", installer.string());
        const auto outcome = std::make_shared<Outcome>();
        client.Install({"/pkgs/a.pkg", "/"}, RecordProgress(outcome), Record(outcome));
        EXPECT_EQ(outcome->mProgress, std::vector<float>{0}); // before the call returns
        ASSERT_TRUE(Done(outcome));
        EXPECT_EQ(outcome->mCode, row.mCode);
        EXPECT_EQ(outcome->mMessage, row.mMessage);
        // The closing 100 is reported only on success; a failed run stays at the initial 0.
        EXPECT_EQ(outcome->mProgress, row.mProgress);
    }
    EXPECT_EQ(Read(args), "-pkg /pkgs/a.pkg -target / -verboseR\n");
    // No tool was asked and no number taken.
    EXPECT_TRUE(mTool.Requests().empty());
}

TEST_F(HelperToolClientRootTest, TheRealToolCopiesRemovesAndRunsItsInstaller)
{
    const fs::path script = mDir.Path() / "tool-installer";
    // Each "installer:%N" line becomes one progress report, here 40 and then 90.
    helpertest::WriteScript(script, "echo installer:%40\necho installer:%90\nexit 0\n");
    helpertest::HelperToolProcess tool("allow = " + helpertest::SelfExecutable() +
                                       "\ninstaller = " + script.string() + "\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    UseSocket(tool.SocketPath());
    mOptions.mEffectiveUid = 1000; // the install goes to the tool
    HelperToolClient& client = StartClient();
    const fs::path source = mDir.Path() / "big.bin";
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the copy starts.
    std::ofstream(source) << std::string(40000, 'z');
    const auto copy = std::make_shared<Outcome>();
    client.Copy(source.string(), (mDir.Path() / "copy.bin").string(), false, RecordProgress(copy),
                Record(copy));
    ASSERT_TRUE(Done(copy));
    EXPECT_EQ(copy->mCode, 0);
    EXPECT_EQ(Read(mDir.Path() / "copy.bin"), Read(source));
    // front() and back() below are undefined on an empty vector, hence the assertion.
    ASSERT_FALSE(copy->mProgress.empty());
    EXPECT_EQ(copy->mProgress.back(), 100.0f);
    EXPECT_EQ(copy->mProgress.front(), -1.0f);

    const auto missing = std::make_shared<Outcome>();
    client.Remove((mDir.Path() / "nothing").string(), false, Record(missing));
    ASSERT_TRUE(Done(missing));
    // 2 is ENOENT on Linux.
    EXPECT_EQ(missing->mCode, 2);

    const auto install = std::make_shared<Outcome>();
    client.Install({source.string(), "/"}, RecordProgress(install), Record(install));
    ASSERT_TRUE(Done(install));
    EXPECT_EQ(install->mCode, 0);
    // No leading 0 here, unlike an install run by the client itself: the reports are just those of
    // the script.
    EXPECT_EQ(install->mProgress, (std::vector<float>{40, 90}));
}

TEST_F(HelperToolClientRootTest, AToolOfAnotherUserIsRefusedBeforeAnyFrame)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the fake tool as another user";
    // The other user reaches its folder through ours.
    fs::permissions(mDir.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path folder = mDir.Path() / "other";
    fs::create_directories(folder);
    // The child creates its socket here after it has given up root, so uid 65534 needs write
    // access.
    fs::permissions(folder, fs::perms::all);
    // Built before the fork, so the child does not have to allocate memory.
    const std::string path = (folder / "tool.sock").string();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only: the parent has threads.
        close(report[0]);
        // The group goes first: once the uid is dropped, the process may no longer change its gid.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
            _exit(3);
        const char ready = 'r';
        // Sent only after listen, so the parent cannot connect too early.
        static_cast<void>(write(report[1], &ready, 1));
        const int conn = accept(fd, nullptr, nullptr);
        char buf[64];
        // Returns 0 when the client closes without sending, which is reported as 'n'; a single
        // byte received gives 'y'.
        const ssize_t n = conn >= 0 ? read(conn, buf, sizeof buf) : -1;
        const char got = n > 0 ? 'y' : 'n';
        static_cast<void>(write(report[1], &got, 1));
        // Leaves without running the exit handlers and destructors copied from the parent.
        _exit(0);
    }
    // With this end closed, a child that exits early makes the read below return 0 instead of
    // blocking.
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(read(report[0], &ready, 1), 1);
    UseSocket(path);
    mKeys.SetInt("helper_tool_peer_uid", 0);
    mOptions.mEffectiveUid = 1000;
    const auto outcome = std::make_shared<Outcome>();
    StartClient().GetVersion(Record(outcome));
    ASSERT_TRUE(Done(outcome));
    EXPECT_EQ(outcome->mCode, -1);
    EXPECT_TRUE(mLog.Contains("peer runs as uid 65534, expected 0"));
    char got = 0;
    // Waits until the child has seen the connection end, so 'n' covers its whole life.
    EXPECT_EQ(read(report[0], &got, 1), 1);
    EXPECT_EQ(got, 'n');
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace
} // namespace installtest
