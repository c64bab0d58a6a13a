// Install scripts against real peers: child processes started without a
// shell, the service manager of unelevated launchctl steps, and the real
// helper tool on a temporary socket for everything root-only (removals,
// ownership, packages, service jobs, module loads, kernel-extension
// placement).

#include "../InstallScriptTestSupport.h"
#include "FakeHelperTool.h"
#include "HelperToolHarness.h"

#include "platform/ZovSystemFolders.h"
#include "service/core/HelperToolClient.h"
#include "service/install/HelperToolClientLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>

namespace installtest {
namespace {

using namespace std::chrono_literals;

// Child processes and helper replies come in real time.
class RealPeersFixture : public ScriptFixture {
protected:
    bool Finish(const std::shared_ptr<RunResult>& result) override
    {
        // False when the wait gives up, which Run reports as "not finished".
        return RunMainUntil([&] { return result->mCalls > 0; });
    }

    // A script that appends its name and arguments, one line a call.
    fs::path Recorder(const std::string& name, int exitCode = 0)
    {
        // All recorders of a test append to the one file mCalls, so their lines show the order
        // across programs. Each line starts with the script's own name, as in "systemctl remove
        // com.x". The arguments are joined by blanks, so the line does not show where one ends and
        // the next begins.
        const fs::path path = mDir.Path() / name;
        helpertest::WriteScript(path, "echo \"$(basename \"$0\") $*\" >> '" + mCalls.string() +
                                          "'\nexit " + std::to_string(exitCode) + "\n");
        return path;
    }
    std::string Calls()
    {
        // Reading also removes the file, so each call returns just what was recorded since the one
        // before, and "" when nothing ran.
        const std::string calls = Read(mCalls);
        fs::remove(mCalls);
        return calls;
    }
    static uid_t Owner(const fs::path& path)
    {
        // Looks at a symbolic link itself and not at its target. The struct starts zeroed, so a
        // path that cannot be read gives 0, the same number as root.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_uid;
    }
    static gid_t Group(const fs::path& path)
    {
        // Works as Owner does, with 0 for a path that cannot be read.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_gid;
    }

    // The children of this process that have ended and wait to be reaped.
    static int ZombieChildren()
    {
        int zombies = 0;
        std::error_code ec;
        // Entries without a readable stat file are passed over, which also covers a process that
        // goes away during the walk. If /proc cannot be opened, the loop has no turns and the
        // count is 0.
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            if (!std::getline(stat, text))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks.
            const size_t close = text.rfind(')');
            // The search runs from the end because the name may itself hold a closing bracket; the
            // last one is where the name stops.
            if (close == std::string::npos)
                continue;
            // For "52 (a b) Z 41 ..." this leaves " Z 41 ...", so the two reads give state Z and
            // parent 41.
            std::istringstream rest(text.substr(close + 1));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (state == 'Z' && parent == static_cast<long>(getpid()))
                ++zombies;
        }
        return zombies;
    }

    // Built from mDir, which belongs to the base class and so exists before this member.
    fs::path mCalls = mDir.Path() / "calls";
};

class InstallScriptProcessTest : public RealPeersFixture {};

TEST_F(InstallScriptProcessTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell)
{
    const fs::path tool = mSource / "tool";
    const fs::path out = mDir.Path() / "args";
    // Prints every argument in brackets on its own line, so that one split in two or joined with
    // its neighbour would show.
    helpertest::WriteScript(tool,
                            "for a in \"$@\"; do echo \"[$a]\"; done > '" + out.string() + "'\n");
    // Each of these means something to a shell: a command substitution, a blank between words, a
    // second command and backquotes. They must arrive letter by letter, and just the ${...}
    // references are replaced.
    const std::string script = R"js({"variables": {"V": "$(touch ${DEST_ROOT}/pwned)"},
        "steps": [{"type": "run", "command": "${SOURCE_ROOT}/tool",
                   "args": ["${V}", "a b", ";ls", "`id`", "${DEST_ROOT}"]}]})js";
    EXPECT_EQ(Run(script, Context()), "");
    // The roots are inserted before the variables, so a root reference
    // inside a variable stays as written.
    EXPECT_EQ(Read(out),
              "[$(touch ${DEST_ROOT}/pwned)]\n[a b]\n[;ls]\n[`id`]\n[" + mDest.string() + "]\n");
    EXPECT_FALSE(fs::exists(mDest / "pwned"));
}

