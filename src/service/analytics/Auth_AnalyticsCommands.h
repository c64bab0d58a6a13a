#pragma once
// The nine analytics commands of the served "analytics" folder, in the order
// clients list them. Both ways of adding them make apps the place where they
// find the applications' clients and let the service's shutdown flush the
// plug-in usage commands.

#include <memory>

class Auth_AnalyticsApps;
class ZovSrv_Object;

// Registers the commands' factories with the service's command table, for
// the tree the service builds next.
void Auth_RegisterAnalyticsCommands(std::shared_ptr<Auth_AnalyticsApps> apps);
// Adds one instance of each command to folder.
void Auth_AttachAnalyticsCommands(ZovSrv_Object& folder, std::shared_ptr<Auth_AnalyticsApps> apps);
