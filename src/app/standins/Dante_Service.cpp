/*
 * Writes one trace line for each life-cycle step; the root given to SetRoot is ignored, not
 * stored.
 */
#include "app/standins/Dante_Service.h"

#include "app/AuthApp_Trace.h"

void Dante_Service::Initialize()
{
    AuthApp_Trace::Add("Dante_Service created");
}

void Dante_Service::Shutdown()
{
    AuthApp_Trace::Add("Dante_Service deleted");
}

void Dante_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>&)
{
    AuthApp_Trace::Add("Dante_Service attached to the root");
}
