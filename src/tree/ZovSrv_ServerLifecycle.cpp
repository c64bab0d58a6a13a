// ZovSrv_Server: start, stop, shutdown and session unload, connections made
// and lost, the paths the server answers itself and JSON-RPC for the tool
// server.

#include "tree/ZovSrv_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "runtime/system/ZovDaemon.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_UpdateBatch.h"

#include <utility>

namespace {

// The reply sink of one connection for the tool server.
class SocketReplySink : public MCP_ReplySink {
public:
    // The sink keeps only a weak pointer, so holding the sink does not keep the connection alive.
    explicit SocketReplySink(std::weak_ptr<Ntwk_Socket> socket) : mSocket(std::move(socket)) {}
    bool SendText(const std::string& text) override
    {
        // The lock takes a strong reference for the length of the send. Once the socket is gone,
        // SendText returns false and the text is dropped.
        const auto socket = mSocket.lock();
        return socket && socket->SendText(text);
    }

private:
    std::weak_ptr<Ntwk_Socket> mSocket;
};

} // namespace

bool ZovSrv_Server::StartServer()
{
    // The root may be handed to the constructor; a null one is replaced here, before anything
    // below uses it.
    if (!mRoot)
        mRoot = std::make_shared<ZovSrv_Root>(true, true, true);
    // SharedFromThis needs a server already owned by a shared pointer, so this work cannot move
    // into the constructor.
    const std::shared_ptr<ZovSrv_Server> self = SharedFromThis<ZovSrv_Server>();
    // The root gets the server and its link before the built-in children are created, and OnStart
    // runs only once that tree stands.
    mRoot->SetServer(self);
    mRoot->SetServerLink(self);
    mRoot->CreateBuiltInChildren();
    OnStart();
    // A start time-out of 0 leaves mConnectionTimeout as it is. The other two conditions keep
    // connections from timing out while a test or a stopped debugger holds up the traffic.
    if (mStartConnectionTimeout > 0 && !ZovDaemon::IsTestMode() && !Zov::IsDebuggerAttached())
        SetConnectionTimeout(mStartConnectionTimeout);
    return true;
}

void ZovSrv_Server::BeginUpdateBatch(const char* tag)
{
    // The batch's constructor takes the server lock and keeps it until EndUpdateBatch, so both
    // calls must come from the same thread. A null tag becomes an empty one, because a std::string
    // must not be built from null.
    mLinkBatches.push_back(std::make_unique<ZovSrv_UpdateBatch>(this, tag ? tag : ""));
}

void ZovSrv_Server::EndUpdateBatch()
{
    // Destroying the newest batch sends what it collected and gives the lock back, so nested
    // batches end in reverse order of their start. Without an open batch the call does nothing.
    if (!mLinkBatches.empty())
        mLinkBatches.pop_back();
}

void ZovSrv_Server::SetConnectionTimeout(int64_t ms)
{
    // An unchanged value needs no pass over the sockets: ConnectionMade gives new ones the current
    // time-out, and earlier changes reached the rest.
    if (ms == mConnectionTimeout)
        return;
    mConnectionTimeout = ms;
    for (const SocketPtr& socket : mConnections)
        socket->SetActivityTimeout(ms);
}

void ZovSrv_Server::StopServer()
{
    Stop();
}

void ZovSrv_Server::UnloadSession()
{
    // The registry is emptied under the lock, but the listeners are taken off the tree objects
    // only after it is released. The callback therefore just notes the paths.
    std::vector<std::pair<std::string, bool>> paths;
    {
        std::lock_guard lock(mLock);
        mPathCallbacks.RemoveAll([&paths](const std::string& path, bool recursive) {
            paths.emplace_back(path, recursive);
        });
    }
    RemoveCallbacksFor(paths);
}

void ZovSrv_Server::Shutdown()
{
    // The network side stops first, then the subscriptions go while the built-in children are
    // still there, so that their paths can still be resolved to remove the listeners.
    StopServer();
    UnloadSession();
    if (mRoot)
        mRoot->RemoveBuiltInChildren();
}

void ZovSrv_Server::ConnectionMade(const SocketPtr& socket)
{
    if (!socket)
        return;
    mConnections.insert(socket);
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                   "ZovSrv_Server::ConnectionMade(%s - %s) - setting socket(%p) timeout to %lld ms",
                   GetName().c_str(), socket->GetClientName().c_str(),
                   static_cast<void*>(socket.get()), static_cast<long long>(mConnectionTimeout));
    // A later SetConnectionTimeout with the same value returns early, so a new socket has to get
    // the current time-out here.
    socket->SetActivityTimeout(mConnectionTimeout);
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s - %s@%d (%d total)",
                   "ConnectionMade", GetName().c_str(), GetPort(),
                   static_cast<int>(mConnections.size()));
    Ntwk_Server::ConnectionMade(socket);
}

void ZovSrv_Server::ConnectionLost(const SocketPtr& socket)
{
    if (socket)
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "ZovSrv_Server::ConnectionLost(%s - %s)", GetName().c_str(),
                       socket->GetClientName().c_str());
    else
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                       "ZovSrv_Server::ConnectionLost(%s)", GetName().c_str());
    // Both maps are keyed by the raw pointer. An entry left behind could be taken for that of a
    // later socket created at the same address.
    mSleepFlags.erase(socket.get());
    mSinks.erase(socket.get());
    // The subscriptions go before the base class hears of the loss, and the server's own reference
    // in mConnections is given up last.
    RemoveSubscriptions(socket);
    Ntwk_Server::ConnectionLost(socket);
    mConnections.erase(socket);
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info,
                   "%s - %s,%s@%d (%d total)", "ConnectionLost",
                   socket ? socket->GetClientName().c_str() : "-", GetName().c_str(), GetPort(),
                   static_cast<int>(mConnections.size()));
}

