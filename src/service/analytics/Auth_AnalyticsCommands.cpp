#include "service/analytics/Auth_AnalyticsCommands.h"

#include "service/analytics/Auth_AnalyticCommand.h"
#include "service/analytics/Auth_PluginAnalyticCommand.h"

void Auth_AttachAnalyticsCommands(ZovSrv_Object& folder, std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Auth_AnalyticCommand::SetApps(std::move(apps));
    folder.AddCommand(std::make_shared<Auth_SendAnalytic>());
    folder.AddCommand(std::make_shared<Auth_CloudLog>());
    folder.AddCommand(std::make_shared<Auth_LoadedPluginAnalytic>(true));
    folder.AddCommand(std::make_shared<Auth_LoadedPluginAnalytic>(false));
    folder.AddCommand(std::make_shared<Auth_OpenedPluginUIAnalytic>(true));
    folder.AddCommand(std::make_shared<Auth_OpenedPluginUIAnalytic>(false));
    folder.AddCommand(std::make_shared<Auth_OnboardingCompletedAnalytic>());
    folder.AddCommand(std::make_shared<Auth_ZOVCAnalytics>());
    folder.AddCommand(std::make_shared<Auth_PromoAnalytics>());
}
