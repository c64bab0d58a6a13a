#pragma once
// "uninstall_formats_for_plugin": removes chosen format wrappers of its installed plug-in, rescans
// the installed plug-ins, then answers what the removal completed with.

#include "tree/ZovSrv_Command.h"

class Auth_UninstallFormatsForPlugin : public ZovSrv_Command {
public:
    Auth_UninstallFormatsForPlugin() : ZovSrv_Command("uninstall_formats_for_plugin") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
