/*
 * The constructor marks the tree uninitialised before Initialize adds the built-in children, so it
 * never starts out looking ready.
 */
#include "service/core/Auth_Root.h"

Auth_Root::Auth_Root() : ZovSrv_Root(true, true, true)
{
    SetInitialized(false);
    SetInitializedPercent(0.0);
}

std::string Auth_Root::GetType() const
{
    return "Auth_root";
}

void Auth_Root::Initialize()
{
    CreateBuiltInChildren();
}

void Auth_Root::Shutdown()
{
    RemoveBuiltInChildren();
}
