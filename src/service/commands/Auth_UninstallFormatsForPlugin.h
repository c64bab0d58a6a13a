#pragma once
// "uninstall_formats_for_plugin": removes chosen format bundles of its installed plug-in.

#include "service/core/Auth_ServiceCommands.h"

class Auth_UninstallFormatsForPlugin : public Auth_StandInCommand {
public:
    Auth_UninstallFormatsForPlugin() : Auth_StandInCommand("uninstall_formats_for_plugin") {}
};
