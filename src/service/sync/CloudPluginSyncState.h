#pragma once
// The state of one running cloud sync of plug-ins and content packages: what
// the run learns, the served maps and folders it fills, and the requesters
// waiting for it. Held by shared ownership by every step of the run; the
// service keeps only a weak reference, so the run lasts while a step holds
// it. Main context only.

#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_Service.h"
#include "service/sync/CloudPluginInfo.h"
#include "service/sync/CloudSyncCompletion.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_Service;
class ZovDispatch;
class Auth_SrvCloudFolder;

struct CloudPluginSyncState {
    CloudPluginSyncState(std::shared_ptr<Auth_CloudItemsMap> userItems,
                         std::shared_ptr<Auth_CloudItemsMap> allItems,
                         std::weak_ptr<Auth_SrvCloudFolder> userFolder,
                         std::weak_ptr<Auth_SrvCloudFolder> allFolder, std::string contextName,
                         bool prune);

    // Empties the records, the completions and the context name and clears
    // public mode; keeps prune, the folders and the service's maps, so the
    // same state can run again.
    void Reset();

    std::map<std::string, ZovJsonDocumentPtr> mUserRecords;
    std::map<int64_t, ZovJsonDocumentPtr> mPlatformIndependentRecords;
    std::map<int64_t, ZovJsonDocumentPtr> mThinLatestVersions;
    std::map<std::string, std::shared_ptr<CloudPluginInfo>> mCloudRecords;
    // The service's maps (shared, so a run never outlives them).
    std::shared_ptr<Auth_CloudItemsMap> mUserItems;
    std::shared_ptr<Auth_CloudItemsMap> mAllItems;
    std::weak_ptr<Auth_SrvCloudFolder> mUserFolder;
    std::weak_ptr<Auth_SrvCloudFolder> mAllFolder;
    std::vector<CloudSyncCompletion> mCompletions;
    std::string mContextName;
    int32_t mPendingCount = 0;
    bool mPrune = false;
    bool mPublicMode = false;
    // A list request of the run failed (signed out: no public file got an
    // HTTP answer): the run keeps the folders' last good picture.
    bool mListFailed = false;
    // The error key of the failed list (empty: the pass's default).
    std::string mListErrorKey;
    // The service whose passes run the state; every step does nothing once
    // it has gone.
    std::weak_ptr<Auth_Service> mService;
    // The dispatcher of that service's context, whose main context the
    // run's steps are posted to; nothing is posted once it has gone.
    std::weak_ptr<ZovDispatch> mDispatch;
    // The web API client of the service's context; every request of the run
    // goes through it.
    Auth_Network mWebApi;
};

using CloudPluginSyncStatePtr = std::shared_ptr<CloudPluginSyncState>;
