/*
 * Checks a request to move a plug-in collection and passes it to the host. Execute refuses in
 * steps, so MovePluginData is reached only with a non-empty master and a canonical folder. The
 * empty object in the answer says that the move was handed over, not that it succeeded.
 */
#include "service/commands/Auth_MoveCollection.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace Auth_PluginCommandUtils;

void Auth_MoveCollection::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("move_collection",
                               "Moves the data folders of an installed plug-in collection to "
                               "another served volume (a mounted file system listed in "
                               "/auth/disk_volumes), leaving a symlink in place of each; the path "
                               "\"/\" moves them back to the system volume");
    info.AddStringParameter("plugin_id", true, "The plugin id of the collection's master plugin");
    info.AddStringParameter("path", true,
                            "An existing folder on a served volume, or \"/\" for the system "
                            "volume");
}

void Auth_MoveCollection::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                  ZovSrv_Completion completion)
{
    // The bare return below relies on ServiceOrRefuse having answered through completion already.
    Auth_CommandHost* const host = ServiceOrRefuse(target, completion);
    if (!host)
        return;
    const ZovJsonValue& params = Parameters(parameters);
    // An empty master would name every plug-in outside a collection.
    const std::string master = TextOf(params, "plugin_id");
    if (master.empty()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    const std::string destination =
        CheckDestination(TextOf(params, "path"), host->GetVolumePaths());
    // A path that is absent or no string reads as empty text and ends here as an invalid value,
    // not as a missing field.
    if (destination.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    // True goes with the master id of a collection; Auth_MovePluginData passes false with the name
    // of a single plug-in.
    static_cast<void>(host->MovePluginData(master, destination, true)); // checked above
    completion(nullptr, EmptyObject());
}
