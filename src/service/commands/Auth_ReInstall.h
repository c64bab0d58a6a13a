#pragma once
// "reinstall": installs its installed plug-in or content item again, with
// the formats of "sdk_types"; answers {} once the request is handed on.

#include "service/commands/Auth_CommandHost.h"

class Auth_ReInstall : public Auth_HostedCommand {
public:
    explicit Auth_ReInstall(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("reinstall", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
