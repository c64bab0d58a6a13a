// zovchcli as users and scripts run it: the program from the build's bundle,
// a child under a temporary home whose command-line settings file
// ("zovchcli.json" in the workspace, named after the program) points the
// cloud account at the fake web API over HTTPS with the fake's test CA. Its
// request log shows what was asked. Standard input is a pipe (or nothing)
// for scripts, a pseudo-terminal for the prompts. Each test has a network
// namespace of its own where the machine allows one, so the single-instance
// port is its alone and nothing outside the loopback is reachable.

#include "support/ChildExit.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/FileText.h"
#include "support/LoopbackPort.h"
#include "support/NetworkNamespace.h"
#include "support/PseudoTerminal.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCliProcessCli = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "zovchcli";
const fs::path kSource = ZOV_SOURCE_DIR;
// A password no output or log may show.
const std::string kCliProcessPassword = "Pw-7c1e-never-shown";

using zovtest::ReadFile;

struct CliProcessResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs zovchcli with its standard input a pipe holding input (none: the
// null device), its output and errors in files.
// Whether something listens on 127.0.0.1:port.
bool Listening(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = zovtest::ConnectLoopback(fd, port);
    ::close(fd);
    return connected;
}

// The object-tree server's default port, which the service would take.
constexpr uint16_t kServicePort = 4793;

// With patience, a child still running after it is killed; with
// servedWhileRunning, whether the service's port was listening just before
// that.
CliProcessResult RunCli(const std::vector<std::string>& args,
                        const std::optional<std::string>& input, const fs::path& folder,
                        std::chrono::milliseconds patience = 90s,
                        bool* servedWhileRunning = nullptr)
{
    fs::create_directories(folder);
    const fs::path out = folder / "stdout";
    const fs::path err = folder / "stderr";
    std::vector<std::string> all = {kCliProcessCli.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (input && ::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (input) {
            ::dup2(fds[0], STDIN_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
        } else {
            ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
        }
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (input) {
        ::close(fds[0]);
        if (!input->empty())
            static_cast<void>(::write(fds[1], input->data(), input->size()));
        ::close(fds[1]);
    }
    CliProcessResult result;
    const std::optional<int> status = zovtest::WaitForChildExit(pid, patience);
    if (servedWhileRunning)
        *servedWhileRunning = Listening(kServicePort);
    if (status) {
        result.code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    } else {
        int ended = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &ended, 0);
    }
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        mNetwork.emplace();
        if (!mNetwork->Entered())
            mNetwork.reset(); // the machine's own network; the lock port may then be taken
        mFake = std::make_unique<fakeweb::FakeWebApiProcess>(ZOV_FAKE_WEB_API);
        ASSERT_TRUE(mFake->Started()) << mFake->Problem();
        ASSERT_TRUE(
            mFake->LoadCatalogue((kSource / "tests/service/sync/integration/catalogue").string()));
        const fs::path settings = mHome.Path() / ".local/share/Zovra/workspace/zovchcli.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "{\"cloud_server\": \"" << mFake->CloudServer()
                                << "\", \"cloud_ca_bundle\": \"" << mFake->CABundle() << "\"}\n";
    }
    void TearDown() override
    {
        mFake.reset();
        mNetwork.reset();
    }

    CliProcessResult Run(const std::vector<std::string>& args,
                         const std::optional<std::string>& input)
    {
        return RunCli(args, input, mHome.Path() / ("run-" + std::to_string(mRuns++)));
    }
    // Methods and paths the fake was asked since the last look.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> lines = mFake->LogLines();
        std::vector<std::string> asked;
        for (size_t i = mSeen; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const auto field = [&](const std::string& name) {
                const std::string marker = "\"" + name + "\":\"";
                const size_t at = line.find(marker);
                return at == std::string::npos
                           ? std::string()
                           : line.substr(at + marker.size(),
                                         line.find('"', at + marker.size()) - at - marker.size());
            };
            asked.push_back(field("method") + " " + field("path"));
        }
        mSeen = lines.size();
        return asked;
    }
    static bool Has(const std::vector<std::string>& asked, const std::string& request)
    {
        return std::find(asked.begin(), asked.end(), request) != asked.end();
    }
    // Every file the run's logging left, read whole.
    std::string LogFiles() const
    {
        std::string all;
        const fs::path state = mHome.Path() / ".local/state";
        if (fs::exists(state))
            for (const auto& entry : fs::recursive_directory_iterator(state))
                if (entry.is_regular_file())
                    all += ReadFile(entry.path());
        return all;
    }

    zovtest::TempHome mHome;
    zovtest::ScopedEnv mConfig{"ZOVCHCLI_CONFIG_DIR", (mHome.Path() / "cli").string()};
    std::optional<zovtest::NetworkNamespace> mNetwork;
    std::unique_ptr<fakeweb::FakeWebApiProcess> mFake;
    int mRuns = 0;
    size_t mSeen = 0;
};

const std::string kCliProcessMode = "Zov Cloud Helper - CLI mode\n";
const std::string kCliProcessSignedIn = "Signed in successfully.\nWaiting for cloud sync...\n"
                                        "Cloud sync complete.\n";
const std::string kPlugins =
    R"(NAME                                           VERSION               TYPE                          DISPLAY NAME
----                                           -------               ----                          ------------
alpha                                          1.0.0                 plugin                        Alpha Synth
beta                                           2.0.0                 plugin                        Beta
gamma                                          3.0.0                 plugin                        Gamma
)";
const std::string kApps =
    R"(NAME                            VERSION               TYPE                          DISPLAY NAME
----                            -------               ----                          ------------
ORLEN                           1.4.2                 orlen_app                     ORLEN
Kelto2                          3.1.0                 kelto2                        Kelto 2
Zov_Labs                        2.0.0                 zov_labs_ui                   Kelto Labs
)";

