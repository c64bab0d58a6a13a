#pragma once
// "app_onboarding_completed": records a finished onboarding flow of its application.

#include "tree/ZovSrv_Command.h"

class Auth_AppOnboardingCompleted : public ZovSrv_Command {
public:
    Auth_AppOnboardingCompleted() : ZovSrv_Command("app_onboarding_completed") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
