// The application object's install life cycle: the request's checks and
// target, the hand-off to the download queue (or an installer the object
// drives itself), what the installer and the queue's item report, the
// cancel, and the reboot an install leaves behind.

#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_SelfHostedUpdate.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_ThinBuilds.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Takes one application from an install request to a settled state. A request is checked, given a
// default or custom target and handed to the download queue; when there is no queue, the object
// makes an installer, listens to it and relays its reports to callbacks kept from the request.
// Finishing in place stores the path, launches the app if asked and is followed by a delayed
// settle that rereads the installed copy. The install state ties this together: a request needs an
// idle state, and progress, moving and completion reports are dropped in states where they do not
// belong.
constexpr const char* kKelto2 = "Kelto2";
constexpr const char* kDesktopApp = "Zov_Vadazid";
// How long PostSettle waits. A completed run's installer stays attached until then, so it is not
// released from inside its own report.
constexpr auto kSettleDelay = std::chrono::milliseconds(100);

// Paths and URLs make these lines longer than a formatted record holds.
#define APP_LOG(category, severity, ...)                                                           \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, eZovLog_Severity_##severity))       \
            ZovLog::PrintString(eZovLog_Category_##category, eZovLog_Severity_##severity,          \
                                ZovStringUtils::Format(__VA_ARGS__).c_str());                      \
    } while (0)

// Gives the linked peers, or a default-constructed set when none is linked, so callers need no
// null check. The fallback is static, which keeps the returned reference valid.
Auth_AppInstallPeers& Peers()
{
    static Auth_AppInstallPeers sNone;
    const auto& peers = Auth_SrvCloudApp::GetLinks().mInstallPeers;
    return peers ? *peers : sNone;
}

// The app meta data as a document: parsed when it holds JSON text.
ZovJsonDocumentPtr MetaDocument(const ZovJsonDocument& meta)
{
    // The result is never null: text is parsed, any other value is copied whole.
    auto document = std::make_shared<ZovJsonDocument>();
    if (meta.IsString()) {
        document->Parse(meta.GetString(), meta.GetStringLength());
        // Text that is not valid JSON becomes a JSON null, so readers never meet a half-parsed
        // document.
        if (document->HasParseError())
            document->SetNull();
    } else {
        // The copy is made with the new document's own allocator, so it does not hang on the
        // memory of the source.
        document->CopyFrom(meta, document->GetAllocator());
    }
    return document;
}

// The archive's name without its query, folder and last extension; "." and
// ".." stay whole.
std::string ArchiveStem(const std::string& url, const std::string& appName)
{
    // Without a query find returns npos and the whole URL is kept. Example: "a/b/Tool_Mac.zip?x=1"
    // gives "a/b/Tool_Mac.zip", then "Tool_Mac.zip", then the stem "Tool_Mac", which the desktop
    // app shortens to "Tool".
    const std::string path = url.substr(0, url.find('?'));
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "Tool.tar.gz" gives "Tool.tar".
    std::string stem = fs::path(file).stem().string();
    if (appName == kDesktopApp)
        for (const char* suffix : {"_Mac", "_mac", "_Win", "_win"}) {
            const std::string tail = suffix;
            // The stem must be longer than the suffix, or an archive named just "_Mac" would end
            // up with an empty name.
            if (stem.size() > tail.size() &&
                stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0) {
                stem.resize(stem.size() - tail.size());
                // One suffix at most is cut: "Tool_Win_Mac" becomes "Tool_Win", not "Tool".
                break;
            }
        }
    return stem;
}

// The target is one element inside the chosen folder: never the folder
// itself, its parent or a place beside it.
bool IsInsideFolder(const fs::path& target, const fs::path& folder)
{
    // Works on the text of the paths alone, so the target need not exist yet. With the folder
    // "/d", "/d/Tool.app" passes; "/d/a/b" fails because its parent is "/d/a", and "/d/.." fails
    // because it normalizes to "/", which has no file name.
    const fs::path normal = target.lexically_normal();
    const std::string name = normal.filename().string();
    if (name.empty() || name == "." || name == "..")
        return false;
    // A folder written "/d/" keeps its trailing slash when normalized and has no file name; taking
    // the parent path turns it into "/d", which can equal the target's parent.
    fs::path parent = folder.lexically_normal();
    if (!parent.has_filename())
        parent = parent.parent_path();
    return normal.parent_path() == parent;
}

} // namespace

// ---------------------------------------------------------------- request