TEST_F(InstallScriptProcessTest, WaitedStepsReportTheExitAndUnwaitedOnesDoNot)
{
    // Its output has to turn up in the log next to the exit code, as the first row checks.
    helpertest::WriteScript(mSource / "fails", "echo broken output\nexit 3\n");
    helpertest::WriteScript(mSource / "slow",
                            "echo done > '" + (mDest / "late").string() + "'\nexit 1\n");
    struct Row {
        std::string mAction;
        // The elevation of the whole run, separate from the "elevate" member a step may carry; the
        // last three rows depend on how the two combine.
        bool mElevated;
        const char* mError;
        // Texts the log must contain after the run; they tell apart failures that share one error
        // key.
        std::vector<const char*> mLines;
    };
    // A non-zero exit, a name not found on the search path and a missing file all end in
    // auth.file_io_error. The "slow" script exits with 1 and its step still succeeds, because
    // nobody waits for it.
    const std::vector<Row> rows = {
        {R"("command": "${SOURCE_ROOT}/fails")",
         false,
         "auth.file_io_error",
         {"exited with error 3", "broken output"}},
        {R"("command": "no-such-program-x")", false, "auth.file_io_error", {"Exception:"}},
        {R"("command": "${SOURCE_ROOT}/none")", false, "auth.file_io_error", {"Exception:"}},
        {R"("command": "${SOURCE_ROOT}/slow", "wait": false)", false, "", {"Launched (no wait)"}},
        {R"("command": "/bin/true", "elevate": false)", true, "", {}},
        // Elevated, a command outside the helper's set runs as the user
        // unless the step asks for elevation.
        {R"("command": "/bin/true")", true, "", {"step does not request elevation"}},
        {R"("command": "rm", "args": ["-f"])", true, "", {"no helper mapping"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mAction);
        // Without this a line logged by an earlier row could satisfy the check of a later one.
        mLog.Clear();
        EXPECT_EQ(
            Run(R"({"steps": [{"type": "run", )" + row.mAction + "}]}", Context(row.mElevated)),
            row.mError);
        for (const char* line : row.mLines)
            EXPECT_TRUE(mLog.Contains(line)) << line;
    }
    // The unwaited child ran on by itself, and was reaped when it ended.
    EXPECT_TRUE(RunMainUntil([&] { return fs::exists(mDest / "late"); }));
    // The child writes the file before it exits, so its end has to be waited for separately.
    EXPECT_TRUE(RunMainUntil([] { return ZombieChildren() == 0; }));
}

TEST_F(InstallScriptProcessTest, TheProgramSearchSkipsEmptyAndRelativeFolders)
{
    const fs::path bin = mDir.Path() / "bin";
    fs::create_directories(bin);
    helpertest::WriteScript(bin / "zov-probe",
                            "echo found > '" + (mDest / "probe").string() + "'\n");
    const char* saved = std::getenv("PATH");
    // A copy, because the pointer from getenv need not survive the setenv below.
    const std::string old = saved ? saved : "";
    // "." would find a program of the same name in the working folder.
    ::setenv("PATH", (":.:relative:" + bin.string() + ":" + old).c_str(), 1);
    // A decoy in the working folder: if the search took an empty or relative entry, this one would
    // run and its exit code 7 would fail the step.
    helpertest::WriteScript(fs::current_path() / "zov-probe", "exit 7\n");
    // The result is held back and checked after the decoy is gone and PATH is restored, so that a
    // failure leaves neither behind for other tests.
    const std::string result =
        Run(R"({"steps": [{"type": "run", "command": "zov-probe"}]})", Context());
    fs::remove(fs::current_path() / "zov-probe");
    ::setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(result, "");
    // Shows that the program in the absolute folder ran, and not just that the step succeeded.
    EXPECT_EQ(Read(mDest / "probe"), "found\n");
}

TEST_F(InstallScriptProcessTest, UnelevatedLaunchctlRunsTheServiceManager)
{
    // Make copies both paths into each executor, so they are set before the first run.
    mServiceManager = Recorder("systemctl").string();
    mKillall = Recorder("killall").string();
    const std::string p = mDest.string() + "/job.plist";
    struct Row {
        std::string mMembers;
        std::string mCall;
        const char* mError;
    };
    // The service manager gets the action word as its first argument. bootstrap puts "system"
    // before the plist, while bootout, enable and disable join it to the label as "system/com.x",
    // even where the step names the domain "user". "operation" is read like "action", and "global"
    // adds nothing to the call. kickstart of the audio daemon becomes a killall of coreaudiod;
    // another label, or an action in the wrong case, fails and starts nothing.
    const std::vector<Row> rows = {
        {R"("action": "load", "plist": "${DEST_ROOT}/job.plist")", "systemctl load " + p + "\n",
         ""},
        {R"("action": "unload", "plist": "${DEST_ROOT}/job.plist", "global": true)",
         "systemctl unload " + p + "\n", ""},
        {R"("action": "remove", "label": "com.x")", "systemctl remove com.x\n", ""},
        {R"("action": "bootstrap", "plist": "${DEST_ROOT}/job.plist")",
         "systemctl bootstrap system " + p + "\n", ""},
        {R"("operation": "bootout", "label": "com.x", "domain": "user")",
         "systemctl bootout system/com.x\n", ""},
        {R"("action": "enable", "label": "com.x")", "systemctl enable system/com.x\n", ""},
        {R"("action": "disable", "label": "com.x")", "systemctl disable system/com.x\n", ""},
        {R"("action": "kickstart", "label": "com.apple.audio.coreaudiod")", "killall coreaudiod\n",
         ""},
        {R"("action": "kickstart", "label": "com.other")", "", "auth.file_io_error"},
        {R"("action": "Load", "plist": "x")", "", "auth.file_io_error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mMembers);
        EXPECT_EQ(Run(R"({"steps": [{"type": "launchctl", )" + row.mMembers + "}]}", Context()),
                  row.mError);
        // Taking the calls after every row also empties the record, so the next row starts from
        // nothing.
        EXPECT_EQ(Calls(), row.mCall);
    }
    // An exit code other than 0 fails the step, and the code itself appears in the log alone.
    mServiceManager = Recorder("failing", 4).string();
    EXPECT_EQ(
        Run(R"({"steps": [{"type": "launchctl", "action": "remove", "label": "x"}]})", Context()),
        "auth.file_io_error");
    EXPECT_TRUE(mLog.Contains("ExecuteLaunchctl: exited with error 4"));
}

// ---- the scripted fake tool: the frames a script sends, in order

class InstallScriptFakeToolTest : public RealPeersFixture {
protected:
    void SetUp() override
    {
        RealPeersFixture::SetUp();
        // The socket and the expected peer are set before the client is created and initialised
        // below, so it finds the fake from the start. The peer expected at the other end is the
        // test's own user, not root.
        mKeys.Set("helper_tool_socket", mTool.Path());
        mKeys.SetInt("helper_tool_peer_uid", static_cast<int64_t>(getuid()));
        HelperToolClientLinux::Options options;
        options.mBundlePath = mDir.Path() / "App.app";
        options.mProgramPath = "/proc/self/exe";
        // An ordinary user's id, so the client sends its requests to the tool even when the tests
        // run as root.
        options.mEffectiveUid = 1000;
        // The executor's own client, not the process's: every step reaches
        // the tool through what the executor was handed.
        HelperToolClient::SetFactory(
            [options] { return std::make_shared<HelperToolClientLinux>(options); });
        mClient = std::make_shared<HelperToolClient>();
        mClient->Initialize();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the client stops first, then the factory goes, and the base
        // fixture is taken down last.
        mClient->Stop();
        mClient.reset();
        HelperToolClient::SetFactory({});
        RealPeersFixture::TearDown();
    }
    std::shared_ptr<HelperToolClientBase> Helper() override { return mClient; }

    // The requests after the version checks, as "command field=value ...".
    std::vector<std::string> Sent() const
    {
        // Turns each request into one line of text, so a whole exchange can be compared as a list
        // and a mismatch is easy to read.
        std::vector<std::string> out;
        for (const auto& request : mTool.Requests()) {
            // GetString gives null for a missing field, which a std::string must not be built
            // from.
            const std::string command =
                request.GetString("command") ? request.GetString("command") : "";
            if (command == "version")
                continue;
            std::string line = command;
            // The fields are looked up in this fixed order, so the line does not depend on how the
            // request was laid out. A field the request lacks leaves no trace in it.
            for (const char* key :
                 {"file", "source", "dest", "pkg_path", "vol_path", "action", "label", "path"})
                if (const char* value = request.GetString(key))
                    line += std::string(" ") + key + "=" + value;
            // Numbers are printed in decimal, so a mode of 0775 shows as 509.
            for (const char* key : {"uid", "gid", "mode"})
                if (request.Find(key))
                    line += std::string(" ") + key + "=" + std::to_string(request.GetUInt64(key));
            // A request without the field gets neither word, which keeps "not recursive" apart
            // from "not stated".
            if (request.Find("recursive"))
                line += request.GetBool("recursive") ? " recursive" : " single";
            out.push_back(line);
        }
        return out;
    }

    // Its socket lies in the temporary folder of the base class, which is constructed before this
    // member and destroyed after it.
    FakeHelperTool mTool{(mDir.Path() / "tool.sock").string()};
    std::shared_ptr<HelperToolClient> mClient;
};

TEST_F(InstallScriptFakeToolTest, AScriptsRequestsReachTheToolInOrder)
{
    const std::string d = mDest.string();
    const std::string s = mSource.string();
    EXPECT_EQ(Run(R"({"steps": [
        {"type": "mkdir", "path": "${DEST_ROOT}/m", "fileMode": "0644"},
        {"type": "run", "command": "rm", "args": ["-Rf", "${DEST_ROOT}/a", "${DEST_ROOT}/b"]},
        {"type": "run", "command": "chown", "args": ["-R", "nobody:", "${DEST_ROOT}/p"]},
        {"type": "run", "command": "touch", "args": ["${DEST_ROOT}/t"]},
        {"type": "run", "command": "installer", "args": ["-target", "/", "-pkg", "x.pkg"]},
        {"type": "run", "command": "kmutil", "args": ["load", "-p", "${DEST_ROOT}/k.ko"]},
        {"type": "launchctl", "action": "load", "label": "com.x", "plist": "${DEST_ROOT}/j.plist"}
    ]})",
                  Context(true)),
              "");
    // One rm with two paths becomes two requests, in the order of its arguments. The new folder is
    // sent as 509 = 0775, although the step names 0644. "nobody:" has no group, so the gid is
    // 4294967295, the all-ones value that leaves the group unchanged. The package x.pkg is looked
    // up under the source root, and the order of the installer's options does not matter.
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "chmod file=" + d + "/m mode=509 single",
                          "remove file=" + d + "/a recursive",
                          "remove file=" + d + "/b recursive",
                          "chown file=" + d + "/p uid=65534 gid=4294967295 recursive",
                          "touch file=" + d + "/t single",
                          "install pkg_path=" + s + "/x.pkg vol_path=/",
                          "kmutil_load file=" + d + "/k.ko",
                          "launchctl action=load label=com.x path=" + d + "/j.plist",
                      }));
}

