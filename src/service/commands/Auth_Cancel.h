#pragma once
// "cancel": stops the downloads and installs of its target (every one on the
// catalogue folder "cloud"), or, on installed items and their folder, a
// running move of data folders. Answers {} without waiting.

#include "service/commands/Auth_CommandHost.h"

class Auth_Cancel : public Auth_HostedCommand {
public:
    explicit Auth_Cancel(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("cancel", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
