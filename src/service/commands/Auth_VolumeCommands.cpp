/*
 * Runs two commands that work directly on the volumes folder given as their target and need no
 * service host. A target of another class is refused with the volume command error. The default
 * volume is set before Execute returns, while the free space is answered from the folder's
 * callback.
 */
#include "service/commands/Auth_VolumeCommands.h"

#include "service/commands/Auth_PluginCommandUtils.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace Auth_PluginCommandUtils;

const char* Auth_SetDefaultVolume::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                           ZovJsonDocument& /*result*/)
{
    auto* volumes = dynamic_cast<Auth_SrvVolumeFolder*>(target);
    // A missing member differs from an empty one: {} is refused, while {"default_volume_id": ""}
    // goes on and chooses the system volume.
    if (!volumes || !HasMember(parameters, "default_volume_id"))
        return ZovSrv_ErrorKeys::kAuthVolumeCommandError;
    // An id that names no volume is refused; the empty id (also a value that
    // is no text) chooses the system volume.
    if (!volumes->SetDefaultVolume(TextOf(parameters, "default_volume_id")))
        return ZovSrv_ErrorKeys::kAuthVolumeCommandError;
    return nullptr;
}

void Auth_UpdateVolumesFreeSpace::Execute(ZovSrv_Object* target,
                                          const ZovJsonDocumentPtr& /*parameters*/,
                                          ZovSrv_Completion completion)
{
    auto* volumes = dynamic_cast<Auth_SrvVolumeFolder*>(target);
    if (!volumes) {
        // Both ways of answering pass a fresh empty document, so the receiver gets a non-null
        // pointer on failure as well.
        completion(ZovSrv_ErrorKeys::kAuthVolumeCommandError, std::make_shared<ZovJsonDocument>());
        return;
    }
    // The completion is copied into the callback, which may run after this call has returned. A
    // null error from the folder passes through as success.
    volumes->UpdateFreeSpace([completion](const char* error) {
        completion(error, std::make_shared<ZovJsonDocument>());
    });
}

void Auth_SetDefaultVolume::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("set_default_volume",
                               "Makes a served volume (a mounted file system listed in "
                               "/auth/disk_volumes) the default place of new installs");
    info.AddStringParameter("default_volume_id", true,
                            "The id of the volume, the name of its object in /auth/disk_volumes");
}

void Auth_UpdateVolumesFreeSpace::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("update_volumes_free_space",
                               "Reads the free space of every served volume again (statvfs of "
                               "each mount point) and updates their free space properties");
}
