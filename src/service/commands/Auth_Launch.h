#pragma once
// "launch": starts its application.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Launch : public Auth_StandInCommand {
public:
    Auth_Launch() : Auth_StandInCommand("launch") {}
};