TEST_F(InstallScriptFakeToolTest, ARefusedPathSendsNothingAndARefusalFailsTheStep)
{
    // The first path alone would be acceptable. All paths are checked before any request goes out,
    // so a bad one later in the list cannot leave the removal half done.
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "rm",
                      "args": ["-rf", "${DEST_ROOT}/ok", "${DEST_ROOT}/../../../etc"]}]})",
                  Context(true)),
              "auth.file_io_error");
    // Looks at the raw requests and not at Sent(), so not even a version check has gone out.
    EXPECT_TRUE(mTool.Requests().empty());
    // The tool's refusal (an errno) ends the step and the run.
    mTool.SetScript([](FakeHelperTool::Peer& peer, const Value& request) {
        // The version question is still answered well; otherwise the run would fail before the
        // refusal under test.
        const char* command = request.GetString("command");
        if (command && std::string(command) == "version")
            peer.Reply(0, "4.1.1");
        else
            peer.Reply(13, "Permission denied");
    });
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "touch", "args": ["${DEST_ROOT}/t"]},
                      {"type": "mkdir", "path": "${DEST_ROOT}/never"}]})",
                  Context(true)),
              "auth.file_io_error");
    // The step after the refused one must not run, and its folder would show that it had.
    EXPECT_FALSE(fs::exists(mDest / "never"));
}

