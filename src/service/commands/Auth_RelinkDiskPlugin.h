#pragma once
// "relink_disk_plugin": links a data folder found elsewhere into its installed item.

#include "service/core/Auth_ServiceCommands.h"

class Auth_RelinkDiskPlugin : public Auth_StandInCommand {
public:
    Auth_RelinkDiskPlugin() : Auth_StandInCommand("relink_disk_plugin") {}
};