void ZovSrv_Server::RemoveSubscriptions(const SocketPtr& socket)
{
    if (!socket)
        return;
    // As in UnloadSession, the paths are collected under the lock and the tree objects are called
    // without it.
    std::vector<std::pair<std::string, bool>> paths;
    {
        std::lock_guard lock(mLock);
        mPathCallbacks.RemoveSocket(socket, [&paths](const std::string& path, bool recursive) {
            paths.emplace_back(path, recursive);
        });
    }
    RemoveCallbacksFor(paths);
}

bool ZovSrv_Server::HandleCommandInt(const SocketPtr& socket, const CommandPtr& command)
{
    // False leaves the command to the caller. Only a get of exactly "/ping" is answered here, and
    // it touches neither the tree nor the request queue.
    if (!socket || !command || command->GetCommand() != Ntwk_Command::eCmd_Get ||
        command->GetPath() != "/ping")
        return false;
    if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Debug,
                       "%s: Server DoPingTimer response %p", GetName().c_str(),
                       static_cast<void*>(socket.get()));
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), true), socket.get());
    return true;
}

bool ZovSrv_Server::HandleChallenge(const SocketPtr& socket, const CommandPtr& command)
{
    if (!socket)
        return false;
    const std::string& path = command->GetPath();
    // rfind with position 0 matches only at the start, so this is a prefix test:
    // "/request_challenge/x" is answered with false as well.
    if (path.rfind("/request_challenge", 0) == 0) {
        SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), false), socket.get());
        return true;
    }
    // Paths with this prefix count as handled, but no reply is sent from here.
    return path.rfind("/response", 0) == 0;
}

bool ZovSrv_Server::GetSleepFlag(Ntwk_Socket* connection) const
{
    // find is used instead of the index operator, which would add an entry; a connection without
    // one reads as false.
    const auto it = mSleepFlags.find(connection);
    return it != mSleepFlags.end() && it->second;
}

void ZovSrv_Server::ReceiveSleepGet(const std::shared_ptr<Ntwk_Command>& command,
                                    Ntwk_Socket* connection)
{
    // Reports the flag of the asking connection, then those of all connections. With one
    // connection of id 7 and no flag set, the result is socket_id 7, value false and sockets
    // holding one entry with the same two members. A null connection is reported as id 0.
    auto report = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = report->GetAllocator();
    report->AddMember(
        "socket_id",
        ZovJsonValue(connection ? static_cast<int64_t>(connection->GetConnectionID()) : 0),
        allocator);
    report->AddMember("value", ZovJsonValue(GetSleepFlag(connection)), allocator);
    ZovJsonValue sockets(ZovJson::kArrayType);
    for (const SocketPtr& socket : mConnections) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("socket_id", ZovJsonValue(static_cast<int64_t>(socket->GetConnectionID())),
                        allocator);
        entry.AddMember("value", ZovJsonValue(GetSleepFlag(socket.get())), allocator);
        sockets.PushBack(entry, allocator);
    }
    report->AddMember("sockets", sockets, allocator);
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), report), connection);
}

void ZovSrv_Server::ReceiveConnectedGet(const std::shared_ptr<Ntwk_Command>& command,
                                        Ntwk_Socket* connection)
{
    // Until the root is initialized the reply carries status 503 and no data, so a client can poll
    // this path to learn when the tree is ready.
    if (mRoot && mRoot->IsInitialized()) {
        SendCommand(std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), true), connection);
        return;
    }
    auto reply = std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), ZovJsonDocumentPtr());
    reply->SetStatus(503);
    SendCommand(reply, connection);
}

std::shared_ptr<MCP_ReplySink> ZovSrv_Server::SinkFor(const SocketPtr& socket)
{
    // The reference points into the map, so assigning to it stores the new sink. Later requests of
    // the same connection get the same sink until ConnectionLost erases it.
    std::shared_ptr<MCP_ReplySink>& sink = mSinks[socket.get()];
    if (!sink)
        sink = std::make_shared<SocketReplySink>(socket);
    return sink;
}

void ZovSrv_Server::JsonRpcReceived(const ZovJsonDocumentPtr& document)
{
    // The document does not say who sent it; the connection comes from the current request
    // context. This must therefore run while that request is being delivered, otherwise the
    // document is ignored.
    const SocketPtr connection = Ntwk_SocketRequestContext::GetCurrentConnection();
    if (!document || !connection)
        return;
    // The tool server is made on the first JSON-RPC request and kept for later ones. It gets the
    // root as it is at that moment and this server as its request queue.
    if (!mToolServer) {
        const std::shared_ptr<MCP_RequestQueue> queue = SharedFromThis<ZovSrv_Server>();
        mToolServer = std::make_shared<MCP_Server>(mRoot, kToolServerName, queue);
    }
    mToolServer->HandleRequest(document, SinkFor(connection));
}

ZovSrv_Server::SocketPtr ZovSrv_Server::CreateSocket(const Ntwk_ServiceInfo* info)
{
    // The socket is given its owner as a weak pointer, so that the server and the sockets it keeps
    // in mConnections do not hold each other alive.
    return std::make_shared<Ntwk_Socket>(WeakFromThis<Ntwk_Socket_Owner>(), info, 0);
}
