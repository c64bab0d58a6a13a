/*
 * Sends a delete request one of two ways by the target's type. An app is handed the completion and
 * answers for itself through Uninstall, while anything else is removed by name through the host,
 * once the queue shows no work on it.
 */
#include "service/commands/Auth_Delete.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace Auth_PluginCommandUtils;

void Auth_Delete::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("delete", "Uninstalls the target app, or removes the target plugin");
    const std::shared_ptr<ZovSrv_Object> target = GetParent();
    // Only an app reads this parameter in Execute, so it is offered there alone; a command without
    // a parent gets none.
    if (target && target->GetType() == "cloud_app")
        info.AddBoolParameter("install_standalone", false,
                              "When true, uninstalls only the app; when false (the default), "
                              "uninstalls all Kelto2 plugins first and then the app");
}

void Auth_Delete::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                          ZovSrv_Completion completion)
{
    // A null host ends the command with no further answer here, as ServiceOrRefuse was already
    // given the completion.
    Auth_CommandHost* const host = ServiceOrRefuse(target, completion);
    if (!host)
        return;
    if (target->GetType() == "cloud_app") {
        auto* app = dynamic_cast<Auth_SrvCloudApp*>(target);
        if (!app) {
            completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
            return;
        }
        const ZovJsonValue& params = Parameters(parameters);
        // A missing or non-boolean value counts as false, which selects the fuller uninstall.
        const bool standalone = HasMember(params, "install_standalone") &&
                                params["install_standalone"].IsBool() &&
                                params["install_standalone"].GetBool();
        app->Uninstall(standalone, std::move(completion));
        return;
    }
    // Neither a second removal nor a removal under the item's install or
    // update in the download queue: both would work on the same folder.
    const std::shared_ptr<Auth_QueueRequests> queue = host->GetQueueRequests();
    const std::shared_ptr<Auth_Downloads> downloads =
        queue ? queue->WeakDownloads().lock() : nullptr;
    // A missing queue or an expired downloads object counts as "not busy", so the removal goes
    // ahead.
    if ((queue && queue->IsRemovingPlugin(target->GetName())) ||
        (downloads && downloads->IsPluginQueued(target->GetName()))) {
        completion(Auth_ErrorKeys::kSoftwareBusy, nullptr);
        return;
    }
    static_cast<void>(host->RemovePlugin(target->GetName(), true)); // checked above
    // The empty object says that the removal was requested, not that the files are gone.
    completion(nullptr, EmptyObject());
}
