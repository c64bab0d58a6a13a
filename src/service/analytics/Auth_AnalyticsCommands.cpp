#include "service/analytics/Auth_AnalyticsCommands.h"

#include "service/analytics/Auth_AnalyticCommand.h"
#include "service/analytics/Auth_PluginAnalyticCommand.h"
#include "service/core/Auth_PluginAnalyticsFlush.h"
#include "service/core/Auth_ServiceCommands.h"
#include "tree/ZovSrv_Object.h"

#include <utility>
#include <vector>

namespace {

struct Offered {
    const char* mWireName;
    Auth_ServiceCommands::Factory mFactory;
};

template <class T, auto... Args> std::shared_ptr<ZovSrv_Command> Make()
{
    return std::make_shared<T>(Args...);
}

const std::vector<Offered>& AnalyticsCommands()
{
    static const std::vector<Offered> sCommands = {
        {"send_analytic", &Make<Auth_SendAnalytic>},
        {"send_cloud_log", &Make<Auth_CloudLog>},
        {"loaded_plugin", &Make<Auth_LoadedPluginAnalytic, true>},
        {"unloaded_plugin", &Make<Auth_LoadedPluginAnalytic, false>},
        {"opened_plugin_ui", &Make<Auth_OpenedPluginUIAnalytic, true>},
        {"closed_plugin_ui", &Make<Auth_OpenedPluginUIAnalytic, false>},
        {"onboarding_completed", &Make<Auth_OnboardingCompletedAnalytic>},
        {"zovc_events", &Make<Auth_ZOVCAnalytics>},
        {"promo_followed", &Make<Auth_PromoAnalytics>},
    };
    return sCommands;
}

void Prepare(std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Auth_AnalyticCommand::SetApps(std::move(apps));
    Auth_PluginAnalyticsFlush::Set(
        {&Auth_PluginAnalyticCommand::NumInstances, &Auth_PluginAnalyticCommand::FlushAll});
}

} // namespace

void Auth_RegisterAnalyticsCommands(std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Prepare(std::move(apps));
    for (const Offered& command : AnalyticsCommands())
        Auth_ServiceCommands::Register(command.mWireName, command.mFactory);
}

void Auth_AttachAnalyticsCommands(ZovSrv_Object& folder, std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Prepare(std::move(apps));
    for (const Offered& command : AnalyticsCommands())
        folder.AddCommand(command.mFactory());
}
