/*
 * Answers an application's launch-time ask in stages: the gate, the service's folders, the
 * catalogue, the application's own object, and last that object's run. A stage that fails calls
 * the completion itself and returns; after the last stage the completion is handed to the run.
 * Objects are kept by name in a map and as children, so a later ask for the same name reaches the
 * same object.
 */
#include "service/served/Auth_SrvLaunchDependencies.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_InstallDependencyGate.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"

void Auth_SrvLaunchDependencies::ResolveIfEnabled(
    const std::shared_ptr<Auth_ServedFolders>& folders, const std::string& name,
    ZovSrv_Completion completion, bool updates)
{
    if (!Auth_InstallDependencyGate::IsEnabled()) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info,
                       "Auth_SrvLaunchDependencies: disabled (feature key install_dependencies) "
                       "— '%s' not resolved.",
                       name.c_str());
        auto result = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
        result->AddMember("enabled", false, result->GetAllocator());
        result->AddMember("app", ZovJsonValue(name.c_str(), result->GetAllocator()),
                          result->GetAllocator());
        // No error key is passed, so a caller learns only from "enabled": false that nothing was
        // resolved.
        completion(nullptr, result);
        return;
    }
    Resolve(folders, name, std::move(completion), updates);
}

void Auth_SrvLaunchDependencies::Resolve(const std::shared_ptr<Auth_ServedFolders>& folders,
                                         const std::string& name, ZovSrv_Completion completion,
                                         bool updates)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (!folders) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    // The catalogue is asked before GetOrCreateApp because entries are never removed: an unknown
    // name must not leave a child behind.
    const std::shared_ptr<Auth_SrvCloudApp> app = folders->GetCatalogApp(name);
    if (!app) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn,
                       "Auth_SrvLaunchDependencies: app '%s' not found in cloud catalog.",
                       name.c_str());
        completion(ZovSrv_ErrorKeys::kAuthInvlalidApp, nullptr);
        return;
    }
    const std::shared_ptr<Auth_LaunchDependencyRun> object = GetOrCreateApp(name);
    if (!object) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    object->Run(app->GetAppData(), std::move(completion), updates);
}

std::shared_ptr<Auth_LaunchDependencyRun>
Auth_SrvLaunchDependencies::GetOrCreateApp(const std::string& name)
{
    if (const auto found = mEntries.find(name); found != mEntries.end())
        return found->second;
    // The factory is fetched anew for each new name and a failure is not remembered, so an ask
    // that came too early can succeed later.
    const std::shared_ptr<Auth_LaunchDependencyFactory> factory = mFactory ? mFactory() : nullptr;
    std::shared_ptr<Auth_LaunchDependencyRun> object = factory ? factory->CreateApp(name) : nullptr;
    if (!object)
        return nullptr;
    // An entry is made only for a real object, so one found by name is never null.
    mEntries.emplace(name, object);
    AddChild(object.get());
    return object;
}
