#pragma once
// "download_plugins": queues one download per plug-in id of "plugin_id" and
// answers at once; single refusals are left to the plug-in objects.

#include "tree/ZovSrv_Command.h"

class Auth_DownloadPlugins : public ZovSrv_Command {
public:
    Auth_DownloadPlugins() : ZovSrv_Command("download_plugins") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
