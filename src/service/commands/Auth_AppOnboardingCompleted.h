#pragma once
// "app_onboarding_completed": records that its application's onboarding was completed.

#include "service/core/Auth_ServiceCommands.h"

class Auth_AppOnboardingCompleted : public Auth_StandInCommand {
public:
    Auth_AppOnboardingCompleted() : Auth_StandInCommand("app_onboarding_completed") {}
};
