/*
 * Builds the shared state of an app sync run and empties it between runs.
 */
#include "service/sync/CloudAppSyncState.h"

#include <utility>

CloudAppSyncState::CloudAppSyncState(std::shared_ptr<Auth_CloudAppsMap> userApps,
                                     std::shared_ptr<Auth_CloudAppsMap> allApps,
                                     std::weak_ptr<Auth_SrvCloudAppsFolder> userFolder,
                                     std::weak_ptr<Auth_SrvCloudAppsFolder> allFolder,
                                     std::string contextName)
    : mUserApps(std::move(userApps)), mAllApps(std::move(allApps)),
      mUserFolder(std::move(userFolder)), mAllFolder(std::move(allFolder)),
      mContextName(std::move(contextName))
{
}

// The completions are destroyed here uncalled, so a caller that owes them a call takes them out
// first. The service, dispatcher and web API client stay, ready for another run.
void CloudAppSyncState::Reset()
{
    mUserRecords.clear();
    mPlatformIndependentRecords.clear();
    mThinLatestVersions.clear();
    mProcessedApps.clear();
    mWaitingCompletions.clear();
    mContextName.clear();
    mPublicMode = false;
    mOutstandingApps = 0;
    mListFailed = false;
    mListErrorKey.clear();
}
