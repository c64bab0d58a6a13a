#include "service/commands/Auth_ReInstall.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/core/Auth_QueueRequests.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>

void Auth_ReInstall::Describe(ZovSrv_ToolInfo& /*info*/) {}

void Auth_ReInstall::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                             ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_CommandHost> host = Auth_GetCommandHost();
    const std::shared_ptr<Auth_QueueRequests> service = host ? host->GetQueueRequests() : nullptr;
    if (!service || !target) {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return;
    }
    static const ZovJsonDocument kNone;
    service->ReInstallPlugin(target->GetName(), Auth_CommandUtils::FormatsMember(
                                                    parameters ? *parameters : kNone, "sdk_types"));
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetObject();
    completion(nullptr, result);
}
