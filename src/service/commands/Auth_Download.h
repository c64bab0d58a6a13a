#pragma once
// "download": downloads and installs its target: an application, a plug-in
// or content item, or every eligible plug-in of a catalogue folder ("user"
// or "all"). The command reads and checks the parameters and hands one
// request to the service; the download runs on and reports through the
// objects' properties. An application's answer comes from its install
// request, a folder's is {"plugin_id": [...]}.

#include "service/commands/Auth_CommandHost.h"

class Auth_Download : public Auth_HostedCommand {
public:
    explicit Auth_Download(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("download", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