void Auth_SrvCloudApp::DownloadAndInstall(const DownloadAppProps& request)
{
    // Runs on context 0, where the object's state is changed without a lock. The stages are: turn
    // away a busy object, skip a copy that is already there, choose the target, then pass the work
    // to the queue or to an installer of its own.
    ZOV_DCHECK_ON_CONTEXT(0);
    constexpr const char* kFunction = "DownloadAndInstall";
    // This check comes before anything is touched, since the next steps drop the installer and
    // clear the error, which would cut off a running install.
    if (!IsIdleInstallState(mInstallState)) {
        APP_LOG(Authlib, Warn, "%s - a %s installation is already in progress, skipping", kFunction,
                mDescription.c_str());
        // The caller still hears of it: the object is left as it is.
        if (request.onComplete)
            request.onComplete(Auth_ErrorKeys::kSoftwareBusy);
        return;
    }
    // InstallError leaves its installer attached, so an earlier failed run may still be here; it
    // must not report into the new install.
    DetachInstaller();
    SetErrorCode(nullptr);
    if (mInstallType == eInstallType_None) {
        SetErrorCode(ZovSrv_ErrorKeys::kAuthSwupdateInvalidFormat);
        return;
    }
    // A copy, because the folder and the archive format are adjusted below.
    DownloadAppProps work = request;
    const bool kelto2 = mName == kKelto2;
    std::string target;
    bool customLocation = false;
    // An empty diskPath means the default location. Only there is the installed version compared;
    // a custom folder is checked for an existing target instead.
    if (work.diskPath.empty()) {
        if (!work.force && !kelto2) {
            // Reads the copy first, so that the decision below uses the version installed now.
            static_cast<void>(ReadInstalledCopy());
            bool install = mInstalledVersion.empty();
            if (!install && !work.requestedVersion.empty()) {
                // A named version is compared by up to four dotted parts, and requestedVersion
                // stands in when version is empty. Any difference installs, so an older version
                // can replace a newer one; an equal version is installed again only when the thin
                // build check matches.
                const std::string& named =
                    work.version.empty() ? work.requestedVersion : work.version;
                install =
                    ZovStringUtils::CompareVersionParts(mInstalledVersion, named, 4, '.') != 0 ||
                    Auth_ThinBuilds::IsThinPlatformMatch(mArchitectures, mPlatform);
            } else if (!install) {
                // With no version requested, an existing copy is replaced when the catalog version
                // is unknown or an update is available. The refresh must come first, as the next
                // line reads its result.
                RefreshUpdateAvailable();
                install = mVersion.empty() || mUpdateAvailable;
            }
            if (!install) {
                APP_LOG(Authlib, Info,
                        "%s - app %s already installed at requested version, skipping "
                        "download: %s",
                        kFunction, mName.c_str(), mInstalledVersion.c_str());
                // Nothing to install counts as success, so the caller gets a null key.
                if (work.onComplete)
                    work.onComplete(nullptr);
                return;
            }
        }
        if (kelto2) {
            // Keep this order: the path getter takes no argument, so the new URL can reach it only
            // through the object. An empty path is reported as an invalid URL.
            SetUpdateURL(work.url);
            target = GetKelto2DownloadPath();
            if (target.empty()) {
                APP_LOG(Authlib, Error, "%s - empty kelto2 install path for version %s and URL %s",
                        kFunction, work.version.c_str(), work.url.c_str());
                SetErrorCode(ZovSrv_ErrorKeys::kAuthSwupdateInvalidUrl);
                return;
            }
        } else {
            target = Auth_AppPlacement::GetAppInstallPath(mName, mDescription);
        }
        APP_LOG(Authlib, Info, "%s - installing app %s with version %s to default location: %s",
                kFunction, mName.c_str(), work.version.c_str(), target.c_str());
    } else {
        // A relative folder is placed under the Downloads folder, so "Tools" becomes "Tools"
        // inside Downloads.
        fs::path folder = work.diskPath;
        if (folder.is_relative())
            folder = fs::path(ZovFileUtils::GetDownloadsFolder().string()) / folder;
        ZOV_ASSERT(!folder.is_relative() && "!diskPath.is_relative()");
        // Written back because the queue is given this folder too and needs the absolute form.
        work.diskPath = folder.string();
        // Creation is tried only for a missing folder, so a false result can be read as a failure.
        if (!ZovFileUtils::Exists(folder.string()) &&
            !ZovFileUtils::CreateDirectories(folder.string())) {
            APP_LOG(Authlib, Error, "%s - unable to create base dir %s", kFunction,
                    folder.string().c_str());
            SetErrorCode(ZovSrv_ErrorKeys::kAuthSwupdateCannotCreateArchiveFolder);
            return;
        }
        const std::string stem = ArchiveStem(work.url, mName);
        // A package takes the archive's stem as its name; the other formats get a bundle name made
        // from the app, the stem and the install type.
        const fs::path path =
            work.archiveFormat == eArchiveFormat_Package
                ? folder / stem
                : folder / Auth_AppPlacement::GetAppBundleName(mName, stem, mInstallType);
        // An archive named "." or ".." (or a name with folders in it) would
        // make the target the folder's parent, which --force removes whole.
        if (!IsInsideFolder(path, folder)) {
            APP_LOG(Authlib, Error, "%s - archive name of %s leaves the chosen folder: %s",
                    kFunction, mName.c_str(), path.string().c_str());
            SetErrorCode(ZovSrv_ErrorKeys::kAuthSwupdateInvalidUrl);
            return;
        }
        target = path.string();
        // Whatever stands at the target counts as the finished download unless force is set; its
        // version is not compared.
        if (ZovFileUtils::Exists(target)) {
            if (work.force) {
                APP_LOG(Authlib, Info,
                        "%s - app %s already exists at custom location, removing for "
                        "re-download (--force): %s",
                        kFunction, mName.c_str(), target.c_str());
                static_cast<void>(ZovFileUtils::RemoveAll(target)); // the installer replaces it
            } else {
                APP_LOG(Authlib, Info,
                        "%s - app %s already exists with version %s at custom location: %s",
                        kFunction, mName.c_str(), work.version.c_str(), target.c_str());
                // The copy found is shown just as a completed custom download would be, except in
                // CLI mode.
                if (!Auth_Service::IsCliMode())
                    ZovSystemUtils::RevealInFinder(
                        Auth_AppPlacement::GetAppContainerPath(mName, target));
                if (work.onComplete)
                    work.onComplete(nullptr);
                return;
            }
        }
        // A custom location turns the Install format into Archive; other formats pass unchanged.
        if (work.archiveFormat == eArchiveFormat_Install)
            work.archiveFormat = eArchiveFormat_Archive;
        APP_LOG(Authlib, Info, "%s - installing app %s with version %s to custom location: %s",
                kFunction, mName.c_str(), work.version.c_str(), target.c_str());
        customLocation = true;
    }

    // Set after the exits above, so a request that ends there leaves the cancel flag as it was.
    SetCanCancelInstall(work.cancelable);
    const ZovJsonDocumentPtr meta = MetaDocument(mAppMeta);
    // Used up by FinishInPlace. FinalizeInstall overwrites it with its own argument.
    mLaunchAfterInstall = work.launchAfterInstall;
    // The meta data takes part in the choice, so the kind can differ from mInstallType. It decides
    // the CLI refusal, the subfolder and which installer is made.
    const int32_t kind = Peers().GetAppInstallKind(mInstallType, *meta);
    // Only the default location is refused here; the same kind with a custom location goes on.
    if (Auth_Service::IsCliMode() && !customLocation && kind == eInstallType_Kelto2Installer) {
        APP_LOG(AuthApp, Error, "%s: refusing legacy Kelto2 .pkg install in CLI mode for '%s'",
                kFunction, mName.c_str());
        SetErrorCode(ZovSrv_ErrorKeys::kAuthSwupdateNotSupportedInCli);
        if (work.onComplete)
            work.onComplete(ZovSrv_ErrorKeys::kAuthSwupdateNotSupportedInCli);
        return;
    }
    const std::string subFolder = kind == eInstallType_Kelto2ZovcInstaller ? "apps" : "";
    // The link is weak; the locked pointer keeps the queue alive during the call below.
    const std::shared_ptr<Auth_Downloads> downloads = GetLinks().mDownloads.lock();
    APP_LOG(AuthApp, MoreInfo, "%s: downloadMgr=%s for app '%s'", kFunction,
            downloads ? "available" : "NULL", mName.c_str());
    if (downloads) {
        // The copy carries the request's callbacks along, so on this route mInstallProgress and
        // mInstallFinished are not filled.
        DownloadAppProps queued = work;
        // A strong reference: the object lives at least as long as the request that holds it.
        queued.app = std::static_pointer_cast<Auth_SrvCloudApp>(shared_from_this());
        queued.installItemType = static_cast<Zov::EInstallItemType>(kind);
        queued.installPath = target;
        queued.name = mName;
        queued.displayName = mDescription;
        queued.customLocation = customLocation;
        queued.appMeta = meta;
        queued.subFolder = subFolder;
        queued.archive = customLocation;
        queued.diskPath = customLocation ? work.diskPath : std::string();
        queued.catalogType = mCatalogType;
        APP_LOG(AuthApp, MoreInfo, "%s: routing app '%s' through download manager queue", kFunction,
                mName.c_str());
        downloads->DownloadApp(std::move(queued));
        return;
    }
    APP_LOG(AuthApp, Warn, "%s: download manager not available, using fallback installer for '%s'",
            kFunction, mName.c_str());
    // From here on the object drives the install itself and has to hear the installer's reports.
    Auth_AppInstallPeers::InstallerRequest made;
    made.kind = kind;
    made.url = work.url;
    made.installPath = target;
    made.name = mName;
    made.displayName = mDescription;
    made.version = work.version;
    made.customLocation = customLocation;
    made.archiveFormat = work.archiveFormat;
    made.logSeverity = 3;
    made.appMeta = meta.get();
    made.type = mCatalogType;
    mInstaller = Peers().MakeInstaller(made);
    // The callback members are not filled yet, so the request's own callback is told directly.
    if (!mInstaller) {
        SetErrorCode(ZovErrorKeys::kUnknown);
        if (work.onComplete)
            work.onComplete(ZovErrorKeys::kUnknown);
        return;
    }
    // Without the queue the object tells the request's callbacks itself.
    mInstallProgress = work.onProgress;
    // Both callbacks and the listener are in place before Start, so a report sent from within it
    // is not missed.
    mInstallFinished = work.onComplete;
    mInstaller->SetReceiptFolderName(subFolder);
    mInstaller->AddListener(this);
    // A second reference keeps the run alive through Start even if a report made there leads to a
    // cancel that detaches it.
    const std::shared_ptr<Auth_AppInstallRun> installer = mInstaller;
    installer->Start();
    // Start may already have failed or been cancelled. The state moves to downloading only if
    // there is no error, the same installer is still attached and nothing else has changed the
    // state.
    if (!mErrorCode && mInstaller == installer && !installer->GetError() &&
        IsIdleInstallState(mInstallState))
        SetInstallState(eInstallState_Downloading);
}

