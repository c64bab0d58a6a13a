#pragma once
// "test_app_install": the test hook on the user's applications folder
// (/auth/apps/user) that drives
// one application's install request or uninstall (made only in test mode),
// so that a test of the real program reaches both without the commands that
// will carry them. The answer is the request's or the uninstall's own.

#include "tree/ZovSrv_Command.h"

#include <memory>

class Auth_Service;

class AuthApp_TestAppInstall : public ZovSrv_Command {
public:
    explicit AuthApp_TestAppInstall(std::weak_ptr<Auth_Service> service);
    using ZovSrv_Command::Execute;
    void Describe(ZovSrv_ToolInfo& info) override;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

    // Hangs the hook on the user's applications folder of the service's
    // tree, only in test mode.
    static void Attach(const std::shared_ptr<Auth_Service>& service);

private:
    std::weak_ptr<Auth_Service> mService;
};
