#pragma once
// "delete_collection" on /auth/plugins/disk: starts the removal of the installed members of the
// collection whose master "plugin_id" names and answers {} at once; an empty id is refused.

#include "service/commands/Auth_CommandHost.h"

class Auth_DeleteCollection : public Auth_HostedCommand {
public:
    explicit Auth_DeleteCollection(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("delete_collection", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
