// The command line's fetches: --download, --archive and --package of each
// --plugin and --app value, handed to the service as one request each, and
// the plug-ins an application's install queues for itself. Every item is
// one pending operation with one row, or one result line.

#include "app/AuthApp_CliController.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

using Style = AuthApp_CliDisplay::Style;

// FetchDone prints this in place of the usual failure line when an app request ends with
// kAuthSwupdateNotSupportedInCli. AuthApp_CliInstall.cpp holds its own copy of the text, so a
// change of wording has to be made in both.
constexpr const char* kLegacyKelto2 = "Error: legacy Kelto2 installation cannot be installed via "
                                      "zovchcli. Use the standalone Kelto2 installer package.";

// The request's folder: --output, or its subfolder in package mode; empty
// when installing.
std::string OutputFolder(const std::string& output, AuthApp_CliController::ArchiveFormat mode,
                         const char* subfolder)
{
    // The empty path is also what makes FetchPlugin and FetchApp skip creating a folder.
    if (mode == AuthApp_CliController::eArchiveFormat_None)
        return {};
    if (mode == AuthApp_CliController::eArchiveFormat_Archive)
        return output;
    // With --output "out", a plug-in goes to the "plugins" folder inside "out" and an app to
    // "apps", the same two folders ExecuteInstall later looks for under --source.
    return (std::filesystem::path(output) / subfolder).string();
}

} // namespace

// Matches without regard to case, keeps the order of the values and keeps duplicates; text that
// names no known format is dropped without a message. For example {"VST3", "foo", "au"} gives
// ESDKType(1) and ESDKType(2), and {"foo"} gives an empty list.
std::vector<Zov::ESDKType>
AuthApp_CliController::ParseFormatList(const std::vector<std::string>& values)
{
    std::vector<Zov::ESDKType> formats;
    for (const std::string& value : values) {
        std::string lower = value;
        // The lambda takes an unsigned char because std::tolower is undefined for the negative
        // values a plain char can hold when the text is not ASCII.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "vst")
            formats.push_back(Zov::ESDKType(0));
        else if (lower == "vst3")
            formats.push_back(Zov::ESDKType(1));
        else if (lower == "au")
            formats.push_back(Zov::ESDKType(2));
        else if (lower == "aax")
            formats.push_back(Zov::ESDKType(3));
    }
    return formats;
}

// The returned callback holds the controller only weakly, so a running request does not keep it
// alive. The row label and op are captured by value, because the callback outlives the Fetch call
// that made it.
std::function<void(double)>
AuthApp_CliController::FetchProgressFn(const std::string& row, const std::shared_ptr<FetchOp>& op)
{
    return [weak = std::weak_ptr<AuthApp_CliController*>(mSelf), row, op](double percent) {
        PostTo(weak, [row, op, percent](AuthApp_CliController& self) {
            // FetchDone reads this flag to tell a real transfer from an item that needed none, so
            // it is set on the first progress report, whatever the percentage.
            op->seen = true;
            self.mDisplay.UpdateRow(row, percent);
        });
    };
}

// Pairs with FetchProgressFn: both must get the same op and the same row label, or the completion
// would miss the progress seen and would complete a different row.
std::function<void(const char*)>
AuthApp_CliController::FetchDoneFn(const std::string& row, const std::shared_ptr<FetchOp>& op,
                                   bool isApp, bool installing)
{
    return [weak = std::weak_ptr<AuthApp_CliController*>(mSelf), row, op, isApp,
            installing](const char* error) {
        // The message is copied because the pointer may no longer be valid when the posted step
        // runs. The optional keeps a null error, meaning success, distinct from an error with
        // empty text.
        std::optional<std::string> text;
        if (error)
            text = error;
        PostTo(weak, [row, op, isApp, installing, text](AuthApp_CliController& self) {
            self.FetchDone(row, *op, text ? &*text : nullptr, isApp, installing);
        });
    };
}

