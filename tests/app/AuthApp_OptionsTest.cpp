/*
 * Pins down how the command line is parsed, masked and wiped. Most tests build a writable argv
 * whose argument 0 is the program name, hand it to a static function and compare the fields or
 * strings that come back. The wiping test goes further: it starts this same program again with an
 * environment variable set, and a constructor that runs before main scrubs the arguments and
 * writes out what the kernel shows. Parsing has to come before scrubbing, since a scrubbed argv no
 * longer holds the password.
 */
#include "app/AuthApp_Options.h"
#include "app/AuthApp_Application.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kScrubChild = "ZOV_SCRUB_CMDLINE";

// When this program is started with kScrubChild set, it is the child of the
// test below: before anything else runs it scrubs its own arguments as the
// service does, writes the command line the kernel then shows into the file
// kScrubChild names, and ends.
__attribute__((constructor)) void ScrubAndShowCommandLine(int argc, char** argv, char**)
{
    // Unset in a normal test run, so the constructor returns and main goes on as usual. In the
    // child the process ends before main, and no test runs there.
    const char* out = std::getenv(kScrubChild);
    if (out == nullptr)
        return;
    AuthApp_Options::ScrubPasswords(argc, argv);
    // The kernel serves this file from the process's own argument memory, so the scrub counts only
    // if it overwrites those bytes in place; changing the pointers in argv would leave the
    // password visible.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::ostringstream text;
    text << cmdline.rdbuf();
    std::ofstream(out, std::ios::binary) << text.str();
    // The temporary stream above closed and flushed at the end of its statement, so skipping exit
    // handlers and static destructors loses none of the text.
    _exit(0);
}

} // namespace

