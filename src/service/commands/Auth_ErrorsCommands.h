#pragma once
// The commands of the errors folder (/auth/errors), all synchronous: a
// client reports an error a plug-in met on its side, and reads back the
// errors the service holds. Without the service or its errors folder each
// reports an assertion and answers "zov.unknown".

#include "service/commands/Auth_CommandHost.h"

class Auth_SetError : public Auth_HostedCommand {
public:
    explicit Auth_SetError(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("set_error", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Auth_GetError : public Auth_HostedCommand {
public:
    explicit Auth_GetError(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("get_error", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};

class Auth_GetAllErrors : public Auth_HostedCommand {
public:
    explicit Auth_GetAllErrors(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("get_all_errors", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
