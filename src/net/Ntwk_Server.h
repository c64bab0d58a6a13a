#pragma once
// Ntwk_Server: a network server as a socket owner. It binds its port
// (trying other ports when that one is taken), on the loopback interface
// unless the feature key allow_remote_connections is on, beside it the local
// stream socket when asked, removes lost sockets every 4 s, tells the server
// listeners when its connections change and sends a new linked network id to
// all its sockets. After a bind it is published through Bonjour when that
// is enabled (Ntwk_Bonjour). The object-tree server derives from it.
//
// Every server of the process stands in a registry, so that a client of the
// same process can be joined to it in process (FindServer).
//
// Main thread, apart from the owner operations the sockets call on their I/O
// threads (CreateSocket).

#include "net/Ntwk_LinkMode.h"
#include "net/Ntwk_Socket_Owner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Ntwk_Service;
class Ntwk_ServiceInfo;
class Ntwk_Socket_Server;

class Ntwk_Server : public Ntwk_Socket_Owner {
public:
    // Ports tried: the configured one, 0, then 50000 upward.
    static constexpr int kBindAttempts = 32;
    static constexpr int32_t kFallbackPortBase = 50000;
    static constexpr int64_t kCheckPeriodMicros = 4000000;

    Ntwk_Server(std::string serviceType, std::string serviceName, std::string name, int32_t port,
                std::string description, bool localSocket);
    ~Ntwk_Server() override;

    // Binds (see StartServer) with this server as the owner of the sockets.
    // False when no port could be bound.
    [[nodiscard]] bool Start();
    // Stops the check, closes the acceptors and disconnects every socket.
    void Stop();
    // Up to 32 bind attempts; false (and logged) when all of them failed.
    // Nothing happens in the in-process link mode (answers true).
    [[nodiscard]] bool StartServer();
    // Live unless set before Start.
    void SetLinkMode(Ntwk_LinkMode mode) { mLinkMode = mode; }
    Ntwk_LinkMode GetLinkMode() const { return mLinkMode; }

    void LinkedNetworkIDChanged() override;
    void ConnectionMade(const SocketPtr& socket) override;
    void ConnectionLost(const SocketPtr& socket) override;
    // The socket table, in address order.
    virtual std::vector<SocketPtr> GetSockets();

    // Every 4 s: removes the sockets that are no longer connected.
    void CheckConnectionsCallback();

    // The first registered server of the info's service type whose
    // configured or bound port is the info's port.
    static std::shared_ptr<Ntwk_Server> FindServer(const Ntwk_ServiceInfo& info);

    const std::shared_ptr<Ntwk_Socket_Server>& GetSocketServer() const { return mSocketServer; }
    const std::string& GetServiceType() const { return mServiceType; }
    const std::string& GetServiceName() const { return mServiceName; }
    const std::string& GetName() const { return mName; }
    int32_t GetPort() const { return mPort; }
    int32_t GetConfiguredPort() const { return mConfiguredPort; }
    const std::string& GetDescription() const { return mDescription; }
    [[nodiscard]] bool IsCheckTimerRunning() const { return mCheckTimerID != 0; }

private:
    std::shared_ptr<Ntwk_Socket_Server> mSocketServer;
    // The Bonjour publication while there is one.
    std::shared_ptr<Ntwk_Service> mService;
    std::string mServiceType;
    std::string mServiceName;
    std::string mName;
    int32_t mPort;
    int32_t mConfiguredPort;
    std::string mDescription;
    uint32_t mCheckTimerID = 0;
    Ntwk_LinkMode mLinkMode = Ntwk_LinkMode::Live;
};