// Acts on the provider root, whose state, error and installer belong to the install, and not on
// the object that was called. Both routes are covered: the queue's entry and an installer the
// object drives. Without permission to cancel, nothing changes.
void Auth_SrvCloudApp::CancelInstall()
{
    ZOV_DCHECK_ON_CONTEXT(0);
    Auth_SrvCloudApp& root = GetInstallProviderRoot();
    if (!root.mCanCancelInstall)
        return;
    root.SetErrorCode(nullptr);
    // Put to rest before the queue and the installer are told, so progress or completion reports
    // sent during the cancel are dropped by their state checks.
    root.SetInstallState(eInstallState_None);
    if (const std::shared_ptr<Auth_Downloads> downloads = GetLinks().mDownloads.lock()) {
        // An install with bundled plug-ins is cancelled by their ids; otherwise only the app's own
        // download is. The ids are cleared afterwards because this call needs them.
        if (root.mBundledPluginIds.empty())
            downloads->CancelAppDownload(root.mName, {});
        else
            downloads->CancelBundledPlugins(root.mBundledPluginIds, root.mName);
    }
    root.mBundledPluginIds.clear();
    root.mBundledAggregator.reset();
    // The local reference keeps the run alive while the member is reset.
    if (const std::shared_ptr<Auth_AppInstallRun> installer = root.mInstaller) {
        installer->Cancel();
        root.DetachInstaller();
        // The member is emptied before the call, so the callback runs once even if it leads back
        // here. A cancel is told with a null key, not as an error.
        if (const auto finished = std::exchange(root.mInstallFinished, {}))
            finished(nullptr);
    }
    root.SetPercentComplete(0);
    root.SetCanCancelInstall(true);
    root.SettleInstallState();
}

