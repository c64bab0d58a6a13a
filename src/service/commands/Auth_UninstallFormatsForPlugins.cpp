/*
 * Collects plug-in ids and formats from the request and hands both lists to the host as one batch.
 * Either list being empty refuses the whole request before anything is removed. The host's
 * callback passes its key and document on unchanged.
 */
#include "service/commands/Auth_UninstallFormatsForPlugins.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

using namespace Auth_PluginCommandUtils;

void Auth_UninstallFormatsForPlugins::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "uninstall_formats_for_plugins",
        "Uninstalls the given plugin-format wrappers from a batch of plugins");
    info.AddStringArrayParameter("plugin_id", true,
                                 "The ids of the plugins to uninstall formats from");
    AddSdkTypesParameter(info);
}

void Auth_UninstallFormatsForPlugins::Execute(ZovSrv_Object* target,
                                              const ZovJsonDocumentPtr& parameters,
                                              ZovSrv_Completion completion)
{
    Auth_CommandHost* const host = ServiceOrRefuse(target, completion);
    if (!host)
        return;
    const ZovJsonValue& params = Parameters(parameters);
    std::vector<std::string> ids;
    // A missing member or one that is no array leaves the list empty and is refused below. From
    // ["a", "", 7] only "a" is kept; duplicates stay in, in the order given.
    if (HasMember(params, "plugin_id") && params["plugin_id"].IsArray())
        for (const ZovJsonValue& element : params["plugin_id"].GetArray())
            if (element.IsString() && element.GetStringLength() > 0) // others are skipped
                ids.emplace_back(element.GetString(), element.GetStringLength());
    // A batch has no single plug-in to name, so null stands where the one-plug-in command passes
    // its id.
    const std::vector<Zov::ESDKType> formats =
        FilterFormats(params, "Auth_UninstallFormatsForPlugins", nullptr);
    if (formats.empty() || ids.empty()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    // Callback and Execute both need the completion: moved into the callback alone, it would be
    // gone when the host does not start.
    auto shared = std::make_shared<ZovSrv_Completion>(std::move(completion));
    const bool started = host->UninstallFormatsForPlugins(
        ids, formats, [shared](const char* errorKey, const ZovJsonDocumentPtr& document) {
            (*shared)(errorKey, document);
        });
    if (!started)
        (*shared)(ZovSrv_ErrorKeys::kInvalidType, nullptr);
}
