// The service's making, at the top of its rooms: the constructor makes the
// core's parts, opens the served room's doors (`Auth_ServedTree`), makes the
// catalogue sync room over them (its doors the syncs, the served maps and
// the installed-copy queries), hangs it on the core's account events for the
// sign-out and opens the downloads room.

#include "service/core/Auth_Service.h"

#include "service/core/Auth_AccountSession.h"
#include "service/core/Auth_RunningApps.h"
#include "service/core/Auth_ServiceLifeCycle.h"
#include "service/core/Auth_SyncRequests.h"
#include "service/served/Auth_ServedTree.h"
#include "service/sync/Auth_CatalogueSync.h"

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
