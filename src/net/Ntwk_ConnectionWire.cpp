// The connection's HTTP and WebSocket members, each handing over to the
// readers and writers of Ntwk_HTTP and Ntwk_WebSocket with the connection as
// their Ntwk_WireConnection.

#include "net/Ntwk_Connection.h"
#include "net/Ntwk_ConnectionImpl.h"

#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_WebSocket.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/asio/post.hpp>

#include <mutex>
#include <optional>

uint64_t Ntwk_Connection::ReadHTTPMessage(const char* bytes, uint64_t length)
{
    return Ntwk::ReadHTTPMessage(*this, bytes, length);
}

// WirePostHTTPRequest brings a request here on the main thread, after the read that produced it
// has gone on.
void Ntwk_Connection::HTTPRequestReceived(const std::string& method, const std::string& target,
                                          const std::string& body)
{
    Ntwk::HTTPRequestReceived(*this, method, target, body);
}

uint64_t Ntwk_Connection::ReadWebSocketMessage(const char* bytes, uint64_t length)
{
    // The reader is a member of the connection and serves both WebSocket framings, whereas the
    // HTTP functions are free ones that get only the connection.
    return mWebSocketReader.ReadWebSocketMessage(*this, bytes, length);
}

uint64_t Ntwk_Connection::ReadWebSocketMessageOrig(const char* bytes, uint64_t length)
{
    return mWebSocketReader.ReadWebSocketMessageOrig(*this, bytes, length);
}

bool Ntwk_Connection::SendWebSocketMessage(const Ntwk_MessageStreamPtr& stream)
{
    // The null test comes before the dereference; a null message answers false and nothing is
    // sent. The two senders below do the same.
    return stream && Ntwk::SendWebSocketMessage(*this, *stream);
}

bool Ntwk_Connection::SendWebSocketMessageOrig(const Ntwk_MessageStreamPtr& stream)
{
    return stream && Ntwk::SendWebSocketMessageOrig(*this, *stream);
}

bool Ntwk_Connection::SendHTTPResponse(const Ntwk_MessageStreamPtr& stream,
                                       const std::string& contentType, int32_t status)
{
    return stream && Ntwk::SendHTTPResponse(*this, *stream, contentType, status);
}

void Ntwk_Connection::WirePostHTTPRequest(std::string method, std::string target, std::string body)
{
    // The texts are moved into the task, which therefore depends on no receive buffer. It holds
    // the connection weakly, so a queued request does not prolong its life.
    ZovDispatch::PostOnMain([weak = WeakFromThis(), method = std::move(method),
                             target = std::move(target), body = std::move(body)]() {
        if (auto self = weak.lock())
            self->HTTPRequestReceived(method, target, body);
    });
}

void Ntwk_Connection::WirePostDisconnect()
{
    // Behind the answer that was just queued: the close waits until it is
    // written, so a refused peer reads its status before the connection goes.
    const auto executor = mImpl->SocketExecutor();
    // Read now rather than in the task, so DisconnectWhenSent is told which connection the close
    // was asked for, even if the value changes before the task runs. 0 means not connected; then,
    // or without a socket, there is no I/O thread to wait on and Disconnect is posted to the main
    // thread instead.
    const int32_t generation = mIsConnected.load();
    if (!executor || generation == 0) {
        ZovDispatch::PostOnMain([weak = WeakFromThis()]() {
            if (auto self = weak.lock())
                self->Disconnect();
        });
        return;
    }
    boost::asio::post(*executor, [weak = WeakFromThis(), generation]() {
        // Taken before the lock and so released after it: should this be the last reference, the
        // mutex inside mImpl is unlocked before the connection is destroyed.
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard<std::mutex> lock(self->mImpl->mSendLock);
        self->DisconnectWhenSent(generation);
    });
}
