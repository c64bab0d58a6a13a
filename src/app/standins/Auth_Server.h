#pragma once
// Stand-in of the service's object-tree server: the tree server with the
// service's identity ("_zovauthd._tcp.", "auth_server", log name "auth", the
// local socket "/tmp/zovra_PORT"); starting it also starts listening.

#include "foundation/ZovSingleton.h"
#include "tree/ZovSrv_Server.h"

#include <memory>

class Auth_Server : public ZovSrv_Server, public ZovSingleton<Auth_Server> {
public:
    Auth_Server(std::shared_ptr<ZovSrv_Root> root, int32_t port);

    void OnStart() override;
    void Shutdown() override;
    // Singleton hook; the daemon starts the server itself.
    void Initialize() {}
};