// ---- the real helper tool

class InstallScriptHelperToolTest : public RealPeersFixture {
protected:
    void SetUp() override
    {
        RealPeersFixture::SetUp();
        // The tool is told to accept this test program as a client and to start recorders in place
        // of the system programs, so nothing is installed, loaded or restarted and Calls() shows
        // what would have been.
        const std::string config = "allow = " + helpertest::SelfExecutable() +
                                   "\ninstaller = " + Recorder("installer").string() +
                                   "\nservice_manager = " + Recorder("systemctl").string() +
                                   "\nkillall = " + Recorder("killall").string() +
                                   "\nmodule_loader = " + Recorder("insmod").string() + "\n";
        // The tool has to be running before the keys below are set, since it supplies the socket
        // path.
        mTool = std::make_unique<helpertest::HelperToolProcess>(config);
        ASSERT_TRUE(mTool->Started()) << mTool->Log();
        mKeys.Set("helper_tool_socket", mTool->SocketPath());
        mKeys.SetInt("helper_tool_peer_uid", static_cast<int64_t>(getuid()));
        HelperToolClientLinux::Options options;
        options.mBundlePath = mDir.Path() / "App.app";
        options.mProgramPath = "/proc/self/exe";
        options.mEffectiveUid = 1000; // every request goes to the tool
        // The executor's own client, not the process's: every step reaches
        // the tool through what the executor was handed.
        HelperToolClient::SetFactory(
            [options] { return std::make_shared<HelperToolClientLinux>(options); });
        mClient = std::make_shared<HelperToolClient>();
        mClient->Initialize();
    }
    void TearDown() override
    {
        mClient->Stop();
        mClient.reset();
        HelperToolClient::SetFactory({});
        // The tool ends after the client has been stopped, so the client does not lose its peer
        // while still in use.
        mTool.reset();
        RealPeersFixture::TearDown();
    }
    std::shared_ptr<HelperToolClientBase> Helper() override { return mClient; }

