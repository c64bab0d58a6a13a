/*
 * Supplies neutral defaults: the notifications do nothing and both queries answer false, so a
 * plain owner neither takes a command early nor rejects one.
 */
#include "net/Ntwk_Socket_Owner.h"

#include "net/Ntwk_LinkedNetworkID.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_Socket.h"

Ntwk_Socket_Owner::Ntwk_Socket_Owner() : mNetworkID(Ntwk_NetworkID::GetNetworkID()) {}

Ntwk_Socket_Owner::Ntwk_Socket_Owner(const ZovUID& networkID) : mNetworkID(networkID) {}

Ntwk_Socket_Owner::~Ntwk_Socket_Owner() = default;

void Ntwk_Socket_Owner::ConnectionMade(const SocketPtr&) {}
void Ntwk_Socket_Owner::ConnectionMadeInt(const SocketPtr&) {}
void Ntwk_Socket_Owner::ConnectionLost(const SocketPtr&) {}
void Ntwk_Socket_Owner::ConnectionLostInt(const SocketPtr&) {}

bool Ntwk_Socket_Owner::HandleCommandInt(const SocketPtr&, const CommandPtr&)
{
    return false;
}

void Ntwk_Socket_Owner::CommandReceived(const SocketPtr&, const CommandPtr&) {}
void Ntwk_Socket_Owner::TraceCommand(const CommandPtr&) {}

bool Ntwk_Socket_Owner::IsCommandRejected(const CommandPtr&, bool)
{
    return false;
}

void Ntwk_Socket_Owner::JsonRpcReceived(const ZovJsonDocumentPtr&) {}

Ntwk_Socket_Owner::SocketPtr Ntwk_Socket_Owner::CreateSocket(const Ntwk_ServiceInfo* info)
{
    // The socket receives a weak reference, so creating one does not prolong the owner's life.
    return std::make_shared<Ntwk_Socket>(WeakFromThis(), info, 0);
}

void Ntwk_Socket_Owner::SetLinkedNetworkID(const std::string& id)
{
    // The member is set before the write and the notification, so an override of
    // LinkedNetworkIDChanged already reads the new id, even when the write failed.
    mLinkedNetworkID = id;
    static_cast<void>(Ntwk_LinkedNetworkID().Write(id)); // a failure is logged by the writer
    LinkedNetworkIDChanged();
}
