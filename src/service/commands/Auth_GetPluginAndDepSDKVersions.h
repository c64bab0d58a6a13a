#pragma once
// "get_plugin_and_dep_sdk_versions": the SDK versions of its target plug-in and of the plug-ins it
// depends on.

#include "service/commands/Auth_UnbuiltCommand.h"

class Auth_GetPluginAndDepSDKVersions : public Auth_UnbuiltCommand {
public:
    Auth_GetPluginAndDepSDKVersions() : Auth_UnbuiltCommand("get_plugin_and_dep_sdk_versions") {}
};
