#pragma once
// "gather_previous_versions": fetches the older versions of its application
// or plug-in from the web API and publishes them on the object. One fetch
// per object at a time (its gathering flag); the answer comes at once and a
// failed fetch leaves the published lists as they were.

#include "service/commands/Auth_CommandHost.h"

class Auth_GatherPreviousVersions : public Auth_HostedCommand {
public:
    explicit Auth_GatherPreviousVersions(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("gather_previous_versions", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
