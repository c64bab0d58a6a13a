/*
 * Declares a hosted command whose Execute writes its answer into result before returning, so
 * nothing outlives the call. The using-declaration keeps the base's completion form of Execute
 * visible beside this override.
 */
#pragma once
// "app_onboarding_completed": records a finished onboarding flow of its application.

#include "service/commands/Auth_CommandHost.h"

class Auth_AppOnboardingCompleted : public Auth_HostedCommand {
public:
    explicit Auth_AppOnboardingCompleted(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("app_onboarding_completed", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
