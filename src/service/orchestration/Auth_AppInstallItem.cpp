/*
 * Drives one application's install through an installer that it creates and listens to.
 * StartProcessing registers the item as listener and starts a download or a local install; the
 * installer's events then update the item's step and state, the served application and the
 * creator's callbacks. InstallError and InstallCompleted both end in Complete, which lets the
 * completion through once. The installer is given up in InstallCompleted, so code that runs later
 * must expect mInstaller to be empty.
 */
#include "service/orchestration/Auth_AppInstallItem.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/DownloadAppProps.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/orchestration/Auth_Kelto2AppInstaller.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

constexpr auto kCategory = eZovLog_Category_AuthApp;

} // namespace

Auth_AppInstallItem::Auth_AppInstallItem(
    std::shared_ptr<Auth_SrvCloudApp> servedApp, int32_t kind, const std::string& url,
    const std::string& installPath, const std::string& appID, const std::string& displayName,
    const std::string& version, bool isArchive, int32_t archiveFormat, int32_t logSeverity,
    const ZovJsonValue& appData, bool launchAfterInstall, bool canCancel,
    const std::string& receiptFolderName, const std::string& type,
    Auth_AppInstaller::Clients clients, std::weak_ptr<Auth_PluginRequests> pluginRequests)
    : mServedApp(std::move(servedApp)), mAppID(appID), mDisplayName(displayName), mVersion(version),
      mInstallKind(kind), mCanCancel(canCancel), mLaunchAfterInstall(launchAfterInstall),
      mReceiptFolderName(receiptFolderName)
{
    // Create can leave mInstaller empty, so the methods here test it before use.
    mInstaller = Auth_AppInstaller::Create(kind, url, installPath, appID, displayName, version,
                                           isArchive, archiveFormat, logSeverity, appData, type,
                                           std::move(clients), std::move(pluginRequests));
    if (mInstaller)
        mInstaller->SetReceiptFolderName(mReceiptFolderName);
    // Worked out once and kept, because StartsAlongside may be asked after InstallCompleted has
    // given the installer away. The cast of a null installer yields null, which leaves the flag
    // false.
    mRequestsPlugins = dynamic_cast<const Auth_Kelto2AppInstaller*>(mInstaller.get()) != nullptr;
}

Auth_AppQueueItemPtr
Auth_AppInstallItem::FromRequest(const DownloadAppProps& request,
                                 Auth_AppInstaller::Clients clients,
                                 std::weak_ptr<Auth_PluginRequests> pluginRequests)
{
    // A folder named by the request wins; otherwise the receipt goes to the folder that belongs to
    // the install kind.
    const std::string receiptFolder = !request.subFolder.empty()
                                          ? request.subFolder
                                          : Auth_OrchestrationUtils::GetInstallKindSubfolder(
                                                static_cast<int32_t>(request.installItemType));
    // Gives the constructor a document to refer to when the request carries no metadata.
    const ZovJsonDocument noMeta;
    const ZovJsonValue& appData = request.appMeta ? *request.appMeta : noMeta;
    // Shared ownership matters beyond the return type: InstallCompleted uses weak_from_this to
    // keep the item alive until its listener entry has been removed.
    return std::make_shared<Auth_AppInstallItem>(
        request.app, static_cast<int32_t>(request.installItemType), request.url,
        request.installPath, request.name, request.displayName, request.version, request.archive,
        static_cast<int32_t>(request.archiveFormat), eZovLog_Severity_Info, appData,
        request.launchAfterInstall, request.cancelable, receiptFolder, request.catalogType,
        std::move(clients), std::move(pluginRequests));
}

// The installer is still held here only if InstallCompleted never ran. The listener is registered
// as a raw pointer, so it has to be withdrawn before the item goes.
Auth_AppInstallItem::~Auth_AppInstallItem()
{
    if (mInstaller)
        mInstaller->RemoveListener(static_cast<Auth_AppInstallListener*>(this));
}

