// The command-line controller in process, over a recording account and
// service (CliServicesFake) and a terminal the test decides (ZovTerminalFake):
// what each run writes, byte for byte, its exit code, and what it asked of
// the account and the service. The real program against the fake web API is
// in integration/AuthApp_CliProcessTest.cpp.

#include "app/AuthApp_CliController.h"
#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_SavedCredentials.h"
#include "foundation/ZovStringUtils.h"
#include "platform/testing/ZovTerminalFake.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/CliServicesFake.h"
#include "support/MainLoopFixture.h"
#include "support/MakeCloudApp.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clitest::CliWorld;

// The texts below are the output as a pipe gets it, without colours or symbols. kFailed ends with
// a log line, so it matches only while the world's logPath is the one named in it; the test of the
// banners sets other paths and spells its texts out.
const std::string kMode = "Zov Cloud Helper - CLI mode\n";
const std::string kDone = "\nDone.\n";
const std::string kFailed = "\nFailed.\nLog: /logs/zovchcli.txt\n";
// What a run writes between its Signing in line and the output of the command, when the sign-in
// and the syncs succeed.
const std::string kSignedIn =
    "Signed in successfully.\nWaiting for cloud sync...\nCloud sync complete.\n";
const std::string kTip =
    "Tip: run 'zovchcli --save-credentials' once to store your credentials for future runs.";

// Returns everything written since the file was last emptied, so a test may call Out twice and
// find the earlier text again at the front. The flush brings buffered writes into the file before
// the rewind, and reading on until fread gives nothing leaves the position at the end, which lets
// the controller go on appending afterwards.
std::string ReadAll(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

// Runs one controller at a time inside the test process, with temporary files for its outputs, a
// clock the test moves and a world that scripts the account and the service. A test sets up mWorld
// and mTerminal first, then calls Run or Make, then reads Out, Err, mCode and mWorld->calls.
class CliController : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mOut = std::tmpfile();
        mErr = std::tmpfile();
        mTerminal = std::make_shared<ZovTerminalFake>();
        auto& state = AuthApp_LaunchState::Get();
        // AuthApp_LaunchState is shared by the whole process, so the values found here are kept
        // and put back in TearDown. The version rows expect the two new ones joined by a dot:
        // 4.1.1 and 77 print as 4.1.1.77.
        mSavedVersion = {state.version, state.buildNumber};
        state.version = "4.1.1";
        state.buildNumber = "77";
    }
    void TearDown() override
    {
        // The controller was given both streams and works with the main loop of the base class, so
        // it has to be gone before the loop winds down and the files are closed.
        mController.reset();
        VirtualTimeFixture::TearDown();
        std::fclose(mOut);
        std::fclose(mErr);
        auto& state = AuthApp_LaunchState::Get();
        state.version = mSavedVersion.first;
        state.buildNumber = mSavedVersion.second;
    }

    // Builds a controller without running it, for tests that act between Run and the next turn of
    // the loop. The fake services are made over the mWorld of this moment, and mTerminal is handed
    // over likewise, so a test that replaces either has to do so before the call. A previous
    // controller is destroyed only once the new one exists.
    AuthApp_CliController& Make(std::vector<std::string> args)
    {
        args.insert(args.begin(), "zovchcli");
        // Lays the arguments out as main would get them: the program name first and a null pointer
        // last, which argc does not count. The pointers lead into the strings of args, so args
        // must not change once they are taken, and they are good only until this method returns.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const AuthApp_Options options =
            AuthApp_Options::Parse(static_cast<int>(args.size()), argv.data());
        mController = std::make_unique<AuthApp_CliController>(
            options, std::make_unique<clitest::CliServicesFake>(mWorld),
            [this](int code) {
                // Code and count are kept apart: mCode shows how the run ended, mFinishes whether
                // the end was reported more than once.
                ++mFinishes;
                mCode = code;
            },
            mTerminal, AuthApp_CliController::Streams{mOut, mErr, STDIN_FILENO});
        return *mController;
    }
    // Runs the controller until it exits (the completions it posted ran).
    void Run(std::vector<std::string> args)
    {
        Make(std::move(args)).Run();
        // Zero time is enough for what has been posted and is due now, and leaves timed steps such
        // as the 250 ms poll of an uninstall waiting.
        AdvanceBy(0ms);
    }
    std::string Out() { return ReadAll(mOut); }
    // Empties both outputs for the next run.
    void Clear()
    {
        for (std::FILE* file : {mOut, mErr}) {
            // The rewind writes out what is still buffered and moves to the start before the file
            // is cut. Done the other way round, buffered text would reach the emptied file, and a
            // write at the old offset would leave a gap of zero bytes in front of the next run's
            // text.
            std::rewind(file);
            ASSERT_EQ(::ftruncate(::fileno(file), 0), 0);
        }
    }
    std::string Err() { return ReadAll(mErr); }

    // Shared with the services of the current controller: the test writes the answers into it and
    // reads back what was asked.
    std::shared_ptr<CliWorld> mWorld = std::make_shared<CliWorld>();
    std::shared_ptr<ZovTerminalFake> mTerminal;
    std::unique_ptr<AuthApp_CliController> mController;
    std::FILE* mOut = nullptr;
    std::FILE* mErr = nullptr;
    // Empty while the run has not ended, which is not the same as an exit code of 0; tests with a
    // pending completion check for exactly that.
    std::optional<int> mCode;
    int mFinishes = 0;
    zovtest::TempHome mHome;
    // Built from mHome's path, so it has to stay declared after mHome: members are initialised in
    // the order of their declaration. The config folder it names lies inside the temporary home.
    zovtest::ScopedEnv mConfig{"ZOVCHCLI_CONFIG_DIR", (mHome.Path() / "cli").string()};
    std::pair<std::string, std::string> mSavedVersion;
};

// The checks of Run, in their order, each refusing before any sign-in: one
// line, the banner, exit 1. And what needs no sign-in at all.
TEST_F(CliController, RunChecksTheOptionsInOrderBeforeAnySignIn)
{
    const std::string noOp =
        "Error: no operation specified (use --download, --package, --archive, --install, "
        "--uninstall, --list-apps, --list-plugins, --get-user-role, --save-credentials, "
        "--clear-credentials)\n";
    // Taken from the parser's own text, so a changed usage needs no second edit here; the sentence
    // above is spelled out and does.
    const std::string usage = "\n" + AuthApp_Options::UsageText();
    // Rows with several faults show which check comes first. With --package, --download and
    // --install together none has what it needs, and the missing --output of --package is the one
    // reported. --version wins over other commands, and beside --get-user-role it prints its line
    // without the Done banner.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int code;
    } cases[] = {
        {{"--version", "--list-apps", "--download"}, "zovchcli 4.1.1.77\n" + kDone, 0},
        {{"--version", "--get-user-role"}, "zovchcli 4.1.1.77\n", 0},
        {{"--package"}, kMode + "Error: --package requires --output <path>\n" + kFailed, 1},
        {{"--archive", "--output", "/o"},
         kMode + "Error: --archive requires at least one --app or --plugin\n" + kFailed,
         1},
        {{"--archive", "--package", "--output", "/o"},
         kMode + "Error: --package requires at least one --app or --plugin\n" + kFailed,
         1},
        {{"--download"},
         kMode + "Error: --download requires at least one --app or --plugin\n" + kFailed,
         1},
        {{"--package", "--download", "--install"},
         kMode + "Error: --package requires --output <path>\n" + kFailed,
         1},
        {{"--install", "--uninstall", "--app", "a"},
         kMode + "Error: --install requires --source <path>\n" + kFailed,
         1},
        {{"--install", "--source", "/nonexistent-pkg", "--uninstall", "--app", "a", "--list-apps"},
         kMode + "Error: source path does not exist: /nonexistent-pkg\n" + kFailed,
         1},
        {{"--uninstall", "--list-plugins"},
         kMode + "Error: --uninstall requires at least one --app or --plugin\n" + kFailed,
         1},

        // Without a command flag the controller refuses with the usage.
        {{"--app", "Kelto2"}, kMode + noOp + usage + kFailed, 1},
        {{"--standalone", "--force"}, kMode + noOp + usage + kFailed, 1},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& arg : c.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        // Each row gets a new world and empty outputs, because the checks below compare the whole
        // text and accept no call at all. mCode is emptied for the same reason: a code left from
        // the row before could pass for this one's.
        mWorld = std::make_shared<CliWorld>();
        Clear();
        mCode.reset();
        mFinishes = 0;
        Run(c.args);
        EXPECT_EQ(Out(), c.out);
        EXPECT_EQ(mCode, c.code);
        EXPECT_EQ(mFinishes, 1);
        // The text after << is evaluated only when the check fails, that is when there is a call,
        // so front is not reached on an empty list.
        EXPECT_TRUE(mWorld->calls.empty()) << mWorld->calls.front();
    }
}

// Colours and the banner's symbols go to a terminal only, and never while
// NO_COLOR is set to a text (an empty one does not count).
TEST_F(CliController, TheBannersAndTheLogLineFollowTheTerminalNoColorAndTheLogFile)
{
    // The rows combine the three things that shape the banner: whether the output is a terminal,
    // NO_COLOR (nullopt is the row without it) and the log path. --clear-credentials ends in Done
    // and --download without an item ends in Failed, both without a sign-in.
    const struct {
        const char* name;
        bool terminal;
        std::optional<std::string> noColor;
        std::string logPath;
        std::vector<std::string> args;
    } cases[] = {
        {"terminal, done", true, std::nullopt, "/l", {"--clear-credentials"}},
        {"terminal, failed", true, std::nullopt, "/l", {"--download"}},
        {"no log file", false, std::nullopt, "", {"--download"}},
        {"a file, failed", false, std::nullopt, "/l", {"--download"}},
        {"terminal, NO_COLOR, done", true, "1", "/l", {"--clear-credentials"}},
        {"terminal, NO_COLOR, failed", true, "yes", "/l", {"--download"}},
        {"terminal, NO_COLOR empty", true, "", "/l", {"--clear-credentials"}},
    };
    const std::string path = AuthApp_SavedCredentials::GetPath();
    const std::string cleared = kMode + "No saved credentials found (" + path + ")\n";
    const std::string refused =
        kMode + "Error: --download requires at least one --app or --plugin\n";
    // Matched to cases by index, so a row added to one array needs its partner at the same place
    // in the other. Of the escape codes 1 is bold, 2 dim, 31 red, 32 green and 0 the reset. The
    // log line follows a failure, not a success, and it goes when the path is empty, as in the
    // third text.
    const std::string expected[] = {
        cleared + "\n\x1b[1m\x1b[32m\u2728 Done.\x1b[0m\n",
        refused + "\n\x1b[1m\x1b[31m\u2718 Failed.\x1b[0m\n\x1b[2mLog: /l\x1b[0m\n",
        refused + "\nFailed.\n",
        refused + "\nFailed.\nLog: /l\n",
        cleared + "\nDone.\n",
        refused + "\nFailed.\nLog: /l\n",
        cleared + "\n\x1b[1m\x1b[32m\u2728 Done.\x1b[0m\n",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        zovtest::ScopedEnv noColor("NO_COLOR", cases[i].noColor);
        Clear();
        // The output is a temporary file, which is no terminal by itself; the fake's answer for
        // its descriptor decides instead.
        mTerminal->SetTerminal(::fileno(mOut), cases[i].terminal, 100);
        mWorld->logPath = cases[i].logPath;
        Run(cases[i].args);
        EXPECT_EQ(Out(), expected[i]);
    }
}

