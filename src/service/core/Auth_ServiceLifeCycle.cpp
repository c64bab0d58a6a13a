/*
 * Brings the service up, starts its first syncs and takes it down again. Initialize creates or
 * shares the singletons, attaches the HTTP client and makes the settings; SetRoot, which needs the
 * root of the served tree, then chooses the syncs from the sign-in state; Shutdown stops the
 * listeners and gives the shares back. Flags such as mHoldsCurl and mHoldsSingletons record which
 * counted shares were taken, so that a DeleteInstance call answers an earlier acquisition.
 * mInitialized makes a repeated Initialize or Shutdown do nothing.
 */
#include "service/core/Auth_ServiceLifeCycle.h"

#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_PeerClients.h"
#include "service/core/Auth_PluginAnalyticsFlush.h"
#include "service/core/Auth_RunningApps.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_Settings.h"
#include "service/core/HelperToolClient.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <stdexcept>

namespace {

constexpr const char* kSetRootContext = "SetRoot (ZOVCH)";
constexpr const char* kSetRootSignedOutContext = "SetRoot signed out (ZOVCH)";

// An empty path and a path that cannot be examined both count as no directory: the error_code
// overload reports the failure instead of throwing.
bool IsDirectory(const ZovFileUtils::Path& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// "xxxx-xxxx-xxxx-xxxx": the names of the temporary folders older versions
// left on external volumes.
bool IsLegacyTempName(const std::string& name)
{
    // Four groups of four characters and three dashes make 4 * 4 + 3 = 19, with the dashes at 4, 9
    // and 14. What the groups hold is not checked, so "ab12-cd34-ef56-gh78" matches and
    // "ab12-cd34" does not.
    return name.size() == 19 && name[4] == '-' && name[9] == '-' && name[14] == '-';
}

} // namespace

Auth_ServiceLifeCycle::Auth_ServiceLifeCycle(Auth_Service& service) : mService(service) {}

std::shared_ptr<HelperToolClientBase> Auth_ServiceLifeCycle::GetHelperTool() const
{
    return mHelperTool;
}

void Auth_ServiceLifeCycle::Initialize()
{
    if (mInitialized)
        return;
    // Comes before CleanupTempFolders, which asks the service for the helper tool to empty the
    // shared temporary folder.
    mHelperTool = HelperToolClient::CreateInstance();
    CleanupTempFolders();
    ZovDispatch::CreateInstance();
    mConnectionUtils = ZovConnectionUtils::CreateInstance();
    // Tells Shutdown that the dispatcher and the connection utilities have a share to give back.
    mHoldsSingletons = true;
    mService.BecomeInstance();
    AttachHTTPClient();
    // The store is held through a weak pointer here, so GetSettings gives null once its owners
    // have let go of it.
    mSettings = Auth_Settings::CreateInstance(std::weak_ptr<Cloud_Service>(mService.GetAccount()));
    mService.ProductAnalytics().ApplyMachineChoice();
    // Set before the check below that can throw. Shutdown returns at once while this is false, so
    // after the exception it can still release what was taken above.
    mInitialized = true;
    if (!Auth_Service::IsCliMode())
        CheckNumServerClients();
    // The service must be owned by a shared_ptr: StopReachabilityTracking posts work that relies
    // on a weak reference to it.
    if (mService.weak_from_this().expired())
        throw std::bad_weak_ptr();
    if (!Auth_Service::IsCliMode())
        mService.RunningApps().StartTimer();
    mService.AccountSession().ListenToCloudObject(true);
    if (!Auth_Service::IsCliMode()) {
        mDeviceClient = Auth_DeviceClient::CreateInstance();
        mMixerClient = Auth_MixerServerClient::CreateInstance();
        mPeerClients = true;
    }
}

void Auth_ServiceLifeCycle::Shutdown()
{
    // Also covers a second call, since the flag is cleared near the end of the first.
    if (!mInitialized)
        return;
    ZOV_ASSERT(Auth_PluginAnalyticsFlush::NumInstances() > 0);
    // Flushed while the HTTP client, the settings and the dispatcher are still held; they are
    // released further down.
    Auth_PluginAnalyticsFlush::FlushAll();
    mService.ServedFolders().DetachTree();
    mService.RunningApps().StopTimer();
    // The member is emptied before the tracker's Shutdown runs, so a caller that asks for the
    // tracker meanwhile gets null and it is not shut down twice.
    if (auto tracker = std::exchange(mReachability, nullptr))
        tracker->Shutdown();
    mService.AccountSession().ListenToCloudObject(false);
    // The listener is removed while the client still exists: mHTTPClient is a raw pointer, and
    // giving back the Cloud_Curl share below may end the object behind it.
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(&mService));
    mHTTPClient = nullptr;
    if (mPeerClients) {
        // The shared pointers held here go first, so that they do not keep the clients alive past
        // DeleteInstance.
        mDeviceClient.reset();
        mMixerClient.reset();
        Auth_DeviceClient::DeleteInstance();
        Auth_MixerServerClient::DeleteInstance();
        mPeerClients = false;
    }
    if (std::exchange(mHoldsCurl, false))
        Cloud_Curl::DeleteInstance();
    if (mHoldsSingletons) {
        mHoldsSingletons = false;
        mConnectionUtils.reset();
        ZovConnectionUtils::DeleteInstance();
        ZovDispatch::DeleteInstance();
    }
    Auth_Settings::DeleteInstance();
    mSettings.reset();
    mHelperTool.reset();
    HelperToolClient::DeleteInstance();
    mInitialized = false;
    // The registry is only counted and reported here, not emptied. An entry that remains means a
    // BeginSoftwareOperation without its EndSoftwareOperation.
    const size_t operations = mService.GetNumSoftwareOperations();
    if (operations != 0 && ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s: %zu software operation(s) still registered at shutdown", "Shutdown",
                       operations);
}