void Auth_AppInstallItem::SetLocalInstallPath(const std::string& path)
{
    // StartProcessing reads this flag to choose between StartLocalInstall and Start, so the path
    // has to be set before the item gets its turn.
    mUseLocalArtifact = true;
    if (mInstaller)
        mInstaller->SetLocalInstallPath(path);
}

void Auth_AppInstallItem::ResetProgress()
{
    if (mServedApp)
        mServedApp->SetPercentComplete(0);
}

bool Auth_AppInstallItem::IsBusy() const
{
    // True means that the item has reached an end state; eWaiting and eProcessing give false.
    // Callers must not read it as work in progress.
    return mState == eFinished || mState == eFailed || mState == eCancelled;
}

void Auth_AppInstallItem::CleanupTempFolders(ErrorCompletion completion)
{
    // The installer removes its own files.
    if (completion)
        completion(nullptr);
}

void Auth_AppInstallItem::StartProcessing()
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_AppInstallItem::StartProcessing - starting app install: %s",
                   mAppID.c_str());
    // Step, state and served application are set before the installer starts, so an event sent
    // from inside Start overwrites these values and not the other way round.
    mStep = Zov::eInstallState_Downloading;
    mState = eProcessing;
    if (mServedApp) {
        mServedApp->SetInstallState(Zov::eInstallState_Downloading);
        mServedApp->SetCanCancelInstall(mCanCancel);
    }
    if (!mInstaller)
        return;
    // Held for the call: a listener call may release it.
    const std::shared_ptr<Auth_AppInstaller> installer = mInstaller;
    // Registered before the start, so that events sent during the start call are heard too.
    installer->AddListener(this);
    if (mUseLocalArtifact)
        installer->StartLocalInstall();
    else
        installer->Start();
}

void Auth_AppInstallItem::Cancel()
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_AppInstallItem::Cancel - cancelling app install: %s", mAppID.c_str());
    // Cancel does not call the completion itself; that happens when the installer reports an error
    // or its end.
    mState = eCancelled;
    // The local copy keeps the installer alive through the call, since InstallCompleted may empty
    // mInstaller while Cancel is still running.
    if (const std::shared_ptr<Auth_AppInstaller> installer = mInstaller)
        installer->Cancel();
    // Done after the installer's Cancel, so that the idle state and 0 percent replace the Complete
    // and 100 that InstallCompleted writes if it runs inside that call.
    if (mServedApp) {
        mServedApp->SetInstallState(Zov::eInstallState_None);
        mServedApp->SetPercentComplete(0);
    }
}

void Auth_AppInstallItem::InstallStarted(Auth_AppInstaller*)
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_AppInstallItem::InstallStarted - app: %s", mAppID.c_str());
    mStep = Zov::eInstallState_Installing;
    if (mServedApp)
        mServedApp->SetInstallState(mStep);
}

void Auth_AppInstallItem::InstallMovingInPlace(Auth_AppInstaller*)
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_AppInstallItem::InstallMovingInPlace - app: %s", mAppID.c_str());
    mStep = Zov::eInstallState_Moving;
    if (mServedApp)
        mServedApp->SetInstallState(mStep);
}

void Auth_AppInstallItem::InstallProgress(Auth_AppInstaller*, double percent)
{
    // With an aggregator the percentage counts as this child's share and the served application is
    // not written here. The creator's callback gets the item's own percentage in both cases.
    if (mDependencyAggregator)
        mDependencyAggregator->SetChildProgress(mAppID, percent);
    else if (mServedApp)
        mServedApp->SetPercentComplete(percent);
    if (mProgressCallback)
        mProgressCallback(percent);
}

void Auth_AppInstallItem::InstallError(Auth_AppInstaller*, const char* error)
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                   "Auth_AppInstallItem::InstallError - app: %s, error: %s", mAppID.c_str(),
                   error ? error : "success");
    // Only the pointer is kept, so the key must be a text that outlives the item, such as a static
    // error key.
    mError = error;
    mState = eFailed;
    if (mServedApp) {
        mServedApp->SetErrorCode(error);
        mServedApp->SetCanCancelInstall(true);
        mServedApp->SetInstallState(Zov::eInstallState_None);
    }
    // The installer stays held after an error. If InstallCompleted follows, it still settles the
    // state and releases the installer, but the creator is not called a second time.
    Complete(false);
}