// Holds the answer to the sign-in back, ends the run by a signal and only then lets a second exit
// and the answer through, so that both arrive after the end has been reported.
TEST_F(CliController, OnlyTheFirstExitCountsAndALateCompletionPrintsNothing)
{
    mWorld->holdSignIn = true;
    Make({"--list-apps", "--username", "u", "--password", "p"}).Run();
    AdvanceBy(0ms);
    // Makes sure the run is really waiting for its sign-in; had it gone past it, the steps below
    // would prove nothing about a late answer.
    ASSERT_TRUE(mWorld->heldSignIn);
    EXPECT_EQ(mFinishes, 0);
    mController->Interrupted(SIGINT);
    // 128 plus the number of the signal, as shells report it: SIGINT is 2, which gives 130.
    EXPECT_EQ(mCode, 130);
    // If a later exit were let through, this one would turn 130 into 0 and raise mFinishes to 2.
    mController->Exit(0);
    mWorld->ReleaseSignIn();
    AdvanceBy(0ms);
    // The Failed banner stands directly after the Signing in line: the released answer adds
    // neither its success line nor a sync.
    EXPECT_EQ(Out(), kMode + "Signing in as u...\n" + kFailed);
    EXPECT_EQ(mFinishes, 1);
    EXPECT_EQ(mCode, 130);
    // A completion after the controller is gone touches nothing.
    mWorld->holdSignIn = true;
    Make({"--list-apps", "--username", "u", "--password", "p"}).Run();
    // Destroys the controller while its sign-in is still unanswered. No check follows the release,
    // since there is nothing left to ask; a completion that reached for the controller would be
    // using a destroyed object.
    mController.reset();
    mWorld->ReleaseSignIn();
    AdvanceBy(0ms);
}

