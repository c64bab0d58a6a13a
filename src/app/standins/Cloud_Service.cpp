/*
 * Traces the life cycle and remembers the root weakly, so this service does not keep the tree
 * alive.
 */
#include "app/standins/Cloud_Service.h"

#include "app/AuthApp_Trace.h"

void Cloud_Service::Initialize()
{
    AuthApp_Trace::Add("Cloud_Service created");
}

void Cloud_Service::Shutdown()
{
    AuthApp_Trace::Add("Cloud_Service deleted");
}

void Cloud_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>& root)
{
    mRoot = root;
    AuthApp_Trace::Add("Cloud_Service attached to the root");
}
