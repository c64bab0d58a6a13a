#include "service/commands/Auth_DeleteCollection.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

using namespace Auth_PluginCommandUtils;

void Auth_DeleteCollection::Describe(ZovSrv_ToolInfo& /*info*/) {}

void Auth_DeleteCollection::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                    ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_CommandHost> host = Auth_GetCommandHost();
    if (!target || !host || !host->HasService()) {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return;
    }
    // An empty master would name every plug-in outside a collection.
    const std::string master = TextOf(Parameters(parameters), "plugin_id");
    if (master.empty()) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    static_cast<void>(host->RemovePlugin(master, true)); // checked above
    completion(nullptr, EmptyObject());
}
