/*
 * Turns the raw argument array into an AuthApp_Options value and builds the texts shown or logged
 * around it. Parse copies what it needs into strings, so ScrubPasswords, which changes the
 * caller's array, has to come after it. HasCommandFlag answers the mode question straight from the
 * array without a parse. MaskedArguments and ScrubPasswords share one judgement of which arguments
 * are passwords, so the log and the process listing hide the same ones. No parse result is kept
 * between calls; only the two usage texts are cached.
 */
#include "app/AuthApp_Options.h"

#include "foundation/ZovStringUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Pairs a command's spelling with the member it switches on. The pointer to member lets one table
// drive both IsModeFlag and Parse, so a new row there reaches both; the usage rows and
// kOptionNames are separate lists and need their own entry.
struct Flag {
    const char* name;
    bool AuthApp_Options::*field;
};

// The commands: each also switches to command-line mode.
constexpr Flag kCommands[] = {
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

// Compares whole arguments, so a prefix or a "--name=value" form does not count as a command.
bool IsModeFlag(std::string_view arg)
{
    // These four spellings have no row in kCommands; Parse likewise handles them in branches of
    // their own.
    if (arg == "--help" || arg == "-h" || arg == "-v" || arg == "--version")
        return true;
    for (const Flag& flag : kCommands)
        if (arg == flag.name)
            return true;
    return false;
}

// A port in decimal, 1..65535, with nothing else; 0 for anything else.
int ReadPort(const char* text)
{
    // The limit is checked after each digit, so a long run of digits cannot overflow: "70000"
    // reaches 70000 at its fifth digit and is refused there.
    long value = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        if (value > 65535)
            return 0;
    }
    // The whole text must have been digits and at least one of them: "80x" stops at the x, ""
    // stops where it began, and "0" fails the lower bound, so all three give 0. Leading zeros are
    // accepted, "0080" being 80.
    return *c == '\0' && c != text && value >= 1 ? static_cast<int>(value) : 0;
}

// One line of a usage table; an empty option marks a continuation of the text in the row above.
struct Row {
    const char* option;
    const char* text;
};

void AppendRows(std::string& out, std::initializer_list<Row> rows)
{
    for (const Row& row : rows) {
        std::string option = row.option;
        if (option.empty()) {
            // 29 is the two-space indent plus the 27-character option column below, so
            // continuation text lines up with the text above it. Change both widths together.
            out += std::string(29, ' ');
        } else {
            // Pads but never cuts: "--list-apps" has 11 characters and gains 16 spaces, while an
            // option longer than 27 keeps its full length and pushes its text to the right.
            option.resize(std::max<std::size_t>(option.size(), 27), ' ');
            out += "  " + option;
        }
        out += row.text;
        out += '\n';
    }
}

std::string MakeUsageText()
{
    std::string out =
        "Zov Cloud Helper - Command Line Interface\n\nUsage: zovch [command] [options]\n\n"
        "Commands:\n";
    AppendRows(
        out, {
                 {"--list-apps", "List available apps"},
                 {"--list-plugins", "List available plugins"},
                 {"--download", "Download and install products"},
                 {"--archive", "Download products to an unpacked local folder"},
                 {"--package", "Download products to a portable archive for offline install"},
                 {"--install", "Install products from a local archive (see --archive, --package)"},
                 {"--uninstall", "Uninstall installed apps or plugins"},
                 {"--get-user-role", "Print the signed-in account's user role"},
                 {"--save-credentials", "Sign in once and save the credentials for future cloud"},
                 {"", "commands (encrypted, in ~/.zovchcli/credentials.json)"},
                 {"--clear-credentials", "Remove credentials saved by --save-credentials"},
             });
    out += "\nOptions:\n";
    AppendRows(
        out,
        {
            {"--app <name>", "Specify an app (repeatable)"},
            {"--plugin <id>", "Specify a plugin (repeatable)"},
            {"", "Append _<version> to pin a specific version"},
            {"--standalone", "Download app only, without bundled plugins"},
            {"--force", "Re-download/re-install even if already present"},
            {"--format <fmt>",
             "Plugin format to install: aax, au, vst3 (repeatable; default: all)"},
            {"--output <path>", "Output directory for --archive / --package"},
            {"--source <path>", "Source directory for --install"},
            {"--username <user>", "Account username. If omitted, saved credentials are used;"},
            {"", "failing that, you are prompted (interactive terminal only)."},
            {"--password <pass>", "Account password. If omitted, read from stdin (hidden prompt)."},
            {"-v, --version", "Show version and build number"},
            {"--help, -h", "Show this help message"},
        });
    out += "\nExamples:\n";
    for (const char* example : {
             "zovch --list-plugins",
             "zovch --download --plugin zovra_brill",
             "zovch --download --app Kelto2",
             "zovch --package --plugin zovra_brill --output ~/Desktop/zov-archive",
             "zovch --package --plugin zovra_brill_1.3.17.3054 --output ~/Desktop/zov-archive",
             "zovch --archive --plugin zovra_brill --output ~/Desktop/plugins",
             "zovch --install --plugin zovra_brill --source ~/Desktop/zov-archive",
             "zovch --uninstall --app ORLEN",
             "zovch --uninstall --plugin zovra_brill",
             "zovch --get-user-role",
             "zovch --save-credentials",
             "zovch --download --plugin zovra_brill            (signs in with saved credentials)",
             "zovch --clear-credentials",
         }) {
        out += "  ";
        out += example;
        out += '\n';
    }
    return out;
}

