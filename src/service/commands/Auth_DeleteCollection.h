#pragma once
// "delete_collection" on /auth/plugins/disk: starts the removal of the installed members of the
// collection whose master "plugin_id" names and answers {} at once; an empty id is refused.

#include "tree/ZovSrv_Command.h"

class Auth_DeleteCollection : public ZovSrv_Command {
public:
    Auth_DeleteCollection() : ZovSrv_Command("delete_collection") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
