/*
 * Carries one command-line run from parsed options to an exit code. Run checks the options and
 * either finishes without signing in or starts a chain: SignIn, SignInDone, SyncThenExecute,
 * SyncDone, Execute. Saving credentials ends that chain in SignInDone, and the user role request
 * skips the sync. Service completions come back through PostTo, which drops them once the
 * controller is gone. mPendingSyncs and mPendingOps hold back the next step until the last
 * outstanding piece reports, and mExiting turns whatever arrives after Exit into a no-op.
 */
#include "app/AuthApp_CliController.h"

#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_SavedCredentials.h"
#include "app/AuthApp_Trace.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovTerminal.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"

#include <cstdarg>
#include <filesystem>
#include <string>
#include <utility>

namespace {

using Style = AuthApp_CliDisplay::Style;

// Left out when the run is itself --save-credentials, where the advice would make no sense.
constexpr const char* kTip =
    "Tip: run 'zovchcli --save-credentials' once to store your credentials for future runs.";

// The format must take exactly one %s, since name is the only argument passed. The level is tested
// first, so a disabled line costs no formatting.
void Debug(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Debug, format, name);
}

// Drops the version from a name-with-version value, so that matching and filtering go by name
// alone.
std::string NamePart(const std::string& value)
{
    return ZovStringUtils::SplitNameVersion(value).first;
}

// Leading blanks and tabs skipped, trailing blanks, tabs, CRs and LFs removed.
std::string TrimUserName(const std::string& text)
{
    // For "  ann \r" first is 2 and last is 4, so three characters, "ann", are kept.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return last < first ? std::string() : text.substr(first, last - first + 1);
}

using ZovStringUtils::Format;

} // namespace

// A null terminal falls back to the shared one. mTerminal is declared before mDisplay in the
// class, so the display is built with the terminal already chosen; keep that order. mSelf is the
// only lasting strong reference to the pointer cell that callbacks watch weakly, so it expires
// together with the controller.
AuthApp_CliController::AuthApp_CliController(AuthApp_Options options,
                                             std::unique_ptr<AuthApp_CliServices> services,
                                             std::function<void(int)> finish,
                                             std::shared_ptr<ZovTerminal> terminal, Streams streams)
    : mOptions(std::move(options)), mServices(std::move(services)), mFinish(std::move(finish)),
      mTerminal(terminal ? std::move(terminal) : ZovTerminal::Shared()), mStreams(streams),
      mDisplay(streams.out, streams.err, mTerminal),
      mSelf(std::make_shared<AuthApp_CliController*>(this))
{
}

AuthApp_CliController::~AuthApp_CliController()
{
    // Covers destruction while echo is still off; it does nothing when no attributes are saved.
    RestoreTerminal();
}

// The weak reference is tested when the posted work runs, not when it is posted, so a controller
// destroyed in between is noticed. The lock keeps only the pointer cell alive, not the controller,
// which is why the controller must also be destroyed on the main context.
void AuthApp_CliController::PostTo(const std::weak_ptr<AuthApp_CliController*>& weak,
                                   std::function<void(AuthApp_CliController&)> fn)
{
    ZovDispatch::PostOnMain([weak, fn = std::move(fn)] {
        if (const auto self = weak.lock())
            fn(**self);
    });
}

// The display adds the newline and redraws any progress rows below the text, so callers pass the
// line without its ending. Outside text belongs in an argument, not in the format.
void AuthApp_CliController::CliLog(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string line = ZovStringUtils::VFormat(format, args);
    va_end(args);
    mDisplay.Log(line);
}

// Like CliLog, but written to the error stream, which keeps warnings out of redirected output.
void AuthApp_CliController::CliWarn(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::string line = ZovStringUtils::VFormat(format, args);
    va_end(args);
    mDisplay.Warn(line);
}

bool AuthApp_CliController::PluginsNeeded() const
{
    return !mOptions.mPlugins.empty() || mOptions.mListPlugins;
}

bool AuthApp_CliController::AppsNeeded() const
{
    return !mOptions.mApps.empty() || mOptions.mListApps;
}

// Counts only when something is to be fetched, so a plain listing never triggers it. The version
// is ignored in the comparison. Its effect is that a request naming just this application still
// brings in the plug-in side of the sync.
bool AuthApp_CliController::Kelto2Requested() const
{
    if (!mOptions.mPackage && !mOptions.mArchive && !mOptions.mDownload)
        return false;
    for (const std::string& app : mOptions.mApps)
        if (NamePart(app) == "Kelto2")
            return true;
    return false;
}

