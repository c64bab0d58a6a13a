#pragma once
// The account commands on /cloud: re-read the user's role, make sure the
// token is fresh, obtain a fresh token. Each finds the service when it runs;
// without one they answer "zovsrv.invalid_object".

#include "tree/ZovSrv_Command.h"

class Cloud_UpdateUserRole : public ZovSrv_Command {
public:
    Cloud_UpdateUserRole() : ZovSrv_Command("update_user_role") {}
    using ZovSrv_Command::Execute;
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class Cloud_Reauthorize : public ZovSrv_Command {
public:
    Cloud_Reauthorize() : ZovSrv_Command("reauthorize") {}
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};

class Cloud_RefreshAuthToken : public ZovSrv_Command {
public:
    Cloud_RefreshAuthToken() : ZovSrv_Command("refresh_auth_token") {}
    using ZovSrv_Command::Execute;
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
};
