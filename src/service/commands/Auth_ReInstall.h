#pragma once
// "reinstall": reinstalls its plug-in or content item from the cloud.

#include "service/core/Auth_ServiceCommands.h"

class Auth_ReInstall : public Auth_StandInCommand {
public:
    Auth_ReInstall() : Auth_StandInCommand("reinstall") {}
};
