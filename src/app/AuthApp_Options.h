#pragma once
// The parsed command line of the framework's application, and the texts made
// from it: the usage text of --help and the argument list as it may be logged
// (the value after --password masked, that after --username shown as a
// masked e-mail address).

#include <string>
#include <vector>

struct AuthApp_Options {
    bool mCliMode = false;
    bool mHelp = false;
    bool mVersion = false;
    bool mPackage = false;
    bool mArchive = false;
    bool mDownload = false;
    bool mInstall = false;
    bool mUninstall = false;
    bool mListApps = false;
    bool mListPlugins = false;
    bool mGetUserRole = false;
    bool mSaveCredentials = false;
    bool mClearCredentials = false;
    std::vector<std::string> mApps;
    std::vector<std::string> mPlugins;
    std::string mOutput;
    std::string mSource;
    bool mStandalone = false;
    bool mForce = false;
    std::vector<std::string> mFormats;
    std::string mUsername;
    std::string mPassword;
    // 0: the default port 4793.
    int mPort = 0;
    // Set when --port has no value or one that is not a port (1..65535): the
    // reason the program refuses to start with.
    std::string mPortError;
    // The arguments no option names, each warned about once.
    std::vector<std::string> mUnknown;

    // Arguments 1..argc-1; unknown ones (listed in mUnknown) and value
    // options without a value are ignored; a --port that is not a decimal
    // 1..65535 leaves 0 and sets mPortError.
    static AuthApp_Options Parse(int argc, char** argv);

    // The option a mistyped argument most likely meant (within two edits of
    // a command or option name, the nearest first in table order), or "".
    [[nodiscard]] static std::string Suggest(const std::string& unknown);

    // Whether an argument (1..argc-1) asks for command-line mode: a command,
    // --help/-h or -v/--version.
    [[nodiscard]] static bool HasCommandFlag(int argc, char** argv);

    // Written to standard output by --help.
    static const std::string& UsageText();
    // Written below the usage text by the application launcher's --help:
    // the options of the service itself.
    static const std::string& ServiceUsageText();

    // Each argument that follows "--password" as "***" (judged on the
    // arguments as given, so it covers the value the parser reads), and
    // "--password=VALUE" as "--password=***".
    static std::vector<std::string> MaskedArguments(int argc, char** argv);

    // Overwrites with '*', in place, every argument MaskedArguments masks
    // (the value part of "--password=VALUE"), so the process's command line
    // (/proc/PID/cmdline) no longer shows it. Run after Parse has copied it.
    static void ScrubPasswords(int argc, char** argv);
};
