#pragma once
// "get_plugin_and_dep_sdk_versions": the SDK version of its catalogue plug-in, then those of its
// dependencies found in the catalogue, in ascending id order.

#include "tree/ZovSrv_Command.h"

class Auth_GetPluginAndDepSDKVersions : public ZovSrv_Command {
public:
    Auth_GetPluginAndDepSDKVersions() : ZovSrv_Command("get_plugin_and_dep_sdk_versions") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
