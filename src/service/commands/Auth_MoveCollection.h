#pragma once
// "move_collection" on /auth/plugins/disk: starts the move of the data folders of the installed
// members of the collection "plugin_id" to "path".

#include "service/commands/Auth_CommandHost.h"

class Auth_MoveCollection : public Auth_HostedCommand {
public:
    explicit Auth_MoveCollection(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("move_collection", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
