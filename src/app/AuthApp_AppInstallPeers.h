#pragma once
// The application objects' install and uninstall peers as the process has
// them: the orchestration's installer and placement answers, the running
// checks, the mixer helper's shutdown, the service's app maps, plug-in
// removals and DSP plug-ins, the install engine's receipt uninstall and the
// process's helper tool. Made by the composition root over the service and
// the HTTP client its installers download with, both held weakly: once the
// service has gone nothing is found and nothing is removed. Main context
// only.

#include "service/served/Auth_AppInstallPeers.h"

#include <memory>

class Auth_Service;
class IHTTP_Client;
class ZovDispatch;

class AuthApp_AppInstallPeers final : public Auth_AppInstallPeers {
public:
    explicit AuthApp_AppInstallPeers(std::weak_ptr<Auth_Service> service,
                                     std::weak_ptr<IHTTP_Client> http = {});

    std::shared_ptr<Auth_AppInstallRun> MakeInstaller(const InstallerRequest& request) override;
    [[nodiscard]] int32_t GetAppInstallKind(int32_t appKind, const ZovJsonValue& appMeta) override;
    [[nodiscard]] bool IsAppRunningByName(const std::string& name) override;
    [[nodiscard]] bool IsMixerConsoleAppRunning() override;
    [[nodiscard]] bool ShutdownMixerHelper() override;
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> AppsWithID(int64_t id) override;
    [[nodiscard]] bool CanRemovePlugins() override;
    std::vector<std::string> InstalledKelto2PluginIds() override;
    std::vector<std::string> Kelto2ReceiptOnlyPluginIds() override;
    void RemovePlugin(const std::string& id, RemoveCompletion completion) override;
    void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion) override;
    void UninstallFromReceipt(const std::string& receiptPath, const std::string& name,
                              UninstallCompletion completion,
                              std::shared_ptr<Zov::ERebootStatus> rebootStatus) override;
    std::shared_ptr<HelperToolClientBase> HelperTool() override;

private:
    // The dispatcher of the service's context; none once the service has gone.
    std::weak_ptr<ZovDispatch> Dispatch() const;

    std::weak_ptr<Auth_Service> mService;
    std::weak_ptr<IHTTP_Client> mHTTP;
};