Auth_Service::CliSyncFilter AuthApp_CliController::MakeSyncFilter() const
{
    // The service's flags name what is left out: only plug-ins wanted is
    // "no applications", only applications wanted is "no plug-ins".
    Auth_Service::CliSyncFilter filter;
    // Both kinds wanted, or neither, leaves both exclusion flags unset. Applications alone exclude
    // plug-ins unless Kelto2 is being fetched.
    const bool plugins = PluginsNeeded();
    const bool apps = AppsNeeded();
    if (plugins && !apps)
        filter.mNoApps = true;
    else
        filter.mNoPlugins = apps && !plugins && !Kelto2Requested();
    filter.mActive = true;
    // A listing passes no names of its kind, even if some were given as well, so the names do not
    // narrow what is listed. Otherwise the names go in without their versions.
    if (!mOptions.mListPlugins)
        for (const std::string& plugin : mOptions.mPlugins)
            filter.mPluginNames.push_back(NamePart(plugin));
    if (!mOptions.mListApps)
        for (const std::string& app : mOptions.mApps)
            filter.mAppNames.push_back(NamePart(app));
    return filter;
}

// The order of the checks decides which command wins when several are given: version first, then
// install, uninstall, clearing credentials, and after those whatever needs a sign-in. The argument
// checks for --package, --archive and --download come before install, so a missing --output fails
// the run even with --install present.
void AuthApp_CliController::Run()
{
    AuthApp_Trace::Add("AuthApp_CliController run");
    const AuthApp_Options& o = mOptions;
    if (o.mVersion) {
        const auto& state = AuthApp_LaunchState::Get();
        // The program that was run: zovchcli, or the service asked for its
        // version.
        std::string program = "zovchcli";
        // argv may be missing or hold an empty first entry; the default name then stays.
        if (state.argc > 0 && state.argv && state.argv[0] && *state.argv[0])
            program = std::filesystem::path(state.argv[0]).filename().string();
        CliLog("%s %s.%s", program.c_str(), state.version.c_str(), state.buildNumber.c_str());
        Exit(0);
        return;
    }
    // The role request prints no heading, so that a script reading standard output gets the role
    // by itself.
    if (!o.mGetUserRole)
        CliLog("Zov Cloud Helper - CLI mode");
    // Decides how unknown options are treated. With an operation they are only warned about and
    // the run goes on; without one they are errors, and the run ends with code 1 at the "no
    // operation" check further down. A new command has to be added both here and in that check.
    const bool operation = o.mPackage || o.mArchive || o.mDownload || o.mInstall || o.mUninstall ||
                           o.mListApps || o.mListPlugins || o.mGetUserRole || o.mSaveCredentials ||
                           o.mClearCredentials;
    for (const std::string& unknown : o.mUnknown) {
        const std::string meant = AuthApp_Options::Suggest(unknown);
        const std::string hint = meant.empty() ? "" : " (did you mean " + meant + "?)";
        if (operation)
            CliWarn("Warning: ignoring unknown option '%s'%s", unknown.c_str(), hint.c_str());
        else
            CliLog("Error: unknown option '%s'%s", unknown.c_str(), hint.c_str());
    }
    const bool noItem = o.mApps.empty() && o.mPlugins.empty();
    if (o.mPackage || o.mArchive) {
        // With both options given, --package takes precedence, as it does in Execute.
        const char* name = o.mPackage ? "--package" : "--archive";
        if (o.mOutput.empty()) {
            CliLog("Error: %s requires --output <path>", name);
            Exit(1);
            return;
        }
        if (noItem) {
            CliLog("Error: %s requires at least one --app or --plugin", name);
            Exit(1);
            return;
        }
    }
    if (o.mDownload && noItem) {
        CliLog("Error: --download requires at least one --app or --plugin");
        Exit(1);
        return;
    }
    if (o.mInstall) {
        if (o.mSource.empty()) {
            CliLog("Error: --install requires --source <path>");
            Exit(1);
            return;
        }
        ExecuteInstall();
        return;
    }
    if (o.mUninstall) {
        if (noItem) {
            CliLog("Error: --uninstall requires at least one --app or --plugin");
            Exit(1);
            return;
        }
        ExecuteUninstall();
        return;
    }
    // Needs neither an account nor a sync, so it is handled before sign-in.
    if (o.mClearCredentials) {
        ClearCredentials();
        return;
    }
    if (!o.mPackage && !o.mArchive && !o.mDownload && !o.mListApps && !o.mListPlugins &&
        !o.mGetUserRole && !o.mSaveCredentials) {
        CliLog("Error: no operation specified (use --download, --package, --archive, --install, "
               "--uninstall, --list-apps, --list-plugins, --get-user-role, --save-credentials, "
               "--clear-credentials)");
        // CliLog ends the line itself, so the last newline of the usage text is dropped to avoid a
        // blank line.
        std::string usage = AuthApp_Options::UsageText();
        if (!usage.empty() && usage.back() == '\n')
            usage.pop_back();
        CliLog("\n%s", usage.c_str());
        Exit(1);
        return;
    }
    // The filter is in place before sign-in starts. A missing service is no error yet, because
    // saving credentials and reading the role do without it; SyncThenExecute reports it for the
    // rest.
    if (mServices->HasService())
        mServices->SetCliSyncFilter(MakeSyncFilter());
    SignIn();
}

