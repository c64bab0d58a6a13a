/*
 * Forwards the dependency lookups, the save and install requests and the queue search to the
 * service. Each method locks the weak pointer into a local shared pointer first, which keeps the
 * service alive until the forwarded call returns. Nothing is cached between calls, so each answer
 * reflects the service at that moment.
 */
#include "service/orchestration/Auth_ServiceDependencyHost.h"

#include "service/core/Auth_Service.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"

Auth_ServiceDependencyHost::Auth_ServiceDependencyHost(std::weak_ptr<Auth_Service> service)
    : mService(std::move(service))
{
}

std::shared_ptr<Auth_SrvCloudPluginBase>
Auth_ServiceDependencyHost::GetPluginOrContent(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetPluginOrContent(id) : nullptr;
}

std::shared_ptr<Auth_SrvDiskPluginBase>
Auth_ServiceDependencyHost::GetDiskPluginObject(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetDiskPluginObject(id) : nullptr;
}

std::shared_ptr<Auth_SrvCloudApp> Auth_ServiceDependencyHost::GetCatalogApp(const std::string& name)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->GetCatalogApp(name) : nullptr;
}

const char* Auth_ServiceDependencyHost::SavePlugin(const DownloadPluginProps& request)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    return service ? service->SavePlugin(request) : ZovSrv_ErrorKeys::kInvalidObject;
}

void Auth_ServiceDependencyHost::DownloadAndInstallApp(
    const Auth_DownloadAndInstallAppProps& request, ZovSrv_Completion completion)
{
    // The completion is moved only on the branch that forwards it. With the service gone it is
    // called right here, before this method returns, so a caller must be ready for an answer from
    // inside its own call.
    if (const std::shared_ptr<Auth_Service> service = mService.lock())
        service->DownloadAndInstallApp(request, std::move(completion));
    else
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

std::shared_ptr<Auth_Plugin> Auth_ServiceDependencyHost::FindQueuedPlugin(const std::string& id)
{
    const std::shared_ptr<Auth_Service> service = mService.lock();
    // This raw pointer is good only while the local `service` holds its owner, so it must not be
    // kept beyond this method. A service without a download manager gives null too.
    Auth_DownloadMgr* downloads = service ? service->GetDownloadMgr() : nullptr;
    return downloads ? downloads->FindQueuedPlugin(id) : nullptr;
}
