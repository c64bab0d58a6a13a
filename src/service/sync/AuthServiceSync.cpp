#include "service/sync/AuthServiceSyncState.h"

Auth_Service::SyncState& Auth_Service::Sync()
{
    if (!mSyncState)
        mSyncState = std::make_shared<SyncState>();
    return *mSyncState;
}

// Stand-in: the disk plug-in sync records its request and its context text.
void Auth_Service::SyncDiskPlugins(const std::string& context)
{
    Sync().mRequests.push_back("SyncDiskPlugins: " + context);
}

std::vector<std::string> Auth_Service::GetRecordedSyncRequests()
{
    return Sync().mRequests;
}
