// The helper tool as its clients see it: a real socket, the real program.

#include "HelperToolHarness.h"
#include "support/RerunInMountNamespace.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace helpertest;

extern char** environ;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a test sees the problem
// as a mismatch with the text it expects, not as an error from here.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs args[0] with the rest as its arguments and blocks until it ends. posix_spawn does not
// search PATH, so args must hold at least one string and the first must be a path. The result is
// the exit code, or -1 when the program could not be spawned or was ended by a signal.
int RunAndWait(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers borrow from args, which outlives the spawn. posix_spawn wants char* but
        // does not write through them, which is why the cast is acceptable.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One tool for the whole suite; stand-in programs record how they were run.
class HelperTool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sPrograms = std::make_unique<zovtest::TempDir>();
        const fs::path d = sPrograms->Path();
        // The printed percentages go 10.0, 5, 20.5 on purpose: the dip in the middle lets the
        // install test see that only rising values are passed on.
        WriteScript(d / "installer", "printf '%s\\n' \"$@\" > " + (d / "installer.args").string() +
                                         "\necho 'installer: Preparing'\n"
                                         "echo 'installer:%10.0'\necho 'installer:%5'\n"
                                         "echo 'installer:%20.5'\nexit 3\n");
        WriteScript(d / "service",
                    "printf '%s\\n' \"$@\" > " + (d / "service.args").string() + "\nexit 7\n");
        WriteScript(d / "killall",
                    "printf '%s\\n' \"$@\" > " + (d / "killall.args").string() + "\nexit 5\n");
        WriteScript(d / "loader",
                    "printf '%s\\n' \"$@\" > " + (d / "loader.args").string() + "\nexit 0\n");
        sTool = std::make_unique<HelperToolProcess>(
            "allow = " + SelfExecutable() + "\ninstaller = " + (d / "installer").string() +
            "\nservice_manager = " + (d / "service").string() + "\nkillall = " +
            (d / "killall").string() + "\nmodule_loader = " + (d / "loader").string() + "\n");
    }
    // The tool goes first, so it is no longer there when the folder holding the programs it runs
    // is removed.
    static void TearDownTestSuite()
    {
        sTool.reset();
        sPrograms.reset();
    }
    // gtest builds a new fixture for each test, so each one gets its own connection and folder
    // while the tool is shared. A test may therefore ruin its connection without harming the next.
    // A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(sTool->Started()) << sTool->Log();
        ASSERT_TRUE(mClient.Connect(sTool->SocketPath()));
    }

    // Turns a name into an absolute path in this test's own folder, as a string ready for Str.
    std::string P(const std::string& rel) const { return (mDir.Path() / rel).string(); }
    // The scripts write with ">", so this holds the arguments of the latest run only. It is empty
    // if the program has not run since its record was removed.
    static std::string ProgramArgs(const std::string& name)
    {
        return ReadFile(sPrograms->Path() / (name + ".args"));
    }

    // Both are set in SetUpTestSuite and null outside the suite's run. They are static because the
    // setup and teardown of a suite have no fixture object.
    static inline std::unique_ptr<zovtest::TempDir> sPrograms;
    static inline std::unique_ptr<HelperToolProcess> sTool;
    HelperClient mClient;
    zovtest::TempDir mDir;
};

// What a reply must hold. The code can be 0, an errno value, the exit code of a program the tool
// ran, or -1, depending on the command.
struct Expect {
    std::int64_t code;
    const char* message; // null: the reply carries none
};

// A null message means that the key must be absent, not that it is empty. The ASSERT leaves only
// this helper, so the calling test goes on to its next check even after a mismatch.
void ExpectReply(const Value& reply, Expect e, const std::string& what)
{
    EXPECT_EQ(reply.GetInt64("code"), e.code) << what;
    if (e.message == nullptr) {
        EXPECT_EQ(reply.GetString("message"), nullptr) << what;
    } else {
        ASSERT_NE(reply.GetString("message"), nullptr) << what;
        EXPECT_STREQ(reply.GetString("message"), e.message) << what;
    }
}

// Command names are matched with their case, and a request with no command, or with one that is a
// number, is answered like an unknown name. All cases use one connection, which shows that a
// refused request does not end it.
TEST_F(HelperTool, VersionAndUnknownCommands)
{
    const struct {
        Value request;
        Expect expect;
    } cases[] = {
        {Dict({{"command", Str("version")}}), {0, "4.1.1"}},
        {Dict({{"command", Str("VERSION")}}), {-1, "Unknown command"}},
        {Dict({{"command", Str("format_disk")}}), {-1, "Unknown command"}},
        {Dict({{"file", Str("/tmp")}}), {-1, "Unknown command"}},
        {Dict({{"command", Value::Int64(1)}}), {-1, "Unknown command"}},
    };
    for (const auto& c : cases) {
        // The encoded request is the label of the check, so a failure in the loop shows which case
        // it was.
        ExpectReply(mClient.Call(c.request), c.expect, ZovHelper::EncodeValue(c.request));
    }
}

