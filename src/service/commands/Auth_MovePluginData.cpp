#include "service/commands/Auth_MovePluginData.h"

#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_PluginCommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

using namespace Auth_PluginCommandUtils;

void Auth_MovePluginData::Describe(ZovSrv_ToolInfo& /*info*/) {}

void Auth_MovePluginData::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                  ZovSrv_Completion completion)
{
    const std::shared_ptr<Auth_CommandHost> host = Auth_GetCommandHost();
    if (!target || !host || !host->HasService()) {
        completion(ZovSrv_ErrorKeys::kInvalidType, EmptyObject());
        return;
    }
    const ZovJsonValue& params = Parameters(parameters);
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
    static_cast<void>(host->MovePluginData(target->GetName(), destination, false)); // checked
    completion(nullptr, EmptyObject());
}
