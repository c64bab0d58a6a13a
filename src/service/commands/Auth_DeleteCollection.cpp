/*
 * Takes a master id from the parameters and passes it to the host's RemovePlugin, the same call
 * Auth_Delete makes with its target's name. The target here serves only to obtain the host, so the
 * id has to come from the client.
 */
#include "service/commands/Auth_DeleteCollection.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace Auth_PluginCommandUtils;

void Auth_DeleteCollection::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("delete_collection",
                               "Uninstalls an installed plug-in collection: removes the files of "
                               "its master plug-in and of every plug-in of the collection from "
                               "this machine's plug-in folders");
    info.AddStringParameter("plugin_id", true, "The plugin id of the collection's master plugin");
}

void Auth_DeleteCollection::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                    ZovSrv_Completion completion)
{
    // On a null host the completion must not be called again; ServiceOrRefuse received it for the
    // refusal.
    Auth_CommandHost* const host = ServiceOrRefuse(target, completion);
    if (!host)
        return;
    // An empty master would name every plug-in outside a collection.
    const std::string master = TextOf(Parameters(parameters), "plugin_id");
    if (master.empty()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    static_cast<void>(host->RemovePlugin(master, true)); // checked above
    completion(nullptr, EmptyObject());
}