// Covers relative, empty, missing and overlong paths (1101 characters) and paths with a ".." step,
// for each command that takes one. In requests with two paths only one is wrong, so each of the
// two is seen to be checked.
TEST_F(HelperTool, PathsMustBeAbsoluteWithoutParentSteps)
{
    // With this folder in place, "a/../escaped" would resolve to a path that can be created. The
    // refusal must then come from the tool's own check and not from a failed system call.
    fs::create_directory(P("a"));
    const std::string sneaky = P("a") + "/../escaped";
    const Value requests[] = {
        Dict({{"command", Str("mkdir")}, {"file", Str("relative/dir")}}),
        Dict({{"command", Str("mkdir")}, {"file", Str(sneaky)}}),
        Dict({{"command", Str("mkdir")}}),
        Dict({{"command", Str("mkdir")}, {"file", Str("/" + std::string(1100, 'd'))}}),
        Dict({{"command", Str("chmod")}, {"file", Str("..")}, {"mode", Value::UInt64(0777)}}),
        Dict({{"command", Str("copy")}, {"source", Str(P("a"))}, {"dest", Str(sneaky)}}),
        Dict({{"command", Str("move")}, {"source", Str("a")}, {"dest", Str(P("b"))}}),
        Dict({{"command", Str("symlink")}, {"target", Str("/etc")}, {"file", Str("x/../y")}}),
        Dict({{"command", Str("setxattr")}, {"path", Str("")}, {"name", Str("user.x")}}),
        Dict({{"command", Str("install")}, {"pkg_path", Str("p.pkg")}, {"vol_path", Str("/")}}),
        Dict({{"command", Str("launchctl")}, {"action", Str("load")}, {"path", Str("x.plist")}}),
        Dict({{"command", Str("kmutil_load")}, {"file", Str("../x.ko")}}),
        Dict({{"command", Str("copy_batch")},
              {"entries",
               Value::MakeArray({Dict({{"source", Str(P("a"))}, {"dest", Str(P("ok"))}}),
                                 Dict({{"source", Str(P("a"))}, {"dest", Str(sneaky)}})})}}),
    };
    for (const Value& r : requests) {
        ExpectReply(mClient.Call(r), {-1, "Invalid path"}, ZovHelper::EncodeValue(r));
    }
    // The first entry of the copy_batch request is valid, yet "ok" must not appear: the paths of
    // all entries are checked before the first one is carried out.
    EXPECT_FALSE(fs::exists(P("escaped")));
    EXPECT_FALSE(fs::exists(P("ok")));
    EXPECT_FALSE(fs::exists(P("b")));
}

