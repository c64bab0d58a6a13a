#pragma once
// A connection for the HTTP and WebSocket readers that records what they do
// to it: kinds set, bytes queued, messages delivered, requests and
// disconnects posted.

#include "NetTestSupport.h"
#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_HTTPWire.h"

#include <string>
#include <vector>

namespace nettest {

class WireRecorder : public Ntwk_WireConnection {
public:
    struct Request {
        std::string method, target, body;
    };

    uint32_t WireConnectionID() const override { return 7; }
    void WireSetType(int32_t type) override
    {
        this->type = type;
        types.push_back(type);
    }
    bool WireQueueSend(const Ntwk_StreamPtr& stream) override
    {
        sent.push_back(Bytes(*stream));
        return canSend;
    }
    void WireTextMessage(const char* bytes, uint64_t length) override
    {
        messages.emplace_back(bytes, length);
    }
    void WirePostHTTPRequest(std::string method, std::string target, std::string body) override
    {
        requests.push_back({std::move(method), std::move(target), std::move(body)});
    }
    void WirePostDisconnect() override { ++disconnects; }
    Ntwk::HTTPExchange& WireHTTPExchange() override { return exchange; }

    // Everything queued, joined.
    std::string AllSent() const
    {
        std::string all;
        for (const std::string& s : sent)
            all += s;
        return all;
    }

    int32_t type = Ntwk::eWireType_HTTP;
    std::vector<int32_t> types;
    std::vector<std::string> sent;
    std::vector<std::string> messages;
    std::vector<Request> requests;
    int disconnects = 0;
    bool canSend = true;
    Ntwk::HTTPExchange exchange;
};

// Feeds bytes the way a connection does: readers are called on what is left
// until one consumes nothing; returns the bytes left over.
template <class Reader> std::string Feed(const std::string& bytes, Reader&& read)
{
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const uint64_t used = read(bytes.data() + offset, bytes.size() - offset);
        if (used == 0)
            break;
        offset += used;
    }
    return bytes.substr(offset);
}

} // namespace nettest
