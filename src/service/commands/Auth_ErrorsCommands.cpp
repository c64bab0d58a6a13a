#include "service/commands/Auth_ErrorsCommands.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovEnumNames.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"
#include "webapi/Auth_Error.h"

#include <memory>

namespace {

constexpr const char* kGorvanClient = "gorvan";

// The host's errors folder, or an assertion and "zov.unknown".
const char* FindErrorsFolder(const std::shared_ptr<Auth_CommandHost>& host,
                             std::shared_ptr<Auth_ErrorsFolderLink>& errors)
{
    if (!host) {
        Zov::ReportAssert("service!=nullptr", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        return ZovSrv_ErrorKeys::kUnknown;
    }
    errors = host->GetErrorsFolder();
    if (!errors) {
        Zov::ReportAssert("errors!=nullptr", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        return ZovSrv_ErrorKeys::kUnknown;
    }
    return nullptr;
}

} // namespace

void Auth_SetError::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("set_error",
                               "Sets or clears the error item of a plug-in in the errors folder");
    // Both needed; left to the command, which answers "zovsrv.invalid_object"
    // without either.
    info.AddStringParameter("plugin_id", false, "The plug-in's id (needed)");
    info.AddStringParameter("plugin_type", false,
                            "Where the error was met, the error's origin (needed)");
    info.AddStringParameter("client_name", false, "The reporting client");
    info.AddStringParameter("severity", false, "The error's severity");
    info.AddStringParameter("plugin_error_code", false,
                            "The error's key (empty: clears the plug-in's error)");
    info.AddStringParameter("plugin_error_description", false, "The error's description");
}

void Auth_GetError::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("get_error", "Answers the error item of a plug-in");
    info.AddStringParameter("plugin_id", false, "The plug-in's id (needed)");
}

const char* Auth_SetError::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                   ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    std::shared_ptr<Auth_ErrorsFolderLink> errors;
    if (const char* error = FindErrorsFolder(host, errors))
        return error;
    if (!parameters.IsObject() || !parameters.HasMember("plugin_id") ||
        !parameters.HasMember("plugin_type"))
        return ZovSrv_ErrorKeys::kInvalidObject;
    if (parameters.HasMember("client_name") &&
        Auth_CommandUtils::TextMember(parameters, "client_name") == kGorvanClient)
        return nullptr;

    const std::string pluginId = Auth_CommandUtils::TextMember(parameters, "plugin_id");
    Zov::EErrorOrigin origin = Zov::eErrorOrigin_Cloud;
    // Any other text counts as the catalogue's.
    static_cast<void>(
        StringToErrorOrigin(Auth_CommandUtils::TextMember(parameters, "plugin_type"), origin));
    Zov::EErrorSeverity severity = Zov::eErrorSeverity_Minor;
    // An unknown or absent severity counts as minor.
    static_cast<void>(
        StringToErrorSeverity(Auth_CommandUtils::TextMember(parameters, "severity"), severity));
    const Auth_Error record(Auth_CommandUtils::TextMember(parameters, "plugin_error_code"),
                            Auth_CommandUtils::TextMember(parameters, "plugin_error_description"),
                            severity);

    const std::shared_ptr<Auth_PluginErrorTarget> plugin = origin == Zov::eErrorOrigin_Disk
                                                               ? host->GetDiskPlugin(pluginId)
                                                               : host->GetUserPlugin(pluginId);
    if (plugin)
        plugin->SetError(record);
    return nullptr;
}

const char* Auth_GetError::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                   ZovJsonDocument& result)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    std::shared_ptr<Auth_ErrorsFolderLink> errors;
    if (const char* error = FindErrorsFolder(host, errors))
        return error;
    if (!parameters.IsObject() || !parameters.HasMember("plugin_id"))
        return ZovSrv_ErrorKeys::kInvalidObject;
    errors->GetErrorJSON(Auth_CommandUtils::TextMember(parameters, "plugin_id"), result);
    return nullptr;
}

const char* Auth_GetAllErrors::Execute(ZovSrv_Object* /*target*/,
                                       const ZovJsonValue& /*parameters*/, ZovJsonDocument& result)
{
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    std::shared_ptr<Auth_ErrorsFolderLink> errors;
    if (const char* error = FindErrorsFolder(host, errors))
        return error;
    errors->GetAllErrorsJSON(result);
    return nullptr;
}

void Auth_GetAllErrors::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("get_all_errors", "Answers every error item of the errors folder");
}
