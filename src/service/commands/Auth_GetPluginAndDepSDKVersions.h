#pragma once
// "get_plugin_and_dep_sdk_versions": the SDK versions of its target plug-in and of the plug-ins it
// depends on.

#include "service/core/Auth_ServiceCommands.h"

class Auth_GetPluginAndDepSDKVersions : public Auth_StandInCommand {
public:
    Auth_GetPluginAndDepSDKVersions() : Auth_StandInCommand("get_plugin_and_dep_sdk_versions") {}
};