// ---------------------------------------------------------------- the installer's reports

void Auth_SrvCloudApp::DetachInstaller()
{
    // Does nothing without an installer, so callers need not check. Listening stops before the
    // reference is dropped, because others may still hold the run. mInstallFinished is left alone:
    // CancelInstall calls it after detaching.
    if (!mInstaller)
        return;
    mInstaller->RemoveListener(this);
    mInstaller.reset();
    mInstallProgress = {};
}

// Ends a run that failed, whatever the install state. The installer is not detached inside its own
// report; the next request drops it. The finish callback is told only when there is a key.
void Auth_SrvCloudApp::InstallError(Auth_AppInstaller* /*installer*/, const char* error)
{
    SetErrorCode(error);
    SetCanCancelInstall(true);
    SettleInstallState();
    // The install is at its end (a completion that may follow is not heard
    // at rest): its caller hears the key now, not never.
    if (error)
        if (const auto finished = std::exchange(mInstallFinished, {}))
            finished(error);
}

void Auth_SrvCloudApp::InstallProgress(Auth_AppInstaller* /*installer*/, double percent)
{
    // A percentage that arrives after a cancel or during the move would otherwise overwrite the
    // value already set.
    if (mInstallState != eInstallState_Downloading)
        return;
    SetPercentComplete(percent);
    if (mInstallProgress)
        mInstallProgress(percent);
}

