#include "service/commands/Auth_AddTestPlugin.h"

#include "service/commands/Auth_CommandHost.h"

#include <memory>

const char* Auth_AddTestPlugin::Execute(ZovSrv_Object* target, const ZovJsonValue& /*parameters*/,
                                        ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Auth_CommandHost> host = Auth_GetCommandHost();
    if (host && target && target->GetName() == "user")
        static_cast<void>(host->AddTestCloudPlugin()); // nothing without a service
    return nullptr;
}