// Reads one line and folds end of input and read errors into eNone. If the attributes cannot be
// read or changed, the line is still read, with echo left as it was.
AuthApp_CliController::LineRead AuthApp_CliController::ReadInputLine(std::string& line, bool hidden)
{
    const int in = mStreams.in;
    bool echoOff = false;
    if (hidden) {
        termios attributes{};
        if (mTerminal->GetAttributes(in, attributes)) {
            termios quiet = attributes;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Saved before echo is switched off, so there is no moment when echo is off with
            // nothing to restore. A refused change drops the copy again.
            mSavedAttributes = attributes;
            echoOff = mTerminal->SetAttributes(in, quiet);
            if (!echoOff)
                mSavedAttributes.reset();
        }
    }
    const ZovTerminal::ReadResult result = mTerminal->ReadLine(in, line);
    if (echoOff) {
        // The Enter key was not echoed either, so a newline is written to keep the next output off
        // the prompt's line.
        RestoreTerminal();
        mDisplay.Prompt("\n");
    }
    switch (result) {
    case ZovTerminal::ReadResult::eLine:
        return LineRead::eLine;
    case ZovTerminal::ReadResult::eInterrupted:
        return LineRead::eInterrupted;
    case ZovTerminal::ReadResult::eEnd:
    case ZovTerminal::ReadResult::eError:
        break;
    }
    return LineRead::eNone;
}

// Shared by the normal end of a hidden read, Interrupted and the destructor. Forgetting the copy
// afterwards makes repeated calls harmless and keeps old attributes from being applied later.
void AuthApp_CliController::RestoreTerminal()
{
    if (!mSavedAttributes)
        return;
    // The read is over either way: a refusal here leaves nothing to retry.
    static_cast<void>(mTerminal->SetAttributes(mStreams.in, *mSavedAttributes));
    mSavedAttributes.reset();
}

