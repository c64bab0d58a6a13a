/*
 * Answers a flat JSON array of SDK version texts and calls the completion before Execute returns.
 * The target plug-in's version comes first, followed by one entry for each dependency the host can
 * find.
 */
#include "service/commands/Auth_GetPluginAndDepSDKVersions.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

void Auth_GetPluginAndDepSDKVersions::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("get_plugin_and_dep_sdk_versions",
                               "Answers the SDK versions of the target cloud plugin and of the "
                               "plugins it depends on");
}

void Auth_GetPluginAndDepSDKVersions::Execute(ZovSrv_Object* target,
                                              const ZovJsonDocumentPtr& /*parameters*/,
                                              ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // The null test comes before GetType, and a target of another type or class leaves plugin
    // null, to be refused below.
    auto* plugin = target && target->GetType() == "cloud_plugin"
                       ? dynamic_cast<Auth_SrvCloudPluginBase*>(target)
                       : nullptr;
    if (!host || !host->HasService() || !plugin) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    auto versions = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
    auto& allocator = versions->GetAllocator();
    versions->PushBack(ZovJsonValue(plugin->GetSdkVersion(), allocator), allocator);
    // An unknown dependency adds no entry, not even a null. With three dependencies, one of them
    // unknown, the array has 1 + 2 = 3 elements, so positions cannot be matched to dependency ids.
    for (const std::string& dependency : plugin->GetDependencies())
        if (const auto found = host->GetCatalogPlugin(dependency))
            versions->PushBack(ZovJsonValue(found->GetSdkVersion(), allocator), allocator);
    completion(nullptr, versions);
}