// Ends one item with one line or one completed row, then counts it off. Errors are tested before
// op.seen, so an item that fails halfway prints its failure and its row is not marked done.
void AuthApp_CliController::FetchDone(const std::string& row, FetchOp& op, const std::string* error,
                                      bool isApp, bool installing)
{
    // FetchApp's result callback can end the same op first. Without this check the item would be
    // reported twice and FinishOperation would run twice for one pending operation.
    if (op.ended)
        return;
    op.ended = true;
    const bool seen = op.seen;
    // Only apps get the legacy text; the same key on a plug-in takes the general failure line
    // below.
    if (isApp && error && *error == ZovSrv_ErrorKeys::kAuthSwupdateNotSupportedInCli) {
        CliLog("%s", kLegacyKelto2);
        mExitCode = 1;
    } else if (error) {
        CliLog("  %s: %sfailed%s (%s)", row.c_str(), mDisplay.Seq(Style::eRed),
               mDisplay.Seq(Style::eReset), error->c_str());
        mExitCode = 1;
    } else if (seen) {
        // A success without any progress report is taken to mean that nothing had to be fetched,
        // which is what the two lines below tell the user.
        mDisplay.CompleteRow(row);
    } else if (installing) {
        CliLog("  %s: already installed (use --force to re-install)", row.c_str());
    } else {
        CliLog("  %s: already in package (use --force to re-download)", row.c_str());
    }
    FinishOperation();
}

// Each early return goes through FailOperation, so a value that never becomes a request still ends
// its operation. Once SavePlugin accepts the request, FetchDone ends it instead.
void AuthApp_CliController::FetchPlugin(const std::string& value, ArchiveFormat mode)
{
    const auto [name, version] = ZovStringUtils::SplitNameVersion(value);
    if (!mServices->HasService()) {
        CliLog("Error: Auth_Service not available");
        FailOperation();
        return;
    }
    const std::shared_ptr<Auth_SrvCloudPluginBase> plugin = mServices->GetPluginOrContent(name);
    if (!plugin) {
        CliLog("Error: plugin '%s' not found in cloud catalog", name.c_str());
        FailOperation();
        return;
    }
    // This value only feeds the message. The request carries just the version the user typed, so a
    // guess made here cannot pin the download to a version.
    std::string shown = version;
    if (shown.empty())
        shown = ZovStringUtils::ParseVersion(plugin->GetRecordVersionText());
    if (shown.empty())
        shown = plugin->GetPluginVersion();
    CliLog("Fetching plugin '%s' %s...", name.c_str(), shown.c_str());

    const bool installing = mode == eArchiveFormat_None;
    const auto op = std::make_shared<FetchOp>();
    DownloadPluginProps request;
    request.pluginID = name;
    request.version =
        version.empty() ? std::string() : ZovStringUtils::MakeSortableVersion(version);
    request.expandCollection = true;
    request.cancelable = false;
    request.sdkTypes = ParseFormatList(mOptions.mFormats);
    request.archivePath = OutputFolder(mOptions.mOutput, mode, "plugins");
    if (!request.archivePath.empty())
        static_cast<void>(ZovFileUtils::EnsureDirectory(request.archivePath)); // the request fails
    // The cast carries the number over from the controller's enum to the global one, so the two
    // must keep equal values. When installing, the field keeps its default.
    if (!installing)
        request.archiveFormat = static_cast<::ArchiveFormat>(mode);
    request.force = mOptions.mForce;
    request.onProgress = FetchProgressFn(name, op);
    request.onComplete = FetchDoneFn(name, op, false, installing);
    if (const char* error = mServices->SavePlugin(request)) {
        CliLog("Error: failed to queue download for '%s': %s", name.c_str(), error);
        FailOperation();
    }
}