// Settles the user name and password before contacting the service. Options come first, then saved
// credentials, then a prompt or piped input; a run that still lacks either one exits with code 1.
void AuthApp_CliController::SignIn()
{
    if (!mServices->HasAccount()) {
        CliLog("Error: Cloud_Service not available");
        Exit(1);
        return;
    }
    const AuthApp_Options& o = mOptions;
    std::string userName = o.mUsername;
    std::string password = o.mPassword;
    std::string savedPath;
    // Saved credentials are read only when no user name was given, and not when new ones are being
    // saved. A password given without a user name is kept and paired with the saved name.
    if (!o.mSaveCredentials && userName.empty()) {
        AuthApp_SavedCredentials::SavedCredentials saved;
        std::string warning;
        if (AuthApp_SavedCredentials::Load(saved, warning)) {
            userName = saved.username;
            if (password.empty())
                password = saved.credential;
            savedPath = AuthApp_SavedCredentials::GetPath();
            if (!warning.empty())
                CliWarn("%s", warning.c_str());
        }
    }
    // Tests standard input, not output: prompting depends on who can type, even if the output is
    // redirected.
    const bool inputIsTerminal = mTerminal->IsTerminal(mStreams.in);
    if (userName.empty()) {
        if (!inputIsTerminal) {
            CliLog("Error: no username supplied. Provide --username <user> (with --password or "
                   "the");
            CliLog("       password piped on stdin), or run from an interactive terminal to be "
                   "prompted.");
            if (!o.mSaveCredentials)
                CliLog("%s", kTip);
            Exit(1);
            return;
        }
        if (!o.mSaveCredentials)
            CliWarn("No saved credentials found. %s", kTip);
        mDisplay.Prompt("Zov account username: ");
        std::string line;
        const LineRead read = ReadInputLine(line, false);
        // No Exit here: Interrupted makes that call with the signal's code, and exiting with 1
        // first would hide it.
        if (read == LineRead::eInterrupted)
            return; // the stop signal ends the run
        userName = read == LineRead::eLine ? TrimUserName(line) : std::string();
        if (userName.empty()) {
            CliLog("Error: no username entered");
            Exit(1);
            return;
        }
    }
    if (password.empty()) {
        if (inputIsTerminal)
            mDisplay.Prompt("Zov account password: ");
        // Piped input is read without a prompt and with its terminal state untouched; only its
        // first line is used.
        const LineRead read = ReadInputLine(password, inputIsTerminal);
        if (read == LineRead::eInterrupted)
            return; // the stop signal ends the run
        if (read != LineRead::eLine)
            password.clear();
        // Only one trailing CR goes, as left by CRLF input. Blanks stay because they may belong to
        // the password: "abc \r" becomes "abc ".
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        if (password.empty()) {
            CliLog("Error: no password supplied for %s (use --password or pipe it on stdin)",
                   userName.c_str());
            Exit(1);
            return;
        }
    }
    if (!o.mGetUserRole) {
        if (!savedPath.empty())
            CliLog("Signing in as %s (saved credentials: %s)...", userName.c_str(),
                   savedPath.c_str());
        else
            CliLog("Signing in as %s...", userName.c_str());
    }
    // The callback may run on another thread, so it holds only a weak reference and its own
    // copies, and touches the controller solely through PostTo. The name and password travel along
    // because SignInDone may have to save them.
    mServices->SignIn(userName, password,
                      [weak = std::weak_ptr<AuthApp_CliController*>(mSelf), userName,
                       password](int32_t code, const std::string& message) {
                          PostTo(weak,
                                 [code, message, userName, password](AuthApp_CliController& self) {
                                     self.SignInDone(code, message, userName, password);
                                 });
                      });
}

void AuthApp_CliController::SignInDone(int32_t code, const std::string& message,
                                       const std::string& userName, const std::string& password)
{
    // A stop signal may have ended the run while the request was under way.
    if (mExiting)
        return;
    // Credentials are saved further down only after this check, so a rejected pair never replaces
    // a stored one.
    if (code != 200) {
        CliLog("Error: Sign-in failed: %s", message.c_str());
        Exit(1);
        return;
    }
    if (!mOptions.mSaveCredentials) {
        // The role needs no catalogue, so the sync is skipped, and nothing extra is printed.
        if (mOptions.mGetUserRole) {
            Execute();
            return;
        }
        CliLog("Signed in successfully.");
        CliLog("Waiting for cloud sync...");
        SyncThenExecute();
        return;
    }
    std::string error;
    if (!AuthApp_SavedCredentials::Save(userName, password, error)) {
        CliLog("Error: could not save credentials: %s", error.c_str());
        Exit(1);
        return;
    }
    const std::string path = AuthApp_SavedCredentials::GetPath();
    CliLog("Signed in successfully.");
    CliLog("Credentials for %s saved to %s", userName.c_str(), path.c_str());
    CliLog("Cloud commands will now sign in without --username/--password. Run "
           "--clear-credentials to remove them.");
    Exit(0);
}

// Starts the syncs the request needs and leaves Execute to the last one to complete. Downloading
// only Kelto2, for example, needs applications and also counts as the plug-in side, so
// mPendingSyncs becomes 2.
void AuthApp_CliController::SyncThenExecute()
{
    if (!mServices->HasService()) {
        CliLog("Error: Auth_Service not available");
        Exit(1);
        return;
    }
    const Auth_Service::CliSyncFilter filter = MakeSyncFilter();
    const bool pluginSide = PluginsNeeded() || Kelto2Requested();
    if (pluginSide)
        mServices->SyncDiskPlugins(kSyncContext);
    // Both syncs are counted before either is started; otherwise the first completion could be
    // taken for the last and Execute would run on half a catalogue.
    mPendingSyncs = 0;
    const auto done = [weak = std::weak_ptr<AuthApp_CliController*>(mSelf)] {
        PostTo(weak, [](AuthApp_CliController& self) { self.SyncDone(); });
    };
    const bool apps = AppsNeeded() && !filter.mNoApps;
    const bool plugins = pluginSide && !filter.mNoPlugins;
    if (apps)
        ++mPendingSyncs;
    if (plugins)
        ++mPendingSyncs;
    // Without a sync no completion would ever call SyncDone, so the run continues from here.
    if (mPendingSyncs == 0) {
        CliLog("Cloud sync complete.");
        Execute();
        return;
    }
    if (apps)
        mServices->SyncAllApps(kSyncContext, done, true, true);
    if (plugins)
        mServices->SyncAllPlugins(kSyncContext, done, true, true);
}