// One scenario in which each step builds on the ones before it, followed by a look at the files it
// left. The steps cannot be reordered or dropped on their own.
TEST_F(HelperTool, FileCommands)
{
    // Nothing is here until the move step puts "src" in place, which is why the touch before it
    // must fail, and must do so with -1 and not an errno value.
    const std::string f = P("t/f");
    // The swap puts the folder t/sub at "other" and the file at t/sub. The later plain remove of
    // "other" therefore meets a folder that still holds "deep" and answers ENOTEMPTY. The setxattr
    // sizes count the closing NUL: 4 fits "abc", while 5 reaches past it and is refused.
    const struct {
        Value request;
        Expect expect;
    } steps[] = {
        {Dict({{"command", Str("mkdir")},
               {"file", Str(P("t/sub/deep"))},
               {"mode", Value::UInt64(0750)},
               {"recursive", Value::Bool(true)}}),
         {0, nullptr}},
        {Dict({{"command", Str("mkdir")}, {"file", Str(P("x/y"))}, {"mode", Value::UInt64(0755)}}),
         {ENOENT, nullptr}},
        {Dict({{"command", Str("touch")}, {"file", Str(f)}}), {-1, nullptr}},
        {Dict({{"command", Str("symlink")}, {"target", Str("sub")}, {"file", Str(P("t/lnk"))}}),
         {0, nullptr}},
        {Dict({{"command", Str("symlink")}, {"target", Str("sub")}, {"file", Str(P("t/lnk"))}}),
         {EEXIST, nullptr}},
        {Dict({{"command", Str("move")}, {"source", Str(P("src"))}, {"dest", Str(f)}}),
         {0, nullptr}},
        {Dict({{"command", Str("move")}, {"source", Str(P("nope"))}, {"dest", Str(f)}}),
         {ENOENT, nullptr}},
        {Dict({{"command", Str("touch")}, {"file", Str(P("t"))}, {"recursive", Value::Bool(true)}}),
         {0, nullptr}},
        {Dict({{"command", Str("chmod")},
               {"file", Str(f)},
               {"mode", Value::UInt64(0x10000 | 04640)}}),
         {0, nullptr}},
        {Dict({{"command", Str("chmod")}, {"file", Str(P("none"))}, {"mode", Value::UInt64(0644)}}),
         {-1, nullptr}},
        {Dict({{"command", Str("chown")},
               {"file", Str(P("t"))},
               {"uid", Value::UInt64(0x100000000ull | 1234)},
               {"gid", Value::UInt64(5678)},
               {"recursive", Value::Bool(true)}}),
         {0, nullptr}},
        {Dict({{"command", Str("chown")}, {"file", Str(P("none"))}}), {-1, nullptr}},
        {Dict({{"command", Str("setxattr")},
               {"path", Str(f)},
               {"name", Str("user.zov")},
               {"value", Str("abc")},
               {"size", Value::UInt64(4)}}),
         {0, nullptr}},
        {Dict({{"command", Str("setxattr")},
               {"path", Str(f)},
               {"name", Str("user.zov")},
               {"value", Str("abc")},
               {"size", Value::UInt64(5)}}),
         {-1, "Attribute size exceeds value"}},
        {Dict({{"command", Str("setxattr")}, {"path", Str(f)}, {"value", Str("abc")}}),
         {-1, "Missing attribute name"}},
        {Dict({{"command", Str("setxattr")},
               {"path", Str(P("none"))},
               {"name", Str("user.zov")},
               {"value", Str("abc")},
               {"size", Value::UInt64(3)}}),
         {ENOENT, nullptr}},
        {Dict({{"command", Str("removexattr")}, {"path", Str(f)}, {"name", Str("user.gone")}}),
         {0, nullptr}},
        {Dict({{"command", Str("swap")}, {"source", Str(P("t/sub"))}, {"dest", Str(P("other"))}}),
         {0, nullptr}},
        {Dict({{"command", Str("remove")}, {"file", Str(P("other"))}}), {ENOTEMPTY, nullptr}},
        {Dict({{"command", Str("remove")}, {"file", Str(P("t/none"))}}), {ENOENT, nullptr}},
    };
    // The table above only describes requests, so it is early enough to create the files here,
    // just before the loop sends the first one. Each stream is a temporary, closed and flushed at
    // the end of its line.
    std::ofstream(P("src")) << "content";
    std::ofstream(P("other")) << "other";
    for (const auto& s : steps) {
        ExpectReply(mClient.Call(s.request), s.expect, ZovHelper::EncodeValue(s.request));
    }
    EXPECT_EQ(ReadFile(f), "content");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // low 16 bits, no set-user-id
    // The request carried 0x100000000 | 1234, and only the low 32 bits count, which leaves 1234.
    // The chown named the folder t, so finding the new owner on the file inside also proves the
    // recursion. The tool needs the right to give files away, as root has.
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // getxattr adds no terminator. The result of 4 shows that the NUL was stored with the value,
    // and the buffer is zeroed as well, so it can be compared as a string.
    char value[8] = {};
    EXPECT_EQ(getxattr(f.c_str(), "user.zov", value, sizeof value), 4);
    EXPECT_STREQ(value, "abc");
    // The link must hold the text it was given, without being resolved against the folder it lies
    // in.
    EXPECT_EQ(fs::read_symlink(P("t/lnk")), "sub");
    // The swap exchanged the folder and the file.
    EXPECT_TRUE(fs::is_directory(P("other/deep")));
    EXPECT_EQ(ReadFile(P("t/sub")), "other");

    // By now t holds the file f, the link and the swapped-in file, so only a recursive remove can
    // take it away.
    ExpectReply(
        mClient.Call(Dict(
            {{"command", Str("remove")}, {"file", Str(P("t"))}, {"recursive", Value::Bool(true)}})),
        {0, nullptr}, "recursive remove");
    EXPECT_FALSE(fs::exists(P("t")));
}

