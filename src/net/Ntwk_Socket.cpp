#include "net/Ntwk_Socket.h"

#include "foundation/ZovProcessMode.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_ConnectionTimer.h"
#include "net/Ntwk_SocketHandshake.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "net/Ntwk_Socket_Owner.h"
#include "net/Ntwk_Timing.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <chrono>
#include <utility>

namespace {

constexpr const char* kInvalidObject = "zovsrv.invalid_object";

int64_t SteadyNow()
{
    return ZovClock::NowNanos();
}

bool IsBlank(unsigned char c)
{
    return c == 0 || c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

bool IsBlankMessage(const char* bytes, uint64_t length)
{
    if (!bytes)
        return true;
    for (uint64_t i = 0; i < length; ++i)
        if (!IsBlank(static_cast<unsigned char>(bytes[i])))
            return false;
    return true;
}

bool LogsAt(ZovLog_Category category, ZovLog_Severity severity)
{
    return ZovLogCategories::IsLineEnabled(category, severity);
}

} // namespace

Ntwk_Socket::Ntwk_Socket(std::weak_ptr<Ntwk_Socket_Owner> owner, const Ntwk_ServiceInfo* info,
                         int32_t type)
    : Ntwk_Connection(type), mOwner(std::move(owner))
{
    if (info)
        mServiceInfo = *info;
    ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, __func__, __FILE__,
                               __LINE__, "%p", static_cast<void*>(this));
}

Ntwk_Socket::~Ntwk_Socket()
{
    ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, "~Ntwk_Socket",
                               __FILE__, __LINE__, "%p", static_cast<void*>(this));
    StopActivityTimer();
    std::lock_guard lock(mPendingMutex);
    mPendingCommands.clear();
}

bool Ntwk_Socket::IsConnected() const
{
    std::lock_guard lock(mPeerMutex);
    if (mPeer.lock())
        return true;
    // An in-process end whose peer went without reporting a loss has nobody
    // to talk to, whatever the connection last heard.
    if (mLinked)
        return false;
    return Ntwk_Connection::IsConnected();
}

std::shared_ptr<Ntwk_Socket> Ntwk_Socket::GetPeer() const
{
    std::lock_guard lock(mPeerMutex);
    return mPeer.lock();
}

void Ntwk_Socket::SetPeer(const std::shared_ptr<Ntwk_Socket>& peer)
{
    std::lock_guard lock(mPeerMutex);
    mPeer = peer;
    mLinked = peer != nullptr;
}

// ---- Receiving ----

void Ntwk_Socket::TextMessageReceived(const char* bytes, uint64_t length)
{
    if (length == 0 || IsBlankMessage(bytes, length))
        return;
    Ntwk_Connection::TextMessageReceived(bytes, length);
    mActivity.Note(SteadyNow());

    auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    command->StreamIn(bytes, length, Ntwk::TimingNow());
    if (command->GetCommand() == Ntwk_Command::eCmd_Unknown)
        ZovLog::PrintfHex(eZovLog_Category_Transmissions, eZovLog_Severity_Error, bytes, length,
                          "RX bad command: %d", command->GetID());
    DeliverCommandInt(command, false);
}

void Ntwk_Socket::DeliverCommandInt(const Ntwk_CommandPtr& command, bool fromPeer)
{
    if (LogsAt(eZovLog_Category_Transmissions, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Debug, "RX1: %u %s %s",
                       static_cast<unsigned>(command->GetID()), command->TypeToString(),
                       command->GetPath().c_str());

    if (const auto owner = GetOwner()) {
        if (owner->IsCommandRejected(command, fromPeer)) {
            auto reply = std::make_shared<Ntwk_UpdateCommand>(command->GetURL());
            reply->SetError(kInvalidObject);
            sendMessage(reply);
            return;
        }
        if (LogsAt(eZovLog_Category_Transmissions, eZovLog_Severity_Info))
            owner->TraceCommand(command);
        if (owner->HandleCommandInt(SharedFromThis<Ntwk_Socket>(), command))
            return;
    }

    bool wasEmpty = false;
    {
        std::lock_guard lock(mPendingMutex);
        wasEmpty = mPendingCommands.empty();
        mPendingCommands.push_back(command);
    }
    if (wasEmpty)
        ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Socket>()] {
            if (const auto self = weak.lock())
                self->ProcessPendingCommands();
        });
}

