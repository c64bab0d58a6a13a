#pragma once
// "terminate": asks its application's running instance to quit.

#include "tree/ZovSrv_Command.h"

class Auth_Terminate : public ZovSrv_Command {
public:
    Auth_Terminate() : ZovSrv_Command("terminate") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
