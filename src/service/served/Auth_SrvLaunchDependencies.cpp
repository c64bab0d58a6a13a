#include "service/served/Auth_SrvLaunchDependencies.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"

void Auth_SrvLaunchDependencies::Resolve(const std::shared_ptr<Auth_ServedFolders>& folders,
                                         const std::string& name, ZovSrv_Completion completion,
                                         bool /*updates*/)
{
    if (!ConfigKey_InstallDependencies.Get()) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "Auth_SrvLaunchDependencies: disabled (feature key install_dependencies) "
                       "— '%s' not resolved.",
                       name.c_str());
        auto result = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
        result->AddMember("enabled", false, result->GetAllocator());
        result->AddMember("app", ZovJsonValue(name.c_str(), result->GetAllocator()),
                          result->GetAllocator());
        completion(nullptr, result);
        return;
    }
    if (!folders) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    const std::shared_ptr<Auth_SrvCloudAppsFolder> catalog = folders->GetCatalogAppsFolder();
    if (!catalog || !catalog->FindApp(name)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "Auth_SrvLaunchDependencies: app '%s' not found in cloud catalog.",
                       name.c_str());
        completion(ZovSrv_ErrorKeys::kAuthInvlalidApp, nullptr);
        return;
    }
    completion(ZovErrorKeys::kUnknown, nullptr);
}
