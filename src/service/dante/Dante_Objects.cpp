#include "service/dante/Dante_Objects.h"

#include "foundation/ZovAssert.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/kit/Dante_KitAbsent.h"

#include <utility>

namespace {

// The same accessor of the globals, or null with one assertion under the
// accessor's name.
template <class Handle>
Handle* FromGlobals(const std::weak_ptr<Dante_Service>& service, Handle* (Dante_Globals::*get)(),
                    const char* function)
{
    // One report per call, for a service gone or one without globals. The
    // share keeps the globals while they are read, on any thread.
    const std::shared_ptr<Dante_Service> owner = service.lock();
    const std::shared_ptr<Dante_Globals> globals =
        owner ? owner->ShareGlobals() : std::shared_ptr<Dante_Globals>();
    if (!globals) {
        Zov::ReportAssert("globals!=nullptr", function, Zov::FileNameOf(__FILE__), __LINE__);
        return nullptr;
    }
    return ((*globals).*get)();
}

// The kit handed in, else the service's, else the absent kit.
std::shared_ptr<Dante_Kit> KitFor(const std::weak_ptr<Dante_Service>& service,
                                  std::shared_ptr<Dante_Kit> kit)
{
    if (kit)
        return kit;
    if (const std::shared_ptr<Dante_Service> owner = service.lock())
        return owner->ShareKit();
    return std::make_shared<Dante_KitAbsent>();
}

} // namespace

Dante_Objects::Dante_Objects(std::weak_ptr<Dante_Service> service, std::shared_ptr<Dante_Kit> kit)
    : mService(std::move(service)), mKit(KitFor(mService, std::move(kit)))
{
}

Dante_Globals* Dante_GetGlobals(const std::weak_ptr<Dante_Service>& service)
{
    const std::shared_ptr<Dante_Service> owner = service.lock();
    if (!owner) {
        Zov::ReportAssert("service!=nullptr", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        return nullptr;
    }
    return owner->GetGlobals();
}

dapi_t* Dante_Objects::GetDAPI()
{
    return FromGlobals(mService, &Dante_Globals::GetDAPI, __func__);
}

dante_env_t* Dante_Objects::GetEnvironment()
{
    return FromGlobals(mService, &Dante_Globals::GetEnvironment, __func__);
}

dante_runtime_t* Dante_Objects::GetRuntime()
{
    return FromGlobals(mService, &Dante_Globals::GetRuntime, __func__);
}

dante_domain_handler_t* Dante_Objects::GetHandler()
{
    return FromGlobals(mService, &Dante_Globals::GetHandler, __func__);
}

dr_devices_t* Dante_Objects::GetDevices()
{
    return FromGlobals(mService, &Dante_Globals::GetDevices, __func__);
}

db_browse_t* Dante_Objects::GetBrowser()
{
    return FromGlobals(mService, &Dante_Globals::GetBrowser, __func__);
}

conmon_client_t* Dante_Objects::GetConMonClient()
{
    return FromGlobals(mService, &Dante_Globals::GetConMonClient, __func__);
}

cmm_client_t* Dante_Objects::GetCMMClient()
{
    return FromGlobals(mService, &Dante_Globals::GetCMMClient, __func__);
}
