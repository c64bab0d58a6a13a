#pragma once
// "download": downloads and installs its target: an application, a plug-in
// or content item, or every eligible plug-in of a catalogue folder ("user"
// or "all"). The command reads and checks the parameters and hands one
// request to the service; the download runs on and reports through the
// objects' properties. An application's answer comes from its install
// request, a folder's is {"plugin_id": [...]}.

#include "tree/ZovSrv_Command.h"

class Auth_Download : public ZovSrv_Command {
public:
    Auth_Download() : ZovSrv_Command("download") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
