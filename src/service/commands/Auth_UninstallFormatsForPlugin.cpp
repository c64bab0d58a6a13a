/*
 * Removes format wrappers from the one plug-in the command targets and answers once the host
 * reports back. The service and the formats are settled first, so the host is asked only with a
 * non-empty list. The completion is used by the callback or, when the host does not start, by
 * Execute itself.
 */
#include "service/commands/Auth_UninstallFormatsForPlugin.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

using namespace Auth_PluginCommandUtils;

void Auth_UninstallFormatsForPlugin::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "uninstall_formats_for_plugin",
        "Uninstalls the given plugin-format wrappers from the target plugin");
    AddSdkTypesParameter(info);
}

void Auth_UninstallFormatsForPlugin::Execute(ZovSrv_Object* target,
                                             const ZovJsonDocumentPtr& parameters,
                                             ZovSrv_Completion completion)
{
    Auth_CommandHost* const host = ServiceOrRefuse(target, completion);
    if (!host)
        return;
    // The name of the served object serves as the plug-in's id, both for the removal and for
    // FilterFormats.
    const std::string id = target->GetName();
    const std::vector<Zov::ESDKType> formats =
        FilterFormats(Parameters(parameters), "Auth_UninstallFormatsForPlugin", &id);
    if (formats.empty()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    // The completion is shared: the host may drop its copy unanswered.
    auto shared = std::make_shared<ZovSrv_Completion>(std::move(completion));
    const bool started = host->UninstallFormats(
        id, formats, [host, shared](const char* errorKey, const ZovJsonDocumentPtr& document) {
            // The installed plug-ins are rescanned before the answer.
            static_cast<void>(host->SyncDiskPlugins("Auth_UninstallFormatsForPlugin"));
            (*shared)(errorKey, document);
        });
    // False must mean that the callback will not run, since a host doing both would have the
    // request answered twice.
    if (!started)
        (*shared)(ZovSrv_ErrorKeys::kInvalidType, nullptr);
}