void AuthApp_CliController::SyncDone()
{
    // With two syncs the first call sees 2 and returns, and the second sees 1 and goes on. The
    // count drops even when the run is already exiting.
    if (mPendingSyncs-- > 1 || mExiting)
        return;
    CliLog("Cloud sync complete.");
    Execute();
}

void AuthApp_CliController::Execute()
{
    Debug("%s: entering", "Execute");
    // The command runs at most once, and not after Exit.
    if (mExecuted || mExiting)
        return;
    mExecuted = true;
    const AuthApp_Options& o = mOptions;
    if (o.mGetUserRole) {
        GetUserRole();
        return;
    }
    // Listings win over fetching, and applications are printed before plug-ins when both are asked
    // for. They finish at once, so they bypass the operation count.
    if (o.mListApps) {
        ListApps();
        if (o.mListPlugins)
            ListPlugins();
        Exit(0);
        return;
    }
    if (o.mListPlugins) {
        ListPlugins();
        Exit(0);
        return;
    }
    // No package or archive option means a plain download, which needs no output directory.
    const ArchiveFormat mode = o.mPackage   ? eArchiveFormat_Package
                               : o.mArchive ? eArchiveFormat_Archive
                                            : eArchiveFormat_None;
    const char* modeName = mode == eArchiveFormat_Package   ? "package"
                           : mode == eArchiveFormat_Archive ? "archive"
                                                            : "download";
    if (mode != eArchiveFormat_None && !ZovFileUtils::EnsureDirectory(o.mOutput)) {
        CliLog("Error: cannot create output directory: %s", o.mOutput.c_str());
        Exit(1);
        return;
    }
    // The full total is set before the first fetch starts. An item that fails at once then lowers
    // the count without reaching zero while others are still waiting to be started.
    mPendingOps = static_cast<int32_t>(o.mPlugins.size() + o.mApps.size());
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Debug,
                       "%s: %s mode, pendingOps=%d", "Execute", modeName, mPendingOps);
    for (const std::string& plugin : o.mPlugins)
        FetchPlugin(plugin, mode);
    for (const std::string& app : o.mApps)
        FetchApp(app, mode);
    // Covers a count that is already used up when the loops end. If the last operation has exited
    // by then, Exit ignores this second call.
    if (mPendingOps < 1)
        Exit(mExitCode);
    Debug("%s: returning", "Execute");
}

// Asks for the user info and prints the role name alone. A failed request or a role without a name
// ends with code 1.
void AuthApp_CliController::GetUserRole()
{
    if (!mServices->HasAccount()) {
        CliLog("Error: Cloud_Service not available");
        Exit(1);
        return;
    }
    mServices->RequestUserInfo([weak = std::weak_ptr<AuthApp_CliController*>(mSelf)](
                                   int32_t code, const std::string& message) {
        PostTo(weak, [code, message](AuthApp_CliController& self) {
            if (self.mExiting)
                return;
            if (code != 200) {
                self.CliLog("Error: failed to fetch user info: %s", message.c_str());
                self.Exit(1);
                return;
            }
            const std::string role = self.mServices->GetUserRoleName();
            if (!role.empty()) {
                self.CliLog("%s", role.c_str());
                self.Exit(0);
                return;
            }
            // The account is checked again because it may have gone since the request was made;
            // the id is then shown as 0.
            self.CliLog("Error: unknown user role (id %d)",
                        self.mServices->HasAccount() ? self.mServices->GetUserRoleId() : 0);
            self.Exit(1);
        });
    });
}

void AuthApp_CliController::ClearCredentials()
{
    bool existed = false;
    const std::string path = AuthApp_SavedCredentials::GetPath();
    // Finding nothing to remove is still a success with code 0; only a failed removal gives 1.
    if (!AuthApp_SavedCredentials::Remove(existed)) {
        CliLog("Error: could not remove %s", path.c_str());
        Exit(1);
        return;
    }
    if (existed)
        CliLog("Removed saved credentials: %s", path.c_str());
    else
        CliLog("No saved credentials found (%s)", path.c_str());
    Exit(0);
}

