#pragma once
// The sign-in commands of the "auth" folder: sign in with given or stored
// credentials, sign out, and the running-application register. The account
// work is the cloud account service's; the records are the service's.

#include "tree/ZovSrv_Command.h"

class Auth_SignIn : public ZovSrv_Command {
public:
    Auth_SignIn() : ZovSrv_Command("sign_in") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};

class Auth_SignOut : public ZovSrv_Command {
public:
    Auth_SignOut() : ZovSrv_Command("sign_out") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};

class Auth_RegisterRunningApp : public ZovSrv_Command {
public:
    Auth_RegisterRunningApp() : ZovSrv_Command("register_running_app") {}
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
