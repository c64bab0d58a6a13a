// The service's share of downloads and installs that the core itself keeps:
// the download manager's NKS flag, the reachability tracker of a download
// that waits for the network, the registered software operations and the
// folders the sign-out empties.

#include "service/core/Auth_Service.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/AuthServiceCoreState.h"

#include <stdexcept>

void Auth_Service::SetNksSupport(bool enabled)
{
    if (mDownloads)
        mDownloads->SetNksSupport(enabled);
}

void Auth_Service::SetReachabilityTracker(
    std::shared_ptr<ZovConnectionUtils::IReachability> tracker)
{
    auto& current = Core().mReachability;
    if (current && current != tracker)
        current->Shutdown();
    current = std::move(tracker);
}

std::shared_ptr<ZovConnectionUtils::IReachability> Auth_Service::GetReachabilityTracker() const
{
    return Core().mReachability;
}

void Auth_Service::stopReachabilityTracking()
{
    const std::weak_ptr<Auth_Service> weak = weak_from_this();
    if (weak.expired())
        throw std::bad_weak_ptr();
    ZovDispatch::PostOnMain([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (auto tracker = std::exchange(self->Core().mReachability, nullptr))
            tracker->Shutdown();
    });
}

bool Auth_Service::BeginSoftwareOperation(const std::string& id)
{
    return Core().mSoftwareOperations.insert(id).second;
}

void Auth_Service::EndSoftwareOperation(const std::string& id)
{
    Core().mSoftwareOperations.erase(id);
}

size_t Auth_Service::GetNumSoftwareOperations() const
{
    return Core().mSoftwareOperations.size();
}

void Auth_Service::SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                                    const std::weak_ptr<ZovSrv_Object>& userDevices)
{
    Core().mUserCloudPlugins = userCloudPlugins;
    Core().mUserDevices = userDevices;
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
