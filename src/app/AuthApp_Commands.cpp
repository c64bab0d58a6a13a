#include "app/AuthApp_Commands.h"

#include "app/AuthApp_TestAppInstall.h"
#include "service/analytics/Auth_AnalyticsApps.h"
#include "service/analytics/Auth_AnalyticsCommands.h"
#include "service/commands/Auth_AppCommands.h"
#include "service/commands/Auth_AttachCommands.h"
#include "service/core/Auth_Service.h"
#include "service/core/HelperToolClient.h"

namespace AuthApp_Commands {

void RegisterFactories(const std::shared_ptr<Auth_Service>& service)
{
    Auth_RegisterAccountCommands();
    Auth_RegisterErrorsCommands();
    Auth_RegisterSyncCommands();
    Auth_RegisterAppCommands();
    Auth_RegisterAnalyticsCommands(Auth_AnalyticsApps::ForService(service));
}

void InstallHost(const std::shared_ptr<Auth_Service>& service)
{
    Auth_SetCommandHost(std::make_shared<Auth_ServiceCommandHost>(
        service, [] { return HelperToolClient::Instance(); }));
    AuthApp_TestAppInstall::Attach(service);
}

void RemoveHost()
{
    Auth_SetCommandHost(nullptr);
}

} // namespace AuthApp_Commands
