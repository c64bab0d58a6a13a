/*
 * Turns one "cancel" command into different actions according to what carries it. Execute chooses
 * by the target's name and type, then calls the service, the application object or the download
 * manager, or raises a flag for data moves. Describe chooses its text from the parent in much the
 * same way, so a new kind of target needs a branch in both.
 */
#include "service/commands/Auth_Cancel.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <atomic>
#include <memory>

void Auth_Cancel::Describe(ZovSrv_ToolInfo& info)
{
    // Without a parent both strings stay empty, no branch matches, and the text about moving data
    // is used.
    const std::shared_ptr<ZovSrv_Object> carrier = GetParent();
    const std::string type = carrier ? carrier->GetType() : std::string();
    const std::string name = carrier ? carrier->GetName() : std::string();
    if (name == "cloud")
        info.SetNameAndDescription("cancel", "Cancels every queued and running plug-in download "
                                             "and install; the partial files are removed");
    else if (type == "cloud_app")
        info.SetNameAndDescription("cancel", "Cancels the download or install of the target app");
    else if (type == "cloud_plugin" || type == "cloud_content")
        info.SetNameAndDescription("cancel",
                                   "Cancels the queued or running download of the target plugin");
    else
        info.SetNameAndDescription("cancel", "Cancels the move of plug-in data between volumes "
                                             "that is in progress (move_plugin_data, "
                                             "move_collection); what was copied is removed");
}

void Auth_Cancel::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& /*parameters*/,
                          ZovSrv_Completion completion)
{
    // A null result means the completion has already been answered, so only a return may follow.
    // Past this point target is not null, and the held reference keeps the service alive.
    const std::shared_ptr<Auth_QueueRequests> service = QueueOrRefuse(target, completion);
    if (!service)
        return;
    const std::string type = target->GetType();
    // No plug-in id goes with the flag, so any disk target cancels whichever move is watching it.
    // With no flag nothing is raised.
    const auto raiseMoveCancel = [&service] {
        if (const auto& flag = service->GetDataMoveCancelFlag())
            flag->store(true);
    };
    // The name is tested before the type, so a target named "cloud" cancels everything whatever
    // its type.
    if (target->GetName() == "cloud") {
        service->CancelAllDownloads([] {}); // nothing waits for the end
    } else if (type == "cloud_app") {
        if (auto* app = dynamic_cast<Auth_SrvCloudApp*>(target))
            app->CancelInstall();
    } else if (type == "cloud_plugin" || type == "cloud_content") {
        if (auto* plugin = dynamic_cast<Auth_SrvCloudPluginBase*>(target))
            if (const std::shared_ptr<Auth_Downloads> downloads = service->WeakDownloads().lock())
                downloads->CancelDownload(plugin->GetPluginID(), nullptr, true);
    } else if (type == "disk_plugin" || type == "disk_content") {
        raiseMoveCancel();
    } else if (type == "folder" && target->GetName() == "disk") {
        raiseMoveCancel();
    }
    // Also reached when no branch matched or the download manager was gone: the answer is still {}
    // with a null error key.
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetObject();
    completion(nullptr, result);
}
