// A real WebSocket client (the npm package "ws", tests/peers/ws) against a
// minimal server made of the HTTP reader, the handshake and the frame
// reader and writer over a plain asio socket.

#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "net/Ntwk_WebSocket.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

namespace {

using boost::asio::ip::tcp;

// One accepted connection, read like the object-tree port reads it.
class PeerConnection : public Ntwk_WireConnection {
public:
    // Keeps only a reference, so the socket must outlive this object. RunPeer declares the socket
    // first for that reason.
    explicit PeerConnection(tcp::socket& socket) : mSocket(socket) {}

    uint32_t WireConnectionID() const override { return 1; }
    // Received() looks at the type before each message, so after a switch to WebSocket even bytes
    // already held go to the frame reader.
    void WireSetType(int32_t type) override { mType = type; }
    // Writes synchronously, with no queue behind it: the call returns after the chunks are written
    // or have failed.
    bool WireQueueSend(const Ntwk_StreamPtr& stream) override
    {
        boost::system::error_code ec;
        stream->ForEachChunk(0, stream->GetLength(), [&](const char* p, std::size_t n) {
            boost::asio::write(mSocket, boost::asio::buffer(p, n), ec);
        });
        return !ec;
    }
    void WireTextMessage(const char* bytes, uint64_t length) override
    {
        // The length includes the closing NUL: "ping" arrives as 5 and gives a text of 4. A length
        // of 0 gives an empty text instead of wrapping around.
        const std::string text(bytes, length ? length - 1 : 0); // without the NUL
        Ntwk_Stream reply;
        const std::string answer = "echo: " + text;
        reply.Write(answer.data(), answer.size());
        reply.Put('\0');
        Ntwk::SendWebSocketMessage(*this, reply);
    }
    void WirePostHTTPRequest(std::string, std::string, std::string) override {}
    void WirePostDisconnect() override
    {
        // Closing makes is_open() false, which ends the loop in Received() and keeps RunPeer from
        // starting another read.
        boost::system::error_code ec;
        mSocket.close(ec);
    }
    Ntwk::HTTPExchange& WireHTTPExchange() override { return mExchange; }

    void Received(const char* bytes, std::size_t n)
    {
        // One read may bring part of a message or several at once, so bytes are collected here and
        // taken off message by message.
        mHeld.append(bytes, n);
        while (!mHeld.empty() && mSocket.is_open()) {
            const uint64_t used =
                mType == Ntwk::eWireType_WebSocket
                    ? mReader.ReadWebSocketMessage(*this, mHeld.data(), mHeld.size())
                    : Ntwk::ReadHTTPMessage(*this, mHeld.data(), mHeld.size());
            // Zero means nothing could be consumed yet. The bytes stay in mHeld and are tried
            // again together with the next read.
            if (used == 0)
                break;
            mHeld.erase(0, used);
        }
    }

private:
    tcp::socket& mSocket;
    int32_t mType = Ntwk::eWireType_HTTP;
    Ntwk_WebSocketReader mReader;
    Ntwk::HTTPExchange mExchange;
    std::string mHeld;
};

using nettest::PeerRun;

// Serves one connection of the node client and returns what it printed.
PeerRun RunPeer(const std::string& text, const std::string& origin)
{
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor is already listening before the client
    // is started, so an early connection waits in the backlog.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const unsigned short port = acceptor.local_endpoint().port();

    const std::string command =
        "node '" ZOV_TEST_WS_PEER_DIR "/ws-send.js' 'ws://127.0.0.1:" + std::to_string(port) +
        "/tree' '" + text + "' '" + origin + "' 8000";
    auto peer = nettest::SpawnPeer(command);

    tcp::socket socket(io);
    PeerConnection connection(socket);
    std::array<char, 32768> buffer{};
    // Each completed read starts the next one through this same function, which the handlers hold
    // by reference. It stays valid because they only run inside run_for below.
    std::function<void()> read = [&] {
        socket.async_read_some(boost::asio::buffer(buffer),
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                   if (ec)
                                       return;
                                   connection.Received(buffer.data(), n);
                                   if (socket.is_open())
                                       read();
                               });
    };
    acceptor.async_accept(socket, [&](const boost::system::error_code& ec) {
        if (!ec)
            read();
    });
    // Returns as soon as no read is pending, which is after an error, the client's close or our
    // own, and after 15 seconds at the latest. Only then is the client's result collected.
    io.run_for(std::chrono::seconds(15));
    return peer.get();
}

class WebSocketPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (std::system("node --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "node is not installed";
        if (!std::filesystem::exists(ZOV_TEST_WS_PEER_DIR "/node_modules/ws"))
            GTEST_SKIP() << "tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    }
};

TEST_F(WebSocketPeerTest, NodeClientHandshakesSendsAndReadsTheAnswer)
{
    const PeerRun run = RunPeer("get /status", "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "echo: get /status\n");
}

TEST_F(WebSocketPeerTest, LocalPageIsServedForeignPageIsRefused)
{
    const PeerRun local = RunPeer("ping", "http://localhost:3000");
    EXPECT_EQ(local.output, "echo: ping\n");

    // Every RunPeer call has its own port and connection, so the refusal does not depend on the
    // local page served before.
    const PeerRun foreign = RunPeer("ping", "https://evil.example");
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.output.find("refused with HTTP 403"), std::string::npos) << foreign.output;
}

} // namespace
