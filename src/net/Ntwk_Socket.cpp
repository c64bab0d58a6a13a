/*
 * Carries commands between a connection, its owner and the main thread. A received message is
 * parsed and offered to the owner on the delivering thread; if not taken there, it waits in the
 * socket's queue until a main-loop turn passes it through the handshake and perhaps on to the
 * owner. Turns are shared by the sockets of one delivering thread through a ReadyBatch, and each
 * socket's mPendingScheduled flag keeps it from being handed over twice. Sending goes to the
 * in-process peer if there is one, else through a stream to the connection.
 */
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_ErrorKeys.h"

#include "foundation/log/ZovLog.h"
#include "net/Ntwk_SocketHandshake.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "net/Ntwk_Socket_Owner.h"
#include "net/Ntwk_Timing.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace {

constexpr const char* kInvalidObject = Ntwk_ErrorKeys::kInvalidObject;

int64_t SteadyNow()
{
    return ZovClock::NowNanos();
}

bool IsBlank(unsigned char c)
{
    // NUL counts as blank along with space and the range from tab to carriage return, so a message
    // holding only its terminator is blank too.
    return c == 0 || c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

bool IsBlankMessage(const char* bytes, uint64_t length)
{
    // A null buffer is blank whatever its length, which keeps the loop from reading it.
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

// The sockets whose received commands one delivering thread handed to the
// main thread since its last turn there was asked: one turn of the main
// loop takes them all, a slice of each, instead of a turn per socket.
struct Ntwk_Socket::ReadyBatch {
    // Guards the list, the flag and the turn number, which the delivering thread and the main
    // thread both touch.
    std::mutex mMutex;
    // Weak, so a socket waiting for its turn can still be destroyed; the turn then skips it.
    std::vector<std::weak_ptr<Ntwk_Socket>> mSockets;
    // A turn is asked for and has not yet taken the sockets, and the number
    // of the last turn asked (guarded by mMutex).
    bool mScheduled = false;
    // Lets a ticket tell its own turn from a later one asked for the same batch.
    uint64_t mTurn = 0;
    // What the delivering thread had queued on run loops once it asked for
    // the turn (that thread only): a socket joins the turn only while the
    // thread queued nothing since, so that it never overtakes work the same
    // thread queued for it meanwhile (its connection made, say).
    uint64_t mQueuedAt = 0;
};

namespace {

// Goes with the work of one turn asked for a batch. The main loop drops work
// it will never run (its dispatcher gone): the next hand-over then asks for
// a turn of its own instead of joining that one.
struct TurnTicket {
    std::shared_ptr<Ntwk_Socket::ReadyBatch> mBatch;
    uint64_t mTurn = 0;
    // Runs when the posted work is destroyed, whether or not it ran. If turn 5 ran and turn 6 was
    // asked for meanwhile, the ticket of turn 5 finds another number and leaves the flag alone. If
    // turn 5 was dropped, the numbers match and the flag is cleared; sockets still in the list go
    // with the next turn asked for this batch.
    ~TurnTicket()
    {
        std::lock_guard lock(mBatch->mMutex);
        if (mBatch->mScheduled && mBatch->mTurn == mTurn)
            mBatch->mScheduled = false;
    }
};

} // namespace

Ntwk_Socket::Ntwk_Socket(std::weak_ptr<Ntwk_Socket_Owner> owner, const Ntwk_ServiceInfo* info,
                         int32_t type)
    : Ntwk_Connection(type), mOwner(std::move(owner))
{
    if (info)
        mServiceInfo = std::make_unique<Ntwk_ServiceInfo>(*info);
    ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, __func__, __FILE__,
                               __LINE__, "%p", static_cast<void*>(this));
}

Ntwk_Socket::~Ntwk_Socket()
{
    ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, "~Ntwk_Socket",
                               __FILE__, __LINE__, "%p", static_cast<void*>(this));
    // The sweep's slot is a member of this object, so the check is stopped before the members are
    // destroyed.
    StopActivityTimer();
    std::lock_guard lock(mPendingMutex);
    mPendingCommands.clear();
}