// The filter the service gets and the syncs that run before the command:
// the installed plug-ins' scan only when plug-ins matter, each cloud sync
// only for its side, the name part of each item value.
TEST_F(CliController, TheSyncIsNarrowedToWhatTheCommandNeeds)
{
    const std::string disk = "disk CLI sync (ZOVCH)";
    const std::string apps = "apps CLI sync (ZOVCH) forced release";
    const std::string plugins = "plugins CLI sync (ZOVCH) forced release";
    const struct {
        std::vector<std::string> args;
        bool noApps;
        bool noPlugins;
        std::vector<std::string> pluginNames;
        std::vector<std::string> appNames;
        std::vector<std::string> syncs;
    } cases[] = {
        {{"--list-plugins"}, true, false, {}, {}, {disk, plugins}},
        {{"--list-plugins", "--plugin", "alpha_1.0.0.1"}, true, false, {}, {}, {disk, plugins}},
        {{"--list-apps"}, false, true, {}, {}, {apps}},
        {{"--list-apps", "--list-plugins"}, false, false, {}, {}, {disk, apps, plugins}},
        {{"--download", "--app", "Kelto2"}, false, false, {}, {"Kelto2"}, {disk, apps, plugins}},
        {{"--list-apps", "--app", "Kelto2_2.0.0.5"}, false, true, {}, {}, {apps}},
        {{"--download", "--app", "Orlen_1.2.3.4", "--app", "Vadazid"},
         false,
         true,
         {},
         {"Orlen", "Vadazid"},
         {apps}},
        {{"--archive", "--output", "OUT", "--plugin", "alpha_1.0.0.1", "--plugin", "beta"},
         true,
         false,
         {"alpha", "beta"},
         {},
         {disk, plugins}},
        {{"--get-user-role", "--list-apps"}, false, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const std::string& arg : c.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        mWorld = std::make_shared<CliWorld>();
        std::vector<std::string> args = c.args;
        // Puts a folder under the temporary home where the row says OUT, so that the output of
        // --archive has its place there.
        for (std::string& arg : args)
            if (arg == "OUT")
                arg = (mHome.Path() / "out").string();
        // The same account for each row, given as options, so that neither a prompt nor a saved
        // record plays a part in what is called.
        args.insert(args.end(), {"--username", "u", "--password", "p"});
        Run(args);
        // The fields below are read through this pointer, so a run that set no filter has to stop
        // here.
        ASSERT_TRUE(mWorld->filter);
        EXPECT_EQ(mWorld->filter->mNoApps, c.noApps);
        EXPECT_EQ(mWorld->filter->mNoPlugins, c.noPlugins);
        EXPECT_TRUE(mWorld->filter->mActive);
        EXPECT_EQ(mWorld->filter->mPluginNames, c.pluginNames);
        EXPECT_EQ(mWorld->filter->mAppNames, c.appNames);
        // The lists are compared as a whole, so their order counts too: the filter is set before
        // the sign-in, and the syncs come after it. The role run has an empty sync list and asks
        // for the user's details instead.
        std::vector<std::string> expected = {"filter", "sign_in u"};
        expected.insert(expected.end(), c.syncs.begin(), c.syncs.end());
        if (c.args.front() == "--get-user-role")
            expected.push_back("user_info");
        EXPECT_EQ(mWorld->calls, expected);
    }
}

// The command waits for every cloud sync it started, and runs once.
TEST_F(CliController, TheCommandRunsOnceAfterTheLastSync)
{
    mWorld->holdSyncs = true;
    Make({"--list-apps", "--list-plugins", "--username", "u", "--password", "p"}).Run();
    AdvanceBy(0ms);
    // Two answers are held although the scan of installed plug-ins belongs to this command as
    // well: what waits here are the two cloud syncs.
    ASSERT_EQ(mWorld->heldSyncs.size(), 2u);
    // Copied out of the list, so that it can be called again below whatever has become of the list
    // by then.
    auto first = mWorld->heldSyncs[0];
    auto second = mWorld->heldSyncs[1];
    first();
    AdvanceBy(0ms);
    // One answer of two has come. The line that announces the end of the syncs must be missing,
    // and with it the command's own output.
    EXPECT_EQ(Out().find("Cloud sync complete."), std::string::npos);
    second();
    first(); // a sync answering twice changes nothing
    AdvanceBy(0ms);
    // Compared in full: if the repeated answer counted as a sync of its own, the closing line or
    // the listings would appear again.
    EXPECT_EQ(Out(), kMode +
                         "Signing in as u...\nSigned in successfully.\nWaiting for cloud sync...\n"
                         "Cloud sync complete.\nNo apps available.\nNo plugins available.\n" +
                         kDone);
    EXPECT_EQ(mFinishes, 1);
}

// The account's and the service's answers come from their own threads; the
// controller acts on them on the main context only.
TEST_F(CliController, AnswersFromOtherThreadsArePostedToTheMainContext)
{
    // The setting holds for both runs of this test, since they share the world. The role run takes
    // another way through the controller, ending after the user's details instead of after the
    // syncs, so it is tried separately.
    mWorld->otherThread = true;
    Run({"--list-plugins", "--username", "u", "--password", "p"});
    EXPECT_EQ(Out(),
              kMode + "Signing in as u...\n" + kSignedIn + "No plugins available.\n" + kDone);
    Clear();
    Run({"--get-user-role", "--username", "u", "--password", "p"});
    EXPECT_EQ(Out(), "artist\n");
}

TEST_F(CliController, TheUserRoleIsOneLineWithoutBanner)
{
    // The role id matters only when there is no name: the second row has none, so its text falls
    // back on id 7 and the run fails. In the third row the world still holds the name artist,
    // which must not be printed because the request ended with 500.
    const struct {
        int32_t code;
        std::string message;
        std::string role;
        int32_t roleId;
        std::string out;
        int exit;
    } cases[] = {
        {200, "", "artist", 3, "artist\n", 0},
        {200, "", "", 7, "Error: unknown user role (id 7)\n", 1},
        {500, "Internal Server Error", "artist", 3,
         "Error: failed to fetch user info: Internal Server Error\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        Clear();
        mWorld = std::make_shared<CliWorld>();
        mWorld->userInfoCode = c.code;
        mWorld->userInfoMessage = c.message;
        mWorld->roleName = c.role;
        mWorld->roleId = c.roleId;
        Run({"--get-user-role", "--username", "u", "--password", "p"});
        EXPECT_EQ(Out(), c.out);
        EXPECT_EQ(mCode, c.exit);
    }
    // A refused sign-in is its one line too.
    Clear();
    mWorld = std::make_shared<CliWorld>();
    mWorld->signInCode = 401;
    mWorld->signInMessage = "Invalid credentials";
    Run({"--get-user-role", "--username", "u", "--password", "p"});
    // In this mode the error comes alone: no mode line, no Signing in line and no Failed banner,
    // so a script reading the output has one line to deal with.
    EXPECT_EQ(Out(), "Error: Sign-in failed: Invalid credentials\n");
    EXPECT_EQ(mCode, 1);
}

// Where the user name and the password come from when standard input is no
// terminal: the options, the saved record, the first line piped in.
TEST_F(CliController, SignInSourcesWithoutATerminal)
{
    const std::string path = AuthApp_SavedCredentials::GetPath();
    // The tip about saving credentials follows this error for --list-apps, but not when
    // --save-credentials is already among the options; the last two rows differ in that.
    const std::string noUser =
        "Error: no username supplied. Provide --username <user> (with --password or the\n"
        "       password piped on stdin), or run from an interactive terminal to be prompted.\n";
    std::string error;
    // When signIn is set, out is only the start of the output, because the syncs and the listing
    // come after it. Without a sign-in it is the whole text between the mode line and the Failed
    // banner. The text on standard error is compared in full in both cases.
    const struct {
        const char* name;
        mode_t saved; // the saved record's mode; 0: none
        std::vector<std::string> args;
        std::vector<std::string> input;
        std::optional<std::pair<std::string, std::string>> signIn; // "SAVED": the stored text
        std::string out;
        std::string err;
        int code;
    } cases[] = {
        {"options",
         0,
         {"--username", "u", "--password", "p"},
         {},
         {{"u", "p"}},
         "Signing in as u...\n",
         "",
         0},
        {"saved user, given password",
         0600,
         {"--password", "given"},
         {},
         {{"saved@example.com", "given"}},
         "Signing in as saved@example.com (saved credentials: " + path + ")...\n",
         "",
         0},
        {"saved user and password",
         0600,
         {},
         {},
         {{"saved@example.com", "SAVED"}},
         "Signing in as saved@example.com (saved credentials: " + path + ")...\n",
         "",
         0},
        {"saved, open to others: it signs in, with the warning",
         0644,
         {"--password", "given"},
         {},
         {{"saved@example.com", "given"}},
         "Signing in as saved@example.com (saved credentials: " + path + ")...\n",
         "Warning: " + path + " is accessible to other users; run: chmod 600 \"" + path + "\"\n",
         0},
        {"a user name given: the saved one is not read",
         0600,
         {"--username", "u"},
         {"pw"},
         {{"u", "pw"}},
         "Signing in as u...\n",
         "",
         0},
        {"piped password, CR removed",
         0,
         {"--username", "u"},
         {"se cret\r"},
         {{"u", "se cret"}},
         "Signing in as u...\n",
         "",
         0},
        {"piped empty line",
         0,
         {"--username", "u"},
         {""},
         std::nullopt,
         "Error: no password supplied for u (use --password or pipe it on stdin)\n",
         "",
         1},
        {"nothing piped",
         0,
         {"--username", "u"},
         {},
         std::nullopt,
         "Error: no password supplied for u (use --password or pipe it on stdin)\n",
         "",
         1},
        {"no user", 0, {}, {"u"}, std::nullopt, noUser + kTip + "\n", "", 1},
        {"no user, saving", 0, {"--save-credentials"}, {}, std::nullopt, noUser, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        mWorld = std::make_shared<CliWorld>();
        // Each row needs a terminal of its own. The row without a user queues a line that must
        // stay unread, because a piped line can serve as the password but not as the user name,
        // and it must not turn up as the password of the next row.
        mTerminal = std::make_shared<ZovTerminalFake>();
        for (const std::string& line : c.input)
            mTerminal->QueueLine(STDIN_FILENO, line);
        bool existed = false;
        // Rows with mode 0 need the record to be absent, so what an earlier row saved is removed
        // first.
        ASSERT_TRUE(AuthApp_SavedCredentials::Remove(existed));
        if (c.saved != 0) {
            ASSERT_TRUE(AuthApp_SavedCredentials::Save("saved@example.com", "stored", error));
            // Set after saving, so that the row's mode is the one in force whatever Save gave the
            // file. With 0644 others may read it, which brings the warning but does not stop the
            // sign-in; 0600 brings none.
            ASSERT_EQ(::chmod(path.c_str(), c.saved), 0);
        }
        AuthApp_SavedCredentials::SavedCredentials saved;
        std::string warning;
        // Reads the record back for the comparison below. The SAVED row is compared with the
        // credential loaded here and not with the word stored, so the test does not depend on the
        // form in which Load returns it. Should the loading fail, the expected text stays the word
        // SAVED and the check fails.
        const bool loaded = AuthApp_SavedCredentials::Load(saved, warning);
        std::vector<std::string> args = {"--list-apps"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Run(args);
        const std::string out = Out();
        if (c.signIn) {
            ASSERT_EQ(mWorld->signIns.size(), 1u);
            EXPECT_EQ(mWorld->signIns[0].first, c.signIn->first);
            EXPECT_EQ(mWorld->signIns[0].second,
                      c.signIn->second == "SAVED" && loaded ? saved.credential : c.signIn->second);
            // rfind limited to position 0 finds the text only at the very start, which makes it a
            // test of the prefix.
            EXPECT_EQ(out.rfind(kMode + c.out, 0), 0u) << out;
        } else {
            EXPECT_TRUE(mWorld->signIns.empty());
            EXPECT_EQ(out, kMode + c.out + kFailed);
        }
        EXPECT_EQ(mCode, c.code);
        EXPECT_EQ(Err(), c.err);
    }
}

// On a terminal: both prompts on standard error, echo off only while the
// password is read and on again afterwards; an interrupted prompt says
// nothing of its own and the stop signal ends the run.
TEST_F(CliController, PromptsOnATerminal)
{
    // Standard input now counts as a terminal, which is what makes the controller prompt instead
    // of refusing. The typed user name loses the blanks on both sides; the password keeps the one
    // inside it and loses its carriage return, so pa ss is what signs in.
    mTerminal->SetTerminal(STDIN_FILENO, true);
    mTerminal->QueueLine(STDIN_FILENO, " \talice@example.com \t\r");
    mTerminal->QueueLine(STDIN_FILENO, "pa ss\r");
    Run({"--list-apps"});
    ASSERT_EQ(mWorld->signIns.size(), 1u);
    EXPECT_EQ(mWorld->signIns[0],
              std::make_pair(std::string("alice@example.com"), std::string("pa ss")));
    // Both prompts stand on one line because the Enter a user types is not part of the captured
    // stream. The line feed at the end is written by the controller itself: with echo off, the
    // terminal does not show the Enter that follows the password.
    EXPECT_EQ(Err(), "No saved credentials found. " + kTip +
                         "\nZov account username: Zov account password: \n");
    const auto changes = mTerminal->Changes();
    // Two changes in all: none at the user name's prompt, then off and on again around the
    // password.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].echo);
    EXPECT_TRUE(changes[1].echo);
    EXPECT_EQ(mCode, 0);

    // A blank user name.
    Clear();
    mWorld = std::make_shared<CliWorld>();
    // Blanks alone trim to nothing, which is refused at once; the password is not asked for.
    mTerminal->QueueLine(STDIN_FILENO, " \t ");
    Run({"--list-apps", "--save-credentials"});
    EXPECT_EQ(Out(), kMode + "Error: no username entered\n" + kFailed);
    EXPECT_EQ(mCode, 1);

    for (const bool atPassword : {false, true}) {
        SCOPED_TRACE(atPassword ? "at the password" : "at the user name");
        Clear();
        mWorld = std::make_shared<CliWorld>();
        // The password prompt is reached only after a user name, so that pass needs a line ahead
        // of the interrupt.
        if (atPassword)
            mTerminal->QueueLine(STDIN_FILENO, "bob");
        mTerminal->QueueInterrupt(STDIN_FILENO);
        mFinishes = 0;
        Run({"--list-plugins"});
        // The prompt gave up but did not end the run. The exit is left to the signal, which the
        // test delivers by hand below; ending here as well would report two exits for one
        // interrupt.
        EXPECT_EQ(mFinishes, 0);
        // Matters most in the second pass, where the interrupt arrives while echo is off: left
        // that way, the user's shell would not show what is typed after the program has gone.
        EXPECT_TRUE(mTerminal->EchoOn(STDIN_FILENO));
        mController->Interrupted(SIGTERM);
        // 128 plus 15, the number of SIGTERM.
        EXPECT_EQ(mCode, 143);
        EXPECT_EQ(Out(), kMode + kFailed);
        EXPECT_TRUE(mWorld->signIns.empty());
    }
}

TEST_F(CliController, SaveCredentialsSignsInSavesAndEndsWithoutSync)
{
    bool existed = false;
    std::string error;
    // An older record is in place, so that the run has to replace one and not just create the
    // first.
    ASSERT_TRUE(AuthApp_SavedCredentials::Save("other", "x", error));
    Run({"--save-credentials", "--list-plugins", "--username", "New@Example.com", "--password",
         "pw"});
    const std::string path = AuthApp_SavedCredentials::GetPath();
    EXPECT_EQ(Out(), kMode +
                         "Signing in as New@Example.com...\nSigned in successfully.\n"
                         "Credentials for New@Example.com saved to " +
                         path +
                         "\nCloud commands will now sign in without --username/--password. Run "
                         "--clear-credentials to remove them.\n" +
                         kDone);
    // --list-plugins was given too, yet no sync is among the calls: saving the credentials ends
    // the run.
    EXPECT_EQ(mWorld->calls, (std::vector<std::string>{"filter", "sign_in New@Example.com"}));
    EXPECT_EQ(Err(), "");
    AuthApp_SavedCredentials::SavedCredentials saved;
    std::string warning;
    ASSERT_TRUE(AuthApp_SavedCredentials::Load(saved, warning));
    EXPECT_EQ(saved.username, "new@example.com");

    // A refused sign-in leaves the record as it was.
    Clear();
    mWorld = std::make_shared<CliWorld>();
    mWorld->signInCode = 401;
    mWorld->signInMessage = "Invalid credentials";
    Run({"--save-credentials", "--username", "third", "--password", "pw"});
    EXPECT_EQ(Out(), kMode +
                         "Signing in as third...\nError: Sign-in failed: Invalid credentials\n" +
                         kFailed);
    // The run above was refused with 401, and the name third must not have reached the file: a
    // record that works is not given up for credentials the account does not accept.
    ASSERT_TRUE(AuthApp_SavedCredentials::Load(saved, warning));
    EXPECT_EQ(saved.username, "new@example.com");

    // Clearing: the file once, then none.
    for (const bool present : {true, false}) {
        Clear();
        mWorld = std::make_shared<CliWorld>();
        // --list-apps is left undone: clearing needs no account, so the world sees no call. The
        // second pass finds no file and still ends with 0, since the state asked for is there
        // already.
        Run({"--clear-credentials", "--list-apps"});
        EXPECT_EQ(Out(), kMode +
                             (present ? "Removed saved credentials: " + path
                                      : "No saved credentials found (" + path + ")") +
                             "\n" + kDone);
        EXPECT_EQ(mCode, 0);
        EXPECT_TRUE(mWorld->calls.empty());
    }
    // The left side of && runs first and sets existed, which the right side then reads. A
    // successful call has to report that there was nothing left to remove.
    EXPECT_FALSE(AuthApp_SavedCredentials::Remove(existed) && existed);
}

// Makes a plug-in with the fields a listing shows. It sets no record version text, so a fetch line
// shows the version given here; CliFetch adds such a text to its X to tell the two apart.
std::shared_ptr<Auth_SrvCloudPlugin> Plugin(const std::string& id, const std::string& version,
                                            const std::string& type, const std::string& name)
{
    auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
    plugin->SetPluginVersion(version);
    plugin->SetPluginType(type);
    plugin->SetPluginName(name);
    return plugin;
}

TEST_F(CliController, ListingsInTheirColumns)
{
    // Takes the version as free text, so that the listing's handling of unusual ones can be seen.
    // The id passed on to the application has to equal the key it is stored under below.
    const auto app = [](int64_t id, const std::string& name, const std::string& version,
                        const std::string& type, const std::string& description) {
        auto made = zovtest::MakeCloudApp(name, 0, id);
        made->SetVersion(version);
        made->SetCatalogType(type);
        made->SetDescription(description);
        return made;
    };
    (*mWorld->apps)[40] = app(40, "Vadazid", "12.01.0.345", "desktop", "Zov Vadazid");
    (*mWorld->apps)[3] = app(3, "Orlen", "12.1.0", "daw", "ORLEN");
    (*mWorld->apps)[7] = app(7, "Beta", "12.1.0.345-beta", "daw", "Beta build");
    (*mWorld->apps)[9] = app(9, "Short", "12.1", "tool", "Two parts");
    (*mWorld->apps)[12] = app(12, "Unoffered", "", "tool", "no version");
    (*mWorld->apps)[13] = nullptr;
    // Longer than the name column. Its row is not cut but pushes the rest to the right, with two
    // blanks kept in between.
    const std::string longId(50, 'x');
    (*mWorld->items)["beta"] = Plugin("beta", "2.0.0", "plugin", "Beta");
    (*mWorld->items)[longId] = Plugin(longId, "1.0.0", "plugin", "Long");
    (*mWorld->items)["alpha"] = Plugin("alpha", "1.0.0.12", "instrument", "Alpha Synth");
    (*mWorld->items)["unversioned"] = Plugin("unversioned", "", "plugin", "None");
    Run({"--list-apps", "--list-plugins", "--username", "u", "--password", "p"});
    // The tables as the user reads them (a raw text: every blank counts).
    const std::string golden =
        R"(NAME                            VERSION               TYPE                          DISPLAY NAME
----                            -------               ----                          ------------
Orlen                           12.1.0                daw                           ORLEN
Beta                            12.1.0.345.beta       daw                           Beta build
Short                                                 tool                          Two parts
Vadazid                         12.1.0.345            desktop                       Zov Vadazid
NAME                                           VERSION               TYPE                          DISPLAY NAME
----                                           -------               ----                          ------------
alpha                                          1.0.0.12              instrument                    Alpha Synth
beta                                           2.0.0                 plugin                        Beta
xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  1.0.0                 plugin                        Long
)";
    const std::string out = Out();
    const std::string synced = "Cloud sync complete.\n";
    // Stops here when the line is missing, because the substr below would then start from npos and
    // compare some unrelated part of the text.
    ASSERT_NE(out.find(synced), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(synced) + synced.size()), golden + kDone);

    // Only entries without a version: the two header lines.
    Clear();
    mWorld->items->clear();
    (*mWorld->items)["unversioned"] = Plugin("unversioned", "", "plugin", "None");
    mWorld->calls.clear();
    Run({"--list-plugins", "--username", "u", "--password", "p"});
    const std::string only = Out();
    const std::string headers =
        R"(NAME                                           VERSION               TYPE                          DISPLAY NAME
----                                           -------               ----                          ------------
)";
    // The text No plugins available, seen in the test of the last sync, is not due here: the
    // catalogue does hold an entry, just none that can be listed, so the header stands alone.
    EXPECT_EQ(only.substr(only.find(synced) + synced.size()), headers + kDone);
}

TEST_F(CliController, MissingServicesAreSaidAndFail)
{
    // A missing account is noticed before the Signing in line, a missing service only when the
    // syncs are due, after a successful sign-in. That is why the second output is longer, and why
    // its calls hold the sign-in but no filter: there was no service to give one to.
    mWorld->account = false;
    Run({"--list-apps", "--username", "u", "--password", "p"});
    EXPECT_EQ(Out(), kMode + "Error: Cloud_Service not available\n" + kFailed);
    Clear();
    mWorld = std::make_shared<CliWorld>();
    mWorld->service = false;
    Run({"--list-apps", "--username", "u", "--password", "p"});
    EXPECT_EQ(Out(), kMode +
                         "Signing in as u...\nSigned in successfully.\nWaiting for cloud sync...\n"
                         "Error: Auth_Service not available\n" +
                         kFailed);
    EXPECT_EQ(mWorld->calls, (std::vector<std::string>{"sign_in u"}));
}

// ---- fetching, packaging, installing from folders and uninstalling

// A completed row as a pipe gets it: once, plain, with a line feed.
std::string DoneRow(const std::string& label)
{
    std::string bar;
    // Appended one by one because the block takes several bytes in UTF-8, so the string
    // constructor that repeats a single char cannot make the bar.
    for (int i = 0; i < 45; ++i)
        bar += "\u2588";
    std::string padded = AuthApp_CliDisplay::RowLabel(label);
    // Pads to 25 and does not shorten: a text of one byte gets 24 blanks, one of 30 stays at 30.
    // Bytes are counted, not characters, so a label outside ASCII would look narrower than the
    // others.
    padded.resize(std::max<size_t>(padded.size(), 25), ' ');
    return "  \u2714 " + padded + " " + bar + " 100%\n";
}

// Adds a small catalogue and reads the output from the end of the sync onward, so a test states
// just what the fetch wrote. The completions lie in the world's saves and appRequests, and a run
// with an accepted request stays open until the test calls them.
class CliFetch : public CliController {
protected:
    void SetUp() override
    {
        CliController::SetUp();
        // A method of its own because a test that replaces mWorld loses the catalogue with it and
        // has to call this again before the next fetch.
        SetUp_World();
    }
    // The catalogue every fetch test starts from.
    void SetUp_World()
    {
        // X has two version texts, 1.3.17 and the longer 1.3.17.3054 of its record, and the fetch
        // line shows the longer one. Y has only the first kind and shows 2.0.0.
        auto plugin = Plugin("X", "1.3.17", "plugin", "Ex");
        plugin->SetRecordVersionText("1.3.17.3054");
        (*mWorld->items)["X"] = plugin;
        (*mWorld->items)["Y"] = Plugin("Y", "2.0.0", "plugin", "Why");
        // The leading zero goes in the output: 01.2.0 is shown as 1.2.0. Together with the
        // application of the same name under id 9 this checks that the lower id is taken.
        auto app = zovtest::MakeCloudApp("A", 0, 5);
        app->SetVersion("01.2.0");
        (*mWorld->apps)[9] = zovtest::MakeCloudApp("A", 0, 9); // a later id of the same name
        (*mWorld->apps)[5] = app;
        (*mWorld->apps)[2] = zovtest::MakeCloudApp("Other", 0, 2);
    }
    void Fetch(std::vector<std::string> args)
    {
        // The sign-in options go behind the test's own, which leaves the command and its item at
        // the front where the tests state them.
        args.insert(args.end(), {"--username", "u", "--password", "p"});
        Run(std::move(args));
    }
    // What the run wrote after the sync.
    std::string After()
    {
        const std::string out = Out();
        const std::string synced = "Cloud sync complete.\n";
        const size_t at = out.find(synced);
        // A run without the sync line gives back its full output behind a mark, so the comparison
        // fails with the text in view. Without this branch the length would be added to npos and
        // wrap round to a small offset.
        return at == std::string::npos ? "<no sync>" + out : out.substr(at + synced.size());
    }
};

TEST_F(CliFetch, EachPluginIsOneRequestFilledFromTheOptions)
{
    const std::string out = (mHome.Path() / "out").string();
    const struct {
        std::vector<std::string> args;
        std::string line;
        std::string version;
        std::string archivePath;
        ArchiveFormat format;
        std::vector<Zov::ESDKType> formats;
        bool force;
    } cases[] = {
        {{"--download", "--plugin", "X"},
         "Fetching plugin 'X' 1.3.17.3054...",
         "",
         "",
         eArchiveFormat_Install,
         {},
         false},
        {{"--download", "--plugin", "X_1.2.0.7", "--force", "--format", "VST3", "--format", "foo"},
         "Fetching plugin 'X' 1.2.0.7...",
         ZovStringUtils::MakeSortableVersion("1.2.0.7"),
         "",
         eArchiveFormat_Install,
         {Zov::ESDKType(1)},
         true},
        {{"--archive", "--plugin", "Y", "--output", out, "--format", "aax", "--format", "Vst",
          "--format", "aax"},
         "Fetching plugin 'Y' 2.0.0...",
         "",
         out,
         eArchiveFormat_Archive,
         {Zov::ESDKType(3), Zov::ESDKType(0), Zov::ESDKType(3)},
         false},
        {{"--package", "--plugin", "X", "--output", out, "--format", "au"},
         "Fetching plugin 'X' 1.3.17.3054...",
         "",
         out + "/plugins",
         eArchiveFormat_Package,
         {Zov::ESDKType(2)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        // The world is kept from row to row, so the earlier request has to go for the count of one
        // below to hold.
        mWorld->saves.clear();
        Clear();
        mCode.reset();
        Fetch(c.args);
        EXPECT_EQ(After(), c.line + "\n");
        ASSERT_EQ(mWorld->saves.size(), 1u);
        const DownloadPluginProps& r = mWorld->saves[0];
        EXPECT_EQ(r.pluginID, c.args[2].substr(0, 1));
        EXPECT_EQ(r.version, c.version);
        EXPECT_TRUE(r.expandCollection);
        EXPECT_FALSE(r.cancelable);
        EXPECT_FALSE(r.dryRun);
        EXPECT_EQ(r.archivePath, c.archivePath);
        EXPECT_EQ(r.archiveFormat, c.format);
        EXPECT_EQ(r.sdkTypes, c.formats);
        EXPECT_EQ(r.force, c.force);
        EXPECT_TRUE(r.diskPath.empty());
        // The folder has to be there once the request has been made. --download gives no archive
        // path, so the first half of the condition lets it pass.
        EXPECT_TRUE(c.archivePath.empty() || fs::is_directory(c.archivePath));
        EXPECT_FALSE(mCode); // pending until its completion
        // Null means that there was no error. What the callback does is posted, so the loop has to
        // turn before the code is set.
        r.onComplete(nullptr);
        AdvanceBy(0ms);
        EXPECT_EQ(mCode, 0);
    }
}

// How one plug-in's fetch ends, on a pipe and on a terminal.
TEST_F(CliFetch, APluginEndsWithItsRowItsAlreadyLineOrItsFailure)
{
    // A success without any progress before it is read as nothing transferred, hence the already
    // lines, worded for the mode. The first row reports 12.5 and 99.9 and ends with a full bar. A
    // failure prints its error in either case, and on a terminal the word failed is red.
    const struct {
        const char* name;
        const char* mode;
        bool terminal;
        std::vector<double> progress;
        const char* error;
        std::string tail;
        int code;
    } cases[] = {
        {"transferred", "--download", false, {12.5, 99.9}, nullptr, DoneRow("X") + kDone, 0},
        {"already installed",
         "--download",
         false,
         {},
         nullptr,
         "  X: already installed (use --force to re-install)\n" + kDone,
         0},
        {"already in package",
         "--package",
         false,
         {},
         nullptr,
         "  X: already in package (use --force to re-download)\n" + kDone,
         0},
        {"failed on a pipe",
         "--download",
         false,
         {30},
         "zov.http_500",
         "  X: failed (zov.http_500)\n" + kFailed,
         1},
        {"failed on a terminal",
         "--download",
         true,
         {},
         "zov.http_500",
         "  X: \x1b[31mfailed\x1b[0m (zov.http_500)\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld = std::make_shared<CliWorld>();
        SetUp_World();
        Clear();
        mCode.reset();
        mFinishes = 0;
        mTerminal->SetTerminal(::fileno(mOut), c.terminal, 100);
        // --output is there for the row with --package, which is refused without it. The
        // --download rows get it as well, and their expected texts are not affected.
        Fetch({c.mode, "--plugin", "X", "--output", (mHome.Path() / "o").string()});
        ASSERT_EQ(mWorld->saves.size(), 1u);
        // Reported from another thread, as a transfer would do it, but joined at once, so the
        // reports keep their order and none runs beside the checks.
        for (const double percent : c.progress)
            std::thread([&] { mWorld->saves[0].onProgress(percent); }).join();
        // Handles the progress before the completion is sent, so the item is known to have
        // transferred something when its end comes.
        AdvanceBy(0ms);
        std::thread([&] { mWorld->saves[0].onComplete(c.error); }).join();
        AdvanceBy(0ms);
        const std::string tail = After();
        // On a terminal the output may hold more than the closing line, such as a redrawn row, so
        // only that line is searched for. On a pipe the text has to match from the fetch line to
        // the banner.
        if (c.terminal) {
            EXPECT_NE(tail.find(c.tail), std::string::npos) << tail;
        } else {
            EXPECT_EQ(tail, "Fetching plugin 'X' 1.3.17.3054...\n" + c.tail);
        }
        EXPECT_EQ(mCode, c.code);
        EXPECT_EQ(mFinishes, 1);
        mTerminal->SetTerminal(::fileno(mOut), false);
    }
}

TEST_F(CliFetch, AFailedItemLeavesTheOthersRunning)
{
    mWorld->saveError = "auth.aggressive_update_needed_error";
    // Four items meet different ends: nope and Missing are not in the catalogue, X is refused when
    // it is queued because of saveError, and A is accepted. Only A keeps the run open.
    Fetch({"--download", "--plugin", "nope", "--plugin", "X", "--app", "Missing", "--app", "A"});
    EXPECT_EQ(After(), "Error: plugin 'nope' not found in cloud catalog\n"
                       "Fetching plugin 'X' 1.3.17.3054...\n"
                       "Error: failed to queue download for 'X': "
                       "auth.aggressive_update_needed_error\n"
                       "Error: app 'Missing' not found in cloud catalog\n"
                       "Fetching app 'A' 1.2.0...\n");
    EXPECT_FALSE(mCode); // the application is still pending
    ASSERT_EQ(mWorld->appRequests.size(), 1u);
    EXPECT_EQ(mWorld->appRequests[0].app->GetID(), 5); // the first of that name by id
    mWorld->appRequests[0].onComplete(nullptr);
    AdvanceBy(0ms);
    // A ended well, but the code is 1 all the same: a later success does not make up for an item
    // that failed.
    EXPECT_EQ(mCode, 1);
    EXPECT_EQ(mWorld->calls.back(), "app A");
    // None of the four may leave a row on the display, whether it was refused, failed to queue or
    // ended.
    EXPECT_TRUE(mController->Display().Rows().empty());
}

TEST_F(CliFetch, AnApplicationIsOneRequestWithItsResultAndCompletion)
{
    const std::string out = (mHome.Path() / "pkg").string();
    Fetch({"--package", "--app", "A_2.0.0.1", "--output", out, "--standalone", "--force",
           "--format", "vst3"});
    EXPECT_EQ(After(), "Fetching app 'A' 2.0.0.1...\n");
    ASSERT_EQ(mWorld->appRequests.size(), 1u);
    const Auth_DownloadAndInstallAppProps& r = mWorld->appRequests[0];
    // --output names the root of the package; applications go into its apps folder, which has to
    // exist, just as plug-ins go into plugins.
    EXPECT_EQ(r.archivePath, out + "/apps");
    EXPECT_TRUE(fs::is_directory(out + "/apps"));
    EXPECT_EQ(r.archiveFormat, 2);
    EXPECT_EQ(r.version, ZovStringUtils::MakeSortableVersion("2.0.0.1"));
    EXPECT_FALSE(r.cancelable);
    EXPECT_TRUE(r.installStandalone);
    EXPECT_EQ(r.sdkTypes, std::vector<Zov::ESDKType>{Zov::ESDKType(1)});
    EXPECT_TRUE(r.force);
    EXPECT_TRUE(r.trackPluginsSeparately);
    EXPECT_FALSE(r.launchAfterInstall);

    // The result callback: success says nothing; its refusal fails the item.
    const struct {
        const char* name;
        // Null is an answer without an error, while the empty text marks the row in which the
        // result callback is dropped without being called. In the second row the completion's
        // error code is replaced by a sentence of its own, and the usual failed line does not
        // appear.
        const char* result;
        const char* completion;
        std::string tail;
        int code;
    } cases[] = {
        {"refused", "zovsrv.software_busy", nullptr, "  A: failed (zovsrv.software_busy)\n", 1},
        {"cannot be installed here", nullptr, "auth.swupdate_not_supported_in_cli",
         "Error: legacy Kelto2 installation cannot be installed via zovchcli. Use the standalone "
         "Kelto2 installer package.\n",
         1},
        {"already in package", nullptr, nullptr,
         "  A: already in package (use --force to re-download)\n", 0},
        {"unanswered result", "", nullptr, "  A: already in package (use --force to re-download)\n",
         0},
        // Refused, and then ended all the same: one line, one end.
        {"refused and ended", "zovsrv.software_busy", "zov.http_500",
         "  A: failed (zovsrv.software_busy)\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld = std::make_shared<CliWorld>();
        SetUp_World();
        Clear();
        mCode.reset();
        mFinishes = 0;
        Fetch({"--package", "--app", "A", "--output", out});
        ASSERT_EQ(mWorld->appResults.size(), 1u);
        if (c.result && !*c.result)
            mWorld->appResults.clear(); // dropped: its default is no error
        else
            std::thread([&] { mWorld->appResults[0](c.result, nullptr); }).join();
        AdvanceBy(0ms);
        // After a plain refusal the completion is not called, so the refusal alone has to end the
        // item, or the run would wait for good. The last row calls it all the same, and the checks
        // for one line and one finish show that this second end is ignored.
        if (!c.result || !*c.result || c.completion)
            mWorld->appRequests[0].onComplete(c.completion);
        AdvanceBy(0ms);
        EXPECT_EQ(After(), "Fetching app 'A' 1.2.0...\n" + c.tail + (c.code ? kFailed : kDone));
        EXPECT_EQ(mCode, c.code);
        EXPECT_EQ(mFinishes, 1);
    }
}

TEST_F(CliFetch, PluginsAnApplicationQueuesAreFollowedUntilTheLastEnds)
{
    // Only the ids named here can be followed. gone is announced below without being among them,
    // and gets neither a line nor a place among the pending.
    mWorld->queued = {"p1", "p2", "p3"};
    Fetch({"--download", "--app", "A"});
    ASSERT_EQ(mWorld->appRequests.size(), 1u);
    const auto request = mWorld->appRequests[0];
    for (const char* id : {"p1", "p2", "gone", "p3"})
        std::thread([&] { request.onPluginQueued(id); }).join();
    AdvanceBy(0ms);
    EXPECT_EQ(After(), "Fetching app 'A' 1.2.0...\n"
                       "Fetching bundled plugin 'p1'...\n"
                       "Fetching bundled plugin 'p2'...\n"
                       "Fetching bundled plugin 'p3'...\n");
    // The application and the three plug-ins that could be followed.
    EXPECT_EQ(mController->GetPendingOps(), 4);
    request.onProgress(50);
    // first is the progress callback of a followed plug-in and second its completion.
    mWorld->followed["p1"].first(40);
    mWorld->followed["p3"].first(10);
    AdvanceBy(0ms);
    // The ends arrive as p1, A, p3 and later p2, and the closing lines keep that order. p1 and A
    // had reported progress and get full rows, p3 had too but ends with its error. The
    // application's own end does not close the run, because p2 is still open.
    mWorld->followed["p1"].second(nullptr);
    request.onComplete(nullptr);
    mWorld->followed["p3"].second("zov.http_500");
    AdvanceBy(0ms);
    EXPECT_FALSE(mCode);
    mWorld->followed["p2"].second(nullptr); // nothing transferred
    AdvanceBy(0ms);
    EXPECT_EQ(After(), "Fetching app 'A' 1.2.0...\n"
                       "Fetching bundled plugin 'p1'...\n"
                       "Fetching bundled plugin 'p2'...\n"
                       "Fetching bundled plugin 'p3'...\n" +
                           DoneRow("p1") + DoneRow("A") +
                           "  p3: failed (zov.http_500)\n"
                           "  p2: already installed (use --force to re-install)\n" +
                           kFailed);
    // The failure of p3 decides the code, although the application and the two other plug-ins
    // ended well.
    EXPECT_EQ(mCode, 1);
    EXPECT_EQ(mFinishes, 1);
}

// The same plug-ins in package mode say "already in package", and without a
// download manager nothing is followed.
TEST_F(CliFetch, BundledPluginsFollowTheModeAndNeedTheDownloadManager)
{
    mWorld->queued = {"p1"};
    Fetch({"--package", "--app", "A", "--output", (mHome.Path() / "o").string()});
    mWorld->appRequests[0].onPluginQueued("p1");
    AdvanceBy(0ms);
    // Ends without any progress, so the already line is due, here in the wording for a package.
    mWorld->followed["p1"].second(nullptr);
    mWorld->appRequests[0].onComplete(nullptr);
    AdvanceBy(0ms);
    const std::string tail = After();
    // Searched for instead of compared in full, since the point is the wording of this one line.
    EXPECT_NE(tail.find("  p1: already in package (use --force to re-download)\n"),
              std::string::npos)
        << tail;
    EXPECT_EQ(mCode, 0);

    mWorld = std::make_shared<CliWorld>();
    SetUp_World();
    mWorld->queued = {"p1"};
    mWorld->downloadMgr = false;
    Clear();
    mCode.reset();
    Fetch({"--download", "--app", "A"});
    mWorld->appRequests[0].onPluginQueued("p1");
    AdvanceBy(0ms);
    // p1 was announced, but without a manager there is nothing to attach to. It gets no line and
    // no pending place, so the application's end alone closes the run; had it been counted, the
    // run would wait for an end that cannot come.
    EXPECT_TRUE(mWorld->followed.empty());
    mWorld->appRequests[0].onComplete(nullptr);
    AdvanceBy(0ms);
    EXPECT_EQ(After(), "Fetching app 'A' 1.2.0...\n"
                       "  A: already installed (use --force to re-install)\n" +
                           kDone);
}

// A package folder as --package leaves it: archives under "plugins" and
// "apps", each with its manifest, made by hand.
class PackageFolder {
public:
    // Makes the root at once, so a package without archives is still an existing folder; the row
    // of the empty source depends on that.
    explicit PackageFolder(fs::path root) : mRoot(std::move(root))
    {
        fs::create_directories(mRoot);
    }
    const fs::path& Root() const { return mRoot; }
    fs::path Plugins() const { return mRoot / "plugins"; }
    fs::path Plugin(const std::string& folder, const std::string& name, const std::string& version)
    {
        return Write(Plugins() / folder, R"({"category":"plugin","name":")" + name +
                                             R"(","version":")" + version +
                                             R"(","type":"plugin","components":[]})");
    }
    // bundled is inserted as raw JSON and so has to be an array already. When it is empty the key
    // is left out altogether, which is what the row named none listed needs.
    fs::path App(const std::string& folder, const std::string& name, const std::string& version,
                 const std::string& installType = "bundle", const std::string& bundled = "")
    {
        return Write(mRoot / "apps" / folder,
                     R"({"category":"app","name":")" + name + R"(","version":")" + version +
                         R"(","installType":")" + installType + R"(","file":"a.zip")" +
                         (bundled.empty() ? "" : R"(,"bundledPlugins":)" + bundled) + "}");
    }
    // Entries that are no archives of their folder.
    void Junk()
    {
        fs::create_directories(Plugins() / "no_manifest");
        std::ofstream(Plugins() / "loose_file") << "x";
        Write(Plugins() / "an_app_here",
              R"({"category":"app","name":"Q","version":"1","file":"f"})");
        Write(Plugins() / "unparsed", R"({"category":"plugin","name":)");
        Write(Plugins() / "no_components", R"({"category":"plugin","name":"R","version":"1"})");
        Write(mRoot / "apps" / "a_plugin_here",
              R"({"category":"plugin","name":"S","components":[]})");
        // What an interrupted copy leaves beside its destination.
        Write(Plugins() / ".P_9.0.0.0.partial",
              R"({"category":"plugin","name":"P","version":"9.0.0.0","components":[]})");
    }

private:
    static fs::path Write(const fs::path& folder, const std::string& manifest)
    {
        fs::create_directories(folder);
        // The unnamed stream is destroyed at the end of the statement, which writes and closes the
        // file, so the manifest is complete on disk before the controller reads it.
        std::ofstream(folder / "archive_manifest.json") << manifest;
        return folder;
    }
    fs::path mRoot;
};

// Runs --install over a package folder made by hand, without a sign-in. The install calls are
// recorded, and an accepted one stays pending until the test answers it, which is why a run that
// queued something has no exit code yet.
class CliInstall : public CliController {
protected:
    // The install calls the run made.
    std::vector<std::string> Installs() const
    {
        std::vector<std::string> installs;
        // Keeps the order of the calls, so a comparison with the result also checks the order of
        // queueing; calls of other kinds are passed over.
        for (const std::string& call : mWorld->calls)
            if (call.rfind("install_", 0) == 0)
                installs.push_back(call);
        return installs;
    }
    void Install(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--install", "--source", mPackage.Root().string()});
        // The world itself is kept, so errors scripted before this call still hold; only its
        // records of an earlier run are emptied.
        mWorld->calls.clear();
        mWorld->installs.clear();
        Clear();
        mCode.reset();
        mFinishes = 0;
        Run(std::move(args));
    }
    // Either order of two texts: the listing's order is the file system's.
    static bool EitherOrder(const std::string& out, const std::string& head,
                            const std::string& first, const std::string& second,
                            const std::string& tail)
    {
        return out == head + first + second + tail || out == head + second + first + tail;
    }

    // mHome belongs to the base class, which is built first, so its path is ready here.
    PackageFolder mPackage{mHome.Path() / "pkg"};
};

TEST_F(CliInstall, TheSelectionOfPluginArchives)
{
    mPackage.Plugin("P_1.0.0.1", "P", "1.0.0.1");
    mPackage.Plugin("P_2.0.0.1", "P", "2.0.0.1");
    mPackage.Plugin("Z_01.2.0.7", "Z", "01.2.0.7");
    mPackage.Junk();
    const std::string several = "Error: Multiple versions of plugin 'P' found in source:";
    const struct {
        std::vector<std::string> args;
        // The whole output, or the two lines listed in either order.
        std::string out;
        std::vector<std::string> either;
        std::vector<std::string> installs;
    } cases[] = {
        {{},
         "",
         {several, "\n    P_1_0_0_1", "\n    P_2_0_0_1",
          "\n  Specify --plugin P_<version> to pick one\n" + kFailed},
         {}},
        {{"--plugin", "Z_1.2.0.7"},
         "Installing plugin from Z_01.2.0.7...\nQueued 1 item(s) for installation.\n",
         {},
         {"install_plugin Z_01.2.0.7"}},
        {{"--plugin", "P_2_0_0_1"},
         "Error: --plugin P_2_0_0_1: no matching archive in source\n" + kFailed,
         {},
         {}},
        {{"--plugin", "P_3.0.0.1"},
         "Error: --plugin P_3.0.0.1: no matching archive in source\n" + kFailed,
         {},
         {}},
        {{"--plugin", "P_2.0.0.1", "--plugin", "Z"},
         "Installing plugin from P_2.0.0.1...\nInstalling plugin from Z_01.2.0.7...\n"
         "Queued 2 item(s) for installation.\n",
         {},
         {"install_plugin P_2.0.0.1", "install_plugin Z_01.2.0.7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no values" : c.args[1]);
        Install(c.args);
        const std::string out = Out();
        if (c.either.empty()) {
            EXPECT_EQ(out, kMode + c.out);
        } else {
            EXPECT_TRUE(
                EitherOrder(out, kMode + c.either[0], c.either[1], c.either[2], c.either[3]))
                << out;
        }
        EXPECT_EQ(Installs(), c.installs);
        // A refusal ends at once with 1. An accepted run has no code, because this test does not
        // answer the installs it queued.
        EXPECT_EQ(mCode, c.installs.empty() ? std::optional<int>(1) : std::nullopt);
    }
}

// The hint of several matching archives is a value that selects the first.
TEST_F(CliInstall, TheHintOfSeveralMatchesSelectsOneWhenTyped)
{
    mPackage.Plugin("P_1.0.0.1", "P", "01.0.0.1");
    mPackage.Plugin("P_2.0.0.1", "P", "2.0.0.1");
    mPackage.App("A_a", "A", "3.1.0.0");
    mPackage.App("A_b", "A", "3.2.0.0");
    for (const std::string flag : {"--plugin", "--app"}) {
        SCOPED_TRACE(flag);
        const std::string name = flag == "--app" ? "A" : "P";
        Install({flag, name});
        const std::string out = Out();
        const std::string marker = "\n  Specify a version, e.g. " + flag + " ";
        const size_t at = out.find(marker);
        ASSERT_NE(at, std::string::npos) << out;
        // The search for the line feed starts behind the mode line, so this takes the first line
        // after it.
        EXPECT_EQ(out.substr(0, out.find('\n', kMode.size())),
                  kMode + "Error: " + flag + " " + name + " matches multiple archives:");
        // The marker begins with a line feed of its own, so the end of the hint is searched from
        // one place further; otherwise the search would stop where it started and the length would
        // come out wrong.
        const std::string hint =
            out.substr(at + marker.size(), out.find('\n', at + 1) - at - marker.size());
        // The labels list the version with underscores; the hint keeps dots.
        EXPECT_TRUE(hint == name + "_1.0.0.1" || hint == name + "_2.0.0.1" ||
                    hint == name + "_3.1.0.0" || hint == name + "_3.2.0.0")
            << hint;
        EXPECT_NE(out.find("\n    " + name + "_"), std::string::npos);
        EXPECT_EQ(out.find("\n    " + name + "_" + hint.substr(2) + "\n"), std::string::npos);
        EXPECT_TRUE(Installs().empty());
        // Typed back exactly as printed, the hint has to narrow the choice to one archive. The
        // exit code then stays empty, because that install is pending.
        Install({flag, hint});
        EXPECT_EQ(Installs().size(), 1u) << Out();
        EXPECT_FALSE(mCode);
    }
}

TEST_F(CliInstall, TheSelectionOfApplicationArchives)
{
    const std::string bundled =
        R"([{"name":"k1","version":"1.0.0.1"},{"name":"k2","version":"2.0.0.2"}])";
    mPackage.App("A_01.2.0.0", "A", "01.2.0.0");
    mPackage.App("K_5.0.0.0", "K", "5.0.0.0", "kelto2_zovc_installer", bundled);
    mPackage.Plugin("k1_1.0.0.1", "k1", "1.0.0.1");
    // k2 is there in two versions, of which the bundle names only 2.0.0.2. The plug-in other is
    // there too but not named, so it has to stay out unless it is asked for.
    mPackage.Plugin("k2_3.0.0.0", "k2", "3.0.0.0");
    mPackage.Plugin("k2_2.0.0.2", "k2", "2.0.0.2");
    mPackage.Plugin("other_1.0.0.0", "other", "1.0.0.0");
    const std::string plugins = mPackage.Plugins().string();
    // Naming a plug-in beside K replaces the bundle's own ones: just other and K are queued. In
    // the last row k1 does have an archive, but the three problems next to it keep it from being
    // queued, so a run with a mistake in its options installs nothing by halves.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> installs;
    } cases[] = {
        // An application archive is chosen only by its version as written.
        {{"--app", "A_1.2.0.0"},
         "Error: --app A_1.2.0.0: no matching archive in source\n" + kFailed,
         {}},
        {{"--app", "A_01.2.0.0"},
         "Installing app from A_01.2.0.0...\nQueued 1 item(s) for installation.\n",
         {"install_app A_01.2.0.0"}},
        // The system software bundle brings its plug-ins by exact name and
        // version; --standalone leaves them.
        {{"--app", "K"},
         "Installing plugin from k1_1.0.0.1...\nInstalling plugin from k2_2.0.0.2...\n"
         "Installing app from K_5.0.0.0...\nQueued 3 item(s) for installation.\n",
         {"install_plugin k1_1.0.0.1", "install_plugin k2_2.0.0.2", "install_app K_5.0.0.0"}},
        {{"--app", "K", "--standalone"},
         "Installing app from K_5.0.0.0...\nQueued 1 item(s) for installation.\n",
         {"install_app K_5.0.0.0"}},
        {{"--app", "K", "--plugin", "other"},
         "Installing plugin from other_1.0.0.0...\nInstalling app from K_5.0.0.0...\n"
         "Queued 2 item(s) for installation.\n",
         {"install_plugin other_1.0.0.0", "install_app K_5.0.0.0"}},
        // Every problem at once, applications first, nothing queued.
        {{"--app", "Missing", "--app", "A_9.9.9.9", "--plugin", "nope", "--plugin", "k1"},
         "Error: --app Missing: no matching archive in source\n"
         "Error: --app A_9.9.9.9: no matching archive in source\n"
         "Error: --plugin nope: no matching archive in source\n" +
             kFailed,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        Install(c.args);
        EXPECT_EQ(Out(), kMode + c.out);
        EXPECT_EQ(Installs(), c.installs);
    }

    // The bundle's references that the plug-ins folder cannot serve.
    const struct {
        const char* name;
        std::string bundled;
        std::string error;
    } missing[] = {
        {"a missing version",
         R"([{"name":"k1","version":"1.0.0.1"},{"name":"k2","version":"02.0.0.2"},)"
         R"({"name":"k3","version":"1.0.0.0"}])",
         "Error: Bundled plugin k2_2_0_0_2 (referenced by ZOVC bundle) not found in " + plugins +
             "\nError: Bundled plugin k3_1_0_0_0 (referenced by ZOVC bundle) not found in " +
             plugins + "\n"},
        {"none listed", "",
         "Error: ZOVC bundle is missing bundledPlugins manifest entries \u2014 re-archive with the "
         "latest zovchcli to populate it\n"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.name);
        // The archive is made anew with the list of this row; the old folder goes first so that
        // nothing of its former manifest remains.
        fs::remove_all(mPackage.Root() / "apps" / "K_5.0.0.0");
        mPackage.App("K_5.0.0.0", "K", "5.0.0.0", "kelto2_zovc_installer", m.bundled);
        Install({"--app", "K"});
        EXPECT_EQ(Out(), kMode + m.error + kFailed);
        EXPECT_TRUE(Installs().empty());
        // Without the plug-ins the list is not needed, so the same archive that was just refused
        // can be installed.
        Install({"--app", "K", "--standalone"});
        EXPECT_EQ(Installs(), std::vector<std::string>{"install_app K_5.0.0.0"});
    }
}

TEST_F(CliInstall, QueueingAndCompletionsOfTheSelected)
{
    mPackage.Plugin("P_1.0.0.1", "P", "1.0.0.1");
    mPackage.Plugin("bad_1.0.0.0", "bad", "1.0.0.0");
    mPackage.App("A_1.0.0.0", "A", "1.0.0.0");
    mPackage.App("L_1.0.0.0", "L", "1.0.0.0", "kelto2_installer");
    mPackage.Junk();
    // Keyed by the folder name of the archive. These errors come when the install is queued, not
    // at its end, so the two items do not become pending.
    mWorld->installErrors["bad_1.0.0.0"] = "auth.ensure_parent";
    mWorld->installErrors["L_1.0.0.0"] = "auth.swupdate_not_supported_in_cli";
    Install({});
    const std::string queued = Out();
    // Archives are listed in the order of the file system, so the parts are searched for one at a
    // time. The eight lines counted below are the mode line, four archives, two errors and the
    // final count.
    EXPECT_NE(queued.find("  Error: failed to queue install: auth.ensure_parent\n"),
              std::string::npos)
        << queued;
    EXPECT_NE(queued.find("Installing app from L_1.0.0.0...\nError: legacy Kelto2 installation "
                          "cannot be installed via zovchcli. Use the standalone Kelto2 installer "
                          "package.\n"),
              std::string::npos)
        << queued;
    EXPECT_NE(queued.find("Queued 2 item(s) for installation.\n"), std::string::npos) << queued;
    // Four archives, one line each, two failures and the count: no word of the junk.
    EXPECT_EQ(std::count(queued.begin(), queued.end(), '\n'), 8) << queued;
    ASSERT_EQ(mWorld->installs.size(), 2u);
    // The plug-in is queued ahead of the application, hence P at index 0 and A at index 1. The two
    // refused archives have no entry.
    const auto pluginDone = mWorld->installs[0].done;
    const auto app = mWorld->installs[1];
    std::thread([&] { app.progress(37.9); }).join();
    AdvanceBy(0ms);
    EXPECT_EQ(mController->Display().Rows().at(0).label, "A_1.0.0.0");
    // The percentage is cut, not rounded: 37.9 shows as 37. P has reported nothing, so the
    // application's row is the first.
    EXPECT_EQ(mController->Display().Rows().at(0).percent, 37);
    std::thread([&] { pluginDone(nullptr); }).join();
    AdvanceBy(0ms);
    EXPECT_FALSE(mCode);
    std::thread([&] { app.done("auth.extract_failed"); }).join();
    AdvanceBy(0ms);
    const std::string out = Out();
    // Out returns the whole text again, so the part already checked is cut off. P gets a full bar
    // although it reported no progress: an install does not take that as a sign of being there
    // already, as a fetch does.
    EXPECT_EQ(out.substr(queued.size()),
              DoneRow("P") + "  A_1.0.0.0: failed (auth.extract_failed)\n" + kFailed);
    EXPECT_EQ(mCode, 1);
    EXPECT_EQ(mFinishes, 1);
}

TEST_F(CliInstall, WhatEndsAnInstallBeforeSelection)
{
    const std::string source = mPackage.Root().string();
    // An existing folder without archives is no failure: the run says so and ends with Done and 0.
    // A missing folder, service or download manager ends with 1. In each row the run stops before
    // it calls the account or the service.
    const struct {
        const char* name;
        std::string sourceArg;
        bool service;
        bool downloadMgr;
        std::string out;
        int code;
    } cases[] = {
        {"empty source", source, true, true, "No plugins or apps found in " + source + "\n" + kDone,
         0},
        {"no source", source + "/gone", true, true,
         "Error: source path does not exist: " + source + "/gone\n" + kFailed, 1},
        {"no service", source, false, true, "Error: Auth_Service not available\n" + kFailed, 1},
        {"no download manager", source, true, false,
         "Error: download manager not available\n" + kFailed, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld = std::make_shared<CliWorld>();
        mWorld->service = c.service;
        mWorld->downloadMgr = c.downloadMgr;
        Clear();
        mCode.reset();
        Run({"--install", "--source", c.sourceArg});
        EXPECT_EQ(Out(), kMode + c.out);
        EXPECT_EQ(mCode, c.code);
        EXPECT_TRUE(mWorld->calls.empty());
    }
}

// ---- uninstall

std::shared_ptr<clitest::ScriptedApp> InstalledApp(const std::string& name,
                                                   const std::string& location, int32_t type)
{
    // The tests here pass 1 for an ordinary application, 5 for the legacy install that is refused
    // and 6 for the system software that takes its plug-ins along and is polled. The location is
    // where the controller looks afterwards to see whether the application is gone; an empty one
    // gives it nothing to find.
    auto app = std::make_shared<clitest::ScriptedApp>();
    app->SetName(name);
    app->SetLocation(location);
    static_cast<void>(app->SetInstalledBuild(ZovStringUtils::MakeSortableVersion("1.0.0.0"), {}));
    app->SetInstallType(type);
    return app;
}

std::shared_ptr<Auth_SrvPluginBase> Installed(const std::string& id, const std::string& type)
{
    // The id serves as the name too. The type decides whether a plug-in goes together with the
    // system software: kelto2 does, effect does not.
    return Plugin(id, "1.0.0", type, id);
}

class CliUninstall : public CliController {
protected:
    void Uninstall(std::vector<std::string> args)
    {
        args.insert(args.begin(), "--uninstall");
        // mWorld is left alone, since the tests script what is installed before they call this;
        // only the outputs and the recorded end are emptied.
        Clear();
        mCode.reset();
        mFinishes = 0;
        Run(std::move(args));
    }
    fs::path Bundle(const std::string& name)
    {
        // A real folder, because the controller judges an uninstall by the disk as well: one that
        // ends without an error still fails while the application's path is there.
        const fs::path path = mHome.Path() / "Applications" / (name + ".app");
        fs::create_directories(path / "Contents");
        return path;
    }
};

TEST_F(CliUninstall, ApplicationsAndPluginsEachEndWithTheirLine)
{
    const fs::path kept = Bundle("Kept");
    const fs::path gone = Bundle("Gone");
    // script fills the world for its row and may be null. Applications come before plug-ins
    // whatever the order of the options, as the second row shows, and in these rows the installed
    // plug-ins are scanned only when one is named.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void(CliWorld&)> script;
        std::string out;
        std::vector<std::string> calls;
        int code;
    } cases[] = {
        {"an app not installed and a plug-in that is",
         {"--app", "ORLEN", "--plugin", "P"},
         [](CliWorld& w) {
             (*w.installed)["P"] = Installed("P", "effect");
             // The scripted result of the removal: true gives the uninstalled line, false, as in
             // the next row, the failed one.
             w.removeResults["P"] = true;
         },
         "Error: app 'ORLEN' is not installed\nUninstalling plugin 'P'...\n"
         "Queued 1 item(s) for uninstall.\n  P: uninstalled\n" +
             kFailed,
         {"find_app ORLEN", "disk cli-uninstall", "remove P true"},
         1},
        {"versions are ignored, a missing plug-in is said",
         {"--plugin", "P_1.0.0.1", "--plugin", "nope", "--app", "Gone_2.0.0.0"},
         [&gone](CliWorld& w) {
             (*w.installed)["P"] = Installed("P", "effect");
             w.removeResults["P"] = false;
             auto app = InstalledApp("Gone", gone.string(), 1);
             // Lets the fake delete this folder in the course of its uninstall. The row with the
             // path left behind does not set it, and so gets the could not remove line.
             app->removePath = gone;
             w.installedApps["Gone"] = app;
         },
         "Note: version suffix ignored for --uninstall (uninstalling Gone)\n"
         "Uninstalling app 'Gone'...\n"
         "Note: version suffix ignored for --uninstall (uninstalling P)\n"
         "Uninstalling plugin 'P'...\n"
         "Error: plugin 'nope' is not installed\n"
         "Queued 2 item(s) for uninstall.\n  Gone: uninstalled\n  P: failed\n" +
             kFailed,
         {"find_app Gone", "disk cli-uninstall", "remove P true"},
         1},
        {"a legacy system software install is refused",
         {"--app", "Kelto2"},
         [](CliWorld& w) { w.installedApps["Kelto2"] = InstalledApp("Kelto2", "", 5); },
         "Error: legacy Kelto2 installation cannot be uninstalled via zovchcli. Use the standalone "
         "Kelto2 uninstaller.\nNo items to uninstall.\n" +
             kFailed,
         {"find_app Kelto2"},
         1},
        {"a path left behind",
         {"--app", "Kept"},
         [&kept](CliWorld& w) { w.installedApps["Kept"] = InstalledApp("Kept", kept.string(), 1); },
         "Uninstalling app 'Kept'...\nQueued 1 item(s) for uninstall.\n  Kept: failed (could not "
         "remove " +
             kept.string() + ")\n" + kFailed,
         {"find_app Kept"},
         1},
        {"a running application",
         {"--app", "Kept"},
         [&kept](CliWorld& w) {
             auto app = InstalledApp("Kept", kept.string(), 1);
             // The folder of Kept stays in this row as well, but the line carries the uninstall's
             // own error and not the one about the path.
             app->error = "auth.can_not_delete_app_is_running";
             w.installedApps["Kept"] = app;
         },
         "Uninstalling app 'Kept'...\nQueued 1 item(s) for uninstall.\n"
         "  Kept: failed (auth.can_not_delete_app_is_running)\n" +
             kFailed,
         {"find_app Kept"},
         1},
        {"nothing installed",
         {"--plugin", "p"},
         nullptr,
         "Error: plugin 'p' is not installed\nNo items to uninstall.\n" + kFailed,
         {"disk cli-uninstall"},
         1},
        {"no service",
         {"--plugin", "p"},
         [](CliWorld& w) { w.service = false; },
         "Error: Auth_Service not available\n" + kFailed,
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld = std::make_shared<CliWorld>();
        // The ends come from another thread and have to be posted to the main context; in the
        // expected texts they stand after the Queued line.
        mWorld->otherThread = true;
        if (c.script)
            c.script(*mWorld);
        Uninstall(c.args);
        EXPECT_EQ(Out(), kMode + c.out);
        EXPECT_EQ(mWorld->calls, c.calls);
        EXPECT_EQ(mCode, c.code);
        EXPECT_EQ(mFinishes, 1);
    }
}

// The system software with its plug-ins: the plug-ins go first, each one
// item; the application's row then follows its progress every 250 ms until
// its state leaves Uninstalling.
TEST_F(CliUninstall, TheSystemSoftwareIsFollowedEveryQuarterSecond)
{
    const fs::path folder = mHome.Path() / "Kelto2";
    fs::create_directories(folder);
    auto app = InstalledApp("Kelto2", folder.string(), 6);
    // hold keeps the completion in app->held until the test calls it. uninstalling leaves the
    // state at Uninstalling even after that call, which is what makes the controller poll.
    app->hold = true;
    app->uninstalling = true;
    app->typeAfter = 0; // the system software no longer reads as installed
    mWorld->installedApps["Kelto2"] = app;
    (*mWorld->installed)["k2"] = Installed("k2", "kelto2");
    (*mWorld->installed)["k1"] = Installed("k1", "kelto2");
    (*mWorld->installed)["fx"] = Installed("fx", "effect");
    // fx is installed too but gets no result here: its type is not kelto2, so it must not be
    // removed at all.
    mWorld->removeResults = {{"k1", true}, {"k2", true}};
    Uninstall({"--app", "Kelto2"});
    // Three items: two plug-ins and the application. The plug-ins have ended while the application
    // is still held, and they come by id, k1 first, although k2 was entered first.
    EXPECT_EQ(Out(), kMode + "Uninstalling 2 bundled Kelto2 plugin(s)...\n"
                             "Uninstalling app 'Kelto2'...\nQueued 3 item(s) for uninstall.\n"
                             "  k1: uninstalled\n  k2: uninstalled\n");
    // Plug-ins that go along with the system software are removed with false, while those named by
    // --plugin in the test above are removed with true.
    EXPECT_EQ(mWorld->calls, (std::vector<std::string>{"find_app Kelto2", "disk cli-uninstall-app",
                                                       "remove k1 false", "remove k2 false"}));
    EXPECT_EQ(app->flags, std::vector<bool>{true});
    EXPECT_EQ(mController->GetPendingOps(), 1);

    app->SetPercentComplete(12.7);
    ZovSrv_Completion done = std::move(app->held);
    // The completion brings no error, but the state is still Uninstalling, so it does not end the
    // item. The row takes its first value right away, 12.7 cut to 12, and the polling runs from
    // this moment.
    done(nullptr, nullptr);
    AdvanceBy(0ms);
    const auto percent = [&] { return mController->Display().Rows().at(0).percent; };
    EXPECT_EQ(percent(), 12);
    app->SetPercentComplete(55);
    // One millisecond short of the period, so the row must still show the old value; the step
    // after it completes the 250.
    AdvanceBy(249ms);
    EXPECT_EQ(percent(), 12);
    AdvanceBy(1ms);
    EXPECT_EQ(percent(), 55);
    app->SetPercentComplete(80);
    AdvanceBy(250ms);
    EXPECT_EQ(percent(), 80);
    EXPECT_FALSE(mCode);
    // Gone before the state changes, because the poll that sees the end also looks at the disk and
    // would report the application as still present, as the next test shows.
    fs::remove_all(folder);
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_None);
    AdvanceBy(250ms);
    EXPECT_EQ(Out(), kMode +
                         "Uninstalling 2 bundled Kelto2 plugin(s)...\n"
                         "Uninstalling app 'Kelto2'...\nQueued 3 item(s) for uninstall.\n"
                         "  k1: uninstalled\n  k2: uninstalled\n" +
                         DoneRow("Kelto2") + kDone);
    EXPECT_EQ(mCode, 0);
    AdvanceBy(1s); // no poll after the end
    EXPECT_EQ(mFinishes, 1);
}

TEST_F(CliUninstall, TheSystemSoftwareAloneOrLeftBehind)
{
    const fs::path folder = mHome.Path() / "Kelto2";
    fs::create_directories(folder);
    (*mWorld->installed)["k1"] = Installed("k1", "kelto2");
    // --standalone: the plug-ins stay; the flag is set all the same.
    auto app = InstalledApp("Kelto2", folder.string(), 6);
    // There is no hold here: the completion is answered during the run, and the state alone keeps
    // the item open until the next poll.
    app->uninstalling = true;
    mWorld->installedApps["Kelto2"] = app;
    Uninstall({"--app", "Kelto2", "--standalone"});
    // k1 is installed, yet there is neither a scan nor a removal among the calls.
    EXPECT_EQ(mWorld->calls, std::vector<std::string>{"find_app Kelto2"});
    EXPECT_EQ(app->flags, std::vector<bool>{true});
    // The uninstall ended with the folder still there.
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_None);
    // One period on, the poll finds the state at None and the folder still on disk, so an
    // uninstall that reported no error is counted as a failure.
    AdvanceBy(250ms);
    EXPECT_EQ(Out(), kMode +
                         "Uninstalling app 'Kelto2'...\nQueued 1 item(s) for uninstall.\n"
                         "  Kelto2: failed (uninstall completed but app still present)\n" +
                         kFailed);
    EXPECT_EQ(mCode, 1);

    // An ordinary application gets the flag only with --standalone.
    for (const bool standalone : {false, true}) {
        mWorld = std::make_shared<CliWorld>();
        // An empty location leaves no path to check, and with uninstalling not set there is
        // nothing to poll, so the run ends with 0 without the clock moving.
        auto plain = InstalledApp("Plain", "", 1);
        mWorld->installedApps["Plain"] = plain;
        std::vector<std::string> args = {"--app", "Plain"};
        if (standalone)
            args.push_back("--standalone");
        Uninstall(args);
        // One entry, for the single uninstall, and its value is whether --standalone was given;
        // the system software above had it set with and without the option.
        EXPECT_EQ(plain->flags, std::vector<bool>{standalone});
        EXPECT_EQ(mCode, 0);
    }
}

} // namespace
