#pragma once
// "delete": uninstalls its application.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Delete : public Auth_StandInCommand {
public:
    Auth_Delete() : Auth_StandInCommand("delete") {}
};
