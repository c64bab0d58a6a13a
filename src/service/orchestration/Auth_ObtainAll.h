#pragma once
// Auth_ObtainAll: the command "obtain_all" on the folder of all cloud
// plug-ins ("/auth/plugins/cloud/all"). A client names plug-ins and
// applications; the command decides for each id whether anything must be
// installed and hands the ones that must to the install batch
// (Auth_ObtainAllHelper), merging into the batch that already runs, if any.
// It answers on acceptance, with the decision for every id, and waits for no
// install: clients follow the batch through the items' "is_busy".
// The composition root registers it over the service whose slot holds the
// batch (its door Auth_BatchHost). Main context only.

#include "tree/ZovSrv_Command.h"

#include <memory>

class Auth_BatchHost;

class Auth_ObtainAll : public ZovSrv_Command {
public:
    // The only object the command serves.
    static constexpr const char* kTargetPath = "/auth/plugins/cloud/all";

    explicit Auth_ObtainAll(std::weak_ptr<Auth_BatchHost> service);
    ~Auth_ObtainAll() override;

    void Describe(ZovSrv_ToolInfo& info) override;
    // Completes once, before it returns: "zovsrv.invalid_object" on any
    // other object or without the service, else the reply
    // {"merged", "plugins": [{"plugin_id", "action"}], "apps": [{"app_id", "action"}]}.
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override;
    using ZovSrv_Command::Execute;

private:
    std::weak_ptr<Auth_BatchHost> mService;
};
