#pragma once
// The service singleton. One header holds every operation the service offers
// to its subsystems; each subsystem (src/service/<part>) implements its own
// share in its own folder and keeps its data in its own state struct, declared
// here only by name and defined in that share's private header. A share's
// code touches its own state only and reaches another share through the
// operations declared here.

#include "service/core/Auth_ServiceContext.h"

#include <memory>

class Auth_Service {
public:
    explicit Auth_Service(const Auth_ServiceContext& context);
    ~Auth_Service();
    Auth_Service(const Auth_Service&) = delete;
    Auth_Service& operator=(const Auth_Service&) = delete;

    const Auth_ServiceContext& GetContext() const { return mContext; }

    // The shares' state, each defined in its subsystem's private header and
    // created there on first use (the core never sees inside one).
    struct SyncState;
    SyncState& Sync();

private:
    Auth_ServiceContext mContext;
    std::shared_ptr<SyncState> mSyncState;
};