    void SkipUnlessRoot()
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "ownership changes need root";
    }
    // Sets the starting ownership for a test, so that a later change by the tool can be seen.
    static void ChownTree(const fs::path& top, uid_t uid, gid_t gid)
    {
        // The walk below does not yield the top folder itself, so it is changed here. lchown acts
        // on a link and not on what it points to.
        ASSERT_EQ(::lchown(top.c_str(), uid, gid), 0);
        if (fs::is_directory(top)) {
            for (const auto& entry : fs::recursive_directory_iterator(top)) {
                ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0);
            }
        }
    }

    // A pointer, because the configuration needs the recorder scripts and these are written in
    // SetUp.
    std::unique_ptr<helpertest::HelperToolProcess> mTool;
    std::shared_ptr<HelperToolClient> mClient;
};

TEST_F(InstallScriptHelperToolTest, RunStepsBecomeTheToolsRequests)
{
    SkipUnlessRoot();
    Write(mDest / "a/x/1", "1");
    Write(mDest / "b/2", "2");
    Write(mDest / "p/q/r", "r");
    // The tree starts with another owner; files made by root would match the expected 0 even if
    // the chown did nothing.
    ChownTree(mDest / "p", 65534, 65534);
    // No step asks for elevation itself; the elevated run is enough for commands the tool knows. A
    // command given with its folder, /usr/sbin/chown, is treated like the bare name, and
    // "root:wheel" has to end up as 0 and 0.
    EXPECT_EQ(Run(R"({"steps": [
        {"type": "run", "command": "rm", "args": ["-rf", "${DEST_ROOT}/a", "${DEST_ROOT}/b"]},
        {"type": "run", "command": "/usr/sbin/chown", "args": ["-R", "root:wheel", "${DEST_ROOT}/p"]},
        {"type": "run", "command": "installer", "args": ["-pkg", "rel.pkg"]},
        {"type": "run", "command": "kmutil", "args": ["load", "-p", "${DEST_ROOT}/m.ko"]},
        {"type": "launchctl", "action": "bootout", "label": "com.x"}]})",
                  Context(true)),
              "");
    EXPECT_FALSE(fs::exists(mDest / "a"));
    EXPECT_FALSE(fs::exists(mDest / "b"));
    for (const fs::path& path : {mDest / "p", mDest / "p/q", mDest / "p/q/r"}) {
        EXPECT_EQ(Owner(path), 0u) << path;
        EXPECT_EQ(Group(path), 0u) << path;
    }
    // Kept in a variable because reading empties the record, and three searches follow.
    const std::string calls = Calls();
    // The relative package is found under the source root, and without a -target option the volume
    // is "/".
    EXPECT_NE(calls.find("installer -package " + mSource.string() + "/rel.pkg -target /"),
              std::string::npos)
        << calls;
    // The line end in the searched text makes sure that no further argument follows the path.
    EXPECT_NE(calls.find("insmod " + mDest.string() + "/m.ko\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("systemctl bootout system/com.x\n"), std::string::npos) << calls;

    // Names resolve through the user and group databases.
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "chown",
                      "args": ["nobody:nogroup", "${DEST_ROOT}/p"]}]})",
                  Context(true)),
              "");
    EXPECT_EQ(Owner(mDest / "p"), 65534u);
    EXPECT_EQ(Group(mDest / "p"), 65534u);
    EXPECT_EQ(Owner(mDest / "p/q"), 0u); // not recursive

    // Asked to run elevated, a command the tool cannot run starts nothing.
    helpertest::WriteScript(mSource / "mark", "touch '" + (mDest / "marked").string() + "'\n");
    // The step's own "elevate" makes the difference: without it a command outside the tool's set
    // runs as the user, as /bin/true does in the process tests.
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "${SOURCE_ROOT}/mark",
                      "elevate": true}]})",
                  Context(true)),
              "auth.file_io_error");
    EXPECT_FALSE(fs::exists(mDest / "marked"));
    // None of the recorders was started either, so the tool did not pass the command on to another
    // program.
    EXPECT_EQ(Calls(), "");
    // A failing tool answer fails the step.
    EXPECT_EQ(Run(R"({"steps": [{"type": "run", "command": "rm",
                      "args": ["${DEST_ROOT}/none"]}]})",
                  Context(true)),
              "auth.file_io_error");
}