// Collects the percentages in the order they arrived and checks on the way that each message
// carries the number of its request. EXPECT is used because a fatal ASSERT cannot stand in a
// function that returns a value.
std::vector<double> Percents(const std::vector<Value>& progress, std::int64_t refnum)
{
    std::vector<double> out;
    for (const Value& m : progress) {
        EXPECT_EQ(m.GetInt64("refnum"), refnum);
        out.push_back(m.GetDouble("percent"));
    }
    return out;
}

TEST_F(HelperTool, ASwapAcrossFileSystemsCopiesBesideTheTargetThenSwaps)
{
    // Two tmpfs mounts of a private mount namespace: the test runs again
    // inside one, with a tool of its own there.
    constexpr const char* kMounts = "ZOV_HELPER_SWAP_MOUNTS";
    // The variable is both the sign of being the inner run and the folder in which that run makes
    // its mounts.
    const char* inside = std::getenv(kMounts);
    if (inside == nullptr) {
        std::string refused;
        if (!zovtest::RerunInMountNamespace(kMounts, mDir.Path(), refused)) {
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        }
        // The outer run has nothing more to do here. Everything below happens in the inner run
        // only.
        return;
    }
    const fs::path a = fs::path(inside) / "a";
    const fs::path b = fs::path(inside) / "b";
    // Each tmpfs is a file system of its own, so a rename from one to the other fails with EXDEV.
    // That is the case this test is about.
    for (const fs::path& mount : {a, b}) {
        fs::create_directories(mount);
        ASSERT_EQ(::mount("zovswap", mount.c_str(), "tmpfs", 0, "size=4m"), 0)
            << mount << ": " << std::strerror(errno);
    }
    fs::create_directories(a / "New.app/Contents");
    std::ofstream(a / "New.app/Contents/x") << "new";
    fs::create_directories(b / "Apps/Foo.app/Contents");
    std::ofstream(b / "Apps/Foo.app/Contents/x") << "old";
    const auto request = [](const char* command, const fs::path& source, const fs::path& dest) {
        return Dict({{"command", Str(command)},
                     {"source", Str(source.string())},
                     {"dest", Str(dest.string())}});
    };
    // A move answers EXDEV: its callers copy through "copy" with progress.
    ExpectReply(mClient.Call(request("move", a / "New.app", b / "Apps/Bar.app")), {EXDEV, nullptr},
                "move across");
    // Within one file system a swap leaves the old content at the source, as the file commands
    // test shows. Across two, the old content is dropped and the source is gone, which the checks
    // below pin down.
    ExpectReply(mClient.Call(request("swap", a / "New.app", b / "Apps/Foo.app")), {0, nullptr},
                "swap across");
    EXPECT_EQ(ReadFile(b / "Apps/Foo.app/Contents/x"), "new");
    // The listing must be exactly the one name, so a staging copy or a set-aside old version
    // beside the target would show up whatever it was called.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(b / "Apps")) {
        beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"Foo.app"}) << "nothing staged or old is left";
    EXPECT_FALSE(fs::exists(a / "New.app"));
    // The marker appears only if every check held. A failed ASSERT returns before this point and
    // leaves no marker either.
    if (!::testing::Test::HasFailure()) {
        std::ofstream(fs::path(inside) / "passed") << "ok";
    }
}

// 10000 bytes are reported in steps of 4096: 4096 / 10000 is 40.96 percent, 8192 / 10000 is 81.92,
// and the last 1808 bytes make 100. A message with -1 comes before each of them.
TEST_F(HelperTool, CopyReportsProgressBeforeItsReply)
{
    std::ofstream(P("src"), std::ios::binary) << std::string(10000, 'z');
    std::vector<Value> progress;
    const Value reply = mClient.Call(Dict({{"command", Str("copy")},
                                           {"refnum", Value::Int64(42)},
                                           {"source", Str(P("src"))},
                                           {"dest", Str(P("dst"))}}),
                                     &progress);
    ExpectReply(reply, {0, nullptr}, "copy");
    // The vectors are compared exactly. The percentages have float precision, and 40.96f widened
    // to double is not equal to the double 40.96, so the expected values take the same route.
    const std::vector<double> expected = {
        -1.0, static_cast<double>(40.96f), -1.0, static_cast<double>(81.92f), -1.0, 100.0};
    EXPECT_EQ(Percents(progress, 42), expected);
    EXPECT_EQ(ReadFile(P("dst")), std::string(10000, 'z'));

    // Call appends to the vector, so the messages of the first copy must go before the check that
    // a missing source reports no progress at all.
    progress.clear();
    ExpectReply(mClient.Call(Dict({{"command", Str("copy")},
                                   {"refnum", Value::Int64(1)},
                                   {"source", Str(P("missing"))},
                                   {"dest", Str(P("dst2"))}}),
                             &progress),
                {ENOENT, nullptr}, "copy of a missing file");
    EXPECT_TRUE(progress.empty());
}

