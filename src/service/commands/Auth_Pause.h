#pragma once
// "pause": pauses the download of its plug-in or content item, queued or
// active, and nothing else. Answers {} whether there was one or not.

#include "tree/ZovSrv_Command.h"

class Auth_Pause : public ZovSrv_Command {
public:
    Auth_Pause() : ZovSrv_Command("pause") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
