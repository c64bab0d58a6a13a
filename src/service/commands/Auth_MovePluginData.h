#pragma once
// "move_plugin_data": starts the move of the data folder of its installed item to "path" (an
// existing folder on a served volume) and answers {} at once.

#include "tree/ZovSrv_Command.h"

class Auth_MovePluginData : public ZovSrv_Command {
public:
    Auth_MovePluginData() : ZovSrv_Command("move_plugin_data") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
