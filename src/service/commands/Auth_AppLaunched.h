#pragma once
// "app_launched": counts a launch of its application in the account.

#include "tree/ZovSrv_Command.h"

class Auth_AppLaunched : public ZovSrv_Command {
public:
    Auth_AppLaunched() : ZovSrv_Command("app_launched") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
