// The service's share of downloads and installs that the core itself keeps:
// the download manager's NKS flag, the reachability tracker of a download
// that waits for the network, the registry of software operations (one per
// item at a time) and the folders the sign-out empties.

#include "service/core/Auth_Service.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_ServiceLifeCycle.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <stdexcept>

// Without a download manager the value is dropped, not remembered for one that is set later.
void Auth_Service::SetNksSupport(bool enabled)
{
    if (mDownloads)
        mDownloads->SetNksSupport(enabled);
}

void Auth_Service::SetReachabilityTracker(
    std::shared_ptr<ZovConnectionUtils::IReachability> tracker)
{
    mLifeCycle->SetReachabilityTracker(std::move(tracker));
}

// The caller gets a share of its own, so the object outlives a replacement, though it may have
// been shut down by then. Null means that no tracker is set.
std::shared_ptr<ZovConnectionUtils::IReachability> Auth_Service::GetReachabilityTracker() const
{
    return mLifeCycle->GetReachabilityTracker();
}

// The stop is only posted, so GetReachabilityTracker can still return the tracker right after this
// call. Throws std::bad_weak_ptr when no shared_ptr owns the service.
void Auth_Service::stopReachabilityTracking()
{
    mLifeCycle->StopReachabilityTracking();
}

namespace {

// The report of a registry change off the main thread.
constexpr const char* kMainThreadReport = ZovDispatchCheck::kMainThreadWithDispatchText;

} // namespace

// Claims the item for one operation and returns whether the claim succeeded. The key alone
// decides: while an item has an entry, a second call for it is refused whatever its kind, and
// other items are unaffected. No lock is taken around the registry, hence the check for the main
// thread.
bool Auth_Service::BeginSoftwareOperation(const Auth_SoftwareItemKey& key, Auth_SoftwareOpKind kind)
{
    // The service holds its dispatcher: only the thread is checked.
    if (!ZovDispatch::IsMainThread()) {
        Zov::ReportAssert(kMainThreadReport, __func__, Zov::FileNameOf(__FILE__), __LINE__);
        Zov::BreakIfDebuggerAttached();
    }
    // emplace leaves an existing entry as it is, so on a refusal entry->second still names the
    // running operation for the log line below.
    const auto [entry, added] = mSoftwareOperations.emplace(key, kind);
    if (added)
        return true;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintString(
            eZovLog_Category_Authlib, eZovLog_Severity_Info,
            ZovStringUtils::Format("%s: refusing %s of %s '%s' - a %s is already in progress",
                                   "BeginSoftwareOperation", SoftwareOpKindName(kind),
                                   SoftwareItemTypeName(key.mType), key.mID.c_str(),
                                   SoftwareOpKindName(entry->second))
                .c_str());
    return false;
}

// Frees the item for its next operation; a key without an entry is ignored. Call it only after a
// BeginSoftwareOperation that returned true: after a refused one it would erase the entry of the
// operation still running.
void Auth_Service::EndSoftwareOperation(const Auth_SoftwareItemKey& key)
{
    // The service holds its dispatcher: only the thread is checked.
    if (!ZovDispatch::IsMainThread()) {
        Zov::ReportAssert(kMainThreadReport, __func__, Zov::FileNameOf(__FILE__), __LINE__);
        Zov::BreakIfDebuggerAttached();
    }
    mSoftwareOperations.erase(key);
}

// The life cycle's Shutdown reads this to warn about operations that never ended.
size_t Auth_Service::GetNumSoftwareOperations() const
{
    return mSoftwareOperations.size();
}

void Auth_Service::SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                                    const std::weak_ptr<ZovSrv_Object>& userDevices)
{
    AccountSession().SetSignInFolders(userCloudPlugins, userDevices);
}

// Replaces the receiver of the two calls below; null turns them into no-ops.
void Auth_Service::SetHostNotifications(std::shared_ptr<Auth_HostNotifications> notifications)
{
    mHostNotifications = std::move(notifications);
}

