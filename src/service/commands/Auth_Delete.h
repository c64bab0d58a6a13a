#pragma once
// "delete": uninstalls its application (through the application object), or starts the removal of
// its installed plug-in or content item and answers {} at once.

#include "service/commands/Auth_CommandHost.h"

class Auth_Delete : public Auth_HostedCommand {
public:
    explicit Auth_Delete(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("delete", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
