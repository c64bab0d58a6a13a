#pragma once
// Adds the nine analytics commands to the served "analytics" folder, in the
// order clients list them, and makes apps the place where they find the
// applications' clients.

#include <memory>

class Auth_AnalyticsApps;
class ZovSrv_Object;

void Auth_AttachAnalyticsCommands(ZovSrv_Object& folder, std::shared_ptr<Auth_AnalyticsApps> apps);
