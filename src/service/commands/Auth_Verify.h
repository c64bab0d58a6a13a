#pragma once
// "verify": checks the data files of its installed item against their digests.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Verify : public Auth_StandInCommand {
public:
    Auth_Verify() : Auth_StandInCommand("verify") {}
};
