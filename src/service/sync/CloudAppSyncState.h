#pragma once
// The state of one running cloud sync of applications: what the run learns,
// the service's app maps and folders it fills, and the requesters waiting
// for it. Held by shared ownership by every step of the run; the service
// keeps only a weak reference. Main context only.

#include "foundation/json/ZovJsonDocument.h"
#include "service/core/Auth_Service.h"
#include "service/sync/CloudSyncCompletion.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudAppsFolder;
class ZovDispatch;
struct CloudAppInfo;

struct CloudAppSyncState {
    CloudAppSyncState(std::shared_ptr<Auth_CloudAppsMap> userApps,
                      std::shared_ptr<Auth_CloudAppsMap> allApps,
                      std::weak_ptr<Auth_SrvCloudAppsFolder> userFolder,
                      std::weak_ptr<Auth_SrvCloudAppsFolder> allFolder, std::string contextName);

    // Empties the records, the waiting completions and the context name,
    // clears public mode and the outstanding count; keeps the maps and
    // folders of the service.
    void Reset();

    std::map<int64_t, ZovJsonDocumentPtr> mUserRecords;
    std::map<int64_t, ZovJsonDocumentPtr> mPlatformIndependentRecords;
    std::map<int64_t, ZovJsonDocumentPtr> mThinLatestVersions;
    std::map<int64_t, std::shared_ptr<CloudAppInfo>> mProcessedApps;
    std::shared_ptr<Auth_CloudAppsMap> mUserApps;
    std::shared_ptr<Auth_CloudAppsMap> mAllApps;
    std::weak_ptr<Auth_SrvCloudAppsFolder> mUserFolder;
    std::weak_ptr<Auth_SrvCloudAppsFolder> mAllFolder;
    std::vector<CloudSyncCompletion> mWaitingCompletions;
    std::string mContextName;
    bool mPublicMode = false;
    uint32_t mOutstandingApps = 0;
    // Set when a list request of the pass failed (or no public file came):
    // the finish then removes nothing.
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

using CloudAppSyncStatePtr = std::shared_ptr<CloudAppSyncState>;
