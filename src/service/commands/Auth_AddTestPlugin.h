#pragma once
// "add_test_plugin" on /auth/plugins/cloud/user: adds a made-up catalogue record whose URL leads
// nowhere.

#include "tree/ZovSrv_Command.h"

class Auth_AddTestPlugin : public ZovSrv_Command {
public:
    Auth_AddTestPlugin() : ZovSrv_Command("add_test_plugin") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
