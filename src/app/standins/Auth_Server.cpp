/*
 * Gives the tree server its fixed identity and traces its start and deletion.
 */
#include "app/standins/Auth_Server.h"

#include "app/AuthApp_Trace.h"

#include <string>
#include <utility>

Auth_Server::Auth_Server(std::shared_ptr<ZovSrv_Root> root, int32_t port)
    : ZovSrv_Server("_zovauthd._tcp.", "auth_server", "auth", port, "This is a Zovra Zorir Server.",
                    true, std::move(root))
{
}

void Auth_Server::OnStart()
{
    // Start comes before the base class's OnStart, and the trace line is written only once it has
    // returned.
    Start();
    AuthApp_Trace::Add("Auth_Server started on " + std::to_string(GetConfiguredPort()));
    ZovSrv_Server::OnStart();
}

void Auth_Server::Shutdown()
{
    AuthApp_Trace::Add("Auth_Server deleted");
    ZovSrv_Server::Shutdown();
}
