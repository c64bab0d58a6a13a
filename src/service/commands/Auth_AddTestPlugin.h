#pragma once
// "add_test_plugin" on /auth/plugins/cloud/user: adds a made-up catalogue record whose URL leads
// nowhere.

#include "service/commands/Auth_CommandHost.h"

class Auth_AddTestPlugin : public Auth_HostedCommand {
public:
    explicit Auth_AddTestPlugin(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("add_test_plugin", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
