/*
 * Declares only the form of Execute that reports through a completion; unlike the hosted commands,
 * it takes no command host.
 */
#pragma once
// "launch": starts its application.

#include "tree/ZovSrv_Command.h"

class Auth_Launch : public ZovSrv_Command {
public:
    Auth_Launch() : ZovSrv_Command("launch") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
