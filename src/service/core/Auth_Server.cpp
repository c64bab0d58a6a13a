#include "service/core/Auth_Server.h"

#include <utility>

Auth_Server::Auth_Server(std::shared_ptr<ZovSrv_Root> root, int32_t port)
    : ZovSrv_Server(kServiceType, kServiceName, kLogName, port, kDescription, true, std::move(root))
{
}

void Auth_Server::OnStart()
{
    // A failed bind has been logged by the network layer.
    mListening = Start();
    ZovSrv_Server::OnStart();
}

void Auth_Server::Shutdown()
{
    mListening = false;
    ZovSrv_Server::Shutdown();
}
