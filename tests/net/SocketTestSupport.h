/*
 * Lets a test see what passes through real socket owners. Recording sits on top of an owner class,
 * lets it handle an event first and then stores the event under a mutex, and its getters return
 * copies taken under the same mutex. Pair joins two such owners through a pair of sockets, with no
 * network between them. The paths and the callback that steer a Recording are read without the
 * mutex, so set them before commands flow.
 */
#pragma once
// Socket owners that record what their sockets report, for the socket,
// server and client tests. Records are guarded: the "Int" operations arrive
// on the I/O threads.

#include "foundation/ZovVar.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Owner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sockettest {

// One received command as the owner saw it: its wire name and path.
struct Seen {
    // Plain strings, so a record stays as it was whatever happens to the command later.
    std::string type;
    std::string path;
    std::string data; // compact JSON of the data root
    std::string error;
};

inline Seen Describe(const Ntwk_Command& command)
{
    // The data root is asked for only when the command has data; otherwise the text stays empty.
    return {Ntwk_Command::TypeToString(command.GetCommand()), command.GetPath(),
            command.GetData() ? ZovVar::ToJSONString(command.GetDataRoot()) : "",
            command.GetError()};
}

// Records its events; rejects and takes commands when told to.
template <class Base> class Recording : public Base {
public:
    using Base::Base;
    using SocketPtr = Ntwk_Socket_Owner::SocketPtr;
    using CommandPtr = Ntwk_Socket_Owner::CommandPtr;

    void ConnectionMade(const SocketPtr& socket) override
    {
        // The base class runs first and outside the lock. A test that finds the record knows the
        // base has finished, and the base may call back into this object without a deadlock.
        Base::ConnectionMade(socket);
        Add(mMade, socket);
    }
    void ConnectionLost(const SocketPtr& socket) override
    {
        Base::ConnectionLost(socket);
        Add(mLost, socket);
    }
    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override
    {
        Base::CommandReceived(socket, command);
        std::lock_guard lock(mMutex);
        mReceived.push_back(Describe(*command));
        mReceivedOn.push_back(socket);
    }
    bool HandleCommandInt(const SocketPtr& socket, const CommandPtr& command) override
    {
        // An empty path switches taking off. A command that matches is recorded and claimed with
        // true, and the base class does not get to handle it.
        if (mTakePath.empty() || command->GetPath() != mTakePath)
            return Base::HandleCommandInt(socket, command);
        std::lock_guard lock(mMutex);
        mTaken.push_back(Describe(*command));
        return true;
    }
    bool IsCommandRejected(const CommandPtr& command, bool fromPeer) override
    {
        // Applies to both directions, as fromPeer is not looked at.
        if (!mRejectPath.empty() && command->GetPath() == mRejectPath)
            return true;
        return Base::IsCommandRejected(command, fromPeer);
    }
    void JsonRpcReceived(const ZovJsonDocumentPtr& document) override
    {
        Base::JsonRpcReceived(document);
        // Called without the mutex held, so the callback may use the getters.
        if (mOnJsonRpc)
            mOnJsonRpc(document);
    }

    std::vector<Seen> Received() const
    {
        std::lock_guard lock(mMutex);
        return mReceived;
    }
    std::vector<Seen> Taken() const
    {
        std::lock_guard lock(mMutex);
        return mTaken;
    }
    std::vector<SocketPtr> Made() const
    {
        std::lock_guard lock(mMutex);
        return mMade;
    }
    std::vector<SocketPtr> Lost() const
    {
        std::lock_guard lock(mMutex);
        return mLost;
    }
    // The received commands of this path.
    std::vector<Seen> ReceivedAt(const std::string& path) const
    {
        // Works on the copy from Received(); taking the mutex here as well would lock it twice if
        // held across that call.
        std::vector<Seen> out;
        for (const Seen& seen : Received())
            if (seen.path == path)
                out.push_back(seen);
        return out;
    }

    std::string mTakePath;
    std::string mRejectPath;
    std::function<void(const ZovJsonDocumentPtr&)> mOnJsonRpc;

private:
    void Add(std::vector<SocketPtr>& list, const SocketPtr& socket)
    {
        // Locks by itself, so callers must not hold the mutex, which is not recursive.
        std::lock_guard lock(mMutex);
        list.push_back(socket);
    }

    mutable std::mutex mMutex;
    std::vector<Seen> mReceived;
    std::vector<SocketPtr> mReceivedOn;
    std::vector<Seen> mTaken;
    std::vector<SocketPtr> mMade;
    std::vector<SocketPtr> mLost;
};

using RecordingOwner = Recording<Ntwk_Socket_Owner>;

inline std::shared_ptr<RecordingOwner> MakeOwner()
{
    return std::make_shared<RecordingOwner>();
}

// Two sockets of two owners joined in process, both reported connected.
struct Pair {
    // The owners come before the sockets because members are initialized in this order and the
    // sockets are created from them.
    std::shared_ptr<RecordingOwner> mOwnerA = MakeOwner();
    std::shared_ptr<RecordingOwner> mOwnerB = MakeOwner();
    Ntwk_SocketPtr mA = mOwnerA->CreateSocket(nullptr);
    Ntwk_SocketPtr mB = mOwnerB->CreateSocket(nullptr);

    Pair()
    {
        // Both peers are set before either side is reported connected, so the handlers find the
        // pair complete.
        mA->SetPeer(mB);
        mB->SetPeer(mA);
        mB->HandleConnectionMade();
        mA->HandleConnectionMade();
    }
    ~Pair()
    {
        // Runs while all four members still exist, so both owners can record the loss.
        mA->HandleConnectionLost();
        mB->HandleConnectionLost();
    }
};

} // namespace sockettest
