#pragma once
// The account commands on /cloud: re-read the user's role, make sure the
// token is fresh, obtain a fresh token. Each is made for its account service;
// once the service has gone they answer "zovsrv.invalid_object".

#include "tree/ZovSrv_Command.h"

#include <memory>

class Cloud_Service;

class Cloud_UpdateUserRole : public ZovSrv_Command {
public:
    explicit Cloud_UpdateUserRole(std::weak_ptr<Cloud_Service> service)
        : ZovSrv_Command("update_user_role"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;

private:
    const std::weak_ptr<Cloud_Service> mService;
};

class Cloud_Reauthorize : public ZovSrv_Command {
public:
    explicit Cloud_Reauthorize(std::weak_ptr<Cloud_Service> service)
        : ZovSrv_Command("reauthorize"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

private:
    const std::weak_ptr<Cloud_Service> mService;
};

class Cloud_RefreshAuthToken : public ZovSrv_Command {
public:
    explicit Cloud_RefreshAuthToken(std::weak_ptr<Cloud_Service> service)
        : ZovSrv_Command("refresh_auth_token"), mService(std::move(service))
    {
    }
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;

private:
    const std::weak_ptr<Cloud_Service> mService;
};
