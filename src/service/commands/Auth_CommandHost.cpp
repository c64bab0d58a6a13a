/*
 * Gives hosted commands their way to the service and turns a missing target, host or service into
 * one refusal. The two refusing lookups answer the completion themselves, so a caller that gets
 * null must return without answering again.
 */
#include "service/commands/Auth_CommandHost.h"

#include "tree/ZovSrv_ErrorKeys.h"

std::shared_ptr<Auth_QueueRequests>
Auth_HostedCommand::QueueOrRefuse(const ZovSrv_Object* target,
                                  const ZovSrv_Completion& completion) const
{
    std::shared_ptr<Auth_QueueRequests> queue = mHost ? mHost->GetQueueRequests() : nullptr;
    if (!queue || !target) {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return nullptr;
    }
    return queue;
}

Auth_CommandHost* Auth_HostedCommand::ServiceOrRefuse(const ZovSrv_Object* target,
                                                      const ZovSrv_Completion& completion) const
{
    if (!target || !mHost || !mHost->HasService()) {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return nullptr;
    }
    // Borrowed pointer: it stays valid only while this command, or another owner, keeps the host.
    return mHost.get();
}

std::shared_ptr<Cloud_Service> Auth_HostedCommand::Account() const
{
    return mHost ? mHost->GetAccount() : nullptr;
}
