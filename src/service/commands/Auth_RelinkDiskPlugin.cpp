/*
 * Starts the relink of the target's data folder and leaves the rest to a callback. The null that
 * Execute returns says only that the relink was requested; the callback asks the host for a rescan
 * of this one plug-in if it worked.
 */
#include "service/commands/Auth_RelinkDiskPlugin.h"

#include "foundation/ZovAssert.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

const char* Auth_RelinkDiskPlugin::Execute(ZovSrv_Object* target,
                                           const ZovJsonValue& /*parameters*/,
                                           ZovJsonDocument& /*result*/)
{
    // The cast also gives null for a null target, so both cases share one error key.
    auto* item = dynamic_cast<Auth_SrvDiskPluginBase*>(target);
    if (!item)
        return ZovSrv_ErrorKeys::kAuthVolumeCommandError;
    // Throws for an object no shared pointer owns; the server answers its
    // exception key.
    const std::shared_ptr<Auth_SrvDiskPluginBase> strong =
        std::static_pointer_cast<Auth_SrvDiskPluginBase>(item->shared_from_this());
    const std::weak_ptr<Auth_SrvDiskPluginBase> weak = strong;
    // The callback shares ownership of the host but only watches the plug-in, so a waiting
    // callback does not keep a removed plug-in alive.
    strong->RelinkDataFolder([weak, host = Host()](const char* errorKey) {
        const std::shared_ptr<Auth_SrvDiskPluginBase> plugin = weak.lock();
        if (!plugin) {
            Zov::ReportAssert("sharedPlugin!=nullptr", "Execute", Zov::FileNameOf(__FILE__),
                              __LINE__);
            return;
        }
        // A failed relink ends here without a rescan, and its key is not passed on, since the
        // command's own result is separate from this callback.
        if (errorKey != nullptr)
            return;
        if (host)
            static_cast<void>(host->SendRescanPlugins({plugin->GetPluginID()},
                                                      {plugin->GetPluginPath()}, std::string()));
    });
    return nullptr;
}

void Auth_RelinkDiskPlugin::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("relink_disk_plugin",
                               "Makes the symlink of the target installed plugin's moved data "
                               "folder again, pointing at its folder on the other volume");
}
