#pragma once
// "verify": starts the check of the data files of its installed item against their digests and
// answers at once; the outcome is stored as the item's verify state.

#include "service/commands/Auth_CommandHost.h"

class Auth_Verify : public Auth_HostedCommand {
public:
    explicit Auth_Verify(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("verify", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
