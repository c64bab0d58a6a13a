#pragma once
// "download": downloads and installs its target (application, plug-in or collection).

#include "service/core/Auth_ServiceCommands.h"

class Auth_Download : public Auth_StandInCommand {
public:
    Auth_Download() : Auth_StandInCommand("download") {}
};
