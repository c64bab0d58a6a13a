/*
 * Hands a repeated install of the target plug-in to the queue service. Execute passes on the
 * target's name and the wanted formats, then answers an empty object as soon as ReInstallPlugin
 * returns.
 */
#include "service/commands/Auth_ReInstall.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_QueueRequests.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

void Auth_ReInstall::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("reinstall", "Downloads the target installed plugin again and "
                                            "installs it over the copy on this machine");
    info.AddStringArrayParameter("sdk_types", false,
                                 "Sdk types to install wrappers for, e.g. ['vst3', 'au']");
}

void Auth_ReInstall::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                             ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_QueueRequests> service = QueueOrRefuse(target, completion);
    if (!service)
        return;
    // Tested before the request is made, so that no new install is asked for while the same
    // plug-in is being removed.
    if (service->IsRemovingPlugin(target->GetName())) {
        completion(Auth_ErrorKeys::kSoftwareBusy, nullptr);
        return;
    }
    // Stands in for absent parameters, so FormatsMember gets a valid reference; being static, it
    // is built once and outlives the call.
    static const ZovJsonDocument kNone;
    service->ReInstallPlugin(target->GetName(), Auth_CommandUtils::FormatsMember(
                                                    parameters ? *parameters : kNone, "sdk_types"));
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetObject();
    completion(nullptr, result);
}