void Auth_SrvCloudApp::InstallMovingInPlace(Auth_AppInstaller* /*installer*/)
{
    // Only a download can turn into a move; a late report cannot bring a cancelled install back.
    if (mInstallState == eInstallState_Downloading)
        SetInstallState(eInstallState_Moving);
}

// Takes a completion once: the state becomes complete before the other steps, so a second report
// fails the first check, as does one after a cancel. The outcome is applied first, then the caller
// is told, then the settle is posted.
void Auth_SrvCloudApp::InstallCompleted(Auth_AppInstaller* installer, bool success)
{
    if (mInstallState != eInstallState_Downloading && mInstallState != eInstallState_Moving)
        return;
    ZOV_ASSERT(installer && "inInstaller");
    // The installer is heard through the run it was made as.
    const std::shared_ptr<Auth_AppInstallRun> run = mInstaller;
    // The installer passed in is only tested for null; reboot status, paths and errors are read
    // from the run, which this local reference keeps alive.
    if (!installer || !run)
        return;
    SetPercentComplete(100);
    SetInstallState(eInstallState_Complete);
    if (success) {
        const Zov::ERebootStatus reboot = run->GetRebootStatus();
        // The reboot concerns every object listed under this id, not just the one that ran the
        // install.
        ForEachAppWithID(mID, [reboot](Auth_SrvCloudApp& app) { app.SetRebootStatus(reboot); });
        // A custom location is only shown to the user. The shortcut, the stored location and the
        // launch belong to an install in place.
        if (run->IsCustomLocation())
            RevealContainer(run->GetAppID(), run->GetInstallPath());
        else
            FinishInPlace(run->GetInstallPath(), run->GetPackagePath(), true);
    } else {
        const char* error = run->GetError();
        const bool cancelled = run->IsCancelled();
        const std::string line = ZovStringUtils::Format(
            "%s - installation failed: cancaled='%s', error='%s'", mName.c_str(),
            cancelled ? "true" : "false", error ? error : "success");
        const ZovLog_Severity severity = error ? eZovLog_Severity_Info : eZovLog_Severity_Error;
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, severity))
            ZovLog::PrintString(eZovLog_Category_AuthApp, severity, line.c_str());
        // The run's own error wins. A cancel without an error leaves no key, and a failure with
        // neither becomes kUnknown, so it cannot pass for success.
        SetErrorCode(error ? error : (cancelled ? nullptr : ZovErrorKeys::kUnknown));
    }
    if (const auto finished = std::exchange(mInstallFinished, {})) {
        // The key is copied because the callback may change mErrorCode, for example by starting
        // another install, while it still uses the pointer.
        const std::optional<std::string> outcome = mErrorCode;
        finished(outcome ? outcome->c_str() : nullptr);
    }
    // The installer is let go in the posted task, as this code is still running inside its report.
    PostSettle(true);
}

// The finishing steps for an install that this object's installer did not report, so the paths and
// the launch wish come as arguments and there is no installer to drop afterwards.
void Auth_SrvCloudApp::FinalizeInstall(const std::string& installerPath,
                                       const std::string& installPath, bool customLocation,
                                       bool launchAfterInstall, bool /*innoInstaller*/)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (customLocation) {
        RevealContainer(mName, installPath);
    } else {
        mLaunchAfterInstall = launchAfterInstall;
        FinishInPlace(installPath, installerPath, false);
    }
    PostSettle(false);
}

