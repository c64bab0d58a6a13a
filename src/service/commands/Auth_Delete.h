#pragma once
// "delete": uninstalls its application (through the application object), or starts the removal of
// its installed plug-in or content item and answers {} at once.

#include "tree/ZovSrv_Command.h"

class Auth_Delete : public ZovSrv_Command {
public:
    Auth_Delete() : ZovSrv_Command("delete") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
