#pragma once
// "gather_previous_versions": collects the previous versions of its target plug-in or application.

#include "service/commands/Auth_UnbuiltCommand.h"

class Auth_GatherPreviousVersions : public Auth_UnbuiltCommand {
public:
    Auth_GatherPreviousVersions() : Auth_UnbuiltCommand("gather_previous_versions") {}
};