// The line format must take exactly four strings, because the header is printed through the same
// format as the entries to keep the columns aligned.
bool AuthApp_CliController::ListHeader(bool empty, const char* none, const char* line)
{
    if (empty) {
        CliLog("%s", none);
        return false;
    }
    // The header comes before the entries are filtered.
    CliLog(line, "NAME", "VERSION", "TYPE", "DISPLAY NAME");
    CliLog(line, "----", "-------", "----", "------------");
    return true;
}

void AuthApp_CliController::ListApps()
{
    const std::shared_ptr<const Auth_CloudAppsMap> apps = mServices->GetCloudApps();
    // The widths pad but never cut: a name longer than 30 characters pushes the later columns to
    // the right.
    constexpr const char* kLine = "%-30s  %-20s  %-28s  %s";
    if (!ListHeader(!apps || apps->empty(), "No apps available.", kLine))
        return;
    for (const auto& [id, app] : *apps) {
        // Null entries and those without a version are skipped, so a header with no rows under it
        // is possible.
        if (!app || app->GetVersion().empty())
            continue;
        const std::string version = ZovStringUtils::ParseVersion(app->GetVersion());
        CliLog(kLine, app->GetAppName().c_str(), version.c_str(), app->GetCatalogType().c_str(),
               app->GetDescription().c_str());
    }
}

void AuthApp_CliController::ListPlugins()
{
    const std::shared_ptr<const Auth_CloudItemsMap> plugins = mServices->GetCatalogueItems();
    constexpr const char* kLine = "%-45s  %-20s  %-28s  %s";
    if (!ListHeader(!plugins || plugins->empty(), "No plugins available.", kLine))
        return;
    for (const auto& [id, plugin] : *plugins) {
        if (!plugin || plugin->GetPluginVersion().empty())
            continue;
        CliLog(kLine, plugin->GetPluginID().c_str(), plugin->GetPluginVersion().c_str(),
               plugin->GetPluginType().c_str(), plugin->GetPluginName().c_str());
    }
}

// Call once for each operation counted in mPendingOps. With two outstanding, the first call leaves
// 1 and the second exits with the collected code.
void AuthApp_CliController::FinishOperation()
{
    if (mPendingOps-- <= 1)
        Exit(mExitCode);
}

void AuthApp_CliController::FailOperation()
{
    // Set before finishing, since this may be the last operation and Exit reads the code right
    // away. Nothing sets it back to 0, so one failure marks the whole run.
    mExitCode = 1;
    FinishOperation();
}

void AuthApp_CliController::Interrupted(int signal)
{
    RestoreTerminal();
    // For SIGINT, signal 2, the code is 130, the usual shell convention.
    Exit(128 + signal);
}

void AuthApp_CliController::Exit(int code)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Debug,
                       "%s: called with returnCode=%d", "Exit", code);
    if (mExiting) {
        Debug("%s: already exiting, ignoring duplicate call", "Exit");
        return;
    }
    // Set before any output or callback, so that a nested or later call returns early and the
    // first code stands.
    mExiting = true;
    // The cursor is hidden from the first progress row on and must be back before the process
    // ends.
    mDisplay.ShowCursor();
    if (!mOptions.mGetUserRole) {
        const char* bold = mDisplay.Seq(Style::eBold);
        const char* reset = mDisplay.Seq(Style::eReset);
        // The symbols only where the colours go: a terminal without NO_COLOR.
        const bool styled = mDisplay.IsStyled();
        // The leading newline moves off the last progress row, where the cursor rests. Without
        // styling the sequences are empty strings, so the same format gives plain text.
        std::string banner = code == 0
                                 ? Format("\n%s%s%sDone.%s\n", bold, mDisplay.Seq(Style::eGreen),
                                          styled ? "\u2728 " : "", reset)
                                 : Format("\n%s%s%sFailed.%s\n", bold, mDisplay.Seq(Style::eRed),
                                          styled ? "\u2718 " : "", reset);
        if (code != 0) {
            // The log path is shown only after a failure, and only if there is one.
            const std::string log = mServices->GetLogFilePath();
            if (!log.empty())
                banner += Format("%sLog: %s%s\n", mDisplay.Seq(Style::eDim), log.c_str(), reset);
        }
        mDisplay.Banner(banner);
    }
    // Comes last, because the callback asks the application to quit; it may be empty.
    if (mFinish)
        mFinish(code);
}