void Ntwk_Socket::ProcessPendingCommands()
{
    std::vector<Ntwk_CommandPtr> commands;
    {
        std::lock_guard lock(mPendingMutex);
        commands.swap(mPendingCommands);
    }
    for (const Ntwk_CommandPtr& command : commands)
        receivedCommand(command);
}

void Ntwk_Socket::receivedCommand(const Ntwk_CommandPtr& command)
{
    // Posts are all socket options or the owner's.
    if (command->GetCommand() == Ntwk_Command::eCmd_Post) {
        HandleSocketCommand(command);
        return;
    }
    const Ntwk_SocketHandshake::Outcome outcome = Ntwk_SocketHandshake::Answer(*command);
    if (outcome.mPeerNetworkID)
        mPeerNetworkID = *outcome.mPeerNetworkID;
    if (outcome.mPeerProcessID)
        mPeerProcessID = *outcome.mPeerProcessID;
    if (outcome.mPeerClientName)
        mPeerClientName = *outcome.mPeerClientName;
    if (outcome.mLinkedNetworkID) {
        ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, "receivedSet",
                                   __FILE__, __LINE__, "linkedNetworkID = %s",
                                   outcome.mLinkedNetworkID->c_str());
        if (const auto owner = GetOwner())
            owner->SetLinkedNetworkID(*outcome.mLinkedNetworkID);
    }
    if (outcome.mReply)
        sendMessage(outcome.mReply);
    if (outcome.mToOwner)
        HandleSocketCommand(command);
}

void Ntwk_Socket::HandleSocketCommand(const Ntwk_CommandPtr& command)
{
    if (command->GetCommand() == Ntwk_Command::eCmd_Post) {
        const Ntwk_SocketHandshake::Outcome outcome = Ntwk_SocketHandshake::Answer(*command);
        if (!outcome.mToOwner) {
            // Stored before the reply is made, so the reply already travels
            // in the new format.
            if (outcome.mCommandFormat)
                SetCommandFormat(*outcome.mCommandFormat);
            if (outcome.mEncoding)
                SetEncoding(*outcome.mEncoding);
            if (outcome.mReply)
                sendMessage(outcome.mReply);
            return;
        }
    }
    if (const auto owner = GetOwner())
        owner->CommandReceived(SharedFromThis<Ntwk_Socket>(), command);
}

void Ntwk_Socket::DeliverJsonRCPInt(const ZovJsonDocumentPtr& document)
{
    ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Socket>(), document] {
        const auto self = weak.lock();
        if (!self)
            return;
        const auto owner = self->GetOwner();
        if (!owner)
            return;
        Ntwk_SocketRequestContext::Scope scope(self);
        owner->JsonRpcReceived(document);
    });
}

// ---- Sending ----

bool Ntwk_Socket::sendMessage(const Ntwk_CommandPtr& command, const Ntwk_URL* urlOverride)
{
    if (!command)
        return false;
    if (const auto peer = GetPeer()) {
        if (Zov::RunningUnderUnitTest()) {
            const auto peerOwner = peer->GetOwner();
            if (!peerOwner || !peerOwner->HandleCommandInt(peer, command))
                peer->receivedCommand(command);
        } else {
            peer->DeliverCommandInt(command, true);
        }
        return false;
    }
    if (!IsConnected()) {
        const std::string name =
            mServiceInfo.mHostName.empty() ? std::to_string(mConnectionID) : mServiceInfo.mHostName;
        ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Info,
                       "Ntwk_Socket::sendMessage() Socket not connected. %s", name.c_str());
        return false;
    }
    const Ntwk_StreamPtr stream =
        command->StreamOut(urlOverride, GetCommandFormat(), GetEncoding());
    if (!stream)
        return false;
    if (SendResponse(stream, static_cast<int32_t>(command->GetStatus())))
        return true;
    ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                   "Ntwk_Socket::sendMessage() sendMessage() returned false");
    return false;
}

