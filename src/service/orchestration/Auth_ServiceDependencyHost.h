#pragma once
// The install dependencies' host over the service: its facade's lookups and
// requests and its download manager's queue, the service held weakly (each
// answer is empty, and each request refused, once it has gone).

#include "service/orchestration/Auth_DependencyHost.h"

#include <memory>

class Auth_Service;

class Auth_ServiceDependencyHost final : public Auth_DependencyHost {
public:
    explicit Auth_ServiceDependencyHost(std::weak_ptr<Auth_Service> service);

    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override;
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& name) override;
    [[nodiscard]] const char* SavePlugin(const DownloadPluginProps& request) override;
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override;
    std::shared_ptr<Auth_Plugin> FindQueuedPlugin(const std::string& id) override;

private:
    std::weak_ptr<Auth_Service> mService;
};
