#pragma once
// "pause": pauses the first active plug-in download.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Pause : public Auth_StandInCommand {
public:
    Auth_Pause() : Auth_StandInCommand("pause") {}
};
