/*
 * Runs a listening server on top of a socket server that it owns, and keeps a process-wide
 * registry of such servers. Construction registers the object. Start makes it the sockets' owner
 * and then binds, publishes and starts a repeating check. That check restarts the server when its
 * publication asks for it and clears out sockets that have lost their connection. Removal ends in
 * ConnectionLost, which drops the socket from the table before the listeners are notified.
 */
#include "net/Ntwk_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Bonjour.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_ServerListener.h"
#include "net/Ntwk_ServiceInfo.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketHandshake.h"
#include "net/Ntwk_Socket_Server.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <chrono>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Guards sServers, whose raw pointers own nothing: a server is in the set from its constructor
// until its destructor erases it.
std::mutex sRegistryMutex;
std::set<Ntwk_Server*> sServers;

} // namespace

Ntwk_Server::Ntwk_Server(std::string serviceType, std::string serviceName, std::string name,
                         int32_t port, std::string description, bool localSocket)
    : mSocketServer(std::make_shared<Ntwk_Socket_Server>(localSocket)),
      mServiceType(std::move(serviceType)), mServiceName(std::move(serviceName)),
      mName(std::move(name)), mPort(port), mConfiguredPort(port),
      mDescription(std::move(description))
{
    std::lock_guard lock(sRegistryMutex);
    // Compares current ports, which a bind may have moved away from the configured ones. A clash
    // is reported once, however many servers share the port.
    for (const Ntwk_Server* server : sServers)
        if (server->mPort == mPort) {
            Zov::ReportAssert("false", "Ntwk_Server", Zov::FileNameOf(__FILE__), __LINE__);
            break;
        }
    sServers.insert(this);
}

Ntwk_Server::~Ntwk_Server()
{
    {
        std::lock_guard lock(sRegistryMutex);
        sServers.erase(this);
    }
    if (mCheckTimerID != 0)
        if (const auto dispatch = ZovDispatch::Instance())
            dispatch->StopTimer(0, mCheckTimerID, false);
    mSocketServer->Stop();
}

std::shared_ptr<Ntwk_Server> Ntwk_Server::FindServer(const Ntwk_ServiceInfo& info)
{
    // Held for the whole search, so a server found in the set cannot get past the erase in its
    // destructor meanwhile. The set is sorted by address, so among several matches the lowest
    // address wins, not the oldest server. One that yields no shared pointer is passed over.
    std::lock_guard lock(sRegistryMutex);
    for (Ntwk_Server* server : sServers)
        if (server->mServiceType == info.mServiceType &&
            (server->mConfiguredPort == info.mPort || server->mPort == info.mPort))
            if (auto shared = server->SharedFromThis<Ntwk_Server>())
                return shared;
    return nullptr;
}

bool Ntwk_Server::Start()
{
    // Must come before the bind, so that the first accepted socket already finds its owner. It is
    // done here because a constructor has no shared pointer to derive a weak one from.
    mSocketServer->SetOwner(WeakFromThis());
    return StartServer();
}

void Ntwk_Server::Stop()
{
    if (mCheckTimerID != 0) {
        if (const auto dispatch = ZovDispatch::Instance())
            dispatch->StopTimer(0, mCheckTimerID, false);
        // Zero means no timer; without this reset a later StartServer would not start the check
        // again.
        mCheckTimerID = 0;
    }
    mService.reset(); // withdraws the publication
    mSocketServer->Stop();
}

bool Ntwk_Server::StartServer()
{
    if (mLinkMode == Ntwk_LinkMode::InProcess)
        return true;
    const bool loopback = !ConfigKey_AllowRemoteConnections.Get();
    ZovLog::Printf(eZovLog_Category_ServerSockets,
                   loopback ? eZovLog_Severity_Info : eZovLog_Severity_Warn,
                   "%s(%s) - binding port %d to %s", "StartServer", mServiceType.c_str(), mPort,
                   loopback ? "loopback only" : "all interfaces (allow_remote_connections is set)");
    bool bound = false;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        if (attempt > 0)
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
                           "%s(%s) - failed to open port.  trying again on %d", "StartServer",
                           mServiceType.c_str(), mPort);
        if (mSocketServer->Start(mPort, loopback)) {
            bound = true;
            break;
        }
        // With 8000 configured, the attempts use 8000, 0, 50000, 50001 and so on up to 50029. A
        // restart begins from the current mPort, not from mConfiguredPort.
        mPort = attempt == 0 ? 0 : attempt == 1 ? mPort + kFallbackPortBase : mPort + 1;
    }
    if (bound) {
        // Port 0 lets the system choose, so the real number is read back before it is published.
        mPort = mSocketServer->GetPort();
        // Published only when its feature key allows it, never in test modes.
        mService = Ntwk_Bonjour::PublishServer(mServiceType, mServiceName, mPort, mDescription);
    } else
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
                       "%s(%s) - no port could be bound after %d attempts; the server is not "
                       "listening",
                       "StartServer", mServiceType.c_str(), kBindAttempts);

    // Runs after a failed bind too, and a timer already running is kept. The callback holds only a
    // weak pointer, so the timer does not keep the server alive.
    if (mCheckTimerID == 0)
        if (const auto dispatch = ZovDispatch::Instance())
            mCheckTimerID = dispatch->StartTimer(
                0,
                [weak = WeakFromThis<Ntwk_Server>()] {
                    if (const auto self = weak.lock())
                        self->CheckConnectionsCallback();
                },
                std::chrono::microseconds(kCheckPeriodMicros));
    return bound;
}

std::vector<Ntwk_Server::SocketPtr> Ntwk_Server::GetSockets()
{
    // The check and LinkedNetworkIDChanged fetch their sockets through this virtual method, so an
    // override decides which ones they see.
    return mSocketServer->GetSockets();
}

void Ntwk_Server::ConnectionMade(const SocketPtr&)
{
    Ntwk_ServerListener::NotifyAll();
}

void Ntwk_Server::ConnectionLost(const SocketPtr& socket)
{
    // A null socket removes nothing, but the listeners are still notified.
    if (socket)
        mSocketServer->DeleteSocket(socket);
    Ntwk_ServerListener::NotifyAll();
}

void Ntwk_Server::CheckConnectionsCallback()
{
    if (mService && mService->NeedsRestart()) {
        Stop();
        static_cast<void>(StartServer()); // a failed start is logged; the next check tries again
    }
    // The shared pointers gathered here keep each socket alive while it is taken out of the table.
    std::vector<SocketPtr> lost;
    for (const SocketPtr& socket : GetSockets())
        if (!socket->IsConnected())
            lost.push_back(socket);
    for (const SocketPtr& socket : lost) {
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "Ntwk_Server::CheckConnectionsCallback - removing lost socket %p",
                       static_cast<void*>(socket.get()));
        // An in-process end whose peer went silently still holds its
        // connection: reporting that loss reaches ConnectionLost once.
        if (socket->GetConnectedGeneration() != 0)
            socket->HandleConnectionLost();
        else
            ConnectionLost(socket);
    }
}

void Ntwk_Server::LinkedNetworkIDChanged()
{
    // Built once, and the same command object goes to every socket.
    auto update = std::make_shared<Ntwk_UpdateCommand>(
        Ntwk_URL(Ntwk_SocketHandshake::kLinkedNetworkIDPath, false), mLinkedNetworkID);
    for (const SocketPtr& socket : GetSockets())
        socket->sendMessage(update);
}
