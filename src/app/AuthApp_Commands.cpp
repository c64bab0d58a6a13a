/*
 * Offers the factories of the service's commands to the command table. One host, built first with
 * its version-query rules, is shared by the subsystems that need it, while analytics and the
 * install batch are tied to the service directly.
 */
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

namespace {

// The host the commands reach the service through.
std::shared_ptr<Auth_CommandHost> MakeHost(const std::shared_ptr<Auth_Service>& service)
{
    // The helper tool client is passed as a lookup, so it is fetched when the host asks for it and
    // not while the factories are being registered.
    auto host = std::make_shared<Auth_ServiceCommandHost>(
        service, [] { return HelperToolClient::Instance(); });
    // The first rule fills both flags from the type, while the second leaves developerPhases at
    // its default. A content type, for example, gets platformSpecific = false from the second
    // rule.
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
    return host;
}

} // namespace

void RegisterFactories(const std::shared_ptr<Auth_Service>& service)
{
    const std::shared_ptr<Auth_CommandHost> host = MakeHost(service);
    Auth_RegisterAccountCommands(host);
    Auth_RegisterErrorsCommands(host);
    Auth_RegisterSyncCommands(host);
    Auth_RegisterDownloadCommands(host);
    Auth_RegisterItemCommands(host);
    Auth_RegisterAppCommands(host);
    Auth_RegisterMaintenanceCommands(host);
    Auth_RegisterAnalyticsCommands(Auth_AnalyticsApps::ForService(service));
    // The install batch over the service whose slot holds it.
    Auth_ServiceCommands::Register("obtain_all", [weak = std::weak_ptr<Auth_Service>(service)] {
        // The factory holds the service weakly because the service's own slot holds the batch; a
        // strong reference would let the two keep each other alive.
        return std::make_shared<Auth_ObtainAll>(weak);
    });
}

} // namespace AuthApp_Commands
