#pragma once
// What the install dependencies ask of the service: the catalogue's and the
// installed items' lookups, the plug-in and application install requests and
// the download queue's items. Auth_ServiceDependencyHost answers over the
// service; tests script their own. The dependency code holds it weakly: once
// it has gone, the code acts as without a service. Main context only.

#include "service/core/Auth_AppRequests.h"
#include "tree/ZovSrv_Completion.h"

#include <memory>
#include <string>

struct DownloadPluginProps;
class Auth_Plugin;
class Auth_SrvCloudApp;
class Auth_SrvCloudPluginBase;
class Auth_SrvDiskPluginBase;

class Auth_DependencyHost {
public:
    virtual ~Auth_DependencyHost() = default;

    // The catalogue's plug-in or content item of that id.
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) = 0;
    // The installed item of that id.
    virtual std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) = 0;
    // The catalogue's application of that name.
    virtual std::shared_ptr<Auth_SrvCloudApp> GetCatalogApp(const std::string& name) = 0;
    // Queues one plug-in install: null when accepted, else an error key.
    [[nodiscard]] virtual const char* SavePlugin(const DownloadPluginProps& request) = 0;
    // Hands one application install on; the completion gets the hand-off's
    // outcome, once, on the main context.
    virtual void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                       ZovSrv_Completion completion) = 0;
    // The download queue's item for that plug-in id; none when the queue
    // holds none or there is no download manager.
    virtual std::shared_ptr<Auth_Plugin> FindQueuedPlugin(const std::string& id) = 0;
};
