#pragma once
// The catalogue sync's share of the service: its state, private to this
// folder. The sync operations fill it as they arrive; until then the share
// records what it was asked.

#include "service/core/Auth_Service.h"

#include <string>
#include <vector>

struct Auth_Service::SyncState {
    std::vector<std::string> mRequests;
};
