#pragma once
// "get_plugin_and_dep_sdk_versions": the SDK version of its catalogue plug-in, then those of its
// dependencies found in the catalogue, in ascending id order.

#include "service/commands/Auth_CommandHost.h"

class Auth_GetPluginAndDepSDKVersions : public Auth_HostedCommand {
public:
    explicit Auth_GetPluginAndDepSDKVersions(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("get_plugin_and_dep_sdk_versions", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
