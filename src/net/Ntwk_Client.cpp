/*
 * Keeps one link to a server up, driven from the main thread. Connect passes the service
 * information to ApplyServiceInfo, which makes the socket and either joins it to a server in this
 * process or starts an attempt. CheckConnection, run by the reconnect timer and after a connect
 * completion, then decides whether to stop, wait or try again. The fields of the current attempt
 * are set in ConnectToSocket and reset together by ClearAttempt. A lost connection starts the
 * timer again and so takes the same path.
 */
#include "net/Ntwk_Client.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Server.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketHandshake.h"
#include "net/Ntwk_Socket_Server.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <utility>

// Goes up in ConnectionMade and down in ConnectionLost, so the total holds only while the two come
// in pairs.
std::atomic<int32_t> Ntwk_Client::sNumClientConnections{0};

Ntwk_Client::Ntwk_Client(std::string clientName, std::string serviceType, int32_t port,
                         bool sendsConnectionInfo)
    : mSendsConnectionInfo(sendsConnectionInfo), mClientName(std::move(clientName)),
      mServiceType(std::move(serviceType)), mPort(port)
{
}

Ntwk_Client::~Ntwk_Client()
{
    // The timer's callback holds the client only weakly, but the timer itself would go on ticking
    // if it were not stopped.
    StopReconnectTimer();
    if (mSocket)
        mSocket->Disconnect();
}

Ntwk_ServiceInfo Ntwk_Client::GetServiceInfo()
{
    Ntwk_ServiceInfo info;
    // The default information returned here equals the mServiceInfo a client starts with, so
    // ApplyServiceInfo returns before it makes a socket.
    if (mPort == -1)
        return info;
    info.mServiceType = mServiceType;
    info.mIPAddress = "127.0.0.1";
    info.mPort = mPort;
    info.mResolved = true;
    return info;
}

bool Ntwk_Client::IsConnected() const
{
    return mSocket && mSocket->IsConnected();
}

void Ntwk_Client::Connect()
{
    SetServiceInfo(GetServiceInfo());
}

void Ntwk_Client::SetServiceInfo(const Ntwk_ServiceInfo& info)
{
    // Applied within the call, so an in-process link can be up by the time Connect returns.
    if (InProcess()) {
        ApplyServiceInfo(info);
        return;
    }
    ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Client>(), info] {
        if (const auto self = weak.lock())
            self->ApplyServiceInfo(info);
    });
}

void Ntwk_Client::ApplyServiceInfo(const Ntwk_ServiceInfo& info)
{
    const auto log = [](const char* format, auto... args) {
        ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info, format, args...);
    };
    log("%s", "-----------------------------------------------------------------");
    log("%s", "Set Service Info:");
    log("  Service Name = \"%s\" ", info.mServiceName.c_str());
    log("  Host Name = \"%s\" ", info.mHostName.c_str());
    log("  IP Address = \"%s\" ", info.mIPAddress.c_str());
    log("  Port = %d", info.mPort);
    log("  Resolved = %d", info.mResolved ? 1 : 0);

    if (info == mServiceInfo)
        return;
    // A socket already joined to a peer keeps its link; only the stored information changes.
    if (mSocket && mSocket->GetPeer()) {
        mServiceInfo = info;
        if (!InProcess())
            ServiceInfoChanged();
        return;
    }

    StopReconnectTimer();
    if (mSocket) {
        // Moving the pointer out leaves mSocket null before Disconnect runs, so anything that
        // looks at the client meanwhile finds no current socket.
        const SocketPtr old = std::move(mSocket);
        old->Disconnect();
    }
    ClearAttempt();
    mServiceInfo = info;

    if (info.mPort == -1) {
        log("%s", "Client port disabled");
    } else if (SocketPtr socket = CreateSocket(&info); !socket) {
        ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Error,
                       "Unable to create socket");
    } else {
        // mSocket and mServiceInfo are both set before the link is tried: LinkInProcess writes the
        // server's port into mServiceInfo and reports the connection. Setting them afterwards
        // would overwrite that port.
        mSocket = socket;
        LinkInProcess(socket, info);
        if (!socket->IsConnected()) {
            // In this mode a missing server leads to no network attempt and starts no reconnect
            // timer.
            if (InProcess())
                return;
            ConnectToSocket(socket);
        }
    }
    if (!InProcess())
        ServiceInfoChanged();
}