const Ntwk_ServiceInfo& Ntwk_Socket::GetServiceInfo() const
{
    // Static, so that a socket without service information can still return a reference that stays
    // valid.
    static const Ntwk_ServiceInfo kNone;
    return mServiceInfo ? *mServiceInfo : kNone;
}

void Ntwk_Socket::SetServicePort(int32_t port)
{
    // A socket made without service information gets a default one here, with only the port filled
    // in.
    if (!mServiceInfo)
        mServiceInfo = std::make_unique<Ntwk_ServiceInfo>();
    mServiceInfo->mPort = port;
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
    // Stays true after the peer is destroyed, which is how IsConnected tells a lost peer from one
    // never given. Setting a null peer clears it, and the connection's own state counts again.
    mLinked = peer != nullptr;
}

// ---- Receiving ----

void Ntwk_Socket::TextMessageReceived(const char* bytes, uint64_t length)
{
    // Returning before the activity clock is set means that blank messages do not keep a silent
    // peer from timing out.
    if (length == 0 || IsBlankMessage(bytes, length))
        return;
    Ntwk_Connection::TextMessageReceived(bytes, length);
    mActivity.Note(SteadyNow());

    auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    command->StreamIn(bytes, length, Ntwk::TimingNow());
    // A command that cannot be parsed is logged but still delivered: unless the owner takes it
    // first, the handshake answers it with a parse error.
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
        // Rejection comes before any handling: the sender gets an error under the command's own
        // URL, and the command reaches neither the owner's handler nor the queue.
        if (owner->IsCommandRejected(command, fromPeer)) {
            auto reply = std::make_shared<Ntwk_UpdateCommand>(command->GetURL());
            reply->SetError(kInvalidObject);
            sendMessage(reply);
            return;
        }
        if (LogsAt(eZovLog_Category_Transmissions, eZovLog_Severity_Info))
            owner->TraceCommand(command);
        // True means the owner has dealt with the command on this thread. Such a command may run
        // before older ones of this socket that still wait for the main thread.
        if (owner->HandleCommandInt(SharedFromThis<Ntwk_Socket>(), command))
            return;
    }

    bool schedule = false;
    {
        std::lock_guard lock(mPendingMutex);
        mPendingCommands.push_back(command);
        // Only the push that finds no turn asked for asks for one. If three commands arrive before
        // the main thread gets to them, the first schedules and the other two just join the queue.
        schedule = !mPendingScheduled;
        mPendingScheduled = true;
    }
    if (schedule)
        SchedulePendingCommands();
}

size_t Ntwk_Socket::GetNumPendingCommands() const
{
    std::lock_guard lock(mPendingMutex);
    return mPendingCommands.size();
}

bool Ntwk_Socket::IsReceiveBacklogged()
{
    std::lock_guard lock(mPendingMutex);
    // The size test and mReadingHeld share one lock with the draining in ProcessPendingCommands.
    // Otherwise the queue could drain between the two, and no later slice would know that reading
    // has to be resumed.
    if (mPendingCommands.size() < kMaxPendingCommands)
        return false;
    mReadingHeld = true;
    return true;
}

