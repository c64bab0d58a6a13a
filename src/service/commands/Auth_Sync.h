#pragma once
// "sync": re-reads the installed state of its application and syncs the catalogue.

#include "service/core/Auth_ServiceCommands.h"

class Auth_Sync : public Auth_StandInCommand {
public:
    Auth_Sync() : Auth_StandInCommand("sync") {}
};
