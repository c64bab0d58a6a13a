#pragma once
// "uninstall_formats_for_plugins" on /auth/plugins/disk: removes chosen format wrappers of a batch
// of installed plug-ins.

#include "tree/ZovSrv_Command.h"

class Auth_UninstallFormatsForPlugins : public ZovSrv_Command {
public:
    Auth_UninstallFormatsForPlugins() : ZovSrv_Command("uninstall_formats_for_plugins") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