void Ntwk_Socket::SchedulePendingCommands()
{
    // The delivering thread's batch; a turn asked for holds it too.
    static thread_local std::shared_ptr<ReadyBatch> tBatch;
    std::shared_ptr<ReadyBatch>& batch = tBatch;
    bool fresh = !batch;
    uint64_t turn = 0;
    if (batch) {
        std::lock_guard lock(batch->mMutex);
        // Joining costs no new post. It needs a turn not yet taken and an unchanged count of work
        // queued by this thread; otherwise these commands could run ahead of that work.
        if (batch->mScheduled && batch->mQueuedAt == ZovRunLoop::GetQueuedFromThisThread()) {
            batch->mSockets.push_back(WeakFromThis<Ntwk_Socket>());
            return;
        }
        // A turn asked for before work this thread queued since comes before
        // that work: this socket's commands go into a turn of their own.
        fresh = batch->mScheduled;
        // The last turn was taken or dropped, so the batch and its list memory are used again
        // under a new turn number.
        if (!fresh) {
            batch->mSockets.push_back(WeakFromThis<Ntwk_Socket>());
            batch->mScheduled = true;
            turn = ++batch->mTurn;
        }
    }
    if (fresh) {
        // The thread lets go of the old batch, whose pending turn keeps it alive through its
        // ticket.
        batch = std::make_shared<ReadyBatch>();
        batch->mSockets.push_back(WeakFromThis<Ntwk_Socket>());
        batch->mScheduled = true;
        turn = ++batch->mTurn;
    }
    auto ticket = std::make_shared<TurnTicket>();
    ticket->mBatch = batch;
    ticket->mTurn = turn;
    // The flag and the socket are in place before the post, since the main thread may run the turn
    // at once.
    ZovDispatch::PostOnMain([ticket = std::move(ticket)] { TakeReadySockets(*ticket->mBatch); });
    // Read after the post, so that the count includes the turn itself. Read earlier, it would
    // differ at the next hand-over and no socket could ever join.
    batch->mQueuedAt = ZovRunLoop::GetQueuedFromThisThread();
}

void Ntwk_Socket::TakeReadySockets(ReadyBatch& batch)
{
    std::vector<std::weak_ptr<Ntwk_Socket>> sockets;
    {
        std::lock_guard lock(batch.mMutex);
        // The list is taken and the flag cleared in one step, before any command runs. A socket
        // handed over from then on asks for a new turn instead of joining a list already taken.
        sockets.swap(batch.mSockets);
        batch.mScheduled = false;
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
        const auto socket = sockets[i].lock();
        if (!socket)
            continue;
        try {
            socket->ProcessPendingCommands();
        } catch (...) {
            // The exception leaves the turn, as it would leave a turn of one
            // socket; the sockets after this one still get theirs.
            for (size_t j = i + 1; j < sockets.size(); ++j)
                if (const auto rest = sockets[j].lock())
                    rest->SchedulePendingCommands();
            throw;
        }
    }
    // The list's memory goes back for the next turn.
    sockets.clear();
    std::lock_guard lock(batch.mMutex);
    // Only an empty list is replaced: sockets handed over while the turn ran are already in it,
    // and a swap would lose them.
    if (batch.mSockets.empty())
        batch.mSockets.swap(sockets);
}

void Ntwk_Socket::ProcessPendingCommands()
{
    // One slice per turn of the main loop: the other connections' slices
    // (and everything else queued there) run before this one's next.
    std::vector<Ntwk_CommandPtr> commands;
    bool more = false;
    bool resume = false;
    {
        std::lock_guard lock(mPendingMutex);
        // With 70 commands waiting and none arriving, three turns take 32, 32 and 6.
        const size_t count = std::min(mPendingCommands.size(), kCommandSlice);
        commands.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            commands.push_back(std::move(mPendingCommands.front()));
            mPendingCommands.pop_front();
        }
        more = !mPendingCommands.empty();
        // Stays set while commands remain, because the call at the end asks for the next turn and
        // DeliverCommandInt must not ask for another.
        mPendingScheduled = more;
        // The gap between the two limits keeps reading from stopping and starting at every slice.
        // Held at 1024 with nothing more arriving, the queue reaches 256 after 24 slices of 32,
        // and reading resumes then.
        resume = mReadingHeld && mPendingCommands.size() <= kResumePendingCommands;
        if (resume)
            mReadingHeld = false;
    }
    if (resume)
        ResumeReading();
    // The commands run without the lock, since handling one may put another in this same queue,
    // for example when an in-process peer replies.
    for (const Ntwk_CommandPtr& command : commands)
        receivedCommand(command);
    // Asked for only after this slice has run, so the socket's next slice queues behind work
    // already waiting on the main loop.
    if (more)
        SchedulePendingCommands();
}