void AuthApp_CliController::FetchApp(const std::string& value, ArchiveFormat mode)
{
    const auto [name, version] = ZovStringUtils::SplitNameVersion(value);
    if (!mServices->HasService()) {
        CliLog("Error: Auth_Service not available");
        FailOperation();
        return;
    }
    std::shared_ptr<Auth_SrvCloudApp> app;
    // The user's name is compared with GetAppName and not with the map's key, hence the walk. Null
    // entries are skipped and the first match wins; a missing map ends in the same "not found"
    // error.
    if (const std::shared_ptr<const Auth_CloudAppsMap> apps = mServices->GetCloudApps())
        for (const auto& [id, candidate] : *apps)
            if (candidate && candidate->GetAppName() == name) {
                app = candidate;
                break;
            }
    if (!app) {
        CliLog("Error: app '%s' not found in cloud catalog", name.c_str());
        FailOperation();
        return;
    }
    const std::string shown =
        version.empty() ? ZovStringUtils::ParseVersion(app->GetVersion()) : version;
    CliLog("Fetching app '%s' %s...", name.c_str(), shown.c_str());

    // Shared by the progress, completion and result callbacks below, so that whichever reports the
    // end first closes the item for the others.
    const auto op = std::make_shared<FetchOp>();
    Auth_DownloadAndInstallAppProps request;
    request.app = app;
    request.archivePath = OutputFolder(mOptions.mOutput, mode, "apps");
    if (!request.archivePath.empty())
        static_cast<void>(ZovFileUtils::EnsureDirectory(request.archivePath)); // the request fails
    if (mode != eArchiveFormat_None)
        request.archiveFormat = mode;
    request.version =
        version.empty() ? std::string() : ZovStringUtils::MakeSortableVersion(version);
    request.cancelable = false;
    request.installStandalone = mOptions.mStandalone;
    request.sdkTypes = ParseFormatList(mOptions.mFormats);
    request.onProgress = FetchProgressFn(name, op);
    request.onComplete = FetchDoneFn(name, op, true, mode == eArchiveFormat_None);
    request.force = mOptions.mForce;
    // Each plug-in announced through onPluginQueued becomes an operation of its own, with its own
    // op and row, beside the app's.
    request.trackPluginsSeparately = true;
    request.onPluginQueued = [weak = std::weak_ptr<AuthApp_CliController*>(mSelf)](
                                 const std::string& id) {
        PostTo(weak, [id](AuthApp_CliController& self) { self.AttachBundledPluginCallbacks(id); });
    };
    // Answered once; a result callback that is dropped unanswered counts as
    // no error.
    ZovSrv_Completion result =
        ZovSrv_MakeCompletion([weak = std::weak_ptr<AuthApp_CliController*>(mSelf), name,
                               op](const char* error, ZovJsonDocumentPtr) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Info))
                ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info,
                               "CLI: DownloadAndInstallApp URL callback for '%s': %s", name.c_str(),
                               error ? error : "success");
            // Success here ends nothing: the app's operation stays pending until onComplete
            // reaches FetchDone.
            if (!error)
                return;
            PostTo(weak, [name, op, text = std::string(error)](AuthApp_CliController& self) {
                // The counterpart of the check in FetchDone; it has to run inside the posted step,
                // where the other callbacks' changes to op are made too.
                if (op->ended)
                    return;
                op->ended = true;
                self.CliLog("  %s: %sfailed%s (%s)", name.c_str(), self.mDisplay.Seq(Style::eRed),
                            self.mDisplay.Seq(Style::eReset), text.c_str());
                self.FailOperation();
            });
        });
    mServices->DownloadAndInstallApp(request, std::move(result));
}

void AuthApp_CliController::AttachBundledPluginCallbacks(const std::string& id)
{
    // This runs as a posted step, so the exit may have begun since the plug-in was queued.
    if (mExiting || !mServices->HasService() || !mServices->HasDownloadMgr())
        return;
    const auto op = std::make_shared<FetchOp>();
    if (!mServices->FollowQueuedPlugin(id, FetchProgressFn(id, op),
                                       FetchDoneFn(id, op, false, mOptions.mDownload))) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                           "%s: bundled plugin '%s' not found in queue",
                           "AttachBundledPluginCallbacks", id.c_str());
        // Returning before the count is raised matters: with no callbacks attached, nothing would
        // ever count this plug-in off.
        return;
    }
    CliLog("Fetching bundled plugin '%s'...", id.c_str());
    ++mPendingOps;
}