// Tried in both link modes, so a Live client is joined too when FindServer knows a matching
// server. On false nothing has been changed in the client or its socket.
bool Ntwk_Client::LinkInProcess(const SocketPtr& socket, const Ntwk_ServiceInfo& info)
{
    const auto server = Ntwk_Server::FindServer(info);
    if (!server)
        return false;
    const SocketPtr peer = server->GetSocketServer()->AddInProcessSocket();
    if (!peer)
        return false;
    mServiceInfo.mPort = server->GetPort();
    socket->SetServicePort(server->GetPort());
    // Both ends have their peer and link mode before either reports its connection, and the
    // server's end reports first. A message sent from the client's report therefore finds the
    // other end ready.
    socket->SetPeer(peer);
    peer->SetPeer(socket);
    socket->SetLinkMode(mLinkMode);
    peer->SetLinkMode(mLinkMode);
    peer->HandleConnectionMade();
    socket->HandleConnectionMade();
    return true;
}

void Ntwk_Client::ConnectToSocket(const SocketPtr& socket)
{
    const Ntwk_ServiceInfo& target = socket->GetServiceInfo();
    std::string address = target.mIPAddress;
    const int64_t start = SteadyNow();
    const int32_t attempts = socket->GetConnectAttempts();
    // Attempts alternate between two sources: an even count uses the given IP address, an odd one
    // the address looked up from the host name. The lookup does not block, so attempt 1 may only
    // start it and fall back on the IP address, while attempt 3 can use its result.
    if (attempts % 2 == 1) {
        const std::string found = Ntwk_ClientUtils::HostNameToIPAddress(target.mHostName);
        if (!found.empty())
            address = found;
    }
    // Without an address nothing is started, but the count below still advances and the timer
    // still runs, so a later tick tries the other source.
    if (!address.empty()) {
        // The attempt is recorded before it starts, so a completion that arrives quickly finds its
        // start time and address in CheckConnection.
        mConnecting = true;
        mConnectStartTime = start;
        mConnectAddress = address;
        ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                       "Ntwk_Client(%p): attempting to connect to %s", static_cast<void*>(this),
                       address.c_str());
        // The completion says nothing about success; CheckConnection reads that from the socket.
        StartConnect(socket, address, target.mPort, [weak = WeakFromThis<Ntwk_Client>()] {
            ZovDispatch::DispatchOnMain(
                [weak] {
                    if (const auto self = weak.lock())
                        self->CheckConnection();
                },
                false);
        });
    }
    socket->SetConnectAttempts(attempts + 1);
    StartReconnectTimer();
}

void Ntwk_Client::StartConnect(const SocketPtr& socket, const std::string& address, int32_t port,
                               std::function<void()> completion)
{
    socket->Connect(address, port, std::move(completion));
}

// A steady clock is not moved by changes of the wall-clock time, which would distort the time-out.
int64_t Ntwk_Client::SteadyNow() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Ntwk_Client::StartReconnectTimer()
{
    // At most one timer runs per client; a nonzero ID marks it.
    if (mReconnectTimerID != 0)
        return;
    if (InProcess() && ZovDaemon::sCurrent)
        return;
    // The ID stays 0 without a dispatcher, so a later call can still start the timer.
    const auto dispatch = ZovDispatch::Instance();
    if (!dispatch)
        return;
    mReconnectTimerID = dispatch->StartTimer(
        0,
        [weak = WeakFromThis<Ntwk_Client>()] {
            if (const auto self = weak.lock())
                self->CheckConnection();
        },
        std::chrono::microseconds(kReconnectPeriodMicros));
}

void Ntwk_Client::StopReconnectTimer()
{
    if (mReconnectTimerID == 0)
        return;
    if (const auto dispatch = ZovDispatch::Instance())
        dispatch->StopTimer(0, mReconnectTimerID, false);
    mReconnectTimerID = 0;
}

void Ntwk_Client::ClearAttempt()
{
    mConnecting = false;
    mConnectStartTime = 0;
    mConnectAddress.clear();
}

// Brings the attempt one step on: a connected socket ends the attempt and the timer, a young
// attempt is left to go on, and an expired or absent one leads to a new ConnectToSocket.
void Ntwk_Client::CheckConnection()
{
    if (!mSocket)
        return;
    if (mSocket->IsConnected()) {
        if (mConnecting) {
            ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                           "Ntwk_Client(%p): connected to %p, \"%s\" in %lld usecs",
                           static_cast<void*>(this), static_cast<void*>(mSocket.get()),
                           mConnectAddress.c_str(),
                           static_cast<long long>((SteadyNow() - mConnectStartTime) / 1000));
            ClearAttempt();
        }
        StopReconnectTimer();
        return;
    }
    if (mConnecting) {
        // A completion that failed after 0.2 s also returns here, because mConnecting is still
        // set. With a period of 4 s and a limit of 3 s, a tick one period after the start finds
        // the attempt expired and retries at once.
        if (SteadyNow() - mConnectStartTime < kConnectTimeoutNanos)
            return;
        ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                       "Ntwk_Client(%p): timed out connecting to %p, \"%s\", retrying",
                       static_cast<void*>(this), static_cast<void*>(mSocket.get()),
                       mConnectAddress.c_str());
        mSocket->Disconnect();
        ClearAttempt();
    }
    // The same socket is used again, so its attempt count goes on and the address source keeps
    // alternating.
    ConnectToSocket(mSocket);
}

