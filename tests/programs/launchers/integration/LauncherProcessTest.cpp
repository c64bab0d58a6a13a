// The launchers as the user runs them: children started from the build's
// application bundle under a temporary home, the application launcher on a
// free port of its own (never the service's 4793), stopped by signals.

#include "support/FileText.h"
#include "support/NetworkNamespace.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the programs start under the sanitizers.
constexpr auto kPatience = 60s;

const fs::path kContents = ZOV_BUNDLE_CONTENTS;
const fs::path kCli = kContents / "MacOS" / "zovchcli";
const fs::path kApp = kContents / "MacOS" / "Zov Cloud Helper";

using zovtest::ReadFile;

// A child whose standard output and error go to files (the application logs
// to standard output: a pipe nobody drains would stop it). Its single-instance
// lock is in the XDG_RUNTIME_DIR of the test's home. Where mount namespaces
// are allowed, each child also gets a /var/tmp of its own. beforeExec runs in
// the child, its output files open, just before the program.
class Child {
public:
    Child(const fs::path& program, std::vector<std::string> args, const fs::path& folder,
          const std::function<void()>& beforeExec = {})
        : mOut(folder / "stdout"), mErr(folder / "stderr")
    {
        args.insert(args.begin(), program.string());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            const int out = ::open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                ::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777");
            if (beforeExec)
                beforeExec();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (mPid > 0 && !mExited) {
            ::kill(mPid, SIGKILL);
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return mPid; }
    // The exit code, or -1 when it did not exit normally in time.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(mPid, &status, WNOHANG);
            if (done == mPid) {
                mExited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running() const { return ::kill(mPid, 0) == 0 && !mExited; }
    std::string Out() const { return ReadFile(mOut); }
    std::string Err() const { return ReadFile(mErr); }

private:
    fs::path mOut;
    fs::path mErr;
    pid_t mPid = -1;
    bool mExited = false;
};

int BindLoopback(int type, uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t FreeTcpPort()
{
    const int fd = BindLoopback(SOCK_STREAM, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string Curl(uint16_t port, const std::string& path)
{
    const std::string command =
        "curl -s --max-time 20 http://127.0.0.1:" + std::to_string(port) + path;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

std::string CommandLineOf(pid_t pid)
{
    std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

// A fresh home of its own for account uid, its web API hosts at a closed
// port, everything in it the account's.
fs::path OtherHome(uid_t uid)
{
    char pattern[] = "/tmp/zovlock-other-XXXXXX";
    if (!::mkdtemp(pattern))
        return {};
    const fs::path home = pattern;
    zovtest::PointServiceHosts(home);
    for (const auto& entry : fs::recursive_directory_iterator(home))
        static_cast<void>(::lchown(entry.path().c_str(), uid, uid));
    static_cast<void>(::chown(home.c_str(), uid, uid));
    return home;
}

// What a child runs before the program to become account uid with home:
// only HOME set, XDG_RUNTIME_DIR when runtime is given (made there, the
// account's, 0700) and XDG_DATA_HOME when data is.
std::function<void()> AsAccount(uid_t uid, const fs::path& home, const fs::path& runtime,
                                const fs::path& data = {})
{
    return [uid, home, runtime, data] {
        ::setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "ZOV_SYSTEM_PREFIX"})
            ::unsetenv(name);
        if (!data.empty())
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (!runtime.empty()) {
            if (::mkdir(runtime.c_str(), 0700) != 0 || ::chown(runtime.c_str(), uid, uid) != 0)
                ::_exit(125);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    };
}

class Launchers : public ::testing::Test {
protected:
    // No host outside the loopback range: the application would read the
    // production host's public catalogue.
    Launchers() { zovtest::PointServiceHosts(mHome.Path()); }
    zovtest::TempHome mHome;
    // The children started from here on take the command-line lock port in a
    // network namespace of the test's own, where the machine allows one: a
    // zovchcli of another test (or of the user) holding it meanwhile would
    // otherwise refuse them as a second instance.
    void OwnLockPort()
    {
        mNetwork.emplace();
        if (!mNetwork->Entered())
            mNetwork.reset(); // back in the machine's
    }
    std::optional<zovtest::NetworkNamespace> mNetwork;

    fs::path Folder(const std::string& name)
    {
        const fs::path folder = mHome.Path() / name;
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(Launchers, ZovchcliWithoutArgumentsShowsHowToAskForHelp)
{
    Child cli(kCli, {}, Folder("cli"));
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(cli.Out(), "zovchcli: no operation specified\nUsage: zovchcli --help\n");
    EXPECT_EQ(cli.Err(), "");
}

TEST_F(Launchers, ZovchcliHandsItsArgumentsToTheFramework)
{
    OwnLockPort();
    Child help(kCli, {"--help"}, Folder("help"));
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_EQ(help.Out().rfind("Zov Cloud Helper - Command Line Interface\n\nUsage: zovch", 0), 0u)
        << help.Out();

    // No user name and standard input no terminal: the command ends before
    // any sign-in, the password shown nowhere.
    Child command(kCli, {"--list-apps", "--password", "hunter2"}, Folder("command"), [] {
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
    });
    EXPECT_EQ(command.Wait(), 1);
    EXPECT_NE(command.Out().find("Zov Cloud Helper - CLI mode\nError: no username supplied."),
              std::string::npos)
        << command.Out();
    EXPECT_EQ(command.Out().find("hunter2"), std::string::npos);
    EXPECT_EQ(command.Err().find("still run"), std::string::npos);
}

// In a network namespace of its own, so the lock port is the test's alone.
TEST_F(Launchers, ZovchcliRefusesWhileTheLockPortIsHeld)
{
    zovtest::NetworkNamespace ns;
    if (!ns.Entered())
        GTEST_SKIP() << ns.Reason();
    const int lock = BindLoopback(SOCK_DGRAM, 5561);
    ASSERT_GE(lock, 0);
    Child cli(kCli, {"--help"}, Folder("locked"));
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(cli.Err(), "Error: another zovchcli instance is already running\n");
    EXPECT_EQ(cli.Out(), ""); // the framework never ran
    ::close(lock);

    Child free(kCli, {"--help"}, Folder("unlocked"));
    EXPECT_EQ(free.Wait(), 0);

    // The lock is the loopback address's: a program holding the port on
    // another address of the machine neither blocks it nor is blocked.
    ASSERT_EQ(ns.Run("ip addr add 10.77.0.1/32 dev lo"), 0);
    const int elsewhere = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5561);
    address.sin_addr.s_addr = inet_addr("10.77.0.1");
    ASSERT_EQ(::bind(elsewhere, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    Child beside(kCli, {"--help"}, Folder("beside"));
    EXPECT_EQ(beside.Wait(), 0) << beside.Err();
    ::close(elsewhere);
}

TEST_F(Launchers, WithoutAUsableFrameworkBothExit1)
{
    OwnLockPort();
    const struct {
        const char* name;
        const char* framework; // copied in as libZovAuth.so; null: none
        const char* says;
    } cases[] = {
        {"no framework", nullptr, "PreflightLoadFramework - could not create framework bundle"},
        {"not a library", "/etc/hostname",
         "PreflightLoadFramework - could not create framework bundle"},
        {"no entry point", "/usr/lib/x86_64-linux-gnu/libz.so.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bundle = Folder(c.name) / "Zov Cloud Helper.app" / "Contents";
        fs::create_directories(bundle / "MacOS");
        fs::copy_file(kCli, bundle / "MacOS" / "zovchcli");
        fs::copy_file(kApp, bundle / "MacOS" / "Zov Cloud Helper");
        if (c.framework) {
            if (!fs::exists(c.framework))
                GTEST_SKIP() << c.framework << " is missing";
            fs::create_directories(bundle / "Frameworks");
            fs::copy_file(c.framework, bundle / "Frameworks" / "libZovAuth.so");
        }
        for (const auto& [program, args] :
             {std::pair{bundle / "MacOS" / "zovchcli", std::vector<std::string>{"--help"}},
              std::pair{bundle / "MacOS" / "Zov Cloud Helper", std::vector<std::string>{}}}) {
            SCOPED_TRACE(program.filename().string());
            Child child(program, args, Folder(std::string(c.name) + "-run"));
            EXPECT_EQ(child.Wait(), 1);
            EXPECT_NE(child.Err().find(c.says), std::string::npos) << child.Err();
            EXPECT_EQ(child.Out(), "");
        }
    }
}

TEST_F(Launchers, TheApplicationServesUntilASignalAndThenExits0)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const uint16_t port = FreeTcpPort();
        const fs::path localSocket = "/tmp/zovra_" + std::to_string(port);
        Child app(kApp, {"--port", std::to_string(port), "--password", "hunter2", "--bogus"},
                  Folder("app-" + std::to_string(signal)));
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!Accepts(port) && app.Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(Accepts(port)) << app.Err();

        const std::string status = Curl(port, "/status");
        EXPECT_NE(status.find(R"("name":{"read_only":true,"value":"Zov Cloud Helper"})"),
                  std::string::npos)
            << status;
        const std::string root = Curl(port, "/");
        EXPECT_NE(root.find(R"("initialized":{"read_only":true,"value":true})"), std::string::npos)
            << root;
        EXPECT_TRUE(fs::exists(fs::symlink_status(localSocket)));
        // The password was handed over, and is no longer to be seen.
        const std::string commandLine = CommandLineOf(app.Pid());
        EXPECT_NE(commandLine.find("--password"), std::string::npos);
        EXPECT_EQ(commandLine.find("hunter2"), std::string::npos) << commandLine;

        ASSERT_EQ(::kill(app.Pid(), signal), 0);
        EXPECT_EQ(app.Wait(), 0) << app.Err();
        EXPECT_EQ(app.Err().find("still run"), std::string::npos) << app.Err();
        EXPECT_EQ(app.Err(), "Zov Cloud Helper: ignoring unknown option '--bogus' (see --help)\n");
        EXPECT_NE(app.Out().find("\nserving on 127.0.0.1:" + std::to_string(port) + "\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(localSocket)));
        const int again = BindLoopback(SOCK_STREAM, port);
        EXPECT_GE(again, 0) << "the port is still taken";
        if (again >= 0)
            ::close(again);
    }
}

// Everything the service refuses before it starts, and what needs no
// service: one line on standard error and a non-zero code for a refusal.
TEST_F(Launchers, TheApplicationsOptionsTable)
{
    const std::string usage = "Zov Cloud Helper - Command Line Interface\n\nUsage: zovch";
    const struct {
        fs::path program;
        std::vector<std::string> args;
        int code;
        std::string err;     // exact
        std::string out;     // what standard output begins with
        bool serviceOptions; // --help lists the service's own options
    } cases[] = {
        {kApp,
         {"--port", "abc"},
         2,
         "Zov Cloud Helper: --port 'abc' is not a port number (1-65535)\n",
         "",
         false},
        {kApp,
         {"--port", "0"},
         2,
         "Zov Cloud Helper: --port '0' is not a port number (1-65535)\n",
         "",
         false},
        {kApp,
         {"--port", "70000"},
         2,
         "Zov Cloud Helper: --port '70000' is not a port number (1-65535)\n",
         "",
         false},
        {kApp,
         {"--port"},
         2,
         "Zov Cloud Helper: --port needs a port number (1-65535)\n",
         "",
         false},
        {kApp, {"--help"}, 0, "", usage, true},
        {kApp, {"--version"}, 0, "", "Zov Cloud Helper ", false},
        {kCli, {"--help"}, 0, "", usage, false},
        {kCli, {"-v"}, 0, "", "zovchcli ", false},
        {kCli,
         {"--list-apps", "--port", "x"},
         2,
         "Zov Cloud Helper: --port 'x' is not a port number (1-65535)\n",
         "",
         false},
    };
    OwnLockPort();
    int n = 0;
    for (const auto& c : cases) {
        std::string name = c.program.filename().string();
        for (const std::string& arg : c.args)
            name += " " + arg;
        SCOPED_TRACE(name);
        Child child(c.program, c.args, Folder("options-" + std::to_string(n++)));
        EXPECT_EQ(child.Wait(), c.code) << child.Err();
        EXPECT_EQ(child.Err(), c.err);
        const std::string out = child.Out();
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
        EXPECT_EQ(out.find("\nService options (Zov Cloud Helper):\n  --port <port>") !=
                      std::string::npos,
                  c.serviceOptions)
            << out;
        if (c.out == "zovchcli ") {
            EXPECT_NE(out.find("Done."), std::string::npos) << out;
        }
    }
}

TEST_F(Launchers, ABusyPortIsReplacedAndThePortServedIsSaid)
{
    const uint16_t busy = FreeTcpPort();
    const int holder = BindLoopback(SOCK_STREAM, busy);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    Child app(kApp, {"--port", std::to_string(busy)}, Folder("busy"));
    const std::string prefix = "serving on 127.0.0.1:";
    std::string out;
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline && app.Running();
         std::this_thread::sleep_for(50ms)) {
        out = app.Out();
        if (const auto at = out.find("\n" + prefix);
            at != std::string::npos && out.find('\n', at + 1) != std::string::npos)
            break;
    }
    const auto at = out.find("\n" + prefix);
    ASSERT_NE(at, std::string::npos) << app.Err();
    const int served = std::stoi(out.substr(at + 1 + prefix.size()));
    EXPECT_NE(served, busy);
    EXPECT_TRUE(Accepts(static_cast<uint16_t>(served)));
    // The local socket is named for the port served.
    const fs::path local = "/tmp/zovra_" + std::to_string(served);
    struct stat info {};
    EXPECT_TRUE(::lstat(local.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
                info.st_uid == ::geteuid())
        << local;
    ASSERT_EQ(::kill(app.Pid(), SIGTERM), 0);
    EXPECT_EQ(app.Wait(), 0) << app.Err();
    EXPECT_FALSE(fs::exists(local));
    // The log's own lines on standard output, complete once it exited.
    const std::string log = app.Out();
    EXPECT_NE(log.find("port " + std::to_string(busy) + " is busy - serving on port " +
                       std::to_string(served) + " instead"),
              std::string::npos);
    // The bind failure's line carries the system's message, not where in
    // the sources it was raised.
    const auto failure = log.find("failure trying to listen on port " + std::to_string(busy));
    ASSERT_NE(failure, std::string::npos) << log;
    const std::string line = log.substr(failure, log.find('\n', failure) - failure);
    EXPECT_NE(line.find("Address already in use"), std::string::npos) << line;
    EXPECT_EQ(line.find(" at /"), std::string::npos) << line;
    EXPECT_EQ(line.find('['), std::string::npos) << line;
    ::close(holder);
}

// One service per user: a second start of the same user says why and exits
// 1, while another account's service starts beside it. The other account is
// "nobody", run by a child that switches to it, where the tests run as root.
TEST_F(Launchers, OneServicePerUserAndAnotherUsersStartsBeside)
{
    const uint16_t port = FreeTcpPort();
    Child first(kApp, {"--port", std::to_string(port)}, Folder("first"));
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         !Accepts(port) && first.Running() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Accepts(port)) << first.Err();

    const fs::path lock = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "Zov Cloud Helper.lock";
    Child second(kApp, {"--port", std::to_string(FreeTcpPort())}, Folder("second"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Err(),
              "Zov Cloud Helper: another instance is already running for this user (pid " +
                  std::to_string(first.Pid()) + ", lock " + lock.string() + ")\n");
    EXPECT_EQ(second.Out(), ""); // nothing started, not even the log

    if (::geteuid() != 0) {
        ::kill(first.Pid(), SIGTERM);
        first.Wait();
        GTEST_SKIP() << "another user's instance needs root to switch to a second uid";
    }
    // The other user's home, theirs, and a runtime folder of their own in
    // it: a service of that account elsewhere on the machine holds its lock
    // in the machine's folder, never in this one.
    constexpr uid_t kOther = 65534;
    const fs::path otherHome = OtherHome(kOther);
    const fs::path otherRuntime = otherHome / ".run";
    const fs::path otherFolder = Folder("other");
    const uint16_t otherPort = FreeTcpPort();
    Child other(kApp, {"--port", std::to_string(otherPort)}, otherFolder,
                AsAccount(kOther, otherHome, otherRuntime));
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         !Accepts(otherPort) && other.Running() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Accepts(otherPort)) << other.Err();
    EXPECT_TRUE(fs::exists(otherRuntime / "Zov Cloud Helper.lock"));
    EXPECT_TRUE(first.Running());

    ::kill(other.Pid(), SIGTERM);
    EXPECT_EQ(other.Wait(), 0) << other.Err();
    ::kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    std::error_code ignored;
    fs::remove_all(otherHome, ignored);
}

// Any account may take "/tmp/zovra-<uid>" before the user's first start: a
// folder of its own, a symlink, a file. The start is never refused for it:
// the lock goes into the user's cache folder, made 0700. The user is an
// account of this test's own (uid 65533, in no other test), so that the
// plants in the machine's /tmp stand in nobody else's way; the plants are
// nobody's.
TEST_F(Launchers, AnotherAccountsPlantInTheSharedFolderNeverBlocksTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another account needs root";
    constexpr uid_t kUser = 65533;
    constexpr uid_t kNobody = 65534;
    const fs::path plant = "/tmp/zovra-" + std::to_string(kUser);
    const fs::path elsewhere = Folder("elsewhere");
    const struct {
        const char* form;
        std::function<void()> make;
    } plants[] = {
        {"another account's folder", [&] { fs::create_directory(plant); }},
        {"a symlink", [&] { fs::create_symlink(elsewhere, plant); }},
        {"a file", [&] { std::ofstream(plant) << "taken"; }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.form);
        std::error_code ignored;
        fs::remove_all(plant, ignored);
        p.make();
        ASSERT_EQ(::lchown(plant.c_str(), kNobody, kNobody), 0);
        // A home with no ~/.config, ~/.local or ~/.cache yet: its settings
        // (the hosts) in a data folder of its own.
        const fs::path home = OtherHome(kUser);
        fs::rename(home / ".local/share", home / "data");
        fs::remove(home / ".local");
        const uint16_t port = FreeTcpPort();
        Child service(kApp, {"--port", std::to_string(port)},
                      Folder(std::string("plant-") + p.form),
                      AsAccount(kUser, home, {}, home / "data"));
        for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
             !Accepts(port) && service.Running() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(Accepts(port)) << service.Err();
        EXPECT_TRUE(fs::exists(home / ".cache/Zovra/run/Zov Cloud Helper.lock"));
        // The base folders and their parents, made as the base-directory
        // rules ask.
        struct stat info {};
        for (const char* made : {".cache", ".config", ".local", ".local/state"}) {
            ASSERT_EQ(::stat((home / made).c_str(), &info), 0) << made;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
        }
        ASSERT_EQ(::lstat(plant.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, kNobody); // left as it was
        ::kill(service.Pid(), SIGTERM);
        EXPECT_EQ(service.Wait(), 0) << service.Err();
        fs::remove_all(plant, ignored);
        fs::remove_all(home, ignored);
    }
}

} // namespace