void Ntwk_Socket::receivedCommand(const Ntwk_CommandPtr& command)
{
    // Posts are all socket options or the owner's.
    if (command->GetCommand() == Ntwk_Command::eCmd_Post) {
        HandleSocketCommand(command);
        return;
    }
    const std::shared_ptr<Ntwk_Socket_Owner> owner = GetOwner();
    // Without an owner the ID is empty, and the handshake falls back to the process's own network
    // ID.
    const Ntwk_SocketHandshake::Outcome outcome = Ntwk_SocketHandshake::Answer(
        *command, owner ? owner->GetNetworkID().ToDashedString() : std::string());
    // Made before the assignments below, which rely on it whenever one of the three values is
    // present.
    if ((outcome.mPeerNetworkID || outcome.mPeerProcessID || outcome.mPeerClientName) &&
        !mPeerNames)
        mPeerNames = std::make_unique<PeerNames>();
    if (outcome.mPeerNetworkID)
        mPeerNames->mNetworkID = *outcome.mPeerNetworkID;
    if (outcome.mPeerProcessID)
        mPeerNames->mProcessID = *outcome.mPeerProcessID;
    if (outcome.mPeerClientName)
        mPeerNames->mClientName = *outcome.mPeerClientName;
    if (outcome.mLinkedNetworkID) {
        ZovLog::PrintfWithLocation(eZovLog_Category_Sockets, eZovLog_Severity_Info, "receivedSet",
                                   __FILE__, __LINE__, "linkedNetworkID = %s",
                                   outcome.mLinkedNetworkID->c_str());
        if (owner)
            owner->SetLinkedNetworkID(*outcome.mLinkedNetworkID);
    }
    if (outcome.mReply)
        sendMessage(outcome.mReply);
    // An outcome can both carry peer names and go to the owner; the names are stored first, so the
    // owner already sees them in CommandReceived.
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
    // Both socket and owner are looked up when the work runs, and the document is dropped if
    // either is gone.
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
    // A linked peer gets the command object itself: no stream is made, and urlOverride, format and
    // encoding play no part. The result is false even though the command was delivered.
    if (const auto peer = GetPeer()) {
        if (GetLinkMode() == Ntwk_LinkMode::InProcess) {
            const auto peerOwner = peer->GetOwner();
            // Runs the peer's handling on the calling thread, without the rejection check or the
            // queue that DeliverCommandInt applies to a Live link.
            if (!peerOwner || !peerOwner->HandleCommandInt(peer, command))
                peer->receivedCommand(command);
        } else {
            peer->DeliverCommandInt(command, true);
        }
        return false;
    }
    if (!IsConnected()) {
        // Sockets without a host name, such as those a server accepted, are logged by connection
        // number.
        const std::string name = !mServiceInfo || mServiceInfo->mHostName.empty()
                                     ? std::to_string(mConnectionID)
                                     : mServiceInfo->mHostName;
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
    // A peer that stopped reading is being disconnected; that was logged once.
    if (IsDroppingSends())
        return false;
    ZovLog::Printf(eZovLog_Category_Transmissions, eZovLog_Severity_Warn,
                   "Ntwk_Socket::sendMessage() sendMessage() returned false");
    return false;
}

bool Ntwk_Socket::SendText(const std::string& text)
{
    // Writes straight to the connection, so the command format, the encoding and an in-process
    // peer are all bypassed.
    auto stream = Ntwk_MessageStream::Make();
    stream->Write(text.data(), text.size());
    stream->Put('\0');
    return SendResponse(stream, 200);
}

// ---- Connection events ----

void Ntwk_Socket::ConnectionMade()
{
    const auto self = SharedFromThis<Ntwk_Socket>();
    // The owner hears of the connection twice: here on the calling thread, then through
    // ConnectionMade on the main thread, once the activity check has been started.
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
    // Holds the owner weakly, so pending work does not prolong its life. The activity check stops
    // before the owner is told, and stops even if the owner is gone.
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
    static const std::string kUnnamed = "-";
    const std::string& name = mPeerNames ? mPeerNames->mClientName : kUnnamed;
    // The dash doubles as the mark for no name, so a peer calling itself "-" is treated as
    // unnamed; over a WebSocket it is reported as "webs".
    if (name != kUnnamed)
        return name;
    switch (GetType()) {
    case eType_HTTP:
    case eType_HTTPResponse:
        return "http";
    case eType_WebSocketHixie:
    case eType_WebSocket:
        return "webs";
    default:
        return name;
    }
}

const std::string& Ntwk_Socket::GetPeerNetworkID() const
{
    static const std::string kNone;
    // The reference points into the stored names, so a caller that keeps it sees a later update
    // from the peer.
    return mPeerNames ? mPeerNames->mNetworkID : kNone;
}

const std::string& Ntwk_Socket::GetPeerProcessID() const
{
    static const std::string kNone;
    return mPeerNames ? mPeerNames->mProcessID : kNone;
}

// ---- Activity time-out ----

void Ntwk_Socket::SetActivityTimeout(int64_t ms)
{
    // Setting the same value again must not restart the check, because the first expiry after a
    // restart resets the activity clock and would give a silent peer more time.
    if (ms == mActivityTimeoutMs)
        return;
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s(%p) - %lld ms",
                   "SetActivityTimeout", static_cast<void*>(this), static_cast<long long>(ms));
    mActivityTimeoutMs = ms;
    StopActivityTimer();
    StartActivityTimer();
}

