/*
 * Runs a test hook that asks the service's host to add a plugin record when the target object is
 * named "user".
 */
#include "service/commands/Auth_AddTestPlugin.h"

#include "service/commands/Auth_CommandHost.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

const char* Auth_AddTestPlugin::Execute(ZovSrv_Object* target, const ZovJsonValue& /*parameters*/,
                                        ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // Another target, a null one or a missing host is passed over quietly; the answer is null,
    // meaning success.
    if (host && target && target->GetName() == "user")
        static_cast<void>(host->AddTestCloudPlugin()); // nothing without a service
    return nullptr;
}

void Auth_AddTestPlugin::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("add_test_plugin", "Test hook: adds a made-up plugin to the "
                                                  "user's cloud plugins folder");
}
