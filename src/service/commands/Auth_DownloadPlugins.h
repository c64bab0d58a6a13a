#pragma once
// "download_plugins": queues one download per plug-in id of "plugin_id" and
// answers at once; single refusals are left to the plug-in objects.

#include "service/commands/Auth_CommandHost.h"

class Auth_DownloadPlugins : public Auth_HostedCommand {
public:
    explicit Auth_DownloadPlugins(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("download_plugins", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
