#pragma once
// Ntwk_Socket_Owner: whoever owns protocol sockets (a server owns many, a
// client one) and hears from them. Every operation has a default, so an owner
// overrides only what it needs.
//
// Each connection event reaches the owner twice: the "Int" form at once on
// the thread that detected it (a network I/O thread as a rule), then the
// plain form on the main thread. A received command is offered first on the
// delivering thread (HandleCommandInt; true takes it there) and otherwise
// reaches CommandReceived on the main thread, a bounded slice of each
// socket's commands per turn of the main loop. Overrides of the "Int" forms,
// HandleCommandInt, TraceCommand and IsCommandRejected must expect a network
// thread and must not touch main-thread state without their own locking.
//
// Sockets keep only a weak reference to their owner, so owners are always
// held by shared pointers.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovUID.h"
#include "foundation/json/ZovJsonDocument.h"

#include <memory>
#include <string>

class Ntwk_Command;
class Ntwk_Socket;
class Ntwk_ServiceInfo;

class Ntwk_Socket_Owner : public ZovEnableSharedFromThis<Ntwk_Socket_Owner> {
public:
    using SocketPtr = std::shared_ptr<Ntwk_Socket>;
    using CommandPtr = std::shared_ptr<Ntwk_Command>;

    // Presents the process's network id (Ntwk_NetworkID, loaded or made now,
    // before the first handshake), or the one handed in.
    Ntwk_Socket_Owner();
    explicit Ntwk_Socket_Owner(const ZovUID& networkID);
    virtual ~Ntwk_Socket_Owner();
    Ntwk_Socket_Owner(const Ntwk_Socket_Owner&) = delete;
    Ntwk_Socket_Owner& operator=(const Ntwk_Socket_Owner&) = delete;

    // Main thread: a peer set a new linked network id.
    virtual void LinkedNetworkIDChanged() {}
    virtual void ConnectionMade(const SocketPtr& socket);
    virtual void ConnectionMadeInt(const SocketPtr& socket);
    virtual void ConnectionLost(const SocketPtr& socket);
    virtual void ConnectionLostInt(const SocketPtr& socket);
    // True when the owner took the command on the delivering thread.
    [[nodiscard]] virtual bool HandleCommandInt(const SocketPtr& socket, const CommandPtr& command);
    // Main thread: a command that is neither handshake nor socket option.
    virtual void CommandReceived(const SocketPtr& socket, const CommandPtr& command);
    // Delivering thread, while Transmissions logs at info or above.
    virtual void TraceCommand(const CommandPtr& command);
    // Delivering thread: true makes the socket answer "zovsrv.invalid_object".
    [[nodiscard]] virtual bool IsCommandRejected(const CommandPtr& command, bool fromPeer);
    // Main thread, inside the request context of the socket that received it.
    virtual void JsonRpcReceived(const ZovJsonDocumentPtr& document);
    // A new unconnected socket owned by this owner; info is the service
    // information of a client's socket, null for a server's.
    virtual SocketPtr CreateSocket(const Ntwk_ServiceInfo* info);

    // Main thread: keeps the id, writes "linkedNetworkID.json" (a failure is
    // logged and otherwise ignored) and calls LinkedNetworkIDChanged.
    void SetLinkedNetworkID(const std::string& id);
    const std::string& GetLinkedNetworkID() const { return mLinkedNetworkID; }
    // The id this owner's sockets present to their peers (any thread).
    const ZovUID& GetNetworkID() const { return mNetworkID; }

protected:
    std::string mLinkedNetworkID;

private:
    const ZovUID mNetworkID;
};