// Every name the parser knows, commands first.
constexpr const char* kOptionNames[] = {
    "--package",   "--archive",      "--download",      "--install",          "--uninstall",
    "--list-apps", "--list-plugins", "--get-user-role", "--save-credentials", "--clear-credentials",
    "--help",      "--version",      "--app",           "--plugin",           "--format",
    "--output",    "--source",       "--username",      "--password",         "--standalone",
    "--force",     "--port",
};

// The Levenshtein distance of two short texts.
size_t EditDistance(std::string_view a, std::string_view b)
{
    // One row is enough: after round i, row[j] is the distance between the first i characters of a
    // and the first j of b. Round 0 is the cost of inserting j characters.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value at j - 1, which the loop has already overwritten in the
        // row by the time it is needed for a match or substitution.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Still the previous round's value for this j; saved because it becomes the diagonal
            // of the next column.
            const size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string AuthApp_Options::Suggest(const std::string& unknown)
{
    constexpr size_t kMostEdits = 2;
    const char* best = nullptr;
    // Starts one above the limit, so the same comparison enforces both the limit and the nearest
    // match: a distance of 2 is accepted and 3 is not. "--instal" is one edit from "--install" and
    // yields that name.
    size_t bestDistance = kMostEdits + 1;
    for (const char* name : kOptionNames) {
        const size_t distance = EditDistance(unknown, name);
        // Strictly less, so on a tie the earlier name in kOptionNames stays; reordering that table
        // can change the suggestion.
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best ? best : "";
}

AuthApp_Options AuthApp_Options::Parse(int argc, char** argv)
{
    // Starts from the member defaults, which are also the result for a null array.
    AuthApp_Options options;
    if (!argv)
        return options;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string_view arg = argv[i];
        // Null for the last argument, which is how the value options below notice that their value
        // is missing.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help" || arg == "-h") {
            options.mHelp = options.mCliMode = true;
        } else if (arg == "-v" || arg == "--version") {
            options.mVersion = options.mCliMode = true;
        } else if (arg == "--standalone") {
            options.mStandalone = true;
        } else if (arg == "--force") {
            options.mForce = true;
        } else if (arg == "--app" || arg == "--plugin" || arg == "--format") {
            // With no value left the option is dropped and its list stays as it was.
            if (!next)
                continue;
            auto& list = arg == "--app"      ? options.mApps
                         : arg == "--plugin" ? options.mPlugins
                                             : options.mFormats;
            // The next argument is taken as it stands, even when it begins with dashes: "--app
            // --force" adds an app named "--force" and leaves mForce off. Repeats add up in the
            // order given, duplicates included.
            list.emplace_back(next);
            ++i;
        } else if (arg == "--output" || arg == "--source" || arg == "--username" ||
                   arg == "--password") {
            if (!next)
                continue;
            auto& text = arg == "--output"     ? options.mOutput
                         : arg == "--source"   ? options.mSource
                         : arg == "--username" ? options.mUsername
                                               : options.mPassword;
            // A repeated option replaces the earlier text, so the last one counts, unlike the
            // lists above.
            text = next;
            ++i;
        } else if (arg == "--port") {
            if (!next) {
                options.mPortError = "--port needs a port number (1-65535)";
                continue;
            }
            // Zero is both ReadPort's refusal and the mark for the default port, so mPortError is
            // what tells a bad value from no --port at all.
            options.mPort = ReadPort(next);
            if (options.mPort == 0)
                options.mPortError =
                    "--port '" + std::string(next) + "' is not a port number (1-65535)";
            ++i;
        } else if (arg == "--test") {
            // Read by the daemon.
        } else {
            bool known = false;
            for (const Flag& flag : kCommands) {
                if (arg == flag.name) {
                    // Sets the member that the matching row points to. Commands do not exclude one
                    // another here: two of them on one line set both members.
                    options.*flag.field = true;
                    options.mCliMode = true;
                    known = true;
                }
            }
            if (!known)
                options.mUnknown.emplace_back(arg);
        }
    }
    return options;
}

