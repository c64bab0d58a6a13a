#include "app/standins/Auth_ServiceSingleton.h"

#include "app/AuthApp_Trace.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "runtime/dispatch/ZovClock.h"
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
    // The service's share of the process's HTTP client (the account service
    // made it), and the account as that service knows it.
    if (Cloud_Curl::Instance())
        mHTTPClient = Cloud_Curl::CreateInstance();
    Auth_ServiceContext context{.dispatch = *dispatch,
                                .featureKeys = *daemon->GetFeatureKeyLayers(),
                                .root = *root,
                                .clock = ZovClock::Process(),
                                .httpClient = mHTTPClient.get()};
    if (const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::Instance())
        context.isSignedIn = [account = std::weak_ptr<Cloud_Service>(cloud)] {
            const std::shared_ptr<Cloud_Service> locked = account.lock();
            return locked && locked->IsSignedIn();
        };
    mService = std::make_shared<Auth_Service>(context);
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
    if (mHTTPClient) {
        mHTTPClient.reset();
        Cloud_Curl::DeleteInstance();
    }
}

void Auth_ServiceSingleton::SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins)
{
    AuthApp_Trace::Add(std::string("Auth_Service attached to the root") +
                       (syncPlugins ? " (plug-in sync)" : ""));
    if (mService)
        mService->SetRoot(root, syncPlugins);
}
