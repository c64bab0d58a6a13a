#pragma once
// "pause": pauses the first active plug-in download.

#include "service/commands/Auth_UnbuiltCommand.h"

class Auth_Pause : public Auth_UnbuiltCommand {
public:
    Auth_Pause() : Auth_UnbuiltCommand("pause") {}
};