bool AuthApp_Options::HasCommandFlag(int argc, char** argv)
{
    for (int i = 1; argv && i < argc; ++i)
        if (argv[i] && IsModeFlag(argv[i]))
            return true;
    return false;
}

const std::string& AuthApp_Options::UsageText()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // good for callers that hold on to it.
    static const std::string text = MakeUsageText();
    return text;
}

const std::string& AuthApp_Options::ServiceUsageText()
{
    static const std::string text = [] {
        std::string out = "\nService options (Zov Cloud Helper):\n";
        AppendRows(out, {
                            {"--port <port>", "Serve the object tree on 127.0.0.1:<port> and the"},
                            {"", "local socket /tmp/zovra_<port> (default: 4793)"},
                            {"--test", "Test mode: the test commands, no signed-out"},
                            {"", "catalogue pass at start"},
                        });
        out +=
            "\nThe log files are written to $XDG_STATE_HOME/Zovra (else ~/.local/state/Zovra);\n"
            "the member \"zovlog\" of the settings file \"Zov Vadazid.json\" sets their folder,\n"
            "name and levels.\n";
        return out;
    }();
    return text;
}

namespace {

constexpr std::string_view kPasswordOption = "--password";
constexpr std::string_view kPasswordWithValue = "--password=";

// How an argument shows a password: all of it is the value (it follows a
// "--password", as the parser reads it), the part after "--password=", or
// none. Judged on the arguments as given, before any is overwritten.
enum class Secret { eNone, eWhole, eAfterEquals };

// Returns one verdict per argument, with the same index as argv, so callers can index it directly.
// Null entries and the program name stay eNone, which is why ScrubPasswords can go through a
// marked entry without a null test.
std::vector<Secret> Secrets(int argc, char** argv)
{
    // A negative argc would turn into a huge size in the cast, so it gives an empty list instead.
    std::vector<Secret> out(argc > 0 ? static_cast<size_t>(argc) : 0, Secret::eNone);
    for (int i = 1; argv && i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string_view arg = argv[i];
        // Tested before the "=" form so that the stronger verdict wins: in "--password
        // --password=abc" the second argument is itself a value and is hidden whole.
        if (argv[i - 1] && argv[i - 1] == kPasswordOption)
            out[static_cast<size_t>(i)] = Secret::eWhole;
        else if (arg.substr(0, kPasswordWithValue.size()) == kPasswordWithValue)
            out[static_cast<size_t>(i)] = Secret::eAfterEquals;
    }
    return out;
}

} // namespace

std::vector<std::string> AuthApp_Options::MaskedArguments(int argc, char** argv)
{
    // Keeps one entry per argument, the program name included, with a null entry shown as empty
    // text, so positions match the original command line.
    std::vector<std::string> out;
    const std::vector<Secret> secrets = Secrets(argc, argv);
    for (int i = 0; argv && i < argc; ++i) {
        // Looked at only when the argument is no password, so a value hidden as "***" is never
        // passed to the e-mail mask instead.
        const bool user = i > 0 && argv[i - 1] && std::strcmp(argv[i - 1], "--username") == 0;
        const std::string arg = argv[i] ? argv[i] : "";
        switch (secrets[static_cast<size_t>(i)]) {
        case Secret::eWhole:
            out.emplace_back("***");
            break;
        case Secret::eAfterEquals:
            out.emplace_back(std::string(kPasswordWithValue) + "***");
            break;
        case Secret::eNone:
            out.emplace_back(user ? ZovStringUtils::MaskEmail(arg) : arg);
            break;
        }
    }
    return out;
}

void AuthApp_Options::ScrubPasswords(int argc, char** argv)
{
    // Every argument is judged before the first is overwritten: a value that
    // is itself "--password" still marks the one after it.
    const std::vector<Secret> secrets = Secrets(argc, argv);
    for (int i = 1; argv && i < argc; ++i) {
        if (secrets[static_cast<size_t>(i)] == Secret::eNone)
            continue;
        // Overwritten byte by byte in the caller's own storage: the kernel
        // shows the process's argument area as it is now.
        volatile char* c = argv[i];
        // Steps over "--password=" so the option name stays readable and only the value is
        // overwritten.
        if (secrets[static_cast<size_t>(i)] == Secret::eAfterEquals)
            c += kPasswordWithValue.size();
        // Stops at the terminator and leaves it in place, so no byte outside the argument is
        // touched: "abc" becomes "***".
        for (; *c; ++c)
            *c = '*';
    }
}
