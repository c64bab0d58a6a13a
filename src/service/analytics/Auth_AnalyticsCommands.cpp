/*
 * Puts the analytics commands in place, either as factories in the service's command table or
 * directly on a folder. Both entry points run Prepare first, which sets the applications' lookup,
 * the shutdown flush and the identify hook, and then hand over the same table of offers.
 */
#include "service/analytics/Auth_AnalyticsCommands.h"

#include "service/analytics/Auth_AnalyticCommand.h"
#include "service/analytics/Auth_AnonymousIdentify.h"
#include "service/analytics/Auth_PluginAnalyticCommand.h"
#include "service/core/Auth_PluginAnalyticsFlush.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_Object.h"

#include <utility>
#include <vector>

namespace {

using Auth_ServiceCommands::MakeCommand;
using Auth_ServiceCommands::Offer;

// The table is built on first use and then shared by reference. Loaded and unloaded, like opened
// and closed, are one class made with true or false. Keep the order, since clients list the
// commands in it.
const std::vector<Offer>& AnalyticsCommands()
{
    static const std::vector<Offer> sCommands = {
        {"send_analytic", &MakeCommand<Auth_SendAnalytic>},
        {"send_cloud_log", &MakeCommand<Auth_CloudLog>},
        {"loaded_plugin", &MakeCommand<Auth_LoadedPluginAnalytic, true>},
        {"unloaded_plugin", &MakeCommand<Auth_LoadedPluginAnalytic, false>},
        {"opened_plugin_ui", &MakeCommand<Auth_OpenedPluginUIAnalytic, true>},
        {"closed_plugin_ui", &MakeCommand<Auth_OpenedPluginUIAnalytic, false>},
        {"onboarding_completed", &MakeCommand<Auth_OnboardingCompletedAnalytic>},
        {"zovc_events", &MakeCommand<Auth_ZOVCAnalytics>},
        {"promo_followed", &MakeCommand<Auth_PromoAnalytics>},
    };
    return sCommands;
}

void Prepare(std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Auth_AnalyticCommand::SetApps(std::move(apps));
    Auth_PluginAnalyticsFlush::Set(
        {&Auth_PluginAnalyticCommand::NumInstances, &Auth_PluginAnalyticCommand::FlushAll});
    // Each application's analytics client identifies its user from here.
    Auth_SrvCloudApp::Links links;
    // The lambda leaves out Send's third parameter, so an identify begun through this link starts
    // with the default attempt; only the retry timer passes a count of its own.
    links.mAnonymousIdentify = [](const std::string& product,
                                  const std::shared_ptr<Cloud_Analytics>& client) {
        Auth_AnonymousIdentify::Send(product, client);
    };
    Auth_SrvCloudApp::SetLinks(std::move(links));
}

} // namespace

void Auth_RegisterAnalyticsCommands(std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Prepare(std::move(apps));
    Auth_ServiceCommands::RegisterOffers(AnalyticsCommands());
}

void Auth_AttachAnalyticsCommands(ZovSrv_Object& folder, std::shared_ptr<Auth_AnalyticsApps> apps)
{
    Prepare(std::move(apps));
    Auth_ServiceCommands::AttachOffers(folder, AnalyticsCommands());
}
