#pragma once
// The command-line mode: made by the application object from a copy of the
// options when a command flag is among the arguments, its Run posted to the
// main context. It validates the options, signs in (options, saved
// credentials, prompts on a terminal, a password piped on standard input),
// narrows and runs the catalogue sync, runs exactly one command, reports on
// standard output, and ends the process through Exit with its banner and
// exit code (0, or 1 once anything failed; 128 + the signal after a stop
// signal). Fetching and packaging (AuthApp_CliFetch.cpp) and the install
// from a package folder and the uninstall (AuthApp_CliInstall.cpp) hand
// their requests to the service and follow each item with one row.
//
// Main context only; completions from other threads are posted there and
// do nothing once the controller has gone. Exit acts once.

#include "app/AuthApp_CliDisplay.h"
#include "app/AuthApp_CliServices.h"
#include "app/AuthApp_Options.h"

#include "foundation/ZovEnumNames.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

class Auth_SrvCloudApp;
class ZovTerminal;

class AuthApp_CliController {
public:
    // How a fetched item is delivered.
    enum ArchiveFormat {
        eArchiveFormat_None = 0,
        eArchiveFormat_Archive = 1,
        eArchiveFormat_Package = 2
    };

    static constexpr const char* kSyncContext = "CLI sync (ZOVCH)";
    // How often the system software's uninstall is looked at.
    static constexpr std::chrono::microseconds kUninstallPollInterval{250'000};

    // Where the controller reads and writes; the process's own by default.
    struct Streams {
        std::FILE* out = stdout;
        std::FILE* err = stderr;
        int in = 0;
    };

    // finish(code) sets the application's return value and asks it to quit.
    AuthApp_CliController(AuthApp_Options options, std::unique_ptr<AuthApp_CliServices> services,
                          std::function<void(int)> finish, std::shared_ptr<ZovTerminal> terminal,
                          Streams streams);
    ~AuthApp_CliController();
    AuthApp_CliController(const AuthApp_CliController&) = delete;
    AuthApp_CliController& operator=(const AuthApp_CliController&) = delete;

    void Run();
    void Execute();
    void Exit(int code);
    // A stop signal (SIGINT, SIGTERM, SIGHUP) in command-line mode: the
    // terminal's attributes as they were, the cursor shown, Exit(128 + signal).
    void Interrupted(int signal);

    void CliLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CliWarn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The accounting of outstanding operations: the last one to finish exits.
    void FinishOperation();
    void FailOperation();

    AuthApp_CliDisplay& Display() { return mDisplay; }
    // The sync filter the options ask for.
    Auth_Service::CliSyncFilter MakeSyncFilter() const;
    [[nodiscard]] bool IsExiting() const { return mExiting; }
    [[nodiscard]] int32_t GetPendingOps() const { return mPendingOps; }
    // The --format values as formats: "vst" 0, "vst3" 1, "au" 2, "aax" 3 in
    // any case; others are left out; order and repetitions stay.
    static std::vector<Zov::ESDKType> ParseFormatList(const std::vector<std::string>& values);
    // An application's install queued one of its own plug-ins: it becomes one
    // more pending operation with a row of its own.
    void AttachBundledPluginCallbacks(const std::string& id);
    // Follows the system software's uninstall until its state leaves
    // Uninstalling, every kUninstallPollInterval on the main context's timer.
    void PollAppUninstall(const std::string& name, const std::shared_ptr<Auth_SrvCloudApp>& app,
                          const std::string& installPath);

private:
    void SignIn();
    void SyncThenExecute();
    void GetUserRole();
    void ClearCredentials();
    // The listing's empty line (false), or its two header lines (true).
    bool ListHeader(bool empty, const char* none, const char* line);
    void ListApps();
    void ListPlugins();
    void FetchPlugin(const std::string& value, ArchiveFormat mode);
    void FetchApp(const std::string& value, ArchiveFormat mode);
    void ExecuteInstall();
    void ExecuteUninstall();
    // One fetch: whether a progress report was seen, and whether it ended
    // (an application ends by its refused request or by its completion,
    // whichever comes first; a second end does nothing).
    struct FetchOp {
        bool seen = false;
        bool ended = false;
    };
    // The callbacks of one fetch, each posted to the main context.
    std::function<void(double)> FetchProgressFn(const std::string& row,
                                                const std::shared_ptr<FetchOp>& op);
    std::function<void(const char*)> FetchDoneFn(const std::string& row,
                                                 const std::shared_ptr<FetchOp>& op, bool isApp,
                                                 bool installing);
    void FetchDone(const std::string& row, FetchOp& op, const std::string* error, bool isApp,
                   bool installing);
    // One queued install or removal ended: its line or row, then one
    // operation finished.
    void InstallDone(const std::string& row, const std::string* error);
    void RemoveDone(const std::string& id, bool removed);
    // withPlugins: the system software installed with its plug-ins.
    void AppUninstallDone(const std::string& name, const std::shared_ptr<Auth_SrvCloudApp>& app,
                          const std::string& installPath, bool withPlugins,
                          const std::string* error);
    void SignInDone(int32_t code, const std::string& message, const std::string& userName,
                    const std::string& password);
    void SyncDone();

    enum class LineRead { eLine, eNone, eInterrupted };
    // One line of standard input; with hidden set on a terminal, local echo
    // is off while it is read.
    LineRead ReadInputLine(std::string& line, bool hidden);
    void RestoreTerminal();
    // Runs fn on the main context while the controller lives; any thread.
    static void PostTo(const std::weak_ptr<AuthApp_CliController*>& weak,
                       std::function<void(AuthApp_CliController&)> fn);

    bool PluginsNeeded() const;
    bool AppsNeeded() const;
    bool Kelto2Requested() const;

    AuthApp_Options mOptions;
    std::unique_ptr<AuthApp_CliServices> mServices;
    std::function<void(int)> mFinish;
    std::shared_ptr<ZovTerminal> mTerminal;
    Streams mStreams;
    AuthApp_CliDisplay mDisplay;
    int32_t mPendingOps = 0;
    int32_t mPendingSyncs = 0;
    int32_t mExitCode = 0;
    bool mExiting = false;
    bool mExecuted = false;
    // The attributes standard input had while echo is off for a prompt.
    std::optional<termios> mSavedAttributes;
    std::shared_ptr<AuthApp_CliController*> mSelf;
};
