#pragma once
// Ntwk_Client: the client side of the object-tree protocol. It keeps one
// outgoing connection (an Ntwk_Socket) to a server of the same protocol:
// opens it, retries every 4 s (an attempt is given up after 3 s) until one
// succeeds, reopens it after a loss, sends the connection-information
// commands once the link is up and tells its listeners about every change.
// A client whose server runs in the same process (same service type and
// port) is joined to it in process, without a socket.
//
// Main thread, except the connect completion, which arrives on a network
// thread and is handed to the main thread at once. Owned by a shared
// pointer; posted work holds a weak reference.

#include "foundation/ZovBroadcaster.h"
#include "net/Ntwk_LinkMode.h"
#include "net/Ntwk_ServiceInfo.h"
#include "net/Ntwk_Socket_Owner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Ntwk_Client;

// The listeners of a client; each notification has a default that does
// nothing.
class Ntwk_ClientListener : public ZovListener<Ntwk_ClientListener> {
public:
    virtual void ClientConnectionChanged(Ntwk_Client* /*client*/) {}
    virtual void ClientConnectionMade(Ntwk_Client* /*client*/) {}
    virtual void ClientConnectionLost(Ntwk_Client* /*client*/) {}
    virtual void ClientInitialized(Ntwk_Client* /*client*/) {}
    virtual void ClientInitializedPercentChanged(Ntwk_Client* /*client*/, double /*percent*/) {}
    virtual void ClientInitializedStatusChanged(Ntwk_Client* /*client*/,
                                                const std::string& /*status*/)
    {
    }
    virtual void ClientServiceInfoChanged(Ntwk_Client* /*client*/) {}
};

class Ntwk_Client : public Ntwk_Socket_Owner, public ZovBroadcaster<Ntwk_ClientListener> {
public:
    static constexpr int64_t kReconnectPeriodMicros = 4000000;
    static constexpr int64_t kConnectTimeoutNanos = 3000000000;
    static constexpr const char* kClientIDPath = "client_id";

    // port -1 disables the client (it never connects).
    Ntwk_Client(std::string clientName, std::string serviceType, int32_t port,
                bool sendsConnectionInfo);
    ~Ntwk_Client() override;

    void ConnectionMade(const SocketPtr& socket) override;
    void ConnectionLost(const SocketPtr& socket) override;

    // Starts (or restarts) with the service information of GetServiceInfo.
    virtual void Connect();
    // Stops reconnecting and closes the connection.
    virtual void Shutdown();
    [[nodiscard]] virtual bool UsesLegacyPathNames() { return false; }
    // Empty (port 0) for a disabled client, else 127.0.0.1 on the port.
    virtual Ntwk_ServiceInfo GetServiceInfo();
    virtual void ServiceInfoChanged();
    virtual void ClientConnectionChanged();
    virtual void SendConnectionInfoCommands(const SocketPtr& socket);
    [[nodiscard]] virtual bool SendsConnectionInfo() { return mSendsConnectionInfo; }

    // A socket that reports connected.
    [[nodiscard]] bool IsConnected() const;
    // Applies new service information: at once in the in-process link mode,
    // else on a later turn of the main loop. An equal one changes nothing.
    void SetServiceInfo(const Ntwk_ServiceInfo& info);
    // Live unless set before Connect; the sockets it joins in process take it.
    void SetLinkMode(Ntwk_LinkMode mode) { mLinkMode = mode; }
    Ntwk_LinkMode GetLinkMode() const { return mLinkMode; }
    // The reconnect timer's tick, also run after each connect completion.
    void CheckConnection();

    const SocketPtr& GetSocket() const { return mSocket; }
    const Ntwk_ServiceInfo& GetCurrentServiceInfo() const { return mServiceInfo; }
    const std::string& GetClientName() const { return mClientName; }
    [[nodiscard]] bool IsConnecting() const { return mConnecting; }
    const std::string& GetConnectAddress() const { return mConnectAddress; }
    [[nodiscard]] bool IsReconnectTimerRunning() const { return mReconnectTimerID != 0; }
    // Client connections up in the process, all clients together.
    static int32_t GetNumClientConnections() { return sNumClientConnections.load(); }

protected:
    // The steady clock in nanoseconds.
    virtual int64_t SteadyNow() const;
    // Starts one attempt of the socket to address:port; completion runs
    // once on a network thread when it ends.
    virtual void StartConnect(const SocketPtr& socket, const std::string& address, int32_t port,
                              std::function<void()> completion);

private:
    void ApplyServiceInfo(const Ntwk_ServiceInfo& info);
    [[nodiscard]] bool InProcess() const { return mLinkMode == Ntwk_LinkMode::InProcess; }
    // Joins the socket to a server of this process, when there is one.
    bool LinkInProcess(const SocketPtr& socket, const Ntwk_ServiceInfo& info);
    void ConnectToSocket(const SocketPtr& socket);
    void StartReconnectTimer();
    void StopReconnectTimer();
    void ClearAttempt();
    // Posts f(listener) for every listener to the main queue.
    void PostToListeners(std::function<void(Ntwk_ClientListener*)> f);

    bool mSendsConnectionInfo;
    std::string mClientName;
    std::string mServiceType;
    int32_t mPort;
    Ntwk_ServiceInfo mServiceInfo;
    SocketPtr mSocket;
    bool mConnecting = false;
    int64_t mConnectStartTime = 0;
    std::string mConnectAddress;
    uint32_t mReconnectTimerID = 0;
    Ntwk_LinkMode mLinkMode = Ntwk_LinkMode::Live;

    static std::atomic<int32_t> sNumClientConnections;
};

namespace Ntwk_ClientUtils {

// A non-blocking IPv4 lookup of a host name (main thread): the address a
// lookup found earlier, used once; otherwise empty, with a lookup started on
// the low-priority context whose result the next call may use.
std::string HostNameToIPAddress(const std::string& host);

} // namespace Ntwk_ClientUtils