void Ntwk_Socket::StartActivityTimer()
{
    // Zero or a negative time-out starts nothing, so SetActivityTimeout(0) leaves the check
    // stopped.
    if (mActivityTimeoutMs > 0)
        Ntwk_ActivitySweep::Start(mActivitySlot, GetOwnIOService(), WeakFromThis<Ntwk_Socket>(),
                                  mActivityTimeoutMs);
}

void Ntwk_Socket::StopActivityTimer()
{
    Ntwk_ActivitySweep::Stop(mActivitySlot);
}

bool Ntwk_Socket::ActivityExpiry(int64_t now, bool first, int64_t timeoutMs)
{
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Debug,
                   "Socket ActivityCheck %p", static_cast<void*>(this));
    // Uses the time-out passed in by the sweep, since mActivityTimeoutMs belongs to the main
    // thread.
    if (!mActivity.Expired(now, first, timeoutMs, IsConnected()))
        return true;
    ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
                   "DoActivityCheckTimer - socket %p has been inactive for %lld mS (vs %lld "
                   "ms), triggering disconnect",
                   static_cast<void*>(this), static_cast<long long>(mActivity.SilentMs(now)),
                   static_cast<long long>(timeoutMs));
    HandleActivityTimeout();
    return false;
}

void Ntwk_Socket::HandleActivityTimeout()
{
    ZovLog::Printf(
        eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
        "HandleActivityTimeout - about to disconnect socket %p because of lack of activity",
        static_cast<void*>(this));
    ZovDispatch::PostOnMain([weak = WeakFromThis<Ntwk_Socket>()] {
        const auto self = weak.lock();
        // The connection may have ended between the expiry and this turn, in which case there is
        // nothing to disconnect.
        if (!self || !self->IsConnected())
            return;
        ZovLog::Printf(
            eZovLog_Category_ServerSockets, eZovLog_Severity_Warn,
            "HandleActivityTimeout - disconnecting socket %p because of lack of activity",
            static_cast<void*>(self.get()));
        self->Disconnect();
    });
}
