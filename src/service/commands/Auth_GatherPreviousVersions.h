#pragma once
// "gather_previous_versions": fetches the older versions of its application
// or plug-in from the web API and publishes them on the object. One fetch
// per object at a time (its gathering flag); the answer comes at once and a
// failed fetch leaves the published lists as they were.

#include "tree/ZovSrv_Command.h"

class Auth_GatherPreviousVersions : public ZovSrv_Command {
public:
    Auth_GatherPreviousVersions() : ZovSrv_Command("gather_previous_versions") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                      ZovJsonDocument& result) override;
};
