#include "service/commands/Auth_DownloadPlugins.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/core/Auth_QueueRequests.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

void Auth_DownloadPlugins::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("download_plugins",
                               "Downloads and installs a batch of plugins named by plugin id");
    info.AddStringArrayParameter("plugin_id", true, "The ids of the plugins to download");
    info.AddStringArrayParameter("sdk_types", false,
                                 "The sdk types to install wrappers for, e.g. ['vst3', 'au']");
}

void Auth_DownloadPlugins::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                   ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_QueueRequests> service = QueueOrRefuse(target, completion);
    if (!service)
        return;
    static const ZovJsonDocument kNone;
    const ZovJsonValue& params = parameters ? *parameters : kNone;
    // Elements that are not texts are skipped; the others go in order.
    const std::vector<std::string> ids = Auth_CommandUtils::TextListMember(params, "plugin_id");
    if (!ids.empty())
        service->SavePlugins(ids, Auth_CommandUtils::FormatsMember(params, "sdk_types"));
    completion(nullptr, nullptr);
}
