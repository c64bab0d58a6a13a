#pragma once
// "terminate": quits its application.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Terminate : public Auth_StandInCommand {
public:
    Auth_Terminate() : Auth_StandInCommand("terminate") {}
};
