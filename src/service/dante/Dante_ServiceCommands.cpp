/*
 * Both commands run the same way: Execute locks its weak service, stops with an error key if that
 * fails, and otherwise leaves the work to the service. The locked pointer keeps the service alive
 * until Execute returns, and a null return means there is no error.
 */
#include "service/dante/Dante_ServiceCommands.h"

#include "foundation/ZovErrorKeys.h"
#include "service/dante/Dante_Service.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

void Dante_AreDependenciesInstalled::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(),
        "Checks whether the required Dante dependencies are installed (takes no arguments)");
}

const char* Dante_AreDependenciesInstalled::Execute(ZovSrv_Object* /*target*/,
                                                    const ZovJsonValue& /*parameters*/,
                                                    ZovJsonDocument& result)
{
    const std::shared_ptr<Dante_Service> service = mService.lock();
    if (!service)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // The boolean becomes the whole result document, not a member of an object.
    result.SetBool(service->IsDanteInstalled(true));
    return nullptr;
}

void Dante_Rediscover::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        GetName(), "Triggers rediscovery of Dante devices on the network (takes no arguments)");
}

const char* Dante_Rediscover::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& /*parameters*/,
                                      ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Dante_Service> service = mService.lock();
    if (!service)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // Rediscover returns nothing, so a refusal has to be decided and reported before the call.
    if (service->IsDisabled())
        return ZovErrorKeys::kUnknown;
    service->Rediscover();
    return nullptr;
}