// A newcomer's first run: the password piped in, the table, exit 0; no
// escape byte and no carriage return in a pipe, the password nowhere.
TEST_F(CliProcess, AScriptListsThePluginsWithAPipedPassword)
{
    const CliProcessResult run =
        Run({"--list-plugins", "--username", "U"}, kCliProcessPassword + "\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, kCliProcessMode + "Signing in as U...\n" + kCliProcessSignedIn + kPlugins +
                           "\nDone.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    const std::vector<std::string> asked = Requests();
    EXPECT_TRUE(Has(asked, "POST /user/tokens"));
    EXPECT_TRUE(Has(asked, "GET /plugins"));
    EXPECT_FALSE(Has(asked, "GET /apps")); // the plug-ins alone were synced
    EXPECT_EQ(LogFiles().find(kCliProcessPassword), std::string::npos);
    EXPECT_NE(LogFiles().find("CLI mode: "), std::string::npos) << "no log file was written";
}

// A mistyped command fails at once, as a script needs it to: the unknown
// argument named (with the option it was probably meant to be), the
// no-operation error, the usage, the Failed banner and exit 1, without a
// request to the web API and without the service's port ever listening (a
// run that served would still be running and be killed).
TEST_F(CliProcess, AMistypedCommandFailsAtOnceAndNeverServes)
{
    ASSERT_FALSE(Listening(kServicePort)) << "the service's port is taken on this machine";
    static_cast<void>(Requests()); // the fixture's own
    const std::string noOperation =
        "Error: no operation specified (use --download, --package, --archive, --install, "
        "--uninstall, --list-apps, --list-plugins, --get-user-role, --save-credentials, "
        "--clear-credentials)\n";
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--list-plugin", "--username", "U"},
         "Error: unknown option '--list-plugin' (did you mean --list-plugins?)\n"},
        {{"--bogus"}, "Error: unknown option '--bogus'\n"},
        {{"--app", "foo"}, ""},
        {{"--downlaod", "--plugin", "alpha", "--froce"},
         "Error: unknown option '--downlaod' (did you mean --download?)\n"
         "Error: unknown option '--froce' (did you mean --force?)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        bool served = true;
        const CliProcessResult run = RunCli(
            c.args, std::nullopt, mHome.Path() / ("typo-" + std::to_string(mRuns++)), 30s, &served);
        EXPECT_FALSE(served) << "the service was started";
        EXPECT_EQ(run.code, 1) << run.out;
        const std::string usageStart = "\nZov Cloud Helper - Command Line Interface\n";
        EXPECT_EQ(run.out.rfind(kCliProcessMode + c.named + noOperation + usageStart, 0), 0u)
            << run.out;
        EXPECT_NE(run.out.find("  zovch --clear-credentials\n\nFailed.\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("serving on"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    const std::vector<std::string> asked = Requests();
    EXPECT_TRUE(asked.empty()) << asked.front(); // nothing asked of the web API
}

// An unknown argument beside a command is named on standard error and the
// command runs.
TEST_F(CliProcess, AnUnknownArgumentBesideACommandIsNamedAndTheCommandRuns)
{
    const CliProcessResult run =
        Run({"--list-plugins", "--quiet", "--username", "U"}, kCliProcessPassword + "\n");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.err, "Warning: ignoring unknown option '--quiet'\n");
    EXPECT_NE(run.out.find(kPlugins), std::string::npos) << run.out;
}

// The narrowed sync never asks for the account's own list, so the table is
// the application catalogue the sync filled (it once read the account's
// map, which that sync leaves empty, and printed "No apps available.").
TEST_F(CliProcess, TheAppListingShowsTheCatalogueANarrowedSyncFilled)
{
    const CliProcessResult run =
        Run({"--list-apps", "--username", "U", "--password", kCliProcessPassword}, "");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              kCliProcessMode + "Signing in as U...\n" + kCliProcessSignedIn + kApps + "\nDone.\n");
    const std::vector<std::string> asked = Requests();
    EXPECT_TRUE(Has(asked, "GET /apps"));
    EXPECT_FALSE(Has(asked, "GET /user/apps"));
    EXPECT_FALSE(Has(asked, "GET /plugins"));
}

// The sync asks the web API only for the side the command needs.
TEST_F(CliProcess, TheSyncAsksForWhatTheCommandNeeds)
{
    const struct {
        std::vector<std::string> args;
        bool apps;
        bool plugins;
        int code;
    } cases[] = {
        {{"--list-apps"}, true, false, 0},
        {{"--download", "--app", "Kelto2"}, true, true, 1},
        {{"--download", "--plugin", "alpha"}, false, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--username", "U", "--password", kCliProcessPassword});
        const CliProcessResult run = Run(args, std::nullopt);
        EXPECT_EQ(run.code, c.code) << run.out;
        const std::vector<std::string> asked = Requests();
        EXPECT_EQ(Has(asked, "GET /apps"), c.apps);
        EXPECT_EQ(Has(asked, "GET /plugins"), c.plugins);
        EXPECT_EQ(run.out.find(kCliProcessPassword), std::string::npos);
    }
}

TEST_F(CliProcess, SavedCredentialsSignLaterRunsIn)
{
    const std::string path = (mHome.Path() / "cli" / "credentials.json").string();
    const CliProcessResult save =
        Run({"--save-credentials", "--list-plugins", "--username", "Saver@Example.com"},
            kCliProcessPassword + "\r\n");
    EXPECT_EQ(save.code, 0) << save.out;
    EXPECT_EQ(save.out, kCliProcessMode +
                            "Signing in as Saver@Example.com...\nSigned in successfully.\n"
                            "Credentials for Saver@Example.com saved to " +
                            path +
                            "\nCloud commands will now sign in without --username/--password. "
                            "Run --clear-credentials to remove them.\n\nDone.\n");
    EXPECT_FALSE(Has(Requests(), "GET /plugins"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path).find(kCliProcessPassword), std::string::npos);

    // No user name given and nothing piped: the saved record signs in, and
    // the account service sends the password it holds.
    const CliProcessResult list = Run({"--list-plugins"}, std::nullopt);
    EXPECT_EQ(list.code, 0) << list.out;
    EXPECT_EQ(list.out, kCliProcessMode + "Signing in as saver@example.com (saved credentials: " +
                            path + ")...\n" + kCliProcessSignedIn + kPlugins + "\nDone.\n");
    const std::vector<std::string> lines = mFake->LogLines();
    EXPECT_TRUE(Has(Requests(), "POST /user/tokens"));
    bool sentPassword = false;
    for (const std::string& line : lines)
        sentPassword |= line.find("/user/tokens") != std::string::npos &&
                        line.find(kCliProcessPassword) != std::string::npos;
    EXPECT_TRUE(sentPassword) << "the saved credential did not sign in with the password";

    const CliProcessResult clear = Run({"--clear-credentials"}, std::nullopt);
    EXPECT_EQ(clear.out, kCliProcessMode + "Removed saved credentials: " + path + "\n\nDone.\n");
    EXPECT_TRUE(Requests().empty()); // nothing asked of the web API
    const CliProcessResult again = Run({"--list-plugins"}, std::nullopt);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("Error: no username supplied."), std::string::npos) << again.out;
    EXPECT_EQ(LogFiles().find(kCliProcessPassword), std::string::npos);
}

TEST_F(CliProcess, RefusalsAndTheUserRole)
{
    const std::vector<std::string> user = {"--username", "U", "--password", kCliProcessPassword};
    // The reason a user can act on: a wrong password, or what the server
    // said with its status.
    const struct {
        int status;
        std::string body;
        std::string reason;
    } refusals[] = {
        {401, R"({"message":"Invalid credentials"})", "auth.wrong_login_or_password_error"},
        {403, R"({"message":"Forbidden"})", "auth.wrong_login_or_password_error"},
        {500, R"({"message":"Database unavailable"})", "HTTP 500: Database unavailable"},
        {404, R"({"error":"no such route"})", "HTTP 404: no such route"},
        {400, "{}", "HTTP 400"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        ASSERT_TRUE(mFake->Script("/user/tokens", refusal.status, refusal.body));
        const CliProcessResult run =
            Run({"--list-plugins", user[0], user[1], user[2], user[3]}, std::nullopt);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.out.find("Signing in as U...\nError: Sign-in failed: " + refusal.reason +
                               "\n\nFailed.\nLog: "),
                  std::string::npos)
            << run.out;
    }

    CliProcessResult run =
        Run({"--get-user-role", user[0], user[1], user[2], user[3]}, std::nullopt);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out; // one line, the role
    EXPECT_TRUE(Has(Requests(), "GET /user"));

    ASSERT_TRUE(mFake->Script("/user", 200, R"({"id":4242,"role_id":7})"));
    ASSERT_TRUE(mFake->Script("/user", 200, R"({"id":4242,"role_id":7})"));
    run = Run({"--get-user-role", user[0], user[1], user[2], user[3]}, std::nullopt);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Error: unknown user role (id 7)\n");
}

// The prompts on a terminal: on standard error, the password never echoed,
// echo on again afterwards; Ctrl-C at the password prompt puts the terminal
// back and ends with 130 and the Failed banner, without an error line of
// its own.
TEST_F(CliProcess, ThePromptsOnATerminal)
{
    {
        zovtest::PseudoTerminal tty({kCliProcessCli.string(), "--list-plugins"}, 100, 30);
        ASSERT_TRUE(tty.WaitFor("Zov account username: ")) << tty.Bytes();
        EXPECT_NE(tty.Bytes().find("No saved credentials found. Tip: run 'zovchcli "
                                   "--save-credentials' once"),
                  std::string::npos);
        tty.Send("  U \n");
        ASSERT_TRUE(tty.WaitFor("Zov account password: ")) << tty.Bytes();
        ASSERT_TRUE(tty.WaitForEcho(false)) << "the password is read with echo on";
        tty.Send(kCliProcessPassword + "\n");
        EXPECT_EQ(tty.Wait(), 0) << tty.Bytes();
        EXPECT_EQ(tty.Bytes().find(kCliProcessPassword), std::string::npos) << tty.Bytes();
        EXPECT_NE(tty.Bytes().find("Signing in as U...\r\n"), std::string::npos) << tty.Bytes();
        EXPECT_NE(tty.Bytes().find("alpha  "), std::string::npos);
        EXPECT_NE(tty.Bytes().find("\x1b[1m\x1b[32m\u2728 Done.\x1b[0m"), std::string::npos);
        EXPECT_TRUE(tty.EchoOn());
    }
    static_cast<void>(Requests()); // the first run's
    // Ctrl-C on the terminal, or SIGTERM from elsewhere.
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(strsignal(signal));
        zovtest::PseudoTerminal tty({kCliProcessCli.string(), "--list-plugins", "--username", "U"},
                                    100, 30);
        ASSERT_TRUE(tty.WaitFor("Zov account password: ")) << tty.Bytes();
        ASSERT_TRUE(tty.WaitForEcho(false));
        if (signal == SIGINT)
            tty.Send("\x03");
        else
            ::kill(tty.Pid(), SIGTERM);
        EXPECT_EQ(tty.Wait(), code) << tty.Bytes();
        EXPECT_NE(tty.Bytes().find("\x1b[1m\x1b[31m\u2718 Failed.\x1b[0m"), std::string::npos)
            << tty.Bytes();
        EXPECT_EQ(tty.Bytes().find("no password supplied"), std::string::npos) << tty.Bytes();
        EXPECT_TRUE(tty.EchoOn());
        EXPECT_TRUE(Requests().empty());
    }
}

