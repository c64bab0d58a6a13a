#include "service/sync/AuthServiceSyncState.h"

Auth_Service::SyncState& Auth_Service::Sync()
{
    if (!mSyncState)
        mSyncState = std::make_shared<SyncState>();
    return *mSyncState;
}
