#pragma once
// "uninstall_formats_for_plugin": removes chosen format wrappers of its installed plug-in, rescans
// the installed plug-ins, then answers what the removal completed with.

#include "service/commands/Auth_CommandHost.h"

class Auth_UninstallFormatsForPlugin : public Auth_HostedCommand {
public:
    explicit Auth_UninstallFormatsForPlugin(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("uninstall_formats_for_plugin", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
