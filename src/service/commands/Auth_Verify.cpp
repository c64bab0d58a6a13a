/*
 * Starts a check of an installed plug-in and returns null in every case, so the answer does not
 * tell whether a check began. The outcome reaches the item later through SetVerifyState.
 */
#include "service/commands/Auth_Verify.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

const char* Auth_Verify::Execute(ZovSrv_Object* target, const ZovJsonValue& /*parameters*/,
                                 ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // A null target and one of another class both give null here, so the test below covers them
    // together.
    auto* item = dynamic_cast<Auth_SrvDiskPluginBase*>(target);
    if (!host || !host->HasService() || !item)
        return nullptr;
    // The weak reference lets an item be removed while its check runs; the outcome is then
    // dropped. The static cast relies on the dynamic cast above having proved the type.
    const std::weak_ptr<Auth_SrvDiskPluginBase> weak =
        std::static_pointer_cast<Auth_SrvDiskPluginBase>(item->weak_from_this().lock());
    // The outcome is kept as the item's verify state (published when it
    // changes); the answer does not wait for it.
    item->Verify([weak](Auth_SrvDiskPluginBase::VerifyState state) {
        if (const std::shared_ptr<Auth_SrvDiskPluginBase> checked = weak.lock())
            checked->SetVerifyState(state);
    });
    return nullptr;
}

void Auth_Verify::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("verify", "Checks the hashes of the data files of the target "
                                         "installed plugin against its manifest and shows the "
                                         "outcome in its verify state");
}
