/*
 * Declares a hosted command that answers synchronously: Execute fills result and returns directly,
 * with no completion. Its override would hide the base's completion-taking Execute, so a
 * using-declaration keeps both callable.
 */
#pragma once
// "app_launched": counts a launch of its application in the account.

#include "service/commands/Auth_CommandHost.h"

class Auth_AppLaunched : public Auth_HostedCommand {
public:
    explicit Auth_AppLaunched(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("app_launched", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