// A request made while no receiver is set is dropped, not queued for a later one.
void Auth_Service::SendRescanPlugins(const std::vector<std::string>& ids,
                                     const std::vector<std::string>& paths,
                                     const std::string& defaultType)
{
    if (mHostNotifications)
        mHostNotifications->SendRescanPlugins(ids, paths, defaultType);
}

void Auth_Service::ScheduleKelto2MeterNotify()
{
    if (mHostNotifications)
        mHostNotifications->ScheduleKelto2MeterNotify();
}

// Installs the object that the plug-in calls below are forwarded to. Each of them tests the
// pointer first, so they may be called before it is set or after it was reset to null and then
// give a neutral answer.
void Auth_Service::SetPluginRequests(std::shared_ptr<Auth_PluginRequests> requests)
{
    mPluginRequests = std::move(requests);
}

// Without a request handler the caller gets the invalid-object error key, so the missing handler
// shows as a failed request.
const char* Auth_Service::SavePlugin(const DownloadPluginProps& request)
{
    return mPluginRequests ? mPluginRequests->SavePlugin(request)
                           : ZovSrv_ErrorKeys::kInvalidObject;
}

// Returns nothing, so a caller cannot tell from here that the request was dropped for want of a
// handler.
void Auth_Service::SavePlugins(const std::vector<std::string>& ids,
                               const std::vector<Zov::ESDKType>& formats)
{
    if (mPluginRequests)
        mPluginRequests->SavePlugins(ids, formats);
}

// An empty list can also mean that no handler is set, not just that the handler returned no ids.
std::vector<std::string> Auth_Service::SaveAllPlugins(const SaveAllPluginsProps& props)
{
    return mPluginRequests ? mPluginRequests->SaveAllPlugins(props) : std::vector<std::string>();
}

std::vector<std::string> Auth_Service::SaveAllSubPlugins(const std::string& typeFilter,
                                                         bool cancelable, bool dryRun)
{
    return mPluginRequests ? mPluginRequests->SaveAllSubPlugins(typeFilter, cancelable, dryRun)
                           : std::vector<std::string>();
}

void Auth_Service::ResetPluginStates(const std::string& keep)
{
    if (mPluginRequests)
        mPluginRequests->ResetPluginStates(keep);
}

// Null also stands for a missing handler here and in the lookups that follow, so callers must test
// the result before use.
std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetPluginOrContent(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->GetPluginOrContent(id) : nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetUserPlugin(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->GetUserPlugin(id) : nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetCatalogPlugin(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->GetCatalogPlugin(id) : nullptr;
}

std::shared_ptr<Auth_SrvCloudPluginBase> Auth_Service::GetCloudContent(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->GetCloudContent(id) : nullptr;
}

std::shared_ptr<Auth_SrvDiskPluginBase> Auth_Service::GetDiskPluginObject(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->GetDiskPluginObject(id) : nullptr;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_Service::GetUserApp(int64_t id)
{
    return mPluginRequests ? mPluginRequests->GetUserApp(id) : nullptr;
}

// A create call too can return null: without a handler no object is made.
std::shared_ptr<Auth_SrvDiskPlugin> Auth_Service::CreateDiskPlugin(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->CreateDiskPlugin(id) : nullptr;
}

std::shared_ptr<Auth_SrvDiskContent> Auth_Service::CreateDiskContent(const std::string& id)
{
    return mPluginRequests ? mPluginRequests->CreateDiskContent(id) : nullptr;
}

void Auth_Service::SetDownloadAvailable(const std::string& id, bool available)
{
    if (mPluginRequests)
        mPluginRequests->SetDownloadAvailable(id, available);
}

// Without a handler the error is not recorded anywhere by this call.
void Auth_Service::SetPluginError(const std::string& id, const Auth_Error& error)
{
    if (mPluginRequests)
        mPluginRequests->SetPluginError(id, error);
}
