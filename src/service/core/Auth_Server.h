#pragma once
// Auth_Server: the service's object-tree server over the tree of Auth_Root.
// It fixes the server's identity: Bonjour type "_zovauthd._tcp.", service
// name "auth_server", log name "auth", the description, and a local-domain
// socket "/tmp/zovra_<port>" beside the TCP port. Starting it (StartServer)
// also starts listening.

#include "foundation/ZovSingleton.h"
#include "tree/ZovSrv_Server.h"

#include <cstdint>
#include <memory>

class Auth_Server : public ZovSrv_Server, public ZovSingleton<Auth_Server> {
public:
    static constexpr const char* kServiceType = "_zovauthd._tcp.";
    static constexpr const char* kServiceName = "auth_server";
    static constexpr const char* kLogName = "auth";
    static constexpr const char* kDescription = "This is a Zovra Zorir Server.";

    Auth_Server(std::shared_ptr<ZovSrv_Root> root, int32_t port);

    // Binds and listens, publishes and starts the connection check; false
    // when no port could be bound (logged by the network layer).
    void OnStart() override;
    [[nodiscard]] bool IsListening() const { return mListening; }

    // Singleton hooks; the daemon starts and stops the server itself.
    void Initialize() {}
    void Shutdown() override;

private:
    bool mListening = false;
};
