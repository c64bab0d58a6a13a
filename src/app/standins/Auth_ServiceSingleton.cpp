#include "app/standins/Auth_ServiceSingleton.h"

#include "app/AuthApp_Trace.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/system/ZovDaemon.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "service/sync/Auth_DiskScan.h"

#include <stdexcept>

Auth_ServiceSingleton::Auth_ServiceSingleton() = default;
Auth_ServiceSingleton::~Auth_ServiceSingleton() = default;

void Auth_ServiceSingleton::Initialize()
{
    AuthApp_Trace::Add(std::string("Auth_Service created") + (sCliMode ? " (CLI mode)" : "") +
                       (sStandardPort ? " (standard port)" : ""));
    const auto dispatch = ZovDispatch::Instance();
    const auto root = Auth_Root::Instance();
    const auto daemon = ZovDaemon::sCurrent;
    if (!dispatch || !root || !daemon)
        throw std::logic_error("Auth_Service needs the dispatcher, the root and the daemon");
    Auth_Service::SetCliMode(sCliMode);
    mService = std::make_shared<Auth_Service>(
        Auth_ServiceContext{*dispatch, *daemon->GetFeatureKeyLayers(), *root});
    mService->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
    Auth_ServiceUtils::InstallDiskPass(*mService);
    mService->Initialize();
}

void Auth_ServiceSingleton::Shutdown()
{
    AuthApp_Trace::Add("Auth_Service deleted");
    if (mService)
        mService->Shutdown();
    mService.reset();
}

void Auth_ServiceSingleton::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    AuthApp_Trace::Add(std::string("Auth_Service attached to the root") +
                       (syncPlugins ? " (plug-in sync)" : ""));
    if (mService)
        mService->SetRoot(root, syncPlugins);
}
