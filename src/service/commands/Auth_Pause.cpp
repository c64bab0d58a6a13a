/*
 * Pauses the target plug-in's own download through the download manager of the queue service. A
 * target of another class, or a manager that no longer exists, is passed over and still gets the
 * empty object as its answer.
 */
#include "service/commands/Auth_Pause.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/core/Auth_Downloads.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

void Auth_Pause::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("pause", "Pauses the queued or running download of the target "
                                        "plugin, keeping what was fetched; download resumes it");
}

void Auth_Pause::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& /*parameters*/,
                         ZovSrv_Completion completion)
{
    // When no service comes back, the answer is left to QueueOrRefuse, which was given the
    // completion.
    const std::shared_ptr<Auth_QueueRequests> service = QueueOrRefuse(target, completion);
    if (!service)
        return;
    // The target's own download, queued or active; another plug-in's is
    // left alone.
    if (auto* plugin = dynamic_cast<Auth_SrvCloudPluginBase*>(target)) {
        // An item placing its files goes on to its end; the pause is refused.
        const Zov::EInstallState state = plugin->GetPluginState();
        // A range test on the enum, so it depends on the order of its values: a state added
        // between these two would be refused as well.
        if (state >= Zov::eInstallState_Installing && state <= Zov::eInstallState_Activating) {
            completion(ZovSrv_ErrorKeys::kAuthInstallInProgress, nullptr);
            return;
        }
        if (const std::shared_ptr<Auth_Downloads> downloads = service->WeakDownloads().lock())
            downloads->PauseDownload(plugin->GetPluginID());
    }
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetObject();
    completion(nullptr, result);
}
