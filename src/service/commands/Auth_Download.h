#pragma once
// "download": downloads and installs its target (application, plug-in or collection).

#include "service/commands/Auth_UnbuiltCommand.h"

class Auth_Download : public Auth_UnbuiltCommand {
public:
    Auth_Download() : Auth_UnbuiltCommand("download") {}
};
