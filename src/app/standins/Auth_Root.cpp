/*
 * Ties the root's built-in children to the singleton's life: Initialize resets the progress values
 * and makes them, Shutdown removes them.
 */
#include "app/standins/Auth_Root.h"

#include "app/AuthApp_Trace.h"

Auth_Root::Auth_Root() : ZovSrv_Root(true, true, true) {}

void Auth_Root::Initialize()
{
    AuthApp_Trace::Add("Auth_Root created");
    SetInitialized(false);
    SetInitializedPercent(0.0);
    CreateBuiltInChildren();
}

void Auth_Root::Shutdown()
{
    AuthApp_Trace::Add("Auth_Root deleted");
    RemoveBuiltInChildren();
}
