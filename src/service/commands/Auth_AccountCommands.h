#pragma once
// The account-proxy commands of the "auth" folder, both signed out: create an
// account and sign in to it, and ask for a password-reset mail. Each request
// keeps its own copies of what it was given; nothing is kept between them.

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"

class Auth_CreateAccount : public Auth_HostedCommand {
public:
    explicit Auth_CreateAccount(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("create_account", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

    // The key of a refusal: rate limit, address taken, account exists, or
    // "account_rejected".
    static std::string MapRejection(int32_t status, const Auth_Network::ErrorInfo& error);
};

class Auth_RecoverPassword : public Auth_HostedCommand {
public:
    explicit Auth_RecoverPassword(std::shared_ptr<Auth_CommandHost> host)
        : Auth_HostedCommand("recover_password", std::move(host))
    {
    }
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