void Ntwk_Client::ConnectionMade(const SocketPtr& socket)
{
    const int32_t total = ++sNumClientConnections;
    ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info, "%s - %p (%d total)",
                   "ConnectionMade", static_cast<void*>(socket.get()), total);
    // Sent within this call, while listeners are told by posted work, so these commands precede
    // whatever a listener sends in response.
    if (socket && SendsConnectionInfo())
        SendConnectionInfoCommands(socket);
    PostToListeners(
        [this](Ntwk_ClientListener* listener) { listener->ClientConnectionMade(this); });
    ClientConnectionChanged();
}

void Ntwk_Client::ConnectionLost(const SocketPtr& socket)
{
    const int32_t total = --sNumClientConnections;
    ZovLog::Printf(eZovLog_Category_ClientSockets, eZovLog_Severity_Info, "%s - %p (%d total)",
                   "ConnectionLost", static_cast<void*>(socket.get()), total);
    // The tick finds the socket no longer connected and opens it again through ConnectToSocket.
    StartReconnectTimer();
    PostToListeners(
        [this](Ntwk_ClientListener* listener) { listener->ClientConnectionLost(this); });
    ClientConnectionChanged();
}

void Ntwk_Client::ServiceInfoChanged()
{
    PostToListeners(
        [this](Ntwk_ClientListener* listener) { listener->ClientServiceInfoChanged(this); });
}

void Ntwk_Client::ClientConnectionChanged()
{
    PostToListeners(
        [this](Ntwk_ClientListener* listener) { listener->ClientConnectionChanged(this); });
}

// The functions passed in capture the client as a bare pointer. That holds because they run only
// while the weak reference is locked here; if the client has gone, the notification is dropped.
void Ntwk_Client::PostToListeners(std::function<void(Ntwk_ClientListener*)> f)
{
    ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Client>(), f = std::move(f)] {
        if (const auto self = weak.lock())
            self->ForEachListener(f);
    });
}

// Tells the server this side's network ID, asks for the server's network and process IDs, then
// sends the client's name. Only the first two paths have legacy forms.
void Ntwk_Client::SendConnectionInfoCommands(const SocketPtr& socket)
{
    const bool legacy = UsesLegacyPathNames();
    const char* networkKey = legacy ? "networkID" : Ntwk_SocketHandshake::kNetworkIDPath;
    const char* processKey = legacy ? "processID" : Ntwk_SocketHandshake::kProcessIDPath;
    socket->sendMessage(std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(networkKey, false),
                                                             GetNetworkID().ToDashedString()));
    socket->sendMessage(std::make_shared<Ntwk_GetCommand>(Ntwk_URL(networkKey, false)));
    socket->sendMessage(std::make_shared<Ntwk_GetCommand>(Ntwk_URL(processKey, false)));
    socket->sendMessage(
        std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(kClientIDPath, false), mClientName));
}

void Ntwk_Client::Shutdown()
{
    ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, "Shutdown",
                               __FILE__, __LINE__, " ");
    StopReconnectTimer();
    if (mSocket) {
        const SocketPtr socket = std::move(mSocket);
        // A peer in this process is told of the loss directly, before the client's own end closes.
        if (const auto peer = socket->GetPeer())
            peer->HandleConnectionLost();
        socket->Disconnect();
    }
    ClearAttempt();
    // A loss reported on this thread while closing must not start it again.
    StopReconnectTimer();
}

// ---- Host-name lookups ----

namespace Ntwk_ClientUtils {

namespace {

// Main thread only.
std::map<std::string, std::string>& Results()
{
    static std::map<std::string, std::string> results;
    return results;
}

// Blocks until the lookup ends, which is why HostNameToIPAddress runs it on the low-priority
// queue. Empty on failure.
std::string Resolve(const std::string& host)
{
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return "";
    std::string address;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            address = text;
    }
    ::freeaddrinfo(found);
    return address;
}

} // namespace

std::string HostNameToIPAddress(const std::string& host)
{
    if (host.empty())
        return "";
    auto& results = Results();
    // An empty stored result is a failed lookup and counts as none, so the name is looked up
    // again.
    if (const auto it = results.find(host); it != results.end() && !it->second.empty()) {
        std::string address = it->second;
        // Used once: the next call starts a fresh lookup and can pick up a changed address.
        results.erase(it);
        return address;
    }
    ZovDispatch::PostOnLow([host] {
        std::string address = Resolve(host);
        // The result is stored on the main thread, where the map is also read, so the map needs no
        // lock.
        ZovDispatch::PostOnMain(
            [host, address = std::move(address)] { Results()[host] = address; });
    });
    return "";
}

} // namespace Ntwk_ClientUtils
