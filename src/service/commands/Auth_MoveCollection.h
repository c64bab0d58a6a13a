#pragma once
// "move_collection" on /auth/plugins/disk: starts the move of the data folders of the installed
// members of the collection "plugin_id" to "path".

#include "tree/ZovSrv_Command.h"

class Auth_MoveCollection : public ZovSrv_Command {
public:
    Auth_MoveCollection() : ZovSrv_Command("move_collection") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
