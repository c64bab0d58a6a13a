/*
 * Routes a sync request by the type and path of its target. A folder goes to SyncFolder, which
 * picks the catalogue, disk or device sync, and a cloud application refreshes its installed state
 * instead. The one refusal is for an empty context; a missing target, an unlisted path or another
 * object type does nothing and still answers without an error. The flags are read once in Execute
 * and handed down, and each branch uses only those that concern it.
 */
#include "service/commands/Auth_Sync.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/core/Auth_CatalogueRequests.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/served/Auth_SrvUserDevicesFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>
#include <string>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;

// Paths are compared whole, so a subfolder or a trailing slash matches no branch and nothing is
// synced. The disk branch uses neither flag, and the device branch uses only force.
void SyncFolder(Auth_CommandHost& host, Auth_CatalogueRequests& catalogue, const std::string& path,
                const std::string& context, bool multi, bool force)
{
    // This test must stand before the next one, which also accepts the path. With multi set,
    // "/auth/plugins/cloud/user" still falls through to the ordinary sync.
    if (path == "/auth/plugins/cloud/all" && multi) {
        catalogue.SyncAllApps(context, nullptr, force, true);
        catalogue.StartMultiSyncAllPlugins(context);
    } else if (path == "/auth/plugins/cloud/all" || path == "/auth/plugins/cloud/user" ||
               path == "/auth/apps/user" || path == "/auth/apps/all") {
        // The four folders share one call without their path, so asking for one of them syncs
        // applications and plug-ins alike.
        catalogue.SyncAppsAndPlugins(context, force, true, true);
    } else if (path == "/auth/plugins/disk") {
        static_cast<void>(host.SyncDiskPlugins(context)); // the catalogue door held the service
    } else if (path == "/auth/devices") {
        // Either step can come back null, and then the device sync is skipped. The shared pointers
        // keep both objects alive during the call.
        const std::shared_ptr<Auth_ServedFolders> folders = host.GetServedFolders();
        if (const std::shared_ptr<Auth_SrvUserDevicesFolder> devices =
                folders ? folders->GetUserDevicesFolder() : nullptr)
            devices->Sync(nullptr, force);
    }
}

} // namespace

void Auth_Sync::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "sync", "Syncs the applications, plug-ins or devices of the target folder with the "
                "Zov cloud");
    info.AddBoolParameter("multi", false,
                          "Unfinished feature: if true, runs the multi-pass plug-in sync");
    info.AddStringParameter("context", true, "Describes what action initiated the request");
    info.AddBoolParameter("force", false,
                          "If true, starts a sync again even if one is already in progress");
}

const char* Auth_Sync::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                               ZovJsonDocument& /*result*/)
{
    const bool multi = Auth_CommandUtils::IsTrueMember(parameters, "multi");
    const bool force = Auth_CommandUtils::IsTrueMember(parameters, "force");
    const std::string context = Auth_CommandUtils::TextMember(parameters, "context");
    // The context is checked before the target, so a request lacking both is refused rather than
    // answered as done.
    if (context.empty())
        return ZovSrv_ErrorKeys::kMissingField;
    if (!target)
        return nullptr;

    const std::shared_ptr<Auth_CommandHost>& host = Host();
    const std::shared_ptr<Auth_CatalogueRequests> catalogue =
        host ? host->GetCatalogueRequests() : nullptr;
    // A catalogue can only have come from a host, so this test also proves host non-null for the
    // dereference below.
    if (catalogue && target->GetType() == "folder") {
        const std::string path = target->GetPath();
        // The line is tested first so that the parameters are turned into JSON text only when it
        // will be printed.
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
            ZovLog::Printf(kCategory, eZovLog_Severity_Info, "Auth_Sync: path: %s, data: %s",
                           path.c_str(), ZovVar::ToJSONString(parameters).c_str());
        SyncFolder(*host, *catalogue, path, context, multi, force);
        return nullptr;
    }
    // A folder gets this far only when there is no catalogue; it then matches nothing and the
    // command ends without an error.
    if (target->GetType() == "cloud_app") {
        if (auto* app = dynamic_cast<Auth_SrvCloudApp*>(target))
            app->RefreshInstalledState();
    }
    return nullptr;
}
