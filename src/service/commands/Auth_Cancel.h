#pragma once
// "cancel": stops the downloads and installs of its target.

#include "service/commands/Auth_UnbuiltCommand.h"

class Auth_Cancel : public Auth_UnbuiltCommand {
public:
    Auth_Cancel() : Auth_UnbuiltCommand("cancel") {}
};
