#pragma once
// The account-proxy commands of the "auth" folder, both signed out: create an
// account and sign in to it, and ask for a password-reset mail. Each request
// keeps its own copies of what it was given; nothing is kept between them.

#include "service/commands/Auth_CommandUtils.h"
#include "tree/ZovSrv_Command.h"

class Auth_CreateAccount : public ZovSrv_Command {
public:
    Auth_CreateAccount() : ZovSrv_Command("create_account") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

    // The key of a refusal: rate limit, address taken, account exists, or
    // "account_rejected".
    static std::string MapRejection(int32_t status, const Auth_Network::ErrorInfo& error);
};

class Auth_RecoverPassword : public ZovSrv_Command {
public:
    Auth_RecoverPassword() : ZovSrv_Command("recover_password") {}
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