TEST_F(InstallScriptHelperToolTest, AnElevatedCopyMovesTheSourceAndSetsModeAndOwnership)
{
    SkipUnlessRoot();
    Write(mSource / "pkg/data/a.txt", "a");
    Write(mSource / "pkg/b.txt", "b");
    Write(mSource / "single.txt", "s");
    // The first target has no slash at its end, so "Placed" is the new name of the folder. The
    // second ends in a slash, so the file goes inside under its own name.
    EXPECT_EQ(Run(R"({"steps": [
        {"type": "copy", "from": "pkg", "to": "${DEST_ROOT}/Placed", "fileMode": "0640",
         "owner": "nobody", "group": "nogroup"},
        {"type": "copy", "from": "single.txt", "to": "${DEST_ROOT}/", "group": "nogroup"}]})",
                  Context(true)),
              "");
    // An elevated copy takes the source away, so a script cannot use the same source in a later
    // step.
    EXPECT_FALSE(fs::exists(mSource / "pkg"));
    EXPECT_EQ(Read(mDest / "Placed/data/a.txt"), "a");
    // The mode asked for goes to files as written; the folder around them gets 0770 from the same
    // 0640, as it could not be entered without the execute bits.
    EXPECT_EQ(Mode(mDest / "Placed/data/a.txt"), 0640u);
    EXPECT_EQ(Mode(mDest / "Placed/data"), 0770u); // folders widened by the tool
    EXPECT_EQ(Owner(mDest / "Placed/data/a.txt"), 65534u);
    // The ownership covers the top of the placed folder as well as the files inside.
    EXPECT_EQ(Group(mDest / "Placed"), 65534u);
    // Only a group: the owner stays.
    EXPECT_EQ(Owner(mDest / "single.txt"), 0u);
    EXPECT_EQ(Group(mDest / "single.txt"), 65534u);
}

