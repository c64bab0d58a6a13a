#pragma once
// "relink_disk_plugin": starts the search for the missing data folder of its installed item and
// answers at once; a successful relink asks the recording application to rescan the plug-in.

#include "tree/ZovSrv_Command.h"

class Auth_RelinkDiskPlugin : public ZovSrv_Command {
public:
    Auth_RelinkDiskPlugin() : ZovSrv_Command("relink_disk_plugin") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
