/*
 * Builds the shared state of a plug-in sync run and empties it so that the same object can run
 * again.
 */
#include "service/sync/CloudPluginSyncState.h"

#include <utility>

CloudPluginSyncState::CloudPluginSyncState(std::shared_ptr<Auth_CloudItemsMap> userItems,
                                           std::shared_ptr<Auth_CloudItemsMap> allItems,
                                           std::weak_ptr<Auth_SrvCloudFolder> userFolder,
                                           std::weak_ptr<Auth_SrvCloudFolder> allFolder,
                                           std::string contextName, bool prune)
    : mUserItems(std::move(userItems)), mAllItems(std::move(allItems)),
      mUserFolder(std::move(userFolder)), mAllFolder(std::move(allFolder)),
      mContextName(std::move(contextName)), mPrune(prune)
{
}

// Waiting completions are dropped without a call, so they must be moved out before this if they
// are still owed one. The context name passed to the constructor goes too.
void CloudPluginSyncState::Reset()
{
    mUserRecords.clear();
    mPlatformIndependentRecords.clear();
    mThinLatestVersions.clear();
    mCloudRecords.clear();
    mPendingCount = 0;
    mCompletions.clear();
    mContextName.clear();
    mPublicMode = false;
    mListFailed = false;
    mListErrorKey.clear();
}