TEST_F(InstallScriptHelperToolTest, AKernelExtensionIsPlacedOwnedByRootAndItsFolderTouched)
{
    SkipUnlessRoot();
    const fs::path extensions =
        ZovSystemFolders::Find(ZovSystemFolders::eLibrary, ZovSystemFolders::eLocalDomain) /
        "Extensions";
    const fs::path placed = extensions / "Zov.kext";
    // A bundle already in place with a file the new one lacks, so a merge of the two would leave
    // that file behind.
    Write(placed / "Contents/old", "old");
    Write(mSource / "Zov.kext/Contents/Info.plist", "<plist/>");
    // The source belongs to another user, so the root ownership checked below can come from the
    // installation alone.
    ChownTree(mSource / "Zov.kext", 65534, 65534);
    // Dates the folder far back, so that a touch is certain to show. This comes after the files
    // are written, because creating an entry in the folder would renew its time.
    const utimbuf long_ago{1000000000, 1000000000};
    ASSERT_EQ(::utime(extensions.c_str(), &long_ago), 0);
    // Loaded separately from the run, because the receipt actions are read from the executor
    // afterwards.
    const auto executor = Load(R"({"steps": [{"type": "install_kext", "from": "Zov.kext",
        "to": ")" + placed.string() +
                               R"("}]})");
    EXPECT_EQ(Run(*executor, Context(false)), ""); // always through the privileged tier
    EXPECT_FALSE(fs::exists(mSource / "Zov.kext"));
    EXPECT_FALSE(fs::exists(placed / "Contents/old")); // replaced, not merged
    for (const fs::path& path : {placed, placed / "Contents", placed / "Contents/Info.plist"}) {
        EXPECT_EQ(Owner(path), 0u) << path;
        EXPECT_EQ(Group(path), 0u) << path;
    }
    // File times may count from another starting point than system time, so the limit is converted
    // before comparing. It lies one second after the time set above, so an untouched folder fails.
    EXPECT_GT(
        fs::last_write_time(extensions).time_since_epoch(),
        fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1000000001))
            .time_since_epoch());
    // Stops here on any other count, as the lines below read the first entry.
    ASSERT_EQ(executor->GetReceiptActions().size(), 1u);
    EXPECT_EQ(executor->GetReceiptActions()[0].type, "copy");
    EXPECT_EQ(executor->GetReceiptActions()[0].path, placed.string());
}

TEST_F(InstallScriptHelperToolTest, AFailedPlacementKeepsTheOldBundle)
{
    SkipUnlessRoot();
    // A source on another volume is copied; a fifo inside it fails the copy.
    fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // The two folders must lie on different devices; within one volume a move is a rename, which
    // does not read the files and would not meet the fifo.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(mDest.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs a second volume at /dev/shm";
    // The process id keeps test runs at the same time apart, as /dev/shm is shared by the whole
    // machine.
    const fs::path source = shm / ("zov-kext-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(source);
    Write(source / "Zov.kext/Contents/Info.plist", "<plist/>");
    ASSERT_EQ(::mkfifo((source / "Zov.kext/Contents/pipe").c_str(), 0600), 0);
    const fs::path placed = mDest / "Zov.kext";
    Write(placed / "Contents/old", "old");
    auto context = Context(true);
    // Moves the source root to the other volume, so the relative "from" of the step is found there
    // while the target stays in the test's own folder.
    context.sourceRoot = source.string();
    EXPECT_EQ(Run(R"({"steps": [{"type": "install_kext", "from": "Zov.kext",
                      "to": "${DEST_ROOT}/Zov.kext"}]})",
                  context),
              "auth.file_io_error");
    // The old content must survive, so the bundle in place may not be given up before the new one
    // has been copied in full.
    EXPECT_EQ(Read(placed / "Contents/old"), "old");
    EXPECT_TRUE(mLog.Contains("ExecuteInstallKext: Copy failed"));
    // This folder lies outside the temporary folder of the fixture, so the test removes it itself.
    fs::remove_all(source);
}

} // namespace
} // namespace installtest