// Colours and the banner's symbol on a terminal, none there while NO_COLOR
// is set (no-color.org).
TEST_F(CliProcess, NoColorKeepsATerminalPlain)
{
    const struct {
        std::optional<std::string> noColor;
        std::string banner;
    } cases[] = {
        {std::nullopt, "\r\n\x1b[1m\x1b[32m\u2728 Done.\x1b[0m\r\n"},
        {"1", "\r\nDone.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noColor.value_or("unset"));
        zovtest::ScopedEnv noColor("NO_COLOR", c.noColor);
        zovtest::PseudoTerminal tty({kCliProcessCli.string(), "--clear-credentials"}, 100, 30);
        EXPECT_EQ(tty.Wait(), 0) << tty.Bytes();
        EXPECT_NE(tty.Bytes().find(c.banner), std::string::npos) << tty.Bytes();
        if (c.noColor) {
            EXPECT_EQ(tty.Bytes().find('\x1b'), std::string::npos) << tty.Bytes();
        }
    }
}

// ---- the progress rows on a terminal, drawn by the controller's display
// (cli_rows_demo) until the downloads draw them for real.

const std::string kFull = "\u2588";
const std::string kLight = "\u2591";

std::string Cells(const std::string& cell, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += cell;
    return out;
}

// A row in progress as the terminal receives it, after the spinner frame.
std::string RowTail(const std::string& label, const char* colour, int filled, int width,
                    const std::string& percent)
{
    return "\x1b[0m \x1b[1m" + label + std::string(25 - label.size(), ' ') + "\x1b[0m " + colour +
           Cells(kFull, filled) + Cells(kLight, width - filled) + "\x1b[0m \x1b[2m" + percent +
           "\x1b[0m";
}

TEST(CliRows, RowsFollowTheTerminalsWidthAndTheCursorComesBack)
{
    const struct {
        unsigned short columns;
        int width;
    } cases[] = {{100, 65}, {30, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        zovtest::PseudoTerminal tty({ZOV_CLI_ROWS_DEMO, "row:alpha:37", "row:beta:130",
                                     "log:Error: gamma failed", "done:alpha"},
                                    c.columns, 30);
        EXPECT_EQ(tty.Wait(), 0) << tty.Bytes();
        const std::string& bytes = tty.Bytes();
        const size_t hidden = bytes.find("\x1b[?25l");
        const size_t alpha =
            bytes.find(RowTail("alpha", "\x1b[33m", c.width * 37 / 100, c.width, " 37%"));
        const size_t beta = bytes.find(RowTail("beta", "\x1b[32m", c.width, c.width, "100%"));
        ASSERT_NE(alpha, std::string::npos) << bytes;
        ASSERT_NE(beta, std::string::npos) << bytes;
        EXPECT_LT(hidden, alpha);
        // The line above both rows, both drawn again below it, then alpha
        // done: a check mark; beta at 130 stays in progress.
        const size_t line = bytes.find("\x1b[1A\r\x1b[JError: gamma failed\r\n");
        EXPECT_NE(line, std::string::npos) << bytes;
        EXPECT_NE(bytes.find(RowTail("beta", "\x1b[32m", c.width, c.width, "100%"), line),
                  std::string::npos);
        EXPECT_NE(bytes.find("\x1b[32m\u2714\x1b[0m \x1b[1malpha"), std::string::npos);
        const size_t shown = bytes.rfind("\x1b[?25h");
        EXPECT_NE(shown, std::string::npos);
        EXPECT_EQ(bytes.find("\r\n\x1b[1m\x1b[32m\u2728 Done.\x1b[0m", shown), shown + 6) << bytes;
    }
}

TEST(CliRows, CtrlCWithRowsOnScreenShowsTheCursorAndFails)
{
    zovtest::PseudoTerminal tty({ZOV_CLI_ROWS_DEMO, "row:alpha:10", "wait"}, 100, 30);
    ASSERT_TRUE(tty.WaitFor(" 10%")) << tty.Bytes();
    tty.Send("\x03");
    EXPECT_EQ(tty.Wait(), 130) << tty.Bytes();
    const size_t shown = tty.Bytes().rfind("\x1b[?25h");
    ASSERT_NE(shown, std::string::npos) << tty.Bytes();
    EXPECT_NE(tty.Bytes().find("\u2718 Failed.", shown), std::string::npos);
}

// What the user sees at the end: tmux keeps the screen a terminal would show.
TEST(CliRows, TheFinalScreenInTmux)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing (scripts/setup installs it)";
    zovtest::TempDir folder;
    const std::string tmux = "tmux -S '" + (folder.Path() / "socket").string() + "' -f /dev/null ";
    const std::string command =
        std::string(ZOV_CLI_ROWS_DEMO) + " row:alpha:40 row:beta:60 'log:Error: gamma failed' wait";
    ASSERT_EQ(std::system((tmux + "new-session -d -x 100 -y 30 \"" + command + "\"").c_str()), 0);
    const auto capture = [&] {
        std::string screen;
        if (FILE* pipe = ::popen((tmux + "capture-pane -p").c_str(), "r")) {
            char buffer[4096];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                screen.append(buffer, got);
            ::pclose(pipe);
        }
        return screen;
    };
    std::string screen;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        screen = capture();
        if (screen.find(" 60%") != std::string::npos &&
            screen.find("gamma failed") != std::string::npos)
            break;
    }
    std::vector<std::string> lines;
    std::stringstream in(screen);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    static_cast<void>(std::system((tmux + "kill-server").c_str()));
    ASSERT_EQ(lines.size(), 3u) << screen;
    EXPECT_EQ(lines[0], "Error: gamma failed");
    EXPECT_EQ(lines[1].find("alpha"), 6u) << lines[1]; // after "  ", the spinner and " "
    EXPECT_NE(lines[1].find(Cells(kFull, 26) + Cells(kLight, 39) + "  40%"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(Cells(kFull, 39) + Cells(kLight, 26) + "  60%"), std::string::npos)
        << lines[2];
}

} // namespace
