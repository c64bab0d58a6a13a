#pragma once
// "reinstall": installs its installed plug-in or content item again, with
// the formats of "sdk_types"; answers {} once the request is handed on.

#include "tree/ZovSrv_Command.h"

class Auth_ReInstall : public ZovSrv_Command {
public:
    Auth_ReInstall() : ZovSrv_Command("reinstall") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
