#pragma once
// The one way Dante classes reach the kit's handles: every accessor fetches
// the handle from the globals of the Dante service the object was made for
// (handed in when it is made, held weakly), so no class keeps a handle of its
// own, and none is used after that service dropped its globals or went (the
// accessor then reports an assertion and answers null). Safe on any thread
// (the kit's callbacks): each call shares the service and its globals for
// the read, so none reads globals a stop on the main context let go. The kit
// is the one the object was made with (its service's, or one handed in): no
// class asks for a process-wide kit.

#include "service/dante/kit/Dante_Kit.h"

#include <memory>

class Dante_Globals;
class Dante_Service;

class Dante_Objects {
public:
    // The service whose globals the accessors read (empty for none: the
    // globals themselves, which answer their own handles), and the kit this
    // object calls: the one handed in, else the service's, else (no service)
    // the absent kit.
    explicit Dante_Objects(std::weak_ptr<Dante_Service> service,
                           std::shared_ptr<Dante_Kit> kit = nullptr);
    virtual ~Dante_Objects() = default;

    // The kit this object calls, from any thread.
    Dante_Kit& Kit() const { return *mKit; }
    const std::shared_ptr<Dante_Kit>& ShareKit() const { return mKit; }

    virtual dapi_t* GetDAPI();
    virtual dante_env_t* GetEnvironment();
    virtual dante_runtime_t* GetRuntime();
    virtual dante_domain_handler_t* GetHandler();
    virtual dr_devices_t* GetDevices();
    virtual db_browse_t* GetBrowser();
    virtual conmon_client_t* GetConMonClient();
    virtual cmm_client_t* GetCMMClient();

    // The service this object was made for, held weakly.
    const std::weak_ptr<Dante_Service>& GetService() const { return mService; }

protected:
    // The service while it lives, else null.
    std::shared_ptr<Dante_Service> LockService() const { return mService.lock(); }

private:
    std::weak_ptr<Dante_Service> mService;
    std::shared_ptr<Dante_Kit> mKit;
};

// The globals of the given service; null (with an assertion) when it has
// gone, null when it has none.
Dante_Globals* Dante_GetGlobals(const std::weak_ptr<Dante_Service>& service);
