#include "service/dante/Dante_Objects.h"

#include "foundation/ZovAssert.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_Service.h"

namespace {

// The same accessor of the globals, or null with one assertion under the
// accessor's name.
template <class Handle> Handle* FromGlobals(Handle* (Dante_Globals::*get)(), const char* function)
{
    // One report per call: the service's own lookup does not report a
    // missing service again.
    Dante_Globals* globals = Dante_Service::GetGlobals();
    if (!globals) {
        Zov::ReportAssert("globals!=nullptr", function, Zov::FileNameOf(__FILE__), __LINE__);
        return nullptr;
    }
    return (globals->*get)();
}

} // namespace

Dante_Globals* Dante_GetGlobals()
{
    const std::shared_ptr<Dante_Service> service = Dante_Service::Instance();
    if (!service) {
        Zov::ReportAssert("service!=nullptr", __func__, Zov::FileNameOf(__FILE__), __LINE__);
        return nullptr;
    }
    return service->GetOwnGlobals();
}

dapi_t* Dante_Objects::GetDAPI()
{
    return FromGlobals(&Dante_Globals::GetDAPI, __func__);
}

dante_env_t* Dante_Objects::GetEnvironment()
{
    return FromGlobals(&Dante_Globals::GetEnvironment, __func__);
}

dante_runtime_t* Dante_Objects::GetRuntime()
{
    return FromGlobals(&Dante_Globals::GetRuntime, __func__);
}

dante_domain_handler_t* Dante_Objects::GetHandler()
{
    return FromGlobals(&Dante_Globals::GetHandler, __func__);
}

dr_devices_t* Dante_Objects::GetDevices()
{
    return FromGlobals(&Dante_Globals::GetDevices, __func__);
}

db_browse_t* Dante_Objects::GetBrowser()
{
    return FromGlobals(&Dante_Globals::GetBrowser, __func__);
}

conmon_client_t* Dante_Objects::GetConMonClient()
{
    return FromGlobals(&Dante_Globals::GetConMonClient, __func__);
}

cmm_client_t* Dante_Objects::GetCMMClient()
{
    return FromGlobals(&Dante_Globals::GetCMMClient, __func__);
}
