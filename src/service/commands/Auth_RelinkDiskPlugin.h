#pragma once
// "relink_disk_plugin": starts the search for the missing data folder of its installed item and
// answers at once; a successful relink asks the recording application to rescan the plug-in.

#include "service/commands/Auth_CommandHost.h"

class Auth_RelinkDiskPlugin : public Auth_HostedCommand {
public:
    explicit Auth_RelinkDiskPlugin(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("relink_disk_plugin", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
