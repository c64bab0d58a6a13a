#pragma once
// "move_plugin_data": moves the data folder of its installed item to another volume.

#include "service/core/Auth_ServiceCommands.h"

class Auth_MovePluginData : public Auth_StandInCommand {
public:
    Auth_MovePluginData() : Auth_StandInCommand("move_plugin_data") {}
};
