#pragma once
// The commands of the errors folder (/auth/errors), all synchronous: a
// client reports an error a plug-in met on its side, and reads back the
// errors the service holds. Without the service or its errors folder each
// reports an assertion and answers "zov.unknown".

#include "tree/ZovSrv_Command.h"

class Auth_SetError : public ZovSrv_Command {
public:
    Auth_SetError() : ZovSrv_Command("set_error") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Auth_GetError : public ZovSrv_Command {
public:
    Auth_GetError() : ZovSrv_Command("get_error") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Auth_GetAllErrors : public ZovSrv_Command {
public:
    Auth_GetAllErrors() : ZovSrv_Command("get_all_errors") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
