#pragma once
// The one way Dante classes reach the kit's handles: every accessor fetches
// the handle from the running Dante service's globals, so no class keeps a
// handle of its own, and none is used after the service dropped its globals
// (the accessor then reports an assertion and answers null). Called on the
// main context.

#include "service/dante/kit/Dante_Kit.h"

class Dante_Globals;

class Dante_Objects {
public:
    virtual ~Dante_Objects() = default;

    virtual dapi_t* GetDAPI();
    virtual dante_env_t* GetEnvironment();
    virtual dante_runtime_t* GetRuntime();
    virtual dante_domain_handler_t* GetHandler();
    virtual dr_devices_t* GetDevices();
    virtual db_browse_t* GetBrowser();
    virtual conmon_client_t* GetConMonClient();
    virtual cmm_client_t* GetCMMClient();
};

// The globals of the running Dante service; null (with an assertion) when no
// service runs, null when it has none.
Dante_Globals* Dante_GetGlobals();
