#pragma once
// "pause": pauses the download of its plug-in or content item, queued or
// active, and nothing else. Answers {} whether there was one or not.

#include "service/commands/Auth_CommandHost.h"

class Auth_Pause : public Auth_HostedCommand {
public:
    explicit Auth_Pause(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("pause", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