// The context's client, else a share of the process's own (the cloud
// account service made it); the service hears its time-outs.
void Auth_ServiceLifeCycle::AttachHTTPClient()
{
    HTTP_ClientListener* const listener = &mService;
    // Leaves the earlier client first, so that attaching again does not register the service twice
    // or leave it listening to a client it no longer uses. This must precede the release of the
    // share below, which may end that client.
    if (mHTTPClient)
        mHTTPClient->RemoveListener(listener);
    if (std::exchange(mHoldsCurl, false))
        Cloud_Curl::DeleteInstance();
    mHTTPClient = nullptr;
    if (mService.GetContext().httpClient) {
        mHTTPClient = mService.GetContext().httpClient;
    } else if (const std::shared_ptr<Cloud_Curl> shared = Cloud_Curl::ShareInstance()) {
        // The local shared_ptr ends with this block. What stands behind the raw pointer afterwards
        // is the counted share, which mHoldsCurl marks for a later DeleteInstance. A client from
        // the context is not counted and is never deleted here.
        mHTTPClient = shared.get();
        mHoldsCurl = true;
    }
    if (mHTTPClient)
        mHTTPClient->AddListener(listener);
}

void Auth_ServiceLifeCycle::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    const bool cliMode = Auth_Service::IsCliMode();
    // The plug-in choice and the tree are in place before the first sync starts below.
    mService.AccountSession().SetSyncPlugins(syncPlugins);
    mService.ServedFolders().BuildTree(root);

    if (!cliMode)
        mService.SyncDiskPlugins(kSetRootContext);

    const Auth_ServiceContext& context = mService.GetContext();
    // A context with its start-up turned off is treated like test mode: neither the signed-in nor
    // the signed-out syncs run.
    const bool testing = ZovDaemon::IsTestMode() || !context.startUp;
    bool hasAccountService = false;
    bool signedIn = false;
    // The context's own sign-in check wins over the account. Without either, hasAccountService
    // stays false and both sync branches are skipped, because the sign-in state is unknown rather
    // than signed out.
    if (context.isSignedIn) {
        hasAccountService = true;
        signedIn = context.isSignedIn();
    } else if (const auto account = mService.AccountSession().Account()) {
        hasAccountService = true;
        signedIn = !account->GetAuthToken().empty();
    }
    if (hasAccountService) {
        const Auth_Service::CliSyncFilter& filter = mService.GetCliSyncFilter();
        // The command-line filter can only narrow the sync. With syncPlugins true, mNoApps false
        // and mNoPlugins true, the last two arguments are true and false: applications are synced,
        // plug-ins are not.
        if (signedIn && !testing) {
            mService.ProductAnalytics().SetReconcilePending(true);
            mService.SyncAppsPlugins(kSetRootContext, false, !filter.mNoApps,
                                     syncPlugins && !filter.mNoPlugins);
            if (!cliMode)
                mService.ServedFolders().SyncUserDevicesFolder(false);
        } else if (!signedIn && !cliMode && !testing) {
            // Signed out, applications are synced in any case and plug-ins only on request.
            // Command-line mode does not get here, so it starts no sync without a sign-in.
            mService.SyncAllApps(kSetRootSignedOutContext, false, true);
            if (syncPlugins)
                mService.SyncAllPlugins(kSetRootSignedOutContext, false, true);
        }
    }

    if (!cliMode && context.startUp) {
        // The root may already be gone, which is no error. The percentage is set before the flag,
        // so whoever sees the root initialised also finds it at 100.
        if (const auto live = root.lock()) {
            live->SetInitializedPercent(100.0);
            live->SetInitialized(true);
        }
    }

    CheckNumServerClients();
}

