#pragma once
// The service's rooms above the core as the composition root opens them:
// the served tree, the catalogue sync over its folders and the download
// manager over the service (a kill's interrupted installs are finished or
// undone first). The service and the tests that make one over the real
// rooms are handed these.

#include "service/core/doors/Auth_ServiceRooms.h"

namespace AuthApp_ServiceRooms {
Auth_ServiceRooms Standard();
} // namespace AuthApp_ServiceRooms
