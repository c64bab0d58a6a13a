#pragma once
// "cancel": stops the downloads and installs of its target (every one on the
// catalogue folder "cloud"), or, on installed items and their folder, a
// running move of data folders. Answers {} without waiting.

#include "tree/ZovSrv_Command.h"

class Auth_Cancel : public ZovSrv_Command {
public:
    Auth_Cancel() : ZovSrv_Command("cancel") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
