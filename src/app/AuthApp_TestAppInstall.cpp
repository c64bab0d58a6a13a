/*
 * Lets a test install or uninstall one application through the served tree. Attach hangs the
 * command on the folder, and Execute finds the application among the target's children by its id.
 * Bad input is answered here at once; otherwise the completion moves on to the uninstall or to the
 * service's install request.
 */
#include "app/AuthApp_TestAppInstall.h"

#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <string>
#include <utility>

namespace {

constexpr const char* kWireName = "test_app_install";

// Parameters that are no object, a missing member and a member of another type all read as an
// empty string. The length is passed along, so text with a zero byte inside is kept whole.
std::string Text(const ZovJsonValue& parameters, const char* name)
{
    if (!parameters.IsObject())
        return {};
    const auto found = parameters.FindMember(name);
    return found != parameters.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string();
}

} // namespace

AuthApp_TestAppInstall::AuthApp_TestAppInstall(std::weak_ptr<Auth_Service> service)
    : ZovSrv_Command(kWireName), mService(std::move(service))
{
}

void AuthApp_TestAppInstall::Attach(const std::shared_ptr<Auth_Service>& service)
{
    if (!service || !ZovDaemon::IsTestMode())
        return;
    const std::shared_ptr<ZovSrv_Root> root = service->GetRoot();
    ZovSrv_Object* folder = root ? root->FindChild("auth") : nullptr;
    // Steps down from auth to apps to user. The first missing folder leaves the pointer null for
    // the rest of the walk, and nothing is attached.
    for (const char* name : {"apps", "user"})
        folder = folder ? folder->FindChild(name) : nullptr;
    if (folder)
        folder->AddCommand(std::make_shared<AuthApp_TestAppInstall>(service));
}

void AuthApp_TestAppInstall::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(kWireName, "Test hook: installs (the service's install request) or "
                                          "uninstalls one application of this folder");
    info.AddIntParameter("id", true, "The application's id");
    info.AddStringParameter("action", true, "\"install\" or \"uninstall\"");
    info.AddStringParameter("version", false, "The version to install (default: the published)");
}

void AuthApp_TestAppInstall::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                                     ZovSrv_Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Absent parameters are read as a JSON null, so the type checks below cover them too.
    static const ZovJsonValue kNone;
    const ZovJsonValue& params = parameters ? *parameters : kNone;
    const std::shared_ptr<Auth_Service> service = mService.lock();
    int64_t id = 0;
    // A missing or non-integer id stays 0 and looks for a child named "0"; an id of 42 looks for
    // "42".
    if (params.IsObject() && params.HasMember("id") && params["id"].IsInt64())
        id = params["id"].GetInt64();
    const std::shared_ptr<ZovSrv_Object> child =
        target ? target->FindChildShared(std::to_string(id)) : nullptr;
    // Null when there is no such child or when it is not an application.
    const auto app = std::dynamic_pointer_cast<Auth_SrvCloudApp>(child);
    const std::string action = Text(params, "action");
    if (!service || !app || (action != "install" && action != "uninstall")) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    if (action == "uninstall") {
        app->Uninstall(false, std::move(completion));
        return;
    }
    Auth_Service::DownloadAndInstallAppProps request;
    request.app = app;
    // Empty when the caller names no version.
    request.version = Text(params, "version");
    service->DownloadAndInstallApp(request, std::move(completion));
}
