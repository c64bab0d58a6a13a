#pragma once
// "app_launched": tells the service that its application was started.

#include "service/core/Auth_ServiceCommands.h"

class Auth_AppLaunched : public Auth_StandInCommand {
public:
    Auth_AppLaunched() : Auth_StandInCommand("app_launched") {}
};
