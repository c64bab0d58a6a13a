#pragma once
// The catalogue sync's share of the service: its state, private to this
// folder. The sync operations fill it as they arrive.

#include "service/core/Auth_Service.h"

struct Auth_Service::SyncState {};