bool Ntwk_Socket::SendText(const std::string& text)
{
    auto stream = std::make_shared<Ntwk_MessageStream>();
    stream->Write(text.data(), text.size());
    stream->Put('\0');
    return SendResponse(stream, 200);
}

// ---- Connection events ----

void Ntwk_Socket::ConnectionMade()
{
    const auto self = SharedFromThis<Ntwk_Socket>();
    if (const auto owner = GetOwner(); owner && self)
        owner->ConnectionMadeInt(self);
    ZovDispatch::DispatchOnMain(
        [weak = WeakFromThis<Ntwk_Socket>()] {
            const auto socket = weak.lock();
            if (!socket)
                return;
            socket->StartActivityTimer();
            if (const auto owner = socket->GetOwner())
                owner->ConnectionMade(socket);
        },
        false);
    mConnectAttempts = 0;
}

void Ntwk_Socket::ConnectionLost()
{
    const auto self = SharedFromThis<Ntwk_Socket>();
    const auto owner = GetOwner();
    if (owner && self)
        owner->ConnectionLostInt(self);
    ZovDispatch::DispatchOnMain(
        [weak = WeakFromThis<Ntwk_Socket>(), weakOwner = std::weak_ptr<Ntwk_Socket_Owner>(owner)] {
            const auto socket = weak.lock();
            if (!socket)
                return;
            socket->StopActivityTimer();
            if (const auto owner = weakOwner.lock())
                owner->ConnectionLost(socket);
        },
        false);
}

std::string Ntwk_Socket::GetClientName() const
{
    if (mPeerClientName != "-")
        return mPeerClientName;
    switch (GetType()) {
    case eType_HTTP:
    case eType_HTTPResponse:
        return "http";
    case eType_WebSocketHixie:
    case eType_WebSocket:
        return "webs";
    default:
        return mPeerClientName;
    }
}

// ---- Activity time-out ----

void Ntwk_Socket::SetActivityTimeout(int64_t ms)
{
    if (ms == mActivityTimeoutMs)
        return;
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn, "%s(%p) - %lld ms",
                   "SetActivityTimeout", static_cast<void*>(this), static_cast<long long>(ms));
    mActivityTimeoutMs = ms;
    StopActivityTimer();
    StartActivityTimer();
}

void Ntwk_Socket::StartActivityTimer()
{
    if (mActivityTimeoutMs <= 0)
        return;
    const int64_t timeoutMs = mActivityTimeoutMs;
    // Touched only on the timer's I/O thread.
    auto first = std::make_shared<bool>(true);
    auto fired = std::make_shared<bool>(false);
    mActivityTimer = StartTimer(
        timeoutMs,
        [weak = WeakFromThis<Ntwk_Socket>(), timeoutMs, first, fired] {
            const auto self = weak.lock();
            if (!self || *fired)
                return;
            ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Debug,
                           "Socket ActivityCheck %p", static_cast<void*>(self.get()));
            const int64_t now = SteadyNow();
            const bool expired =
                self->mActivity.Expired(now, *first, timeoutMs, self->IsConnected());
            *first = false;
            if (!expired)
                return;
            *fired = true;
            ZovLog::Printf(
                eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                "DoActivityCheckTimer - socket %p has been inactive for %lld mS (vs %lld "
                "ms), triggering disconnect",
                static_cast<void*>(self.get()),
                static_cast<long long>(self->mActivity.SilentMs(now)),
                static_cast<long long>(timeoutMs));
            self->HandleActivityTimeout();
        },
        false);
}

void Ntwk_Socket::StopActivityTimer()
{
    mActivityTimer.reset();
}

void Ntwk_Socket::HandleActivityTimeout()
{
    ZovLog::Printf(
        eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
        "HandleActivityTimeout - about to disconnect socket %p because of lack of activity",
        static_cast<void*>(this));
    ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Socket>()] {
        const auto self = weak.lock();
        if (!self || !self->IsConnected())
            return;
        ZovLog::Printf(
            eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
            "HandleActivityTimeout - disconnecting socket %p because of lack of activity",
            static_cast<void*>(self.get()));
        self->Disconnect();
    });
}
