#pragma once
// "cancel": stops the downloads and installs of its target.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Cancel : public Auth_StandInCommand {
public:
    Auth_Cancel() : Auth_StandInCommand("cancel") {}
};
