// The service's making, at the top of its rooms: the constructor makes the
// core's parts, opens the served room's doors (`Auth_ServedTree`), makes the
// catalogue sync room over them (its doors the syncs, the served maps and
// the installed-copy queries), hangs it on the core's account events for the
// sign-out and opens the downloads room. The facade's two static version
// rules are the catalogue sync's, so they are defined with it here.

#include "service/core/Auth_Service.h"

#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_RunningApps.h"
#include "service/core/Auth_ServiceLifeCycle.h"
#include "service/core/Auth_SyncRequests.h"
#include "service/served/Auth_ServedTree.h"
#include "service/sync/Auth_CatalogueSync.h"
#include "service/sync/Auth_DiskScan.h"

Auth_Service::Auth_Service(const Auth_ServiceContext& context)
    : mContext(context), mLifeCycle(std::make_unique<Auth_ServiceLifeCycle>(*this)),
      mRunningApps(std::make_unique<Auth_RunningApps>(*this)),
      mAccountSession(std::make_unique<Auth_AccountSession>(*this)),
      mSyncRequests(std::make_unique<Auth_SyncRequests>(*this))
{
    const std::shared_ptr<Auth_ServedTree> tree = Auth_ServedTree::Open(*this);
    mServedFolders = tree;
    mPluginErrorSink = tree;
    mCatalogueSync = std::make_shared<Auth_CatalogueSync>(*this, ServedFolders());
    mCatalogueRequests = mCatalogueSync;
    mCatalogueQueries = mCatalogueSync;
    AddAccountListener(*mCatalogueSync);
    OpenDownloadDoors();
}

bool Auth_Service::IsVersionOlder(const std::string& versionA, int32_t buildA,
                                  const std::string& versionB, int32_t buildB)
{
    return Auth_CatalogueSync::IsVersionOlder(versionA, buildA, versionB, buildB);
}

bool Auth_Service::IsCloudNewer(const std::string& installedVersion, int32_t installedBuild,
                                const std::vector<std::string>& installedArchitectures,
                                const std::string& cloudVersion, int32_t cloudBuild,
                                const std::string& cloudPlatform)
{
    return Auth_CatalogueSync::IsCloudNewer(installedVersion, installedBuild,
                                            installedArchitectures, cloudVersion, cloudBuild,
                                            cloudPlatform);
}

void Auth_Service::RescanDiskComponent(const std::string& id)
{
    Auth_ServiceUtils::RescanDiskComponent(*this, id);
}
