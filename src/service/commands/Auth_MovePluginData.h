#pragma once
// "move_plugin_data": starts the move of the data folder of its installed item to "path" (an
// existing folder on a served volume) and answers {} at once.

#include "service/commands/Auth_CommandHost.h"

class Auth_MovePluginData : public Auth_HostedCommand {
public:
    explicit Auth_MovePluginData(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("move_plugin_data", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