// Closes like InstallError but calls nobody: mInstallFinished is filled only when the object
// drives its own installer.
void Auth_SrvCloudApp::SetInstallError(const char* error)
{
    SetErrorCode(error);
    SetCanCancelInstall(true);
    SettleInstallState();
}

void Auth_SrvCloudApp::RevealContainer(const std::string& appName, const std::string& installPath)
{
    // The container is shown, not the install path itself. In CLI mode the path is only logged.
    const std::string container = Auth_AppPlacement::GetAppContainerPath(appName, installPath);
    APP_LOG(AuthApp, Info, "%s - download to custom location complete, revealing in Finder: %s",
            mName.c_str(), container.c_str());
    if (!Auth_Service::IsCliMode())
        ZovSystemUtils::RevealInFinder(container);
}

// The order matters: the path is stored before the launch, and the self-hosted quit comes last so
// that it cannot cut off the other steps.
void Auth_SrvCloudApp::FinishInPlace(const std::string& installPath,
                                     const std::string& installerPath, bool fromInstaller)
{
    CreateApplicationShortcut();
    if (mName == kKelto2) {
        // A receipt found after the object's own run switches the type, and Uninstall then takes
        // the receipt route. The package path is cleared in that case and kept in the other.
        if (fromInstaller && ZovFileUtils::Exists(GetReceiptPath())) {
            SetInstallType(eInstallType_Kelto2ZovcInstaller);
            SetPathToInstaller(std::string());
        } else {
            SetPathToInstaller(installerPath);
        }
    } else {
        SetLocation(installPath);
    }
    // The flag is reset as it is read, so a later finish does not launch again by itself. A failed
    // launch is logged and does not turn the install into a failure.
    if (std::exchange(mLaunchAfterInstall, false))
        if (const char* error = Launch())
            APP_LOG(AuthApp, Error, "%s launch after installation - failed, error %s.",
                    mName.c_str(), error);
    static_cast<void>(Auth_SelfHostedUpdate::QuitIfSelfHosted(mName, installPath));
}

// The task holds the object weakly, so a pending settle does not keep it alive and does nothing
// once it is gone.
void Auth_SrvCloudApp::PostSettle(bool dropInstaller)
{
    const std::weak_ptr<ZovSrv_Object> weak = weak_from_this();
    ZovDispatch::PostOnMainAfter(kSettleDelay, [weak, dropInstaller] {
        const std::shared_ptr<ZovSrv_Object> object = weak.lock();
        if (!object)
            return;
        auto& app = static_cast<Auth_SrvCloudApp&>(*object);
        if (dropInstaller)
            app.DetachInstaller();
        // Read before settling, so the new version is known when the state is chosen.
        static_cast<void>(app.ReadInstalledCopy());
        app.SetCanCancelInstall(true);
        app.SettleInstallState();
    });
}

// ---------------------------------------------------------------- reboots and the apps of an id

void Auth_SrvCloudApp::SetRebootStatus(Zov::ERebootStatus status)
{
    // None does not clear an earlier status: a reboot that is still due survives a later install
    // that needs none. A repeated status is neither recorded nor published again.
    if (status == Zov::eRebootStatus_None || static_cast<int32_t>(status) == mRebootStatus)
        return;
    const std::string text = RebootStatusToString(status);
    APP_LOG(AuthApp, Info, "Auth_SrvCloudApp::SetRebootStatus - %s: reboot_status changed to %s",
            mName.c_str(), text.c_str());
    mRebootStatus = static_cast<int32_t>(status);
    // With no records linked the calls go to this empty local store, and the fields are still set
    // and published.
    Auth_AppInstallRecords none;
    const auto& records = GetLinks().mInstallRecords;
    Auth_AppInstallRecords& store = records ? *records : none;
    // The session id is kept beside the status, tying it to the boot in which it was set.
    mRebootSession = store.GetBootSessionID();
    store.RecordPendingReboot(mName, text);
    // Published last, so a client that reads on the notice finds both fields already changed.
    Publish("reboot_status");
    Publish("reboot_session");
}

// Visits what the peers list under the id and skips null entries. The calling object is reached
// only if it is in that list.
void Auth_SrvCloudApp::ForEachAppWithID(int64_t id,
                                        const std::function<void(Auth_SrvCloudApp&)>& fn)
{
    for (const std::shared_ptr<Auth_SrvCloudApp>& app : Peers().AppsWithID(id))
        if (app)
            fn(*app);
}