// A batch is checked as a whole before any entry is carried out. After that the entries run in
// order, and the first failure ends the batch without undoing what was done.
TEST_F(HelperTool, BatchRequests)
{
    std::ofstream(P("one")) << "1";
    // Builds an entry from two names in the test's folder.
    auto entry = [&](const std::string& s, const std::string& d) {
        return Dict({{"source", Str(P(s))}, {"dest", Str(P(d))}});
    };
    // In the third case the first entry is good and its source exists, so the copy would have
    // worked had it been tried. An empty array is a valid batch with nothing to do, unlike a
    // missing one.
    const struct {
        const char* what;
        Value request;
        Expect expect;
    } cases[] = {
        {"no entries",
         Dict({{"command", Str("copy_batch")}}),
         {-1, "batch command missing entries array"}},
        {"entries not an array",
         Dict({{"command", Str("move_batch")}, {"entries", Str("x")}}),
         {-1, "batch command missing entries array"}},
        {"second entry lacks dest",
         Dict({{"command", Str("copy_batch")},
               {"mode", Value::Int64(-1)},
               {"entries",
                Value::MakeArray({entry("one", "a/one"), Dict({{"source", Str(P("one"))}})})}}),
         {-1, "batch command: malformed entry"}},
        {"entry not a dictionary",
         Dict({{"command", Str("copy_batch")}, {"entries", Value::MakeArray({Str("x")})}}),
         {-1, "batch command: malformed entry"}},
        {"empty batch",
         Dict({{"command", Str("copy_batch")}, {"entries", Value::MakeArray()}}),
         {0, nullptr}},
    };
    for (const auto& c : cases) {
        ExpectReply(mClient.Call(c.request), c.expect, c.what);
    }
    EXPECT_FALSE(fs::exists(P("a"))) << "a malformed batch touches nothing";

    std::vector<Value> progress;
    // Entries are counted from 0, so the missing second source is "entry 1", and rc=2 is ENOENT.
    // The first entry stays copied, with its parent folders b and b/c created and mode 0600 set.
    ExpectReply(mClient.Call(Dict({{"command", Str("copy_batch")},
                                   {"refnum", Value::Int64(9)},
                                   {"mode", Value::Int64(0600)},
                                   {"entries", Value::MakeArray({entry("one", "b/c/one"),
                                                                 entry("missing", "b/two")})}}),
                             &progress),
                {ENOENT, "batch entry 1 failed: rc=2"}, "failing second entry");
    EXPECT_EQ(ReadFile(P("b/c/one")), "1");
    EXPECT_EQ(fs::status(P("b/c/one")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The single byte of "one" makes one step, -1 and then 100. The failing entry adds nothing.
    EXPECT_EQ(Percents(progress, 9), (std::vector<double>{-1.0, 100.0}));

    // Copying left "one" in place, so it can serve again as the source of a move. The folder m
    // does not exist yet and has to be made by the tool.
    ExpectReply(mClient.Call(Dict({{"command", Str("move_batch")},
                                   {"mode", Value::Int64(-1)},
                                   {"entries", Value::MakeArray({entry("one", "m/one")})}})),
                {0, nullptr}, "move batch");
    EXPECT_EQ(ReadFile(P("m/one")), "1");
    EXPECT_FALSE(fs::exists(P("one")));
}

TEST_F(HelperTool, InstallReportsRisingPercentages)
{
    std::vector<Value> progress;
    ExpectReply(mClient.Call(Dict({{"command", Str("install")},
                                   {"refnum", Value::Int64(5)},
                                   {"pkg_path", Str("/tmp/Plugin.pkg")},
                                   {"vol_path", Str("/")}}),
                             &progress),
                {3, nullptr}, "install");
    EXPECT_EQ(Percents(progress, 5), (std::vector<double>{10.0, static_cast<double>(20.5f)}));
    EXPECT_EQ(ProgramArgs("installer"), "-package\n/tmp/Plugin.pkg\n-target\n/\n-verboseR\n");
}

// Checks how each action, label and path becomes a command line, and that a refused combination
// runs nothing.
TEST_F(HelperTool, ServiceManagerArguments)
{
    // At 260 characters this label is too long for the tool, which must refuse it instead of
    // running the program with a shortened name.
    const std::string longLabel(260, 'l');
    const struct {
        const char* action;
        const char* label;
        const char* path;
        std::int64_t code;
        const char* program; // the stand-in that must have run, or null
        const char* args;
    } cases[] = {
        {"remove", "local.sample.agent", nullptr, 7, "service", "remove\nlocal.sample.agent\n"},
        {"load", nullptr, "/L/a.plist", 7, "service", "load\n/L/a.plist\n"},
        {"unload", "ignored", "/L/a.plist", 7, "service", "unload\n/L/a.plist\n"},
        {"unload", "local.sample.agent", nullptr, 7, "service",
         "bootout\nsystem/local.sample.agent\n"},
        {"bootstrap", nullptr, "/L/a.plist", 7, "service", "bootstrap\nsystem\n/L/a.plist\n"},
        {"bootout", "x.y", nullptr, 7, "service", "bootout\nsystem/x.y\n"},
        {"enable", "x.y", nullptr, 7, "service", "enable\nsystem/x.y\n"},
        {"disable", "x.y", nullptr, 7, "service", "disable\nsystem/x.y\n"},
        {"kickstart", "com.apple.audio.coreaudiod", nullptr, 5, "killall", "coreaudiod\n"},
        {"kickstart", "x.y", nullptr, -1, nullptr, nullptr},
        {"load", "x.y", nullptr, -1, nullptr, nullptr},
        {"remove", nullptr, nullptr, -1, nullptr, nullptr},
        {"bootout", longLabel.c_str(), nullptr, -1, nullptr, nullptr},
        {"restart", "x.y", nullptr, -1, nullptr, nullptr},
        {nullptr, "x.y", nullptr, -1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Old records must go before each case, or one left by an earlier case would pass for a
        // run in this one. Removing a file that is not there is no error.
        for (const char* p : {"service", "killall"}) {
            fs::remove(sPrograms->Path() / (std::string(p) + ".args"));
        }
        // Only the fields that a case names are set, so a null in the table reaches the tool as a
        // missing key and not as an empty string.
        Value r = Dict({{"command", Str("launchctl")}});
        if (c.action) {
            r.Set("action", Str(c.action));
        }
        if (c.label) {
            r.Set("label", Str(c.label));
        }
        if (c.path) {
            r.Set("path", Str(c.path));
        }
        const std::string what = std::string(c.action ? c.action : "(none)") + " " +
                                 (c.label ? c.label : "") + " " + (c.path ? c.path : "");
        ExpectReply(mClient.Call(r), {c.code, nullptr}, what);
        if (c.program != nullptr) {
            EXPECT_EQ(ProgramArgs(c.program), c.args) << what;
        } else {
            EXPECT_FALSE(fs::exists(sPrograms->Path() / "service.args")) << what;
            EXPECT_FALSE(fs::exists(sPrograms->Path() / "killall.args")) << what;
        }
    }
}

// The path reaches the loader as its only argument. A request without a file gets -1 and no
// message, whereas a malformed path is answered with "Invalid path".
TEST_F(HelperTool, ModuleLoader)
{
    ExpectReply(
        mClient.Call(Dict({{"command", Str("kmutil_load")}, {"file", Str("/lib/x/driver.ko")}})),
        {0, nullptr}, "load");
    EXPECT_EQ(ProgramArgs("loader"), "/lib/x/driver.ko\n");
    ExpectReply(mClient.Call(Dict({{"command", Str("kmutil_load")}})), {-1, nullptr}, "no file");
}

// The client here is a separate program whose path is not on the allow-list. It is handed a folder
// name for its request, and that folder must not appear.
TEST_F(HelperTool, UnlistedClientIsTurnedAwayBeforeItsRequest)
{
    const std::string folder = P("made-by-stranger");
    EXPECT_EQ(RunAndWait({ZOV_HELPER_UNLISTED_CLIENT, sTool->SocketPath(), folder}), 0);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_NE(sTool->Log().find("The peer does not meet code signing requirement, closing "
                                "connection."),
              std::string::npos)
        << sTool->Log();
    // The allowed client is still served.
    ExpectReply(mClient.Call(Dict({{"command", Str("version")}})), {0, "4.1.1"}, "version");
}

TEST_F(HelperTool, MalformedFrameEndsOnlyThatConnection)
{
    using namespace std::string_literals;
    // The string literal suffix keeps the length. As a plain C string the bytes would end at the
    // first NUL and nothing would be sent.
    ASSERT_TRUE(mClient.SendBytes("\0\0\0\x02\x09\x09"s));
    Value m;
    // Receive gives false because the tool closes the connection without a reply. The fresh client
    // below then shows that the tool itself went on running.
    EXPECT_FALSE(mClient.Receive(m));
    HelperClient again;
    ASSERT_TRUE(again.Connect(sTool->SocketPath()));
    ExpectReply(again.Call(Dict({{"command", Str("version")}})), {0, "4.1.1"}, "after");
}

// The expected owner is the user running the test, since the tool is its child. Mode 0660 lets the
// owner and the group connect and nobody else.
TEST_F(HelperTool, SocketIsRootOwnedAndGroupOnly)
{
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(lstat(sTool->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// Plays the part of systemd's socket activation: the test binds and listens, then starts the tool
// with the ready socket as descriptor 3, where that protocol has the passed descriptors begin.
TEST(HelperToolStart, TakesASocketFromTheServiceManager)
{
    zovtest::TempDir dir;
    const std::string sock = (dir.Path() / "passed.sock").string();
    const std::string conf = (dir.Path() / "helper.conf").string();
    std::ofstream(conf) << "allow = " << SelfExecutable() << "\n";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short of the field, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 8), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor was opened close-on-exec, but a duplicate does not inherit that flag, so
    // number 3 stays open through both the shell and the tool.
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
    // The shell's own id becomes the tool's through exec, as LISTEN_PID wants.
    const std::string script =
        std::string("LISTEN_PID=$$ LISTEN_FDS=1 exec ") + ZOV_HELPER_TOOL + " --config " + conf;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    // From here on only the child holds the listening socket. If the tool died, a connection would
    // be refused instead of waiting in a queue that nobody empties.
    close(fd);

    // There is no need to wait for the tool: the socket has been listening since before the spawn,
    // and the kernel queues the connection until it is accepted.
    HelperClient client;
    ASSERT_TRUE(client.Connect(sock));
    ExpectReply(client.Call(Dict({{"command", Str("version")}})), {0, "4.1.1"}, "version");
    kill(pid, SIGTERM);
    int status = 0;
    // The check for the socket means something only once the tool has ended and had its chance to
    // remove it.
    waitpid(pid, &status, 0);
    // The service manager's socket is its own to remove.
    EXPECT_TRUE(fs::exists(fs::symlink_status(sock)));
}

// The configuration allows no client, which is enough here because the test sends no request and
// only looks at the socket's group and mode.
TEST(HelperToolStart, SocketGetsTheConfiguredGroup)
{
    const group* g = getgrnam("daemon");
    if (g == nullptr) {
        GTEST_SKIP() << "no group 'daemon' on this machine";
    }
    HelperToolProcess tool("socket_group = daemon\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    struct stat st {};
    ASSERT_EQ(lstat(tool.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, g->gr_gid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// A configuration that cannot be used ends the tool with 1, a wrong command line with 2.
// RunAndWait blocks until the program ends, so a tool that accepted the bad text would keep this
// test waiting.
TEST(HelperToolStart, BadConfigurationFailsToStart)
{
    zovtest::TempDir dir;
    const std::string conf = (dir.Path() / "helper.conf").string();
    const std::string sock = (dir.Path() / "s").string();
    for (const char* bad : {"allow = relative\n", "socket_group = no-such-group-here\n"}) {
        // The temporary stream is closed at the end of this line, so the text is on disk before
        // the tool reads it. Opening it again empties the file for the next case.
        std::ofstream(conf) << bad;
        EXPECT_EQ(RunAndWait({ZOV_HELPER_TOOL, "--socket", sock, "--config", conf}), 1) << bad;
    }
    EXPECT_EQ(RunAndWait({ZOV_HELPER_TOOL, "--bogus"}), 2);
}

TEST(HelperToolUnits, PassSystemdVerify)
{
    const char* analyze = "/usr/bin/systemd-analyze";
    if (access(analyze, X_OK) != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // The units name the tool where it is installed; verify copies of them
    // that point at the built program instead.
    zovtest::TempDir dir;
    // The copies keep their names and share a folder, because systemd pairs a socket unit with the
    // service of the same name.
    for (const char* unit : {"com.zovra.bsd.helper.socket", "com.zovra.bsd.helper.service"}) {
        std::string text = ReadFile(fs::path(ZOV_HELPER_UNITS) / unit);
        const std::string installed = "/usr/libexec/com.zovra.bsd.helper";
        const auto at = text.find(installed);
        // A unit that does not mention the installed path is copied unchanged. Only the first
        // mention is replaced.
        if (at != std::string::npos) {
            text.replace(at, installed.size(), ZOV_HELPER_TOOL);
        }
        std::ofstream(dir.Path() / unit) << text;
    }
    const std::string out = (dir.Path() / "verify.out").string();
    // Both output streams go to one file, so the complaints of the verifier can be shown when the
    // check fails.
    const std::string cmd =
        std::string(analyze) + " verify " + (dir.Path() / "com.zovra.bsd.helper.socket").string() +
        " " + (dir.Path() / "com.zovra.bsd.helper.service").string() + " > " + out + " 2>&1";
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", cmd}), 0) << ReadFile(out);
}

// What a shell command printed on standard output, and its exit code.
std::pair<std::string, int> Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    char buffer[4096];
    // fread returns 0 at the end of the output or on an error. Appending by count keeps any NUL
    // bytes.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    // pclose waits for the command and returns its wait status. It must follow the reading, or a
    // command still writing would lose its reader.
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(HelperToolStart, HelpAndVersionAnswerOnStandardOutput)
{
    // Standard error is thrown away, so help text written there would not be found.
    const auto [help, helpCode] = Capture(std::string(ZOV_HELPER_TOOL) + " --help 2>/dev/null");
    EXPECT_EQ(helpCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the help begins with these lines and leaves the rest of it open.
    EXPECT_EQ(help.rfind("usage: com.zovra.bsd.helper [--socket PATH] [--config PATH] [--stderr]\n"
                         "       com.zovra.bsd.helper --help | --version\n",
                         0),
              0u)
        << help;
    const auto [version, versionCode] =
        Capture(std::string(ZOV_HELPER_TOOL) + " --version 2>/dev/null");
    EXPECT_EQ(versionCode, 0);
    EXPECT_EQ(version, "com.zovra.bsd.helper 4.1.1\n");
}

// The counterpart of the socket passed in by the service manager: a socket that the tool made
// itself must be gone after a stop.
TEST(HelperToolStart, AStopSignalRemovesTheSocketItBound)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        zovtest::TempDir dir;
        const std::string sock = (dir.Path() / "helper.sock").string();
        const std::string conf = (dir.Path() / "helper.conf").string();
        std::ofstream(conf) << "allow = " << SelfExecutable() << "\n";
        const char* argv[] = {ZOV_HELPER_TOOL, "--socket",   sock.c_str(),
                              "--config",      conf.c_str(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, ZOV_HELPER_TOOL, nullptr, nullptr,
                              const_cast<char* const*>(argv), environ),
                  0);
        // Until the socket answers, the tool may not have bound it, and a signal sent that early
        // would not test the removal.
        ASSERT_TRUE(WaitForSocket(sock));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        // An exit code of 0 means that the tool ended by itself. Death by the signal would make
        // WIFEXITED false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    }
}

} // namespace

namespace {

// Holds one connection in a slow request, asks for the version on another, and only then lets the
// first finish.
TEST(HelperToolConnections, ARunningRequestDoesNotHoldUpOtherConnections)
{
    // Declared before the tool and so destroyed after it: the loader script and its signal files
    // outlast the process that uses them.
    zovtest::TempDir dir;
    const fs::path started = dir.Path() / "started";
    const fs::path release = dir.Path() / "release";
    // The loader waits (up to a minute) until the test lets it finish.
    WriteScript(dir.Path() / "loader", ": > " + started.string() + "\ni=0\nwhile [ ! -e " +
                                           release.string() +
                                           " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); "
                                           "done\nexit 4\n");
    HelperToolProcess tool("allow = " + SelfExecutable() +
                           "\nmodule_loader = " + (dir.Path() / "loader").string() + "\n");
    ASSERT_TRUE(tool.Started()) << tool.Log();
    HelperClient busy;
    HelperClient other;
    ASSERT_TRUE(busy.Connect(tool.SocketPath()));
    ASSERT_TRUE(other.Connect(tool.SocketPath()));
    // Send returns without waiting for the reply. Call would block here until the loader ends, and
    // the loader is waiting for this very thread.
    ASSERT_TRUE(busy.Send(Dict({{"command", Str("kmutil_load")}, {"file", Str("/x.ko")}})));
    // Up to 6000 waits of 10 ms, about a minute, for the loader's first act, which is to create
    // this file.
    for (int i = 0; i < 6000 && !fs::exists(started); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(started));
    // The loader is running and waits for the test: this reply can only come
    // from another thread of the tool.
    ExpectReply(other.Call(Dict({{"command", Str("version")}})), {0, "4.1.1"}, "meanwhile");
    std::ofstream(release.string()) << "go";
    // The reply was held back until the release file appeared. Its code of 4 is the loader's exit
    // code on that path.
    Value reply;
    ASSERT_TRUE(busy.Receive(reply));
    ExpectReply(reply, {4, nullptr}, "loader");
}

} // namespace
