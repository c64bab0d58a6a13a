#pragma once
// "uninstall_formats_for_plugins" on /auth/plugins/disk: removes chosen format wrappers of a batch
// of installed plug-ins.

#include "service/commands/Auth_CommandHost.h"

class Auth_UninstallFormatsForPlugins : public Auth_HostedCommand {
public:
    explicit Auth_UninstallFormatsForPlugins(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("uninstall_formats_for_plugins", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
