#pragma once
// "sync": refreshes what a folder of the served tree shows (the installed
// plug-ins, the catalogue's applications and plug-ins, the user's devices)
// or the installed state of one application. The sync runs on after the
// answer; clients see its outcome in the objects' properties.

#include "service/commands/Auth_CommandHost.h"

class Auth_Sync : public Auth_HostedCommand {
public:
    explicit Auth_Sync(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("sync", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
