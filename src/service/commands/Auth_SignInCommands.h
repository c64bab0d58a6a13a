#pragma once
// The sign-in commands of the "auth" folder: sign in with given or stored
// credentials, sign out, and the running-application register. The account
// work is the cloud account service's; the records are the service's.

#include "service/commands/Auth_CommandHost.h"

class Auth_SignIn : public Auth_HostedCommand {
public:
    explicit Auth_SignIn(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("sign_in", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};

class Auth_SignOut : public Auth_HostedCommand {
public:
    explicit Auth_SignOut(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("sign_out", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};

class Auth_RegisterRunningApp : public Auth_HostedCommand {
public:
    explicit Auth_RegisterRunningApp(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("register_running_app", std::move(host))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