// Compares the server's present socket count with the last one kept and logs a change at a higher
// level than an unchanged count. Without a server the count is 0, so if 2 clients were known, the
// line reports 2 to 0.
void Auth_ServiceLifeCycle::CheckNumServerClients()
{
    int32_t count = 0;
    if (const auto server = mService.GetContext().root.GetServer())
        count = static_cast<int32_t>(server->GetSockets().size());
    if (count != mConnectedClients) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo,
                           "%s - socket clients going from %d to %d", "CheckNumServerClients",
                           mConnectedClients, count);
        mConnectedClients = count;
    } else if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Debug)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Debug,
                       "%s - socket clients didn't change %d", "CheckNumServerClients", count);
    }
}

void Auth_ServiceLifeCycle::SetReachabilityTracker(
    std::shared_ptr<ZovConnectionUtils::IReachability> tracker)
{
    // Setting the same tracker again must not shut it down while it is in use. A null tracker
    // shuts down the current one and clears the member.
    if (mReachability && mReachability != tracker)
        mReachability->Shutdown();
    mReachability = std::move(tracker);
}

void Auth_ServiceLifeCycle::StopReachabilityTracking()
{
    const std::weak_ptr<Auth_Service> weak = mService.weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    // The life cycle goes with the service: the weak reference says whether
    // both still stand.
    mService.GetContext().dispatch.Post(0, [weak, this] {
        if (!weak.lock())
            return;
        if (auto tracker = std::exchange(mReachability, nullptr))
            tracker->Shutdown();
    });
}

// Clears the application's temporary folder, the writable external volumes, an old plug-in cache
// and the shared temporary folder, in that order. A removal that fails does not stop the start-up.
void Auth_ServiceLifeCycle::CleanupTempFolders()
{
    const ZovFileUtils::Path appTemp = ZovFileUtils::GetAppTempFolder(false);
    if (IsDirectory(appTemp)) {
        const ZovFileUtils::Path stage = ZovFileUtils::GetStageFolder(false);
        std::error_code error;
        // The error_code forms end the loop at the first failure instead of throwing out of
        // Initialize.
        for (std::filesystem::directory_iterator it(appTemp, error), end; !error && it != end;
             it.increment(error)) {
            // The stage folder lies among the entries and is kept; everything beside it goes.
            if (it->path() != stage)
                static_cast<void>(ZovFileUtils::RemoveAll(it->path()));
        }
    }
    static_cast<void>(ZovFileUtils::GetAppTempFolder(true));

    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    for (const VolumeData& volume : volumes) {
        // Read-only volumes, system volumes and the root volume are left alone.
        if (!volume.mIsWritable || volume.mIsSystem || volume.mPath == "/")
            continue;
        const ZovFileUtils::Path temp = Auth_FileIO::GetTempFolder(volume.mPath.string(), false);
        if (IsDirectory(temp))
            static_cast<void>(ZovFileUtils::RemoveAll(temp));
        // The parent is worked out from the path's text, so it is still right after the folder
        // itself was removed. Its remaining entries are then searched for the old names.
        const ZovFileUtils::Path shared = temp.parent_path();
        if (!IsDirectory(shared))
            continue;
        std::error_code error;
        for (std::filesystem::directory_iterator it(shared, error), end; !error && it != end;
             it.increment(error)) {
            // A separate error code: a failure on one entry skips that entry, whereas a failure in
            // the loop's own code would end the search.
            std::error_code kind;
            if (!it->is_directory(kind) || !IsLegacyTempName(it->path().filename().string()))
                continue;
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
                ZovLog::PrintfWithText(
                    eZovLog_Category_Authlib, eZovLog_Severity_Warn, it->path().c_str(),
                    "%s - deleting legacy external temp folder", "Auth_Service::Initialize");
            static_cast<void>(ZovFileUtils::RemoveAll(it->path()));
        }
    }

    const ZovFileUtils::Path cache = ZovFileUtils::GetWorkspaceFolder(false) / "kelto2cache";
    if (ZovFileUtils::Exists(cache)) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, cache.c_str(),
                                   "%s - deleting legacy Kelto-2 plug-in cache",
                                   "Auth_Service::Initialize");
        // RemoveAll's result is looked at here so that a cache left in place shows up in the log.
        if (!ZovFileUtils::RemoveAll(cache) &&
            ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error, cache.c_str(),
                                   "%s - failed to delete legacy Kelto-2 plug-in cache",
                                   "Auth_Service::Initialize");
    }

    const ZovFileUtils::Path sharedTemp = ZovFileUtils::GetSharedAppTempFolder(false);
    const auto helper = mService.GetHelperTool();
    // The helper is asked only when there is something to remove: the path is known, the folder
    // exists and it holds entries.
    if (helper && !sharedTemp.empty() && ZovFileUtils::Exists(sharedTemp) &&
        !ZovFileUtils::IsEmpty(sharedTemp)) {
        // The callback captures nothing, so it does not depend on this object still existing when
        // the answer arrives.
        helper->Remove(sharedTemp.string(), true, [](int32_t code, const std::string& message) {
            if (code != 0 &&
                ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
                ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                               "Auth_Service::Initialize - got error %d / %s trying to cleanup "
                               "stale local temp file folders",
                               code, message.c_str());
        });
    }
}
