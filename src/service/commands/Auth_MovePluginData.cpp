/*
 * Checks a request to move the data folder of one installed plug-in and passes it to the host. The
 * plug-in is named by the target itself, so path is the only parameter. Each outcome goes through
 * the completion once with an empty object, refusals included, whereas the refusals written out in
 * Auth_MoveCollection carry null.
 */
#include "service/commands/Auth_MovePluginData.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace Auth_PluginCommandUtils;

void Auth_MovePluginData::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("move_plugin_data",
                               "Moves the data folder of the target installed plug-in to another "
                               "served volume (a mounted file system listed in "
                               "/auth/disk_volumes), leaving a symlink in its place; the path "
                               "\"/\" moves it back to the system volume. Progress shows in "
                               "plugin_folder_moving_data and plugin_folder_moving_progress of "
                               "/auth/plugins/disk");
    info.AddStringParameter("path", true,
                            "An existing folder on a served volume, or \"/\" for the system "
                            "volume");
}

void Auth_MovePluginData::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                  ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // The steps below use target and host without testing them again.
    if (!target || !host || !host->HasService()) {
        completion(ZovSrv_ErrorKeys::kInvalidType, EmptyObject());
        return;
    }
    const ZovJsonValue& params = Parameters(parameters);
    // Only absence counts as a missing field. A path given as the number 5 passes this test, reads
    // as empty text in TextOf and is refused further down as an invalid value.
    if (!HasMember(params, "path")) {
        completion(ZovSrv_ErrorKeys::kMissingField, EmptyObject());
        return;
    }
    // The path decides where data goes and where folders are made with the
    // helper tool's rights: only an existing folder on a served volume.
    const std::string destination =
        CheckDestination(TextOf(params, "path"), host->GetVolumePaths());
    if (destination.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidValue, EmptyObject());
        return;
    }
    // The canonical form is handed on instead of the client's text, so the host gets the same
    // folder that was checked, with symlinks resolved.
    static_cast<void>(host->MovePluginData(target->GetName(), destination, false)); // checked
    completion(nullptr, EmptyObject());
}