namespace {

// An argv the way a launcher gets one: writable strings, argument 0 the
// program.
class Args {
public:
    Args(std::initializer_list<std::string> args) : mStorage(args)
    {
        // The insert comes before any pointer is taken, because it moves the strings, and a short
        // string keeps its characters inside the object. For the same reason mStorage must not
        // change after construction, and a copied Args would still point into the original.
        mStorage.insert(mStorage.begin(), "zovchcli");
        for (std::string& arg : mStorage)
            mPointers.push_back(arg.data());
        mPointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(mStorage.size()); }
    char** argv() { return mPointers.data(); }
    const std::vector<std::string>& Storage() const { return mStorage; }

private:
    std::vector<std::string> mStorage;
    std::vector<char*> mPointers;
};

AuthApp_Options Parse(std::initializer_list<std::string> list)
{
    Args args(list);
    return AuthApp_Options::Parse(args.argc(), args.argv());
}

TEST(AuthAppOptions, EdgeCasesOfTheCommandLine)
{
    using Check = std::function<void(const AuthApp_Options&)>;
    const auto PortRefused = [](std::string why) -> Check {
        return [why](const AuthApp_Options& o) {
            EXPECT_EQ(o.mPort, 0);
            EXPECT_EQ(o.mPortError, why);
        };
    };
    // A refused port leaves 0 in mPort and the reason in mPortError. Values out of range must not
    // wrap: 70000 cut to 16 bits would be 4464, a valid port, and the twenty-digit number does not
    // even fit in 64 bits. The accepted ends are 1 and 65535.
    const std::vector<std::pair<std::vector<std::string>, Check>> cases = {
        {{"--port", "0"}, PortRefused("--port '0' is not a port number (1-65535)")},
        {{"--port", "70000"}, PortRefused("--port '70000' is not a port number (1-65535)")},
        {{"--port", "abc"}, PortRefused("--port 'abc' is not a port number (1-65535)")},
        {{"--port", "-5"}, PortRefused("--port '-5' is not a port number (1-65535)")},
        {{"--port", "99999999999999999999"},
         PortRefused("--port '99999999999999999999' is not a port number (1-65535)")},
        {{"--port", "4781x"}, PortRefused("--port '4781x' is not a port number (1-65535)")},
        {{"--port", ""}, PortRefused("--port '' is not a port number (1-65535)")},
        {{"--port"}, PortRefused("--port needs a port number (1-65535)")},
        {{"--port", "4793"},
         [](const auto& o) {
             EXPECT_EQ(o.mPort, 4793);
             EXPECT_EQ(o.mPortError, "");
         }},
        {{"--port", "65535"}, [](const auto& o) { EXPECT_EQ(o.mPort, 65535); }},
        {{"--port", "1", "--test"},
         [](const auto& o) {
             EXPECT_EQ(o.mPort, 1);
             EXPECT_TRUE(o.mUnknown.empty());
         }},
        {{"--app", "A", "--app", "B"},
         [](const auto& o) {
             EXPECT_EQ(o.mApps, (std::vector<std::string>{"A", "B"}));
         }},
        {{"--plugin", "p", "--format", "vst3", "--format", "au"},
         [](const auto& o) {
             EXPECT_EQ(o.mPlugins, std::vector<std::string>{"p"});
             EXPECT_EQ(o.mFormats, (std::vector<std::string>{"vst3", "au"}));
         }},
        {{"--output", "one", "--output", "two"},
         [](const auto& o) { EXPECT_EQ(o.mOutput, "two"); }},
        {{"--source", "s", "--username", "u", "--password", "p"},
         [](const auto& o) {
             EXPECT_EQ(o.mSource, "s");
             EXPECT_EQ(o.mUsername, "u");
             EXPECT_EQ(o.mPassword, "p");
         }},
        {{"--standalone"},
         [](const auto& o) {
             // This option is no command, so it does not switch to command line mode by itself.
             EXPECT_TRUE(o.mStandalone);
             EXPECT_FALSE(o.mCliMode);
         }},
        {{"--force", "--list-apps"},
         [](const auto& o) {
             EXPECT_TRUE(o.mForce);
             EXPECT_TRUE(o.mListApps);
             EXPECT_TRUE(o.mCliMode);
         }},
        {{"--download", "--app", "X", "--help"},
         [](const auto& o) {
             // --help does not stop the parsing. The commands given with it are set as well, so
             // whoever reads the options has to decide which comes first.
             EXPECT_TRUE(o.mHelp);
             EXPECT_TRUE(o.mDownload);
             EXPECT_TRUE(o.mCliMode);
         }},
        {{"-h"}, [](const auto& o) { EXPECT_TRUE(o.mHelp && o.mCliMode); }},
        {{"-v"}, [](const auto& o) { EXPECT_TRUE(o.mVersion && o.mCliMode); }},
        {{"--version"}, [](const auto& o) { EXPECT_TRUE(o.mVersion && o.mCliMode); }},
        // A value that looks like an option is still the value.
        {{"--password", "--list-apps"},
         [](const auto& o) {
             EXPECT_EQ(o.mPassword, "--list-apps");
             EXPECT_FALSE(o.mListApps);
             EXPECT_FALSE(o.mCliMode);
         }},
        {{"--bogus", "-x", "", "--app"},
         [](const auto& o) {
             // A closing --app without a value adds nothing and is not reported as unknown, unlike
             // a closing --port, which sets an error. An empty argument does count as unknown.
             EXPECT_FALSE(o.mCliMode);
             EXPECT_TRUE(o.mApps.empty());
             EXPECT_EQ(o.mUnknown, (std::vector<std::string>{"--bogus", "-x", ""}));
         }},
    };
    for (const auto& [list, check] : cases) {
        std::string name;
        for (const std::string& arg : list)
            name += arg + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> storage = {"zovchcli"};
        storage.insert(storage.end(), list.begin(), list.end());
        std::vector<char*> argv;
        for (std::string& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        check(AuthApp_Options::Parse(static_cast<int>(storage.size()), argv.data()));
    }
}

TEST(AuthAppOptions, EachCommandSetsItsFieldAndCommandLineMode)
{
    // Pointers to members let one table serve twice: to find the field a flag should set, and to
    // count all ten fields afterwards.
    const std::pair<const char*, bool AuthApp_Options::*> commands[] = {
        {"--package", &AuthApp_Options::mPackage},
        {"--archive", &AuthApp_Options::mArchive},
        {"--download", &AuthApp_Options::mDownload},
        {"--install", &AuthApp_Options::mInstall},
        {"--uninstall", &AuthApp_Options::mUninstall},
        {"--list-apps", &AuthApp_Options::mListApps},
        {"--list-plugins", &AuthApp_Options::mListPlugins},
        {"--get-user-role", &AuthApp_Options::mGetUserRole},
        {"--save-credentials", &AuthApp_Options::mSaveCredentials},
        {"--clear-credentials", &AuthApp_Options::mClearCredentials},
    };
    for (const auto& [flag, field] : commands) {
        SCOPED_TRACE(flag);
        const AuthApp_Options options = Parse({flag});
        EXPECT_TRUE(options.*field);
        EXPECT_TRUE(options.mCliMode);
        int set = 0;
        // Together with the check above, a count of 1 proves that none of the other nine fields
        // was set along with the expected one.
        for (const auto& other : commands)
            set += options.*other.second ? 1 : 0;
        EXPECT_EQ(set, 1);
    }
    EXPECT_FALSE(Parse({}).mCliMode);
    // No arguments at all, not even a program name: the null argv must not be read, and the port
    // keeps its default.
    EXPECT_EQ(AuthApp_Options::Parse(0, nullptr).mPort, 0);
}

// A mistyped argument is named with the option it most likely meant: the
// nearest within two edits, none further away.
TEST(AuthAppOptions, AMistypedArgumentSuggestsTheNearestOption)
{
    // Swapped letters, as in --downlaod, cost two edits when counted as replacements, and
    // list-plugins lacks two dashes, so both sit on the limit. -x is one edit from -h and from -v,
    // and an empty argument is two from either, yet nothing is suggested: the short options are
    // not candidates.
    const struct {
        const char* typed;
        const char* meant;
    } cases[] = {
        {"--list-plugin", "--list-plugins"},
        {"--list-app", "--list-apps"},
        {"--downlaod", "--download"},
        {"-download", "--download"},
        {"--froce", "--force"},
        {"--usrname", "--username"},
        {"--bogus", ""},
        {"-x", ""},
        {"", ""},
        {"list-plugins", "--list-plugins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AuthApp_Options::Suggest(c.typed), c.meant);
    }
    // The lengths alone differ by far more than two, so no option can be near enough, however long
    // the input is.
    EXPECT_EQ(AuthApp_Options::Suggest(std::string(10000, '-')), "");
}

TEST(AuthAppOptions, MoreThanOneInstanceOnlyForACommandLineLaunchWithACommand)
{
    // A command is what earns a second instance: --force alone does not, but it does not get in
    // the way of --clear-credentials after it. Without a command line launch the same arguments
    // are refused, even --help.
    const struct {
        bool commandLineLaunch;
        std::vector<std::string> args;
        bool allowed;
    } cases[] = {
        {true, {"--list-apps"}, true},
        {true, {"--help"}, true},
        {true, {"-h"}, true},
        {true, {"-v"}, true},
        {true, {"--version"}, true},
        {true, {"--force", "--clear-credentials"}, true},
        {true, {}, false},
        {true, {"--standalone", "--force"}, false},
        {true, {"--port", "4781"}, false},
        {false, {"--list-apps"}, false},
        {false, {"--help"}, false},
        {false, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage = {"zovchcli"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(AuthApp_Application::MoreThanOneInstanceAllowed(
                      c.commandLineLaunch, static_cast<int>(storage.size()), argv.data()),
                  c.allowed)
            << c.commandLineLaunch << " " << storage.size();
    }
}

TEST(AuthAppOptions, ThePasswordIsMaskedInTheLogAndWipedFromTheArguments)
{
    Args args({"--username", "me", "--password", "--sekrit", "--password", "x", "--port", "1"});
    const std::vector<std::string> masked =
        AuthApp_Options::MaskedArguments(args.argc(), args.argv());
    // The log mask has a fixed length and so hides how long a password is. A user name keeps its
    // first letter and, when it is an email address, the part from the @ on.
    EXPECT_EQ(masked, (std::vector<std::string>{"zovchcli", "--username", "m***", "--password",
                                                "***", "--password", "***", "--port", "1"}));
    Args email({"--username", "Someone@Example.com", "--port", "1"});
    EXPECT_EQ(
        AuthApp_Options::MaskedArguments(email.argc(), email.argv()),
        (std::vector<std::string>{"zovchcli", "--username", "S***@Example.com", "--port", "1"}));
    // Parsing after the masking shows that the masking left the arguments as they were. Of the two
    // passwords the last one wins, hence x and not --sekrit.
    const AuthApp_Options options = AuthApp_Options::Parse(args.argc(), args.argv());
    EXPECT_EQ(options.mPassword, "x");
    AuthApp_Options::ScrubPasswords(args.argc(), args.argv());
    // The wipe keeps the length, unlike the log mask: the 8 characters of --sekrit become 8
    // asterisks, and the single x becomes one.
    EXPECT_STREQ(args.argv()[4], "********");
    EXPECT_STREQ(args.argv()[6], "*");
    EXPECT_STREQ(args.argv()[2], "me");
    EXPECT_STREQ(args.argv()[8], "1");
}

TEST(AuthAppOptions, TheCommandLineShowsNoPasswordTheParserReads)
{
    struct Row {
        std::vector<std::string> mArgs;
        std::vector<std::string> mShown;
    };
    // Whatever follows the word --password is wiped, even where the parser takes that word as
    // another option's value, as in --username --password hunter2. In the fourth row the second
    // --password is itself wiped, yet the x after it must go too, so the scrub has to judge each
    // word by its text from before the overwriting. A missing or empty value leaves nothing to
    // wipe.
    const std::vector<Row> rows = {
        {{"--password", "hunter2"}, {"--password", "*******"}},
        {{"--password", "--password", "hunter2"}, {"--password", "**********", "*******"}},
        {{"--username", "--password", "hunter2"}, {"--username", "--password", "*******"}},
        {{"--output", "--password", "--password", "x", "--port", "1"},
         {"--output", "--password", "**********", "*", "--port", "1"}},
        {{"--password=hunter2", "--port", "1"}, {"--password=*******", "--port", "1"}},
        {{"--username", "me", "--password"}, {"--username", "me", "--password"}},
        {{"--password", "", "--port", "1"}, {"--password", "", "--port", "1"}},
    };
    zovtest::TempDir dir;
    const std::string self = "/proc/self/exe";
    char program[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink(self.c_str(), program, sizeof program - 1), 0);
    for (const Row& row : rows) {
        std::string what;
        for (const std::string& a : row.mArgs)
            what += " [" + a + "]";
        SCOPED_TRACE(what);
        const std::string out = (dir.Path() / "cmdline").string();
        std::vector<std::string> env = {std::string(kScrubChild) + "=" + out};
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {program};
        args.insert(args.end(), row.mArgs.begin(), row.mArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        // The child has to be gone before the file is read, or the text could be incomplete. The
        // next row overwrites the same file.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(out, std::ios::binary);
        std::vector<std::string> shown;
        // The kernel ends each argument with a zero byte, so splitting there keeps an empty
        // argument as an empty entry, which the last row needs.
        for (std::string arg; std::getline(in, arg, '\0');)
            shown.push_back(arg);
        ASSERT_FALSE(shown.empty());
        shown.erase(shown.begin());
        EXPECT_EQ(shown, row.mShown);
    }
}

TEST(AuthAppOptions, UsageTextIsByteExact)
{
    const std::string golden = R"(
Zov Cloud Helper - Command Line Interface

Usage: zovch [command] [options]

Commands:
  --list-apps                List available apps
  --list-plugins             List available plugins
  --download                 Download and install products
  --archive                  Download products to an unpacked local folder
  --package                  Download products to a portable archive for offline install
  --install                  Install products from a local archive (see --archive, --package)
  --uninstall                Uninstall installed apps or plugins
  --get-user-role            Print the signed-in account's user role
  --save-credentials         Sign in once and save the credentials for future cloud
                             commands (encrypted, in ~/.zovchcli/credentials.json)
  --clear-credentials        Remove credentials saved by --save-credentials

Options:
  --app <name>               Specify an app (repeatable)
  --plugin <id>              Specify a plugin (repeatable)
                             Append _<version> to pin a specific version
  --standalone               Download app only, without bundled plugins
  --force                    Re-download/re-install even if already present
  --format <fmt>             Plugin format to install: aax, au, vst3 (repeatable; default: all)
  --output <path>            Output directory for --archive / --package
  --source <path>            Source directory for --install
  --username <user>          Account username. If omitted, saved credentials are used;
                             failing that, you are prompted (interactive terminal only).
  --password <pass>          Account password. If omitted, read from stdin (hidden prompt).
  -v, --version              Show version and build number
  --help, -h                 Show this help message

Examples:
  zovch --list-plugins
  zovch --download --plugin zovra_brill
  zovch --download --app Kelto2
  zovch --package --plugin zovra_brill --output ~/Desktop/zov-archive
  zovch --package --plugin zovra_brill_1.3.17.3054 --output ~/Desktop/zov-archive
  zovch --archive --plugin zovra_brill --output ~/Desktop/plugins
  zovch --install --plugin zovra_brill --source ~/Desktop/zov-archive
  zovch --uninstall --app ORLEN
  zovch --uninstall --plugin zovra_brill
  zovch --get-user-role
  zovch --save-credentials
  zovch --download --plugin zovra_brill            (signs in with saved credentials)
  zovch --clear-credentials
)";
    // The raw string starts with a line break right after its opening bracket, which the usage
    // text does not have, and substr(1) drops it. The closing line break stays and is part of the
    // comparison.
    EXPECT_EQ(AuthApp_Options::UsageText(), golden.substr(1));
}

} // namespace
