#pragma once
// The connection as the HTTP and WebSocket readers and writers see it.
//
// The readers (Ntwk_HTTP.h, Ntwk_WebSocket.h) work on the bytes a connection
// has received and act on the connection only through this interface, so
// they carry no socket and tests drive them with a recorder. Ntwk_Connection
// implements it: each operation is one of its own steps.

#include "net/Ntwk_Frame.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Ntwk {

// The connection kinds the readers switch between; the values are those of
// Ntwk_Connection::EType.
enum EWireType : int32_t {
    eWireType_Sniffing = 0,
    eWireType_WebSocketHixie = 1,
    eWireType_WebSocket = 2,
    eWireType_HTTP = 3,
};

// Headers of one request as received, in their order.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

class HTTPExchange;

} // namespace Ntwk

class Ntwk_WireConnection {
public:
    virtual ~Ntwk_WireConnection() = default;

    // The number the connection's log lines show (mConnectionID).
    virtual uint32_t WireConnectionID() const = 0;
    // Sets the connection kind (mType); the next bytes are read by its reader
    // and the next replies written in its framing.
    virtual void WireSetType(int32_t type) = 0;
    // Hands finished bytes to the send queue unchanged (QueueSend); false
    // when the connection cannot send.
    virtual bool WireQueueSend(const Ntwk_StreamPtr& stream) = 0;
    // One complete message for the owner, on the calling thread
    // (TextMessageReceived).
    virtual void WireTextMessage(const char* bytes, uint64_t length) = 0;
    // Posts a plain HTTP request to the main context, holding the connection
    // only weakly; there it reaches HTTPRequestReceived, unless the connection
    // is gone by then.
    virtual void WirePostHTTPRequest(std::string method, std::string target, std::string body) = 0;
    // Posts Disconnect to the main context, holding the connection only
    // weakly.
    virtual void WirePostDisconnect() = 0;
    // The connection's HTTP reader and the answers it owes.
    virtual Ntwk::HTTPExchange& WireHTTPExchange() = 0;
};
