/*
 * Starts a web API request for the earlier versions of an app or plug-in and stores the reply on
 * the served object. Execute picks the branch by type text and cast. GatherApp and GatherPlugin
 * share one pattern: leave when the gathering flag is set, raise it, send the request, and lower
 * it in the reply callback. Their nullptr means that a request was started or was already under
 * way, not that versions have arrived. The callbacks hold only a weak pointer, so a reply for an
 * object released in the meantime is dropped.
 */
#include "service/commands/Auth_GatherPreviousVersions.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"
#include "webapi/Auth_Network.h"

#include <memory>
#include <string>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
constexpr const char* kName = "Auth_GatherPreviousVersions";

// Each record of the reply under its version text, when the text parses as
// a version (a later record of the same text wins).
Auth_SrvCloudApp::PreviousVersions VersionsOf(const ZovJsonDocumentPtr& records)
{
    Auth_SrvCloudApp::PreviousVersions versions;
    // Anything but an array gives an empty map, which the caller still publishes when the fetch
    // had no error, replacing the earlier list.
    if (!records || !records->IsArray())
        return versions;
    for (const ZovJsonValue& record : records->GetArray()) {
        // A malformed record is skipped without losing the others; the checks run in this order
        // because each one is a precondition of the next.
        if (!record.IsObject() || !record.HasMember("version") || !record["version"].IsString())
            continue;
        const std::string text = record["version"].GetString();
        if (ZovStringUtils::ParseVersion(text).empty())
            continue;
        // Each record gets a document of its own, so the map does not point into the memory of the
        // reply.
        auto copy = std::make_shared<ZovJsonDocument>();
        copy->CopyFrom(record, copy->GetAllocator());
        versions[text] = std::move(copy);
    }
    return versions;
}

// Works on the install provider when target has one, so the flag and the list end up on that
// object and not on target.
const char* GatherApp(Auth_CommandHost& host, Auth_SrvCloudApp& target)
{
    std::shared_ptr<Auth_SrvCloudApp> app = target.GetInstallProvider();
    if (!app)
        app = target.SharedFromThis<Auth_SrvCloudApp>();
    // Without a shared owner there is nothing for the callback to watch, so no request is sent.
    if (!app)
        return ZovSrv_ErrorKeys::kInvalidType;
    // A second call during a fetch counts as success and sends nothing.
    if (app->IsGatheringVersions())
        return nullptr;
    ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s app %s - starting", kName,
                   app->GetAppName().c_str());
    // Raised before the request goes out: if the reply came during the call itself, raising it
    // afterwards would leave the flag set for good.
    app->SetGatheringVersions(true);
    const Auth_CommandHost::VersionQuery query = host.GetAppVersionQuery(app->GetCatalogType());
    const std::weak_ptr<Auth_SrvCloudApp> weak = app;
    host.GetWebApi().GetLatestAppVersions(
        app->GetID(), query.platformSpecific, query.developerPhases,
        [weak](ZovJsonDocumentPtr /*latest*/, ZovJsonDocumentPtr records, Auth_Error error) {
            const std::shared_ptr<Auth_SrvCloudApp> app = weak.lock();
            if (!app)
                return;
            // Logged for failed fetches too, so "finished" does not mean success.
            ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s app %s - finished", kName,
                           app->GetAppName().c_str());
            // A failed fetch leaves the lists the clients already see.
            if (!error.IsError())
                app->SetPreviousVersions(VersionsOf(records));
            // Lowered after success and failure alike, otherwise the check at the top would stop
            // each later gather for this app. It comes after the list, so whoever sees the flag
            // drop finds the new versions in place.
            app->SetGatheringVersions(false);
        });
    return nullptr;
}

// Follows the sequence of GatherApp, but without a provider to redirect to, and the records arrive
// already parsed, so VersionsOf is not needed.
const char* GatherPlugin(Auth_CommandHost& host, Auth_SrvCloudPluginBase& target)
{
    const std::shared_ptr<Auth_SrvCloudPluginBase> plugin =
        target.SharedFromThis<Auth_SrvCloudPluginBase>();
    if (!plugin)
        return ZovSrv_ErrorKeys::kInvalidType;
    if (plugin->IsGatheringVersions())
        return nullptr;
    ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s plug %s - starting", kName,
                   plugin->GetPluginID().c_str());
    plugin->SetGatheringVersions(true);
    const Auth_CommandHost::VersionQuery query =
        host.GetPluginVersionQuery(plugin->GetPluginType());
    const std::weak_ptr<Auth_SrvCloudPluginBase> weak = plugin;
    host.GetWebApi().GetLatestPluginVersions(
        plugin->GetCatalogueID(), query.platformSpecific,
        [weak](int64_t, const std::string&, const std::string&,
               const std::vector<Auth_Network::PluginVersionInfo>& recent,
               const ZovJsonDocumentPtr&, bool, Auth_Error error) {
            const std::shared_ptr<Auth_SrvCloudPluginBase> plugin = weak.lock();
            if (!plugin)
                return;
            ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                           "%s plug %s - finished - %d previous versions", kName,
                           plugin->GetPluginID().c_str(), static_cast<int>(recent.size()));
            if (!error.IsError())
                plugin->SetPreviousVersions(recent);
            plugin->SetGatheringVersions(false);
        },
        true);
    return nullptr;
}

} // namespace

void Auth_GatherPreviousVersions::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("gather_previous_versions",
                               "Asks the web API for the earlier versions of the target app or "
                               "plugin and shows them in its previous_versions property (a folder "
                               "answers zovsrv.invalid_type)");
}

const char* Auth_GatherPreviousVersions::Execute(ZovSrv_Object* target,
                                                 const ZovJsonValue& /*parameters*/,
                                                 ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // The queue service is only tested for presence here; the request itself goes through host.
    const std::shared_ptr<Auth_QueueRequests> service = host ? host->GetQueueRequests() : nullptr;
    if (!service || !target)
        return ZovSrv_ErrorKeys::kInvalidType;
    const std::string type = target->GetType();
    if (type == "cloud_app") {
        // The type text and the C++ class are checked separately, so an object that claims the
        // type but has another class gets the error key instead of a null dereference.
        auto* app = dynamic_cast<Auth_SrvCloudApp*>(target);
        return app ? GatherApp(*host, *app) : ZovSrv_ErrorKeys::kInvalidType;
    }
    if (type == "cloud_plugin") {
        auto* plugin = dynamic_cast<Auth_SrvCloudPluginBase*>(target);
        return plugin ? GatherPlugin(*host, *plugin) : ZovSrv_ErrorKeys::kInvalidType;
    }
    return ZovSrv_ErrorKeys::kInvalidType;
}
