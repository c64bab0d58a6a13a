// The service's share of downloads and installs that the core itself keeps:
// the download manager's NKS flag, the reachability tracker of a download
// that waits for the network, the registered software operations and the
// folders the sign-out empties.

#include "service/core/Auth_Service.h"

#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_ServiceLifeCycle.h"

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

std::shared_ptr<ZovConnectionUtils::IReachability> Auth_Service::GetReachabilityTracker() const
{
    return mLifeCycle->GetReachabilityTracker();
}

void Auth_Service::stopReachabilityTracking()
{
    mLifeCycle->StopReachabilityTracking();
}

bool Auth_Service::BeginSoftwareOperation(const std::string& id)
{
    return mSoftwareOperations.insert(id).second;
}

void Auth_Service::EndSoftwareOperation(const std::string& id)
{
    mSoftwareOperations.erase(id);
}

size_t Auth_Service::GetNumSoftwareOperations() const
{
    return mSoftwareOperations.size();
}

void Auth_Service::SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                                    const std::weak_ptr<ZovSrv_Object>& userDevices)
{
    AccountSession().SetSignInFolders(userCloudPlugins, userDevices);
}

void Auth_Service::SetHostNotifications(std::shared_ptr<Auth_HostNotifications> notifications)
{
    mHostNotifications = std::move(notifications);
}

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