void Auth_AppInstallItem::InstallCompleted(Auth_AppInstaller* installer, bool success)
{
    ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                   "Auth_AppInstallItem::InstallCompleted - app: %s, success: %s", mAppID.c_str(),
                   success ? "yes" : "no");
    if (success) {
        mStep = Zov::eInstallState_Complete;
        mState = eFinished;
    } else {
        mState = eFailed;
        // An error already recorded by InstallError is kept. A cancelled install takes no error
        // from the installer.
        if (!mError && installer && !installer->IsCancelled())
            mError = installer->GetError();
    }
    // Reported after a failure as well as a success: this child has nothing more to add to the
    // bundle's progress.
    if (mDependencyAggregator)
        mDependencyAggregator->SetChildProgress(mAppID, 100);
    if (mServedApp) {
        // Written for every outcome; on a failure that is not a cancel, SetInstallError follows
        // below.
        mServedApp->SetInstallState(Zov::eInstallState_Complete);
        mServedApp->SetPercentComplete(100);
        if (success) {
            // The served application takes over what the install left: the
            // reboot it needs, its location (or the installer's path), the
            // launch, and its idle state once the copy is read again.
            if (const Auth_AppInstaller* done = mInstaller ? mInstaller.get() : installer) {
                // Falls back to the installer passed in when a repeated call finds mInstaller
                // already moved away.
                const Zov::ERebootStatus reboot = done->GetRebootStatus();
                // The status goes to each served application with this ID, not just to the one
                // this item holds.
                Auth_SrvCloudApp::ForEachAppWithID(
                    mServedApp->GetID(),
                    [reboot](Auth_SrvCloudApp& app) { app.SetRebootStatus(reboot); });
                mServedApp->FinalizeInstall(done->GetPackagePath(), done->GetInstallPath(),
                                            done->IsArchive(), mLaunchAfterInstall,
                                            mInstallKind == Zov::eInstallItemType_InnoInstaller);
                // The application is in place; the platform's plug-ins that
                // did not come are its error.
                if (const auto* kelto2 = dynamic_cast<const Auth_Kelto2AppInstaller*>(done))
                    if (const std::string failed = kelto2->DescribeFailedPlugins(); !failed.empty())
                        mServedApp->SetError(ZovSrv_ErrorKeys::kAuthDependencyInstallationError,
                                             failed);
            }
        } else if (!installer || !installer->IsCancelled()) {
            // A failure settles the application with its key; a cancel is
            // settled by the one who cancelled.
            mServedApp->SetInstallError(mError ? mError : ZovErrorKeys::kUnknown);
        }
    }
    // The installer is still sending this call: it is released on the main
    // context after the call has returned.
    if (std::shared_ptr<Auth_AppInstaller> held = std::move(mInstaller)) {
        // The posted job holds both objects: the installer survives the rest of its own call, and
        // the item survives until its raw listener pointer is removed. Moving mInstaller out also
        // means that the destructor has nothing left to do.
        std::shared_ptr<Auth_AppInstallItem> self = weak_from_this().lock();
        ZovPostToMain(held->WeakDispatch(), [held, self]() {
            if (self)
                held->RemoveListener(static_cast<Auth_AppInstallListener*>(self.get()));
        });
        if (!self) // not held by a shared pointer: leave the installer now
            held->RemoveListener(static_cast<Auth_AppInstallListener*>(this));
    }
    // Comes last, so that a completion first called from here sees the final state, the settled
    // application and an empty GetInstaller.
    Complete(success);
}

void Auth_AppInstallItem::Complete(bool success)
{
    // Once: an error and a later cancel, or a second finish, end one install.
    if (mCompleted)
        return;
    // Set before the callback runs, so that a call back into the item from there cannot complete
    // it again.
    mCompleted = true;
    if (mCompletion)
        mCompletion(success);
}
