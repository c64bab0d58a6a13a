#pragma once
// "gather_previous_versions": collects the previous versions of its target plug-in or application.

#include "service/core/Auth_ServiceCommands.h"

class Auth_GatherPreviousVersions : public Auth_StandInCommand {
public:
    Auth_GatherPreviousVersions() : Auth_StandInCommand("gather_previous_versions") {}
};
