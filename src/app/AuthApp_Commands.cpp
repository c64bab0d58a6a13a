#include "app/AuthApp_Commands.h"

#include "service/analytics/Auth_AnalyticsApps.h"
#include "service/analytics/Auth_AnalyticsCommands.h"
#include "service/commands/Auth_AppCommands.h"
#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_MaintenanceCommands.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/HelperToolClient.h"
#include "service/orchestration/Auth_ObtainAll.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/sync/Auth_SyncUtils.h"

namespace AuthApp_Commands {

void RegisterFactories(const std::shared_ptr<Auth_Service>& service)
{
    Auth_RegisterAccountCommands();
    Auth_RegisterErrorsCommands();
    Auth_RegisterSyncCommands();
    Auth_RegisterDownloadCommands();
    Auth_RegisterAppCommands();
    Auth_RegisterMaintenanceCommands();
    Auth_RegisterAnalyticsCommands(Auth_AnalyticsApps::ForService(service));
    // The install batch over the service whose slot holds it.
    Auth_ServiceCommands::Register("obtain_all", [weak = std::weak_ptr<Auth_Service>(service)] {
        return std::make_shared<Auth_ObtainAll>(weak);
    });
}

void InstallHost(const std::shared_ptr<Auth_Service>& service)
{
    auto host = std::make_shared<Auth_ServiceCommandHost>(
        service, [] { return HelperToolClient::Instance(); });
    host->SetVersionQueryRules(
        [](const std::string& type) {
            return Auth_CommandHost::VersionQuery{
                .platformSpecific = !Auth_SyncUtils::IsPlatformIndependentAppType(type),
                .developerPhases = Auth_OrchestrationUtils::UsesDeveloperReleasePhases(type)};
        },
        [](const std::string& type) {
            return Auth_CommandHost::VersionQuery{.platformSpecific =
                                                      !Auth_SyncUtils::IsContentID(type)};
        });
    Auth_SetCommandHost(std::move(host));
}

void RemoveHost()
{
    Auth_SetCommandHost(nullptr);
}

} // namespace AuthApp_Commands
