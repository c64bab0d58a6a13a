// Real web peers against the network server: curl for plain HTTP and the
// node "ws" client (tests/peers/ws) for RFC 6455 WebSocket. The server
// answers the connection-information gets itself and hands everything else
// to its owner, which here echoes it back.

#include "net/Ntwk_Server.h"

#include "net/Ntwk_Command.h"
#include "net/Ntwk_HTTP.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_Socket.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include "../SocketTestSupport.h"
#include "RawPeer.h"
#include "net/Ntwk_HTTPPeerRun.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

// Answers every command with an update of its URL naming what it got.
class EchoServer : public sockettest::Recording<Ntwk_Server> {
public:
    using Recording::Recording;
    // The base records first, so Received() already holds the command when its reply goes out. The
    // server's own answers never come through here.
    void CommandReceived(const SocketPtr& socket, const CommandPtr& command) override
    {
        Recording::CommandReceived(socket, command);
        mClientNames.push_back(socket->GetClientName());
        // The reply reuses the command's URL, so its path is the path of the request. Its data is
        // the command's type word and path, which lets a test read from the answer what the owner
        // was given: a POST to /do_it comes back as path "/do_it" with data "post /do_it".
        auto reply = std::make_shared<Ntwk_UpdateCommand>(
            command->GetURL(), std::string(command->TypeToString()) + " " + command->GetPath());
        socket->sendMessage(reply);
    }
    // One entry for each command the owner got, in the order of arrival, so it runs parallel to
    // Received().
    std::vector<std::string> mClientNames;
};

using nettest::PeerRun;

// Gives each test a server of its own, so counts of received commands start at zero, and runs the
// outside clients against it.
class ServerWebPeerTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mServer = std::make_shared<EchoServer>("_zovtest._tcp.", "test_server", "test", 0,
                                               "This is a Zovra Zorir Server.", false);
        // A fatal failure here keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(mServer->Start());
        mBase = "127.0.0.1:" + std::to_string(mServer->GetPort());
    }
    void TearDown() override
    {
        // The server is stopped and released while the main loop fixture is still up. The check
        // covers a SetUp that ended before the server was made.
        if (mServer)
            mServer->Stop();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    // Runs a shell command while the main loop turns (the server answers
    // there) and returns its exit status and output.
    static PeerRun Shell(const std::string& command)
    {
        auto peer = nettest::SpawnPeer(command);
        // The future is only polled here. Waiting in get() straight away would hold up the main
        // loop the server answers on, and the client would sit there until its own timeout.
        RunMainUntil([&] {
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        });
        return peer.get();
    }

    PeerRun Curl(const std::string& arguments)
    {
        // The -w format puts a newline and the status behind the body, so body B with status 200
        // reads "B\n200" and an empty 404 reads "\n404". Without -f curl exits with 0 on a 4xx
        // answer too, which is why tests look at status and output separately. The doubled
        // backslash leaves the \n for curl to expand.
        return Shell("curl -s --max-time 10 -w '\\n%{http_code}' " + arguments);
    }

    PeerRun WebSocket(const std::string& text, const std::string& origin = "")
    {
        // Text and origin stand in single quotes, so neither may contain one. An empty origin is
        // still passed as an argument, which keeps 8000 in its position.
        return Shell("node '" ZOV_TEST_WS_PEER_DIR "/ws-send.js' 'ws://" + mBase + "/' '" + text +
                     "' '" + origin + "' 8000");
    }

    static bool HasNodePeer()
    {
        // The package check is made only once node itself has run with exit status 0.
        return std::system("node --version > /dev/null 2>&1") == 0 &&
               std::filesystem::exists(ZOV_TEST_WS_PEER_DIR "/node_modules/ws");
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    std::shared_ptr<EchoServer> mServer;
    std::string mBase;
};

TEST_F(ServerWebPeerTest, CurlGetIsAnsweredAsAnHTTPResponse)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // The HTTP path keeps its slash, so this is no handshake get: the owner
    // answers it.
    const PeerRun run = Curl("http://" + mBase + "/network_id");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"path\":\"/network_id\",\"data\":\"get /network_id\"}\n200")
        << run.output;
    ASSERT_EQ(mServer->mClientNames.size(), 1u);
    // The client name tells the owner which transport a command came over: "http" here, "webs" in
    // the WebSocket test below.
    EXPECT_EQ(mServer->mClientNames[0], "http");
}

TEST_F(ServerWebPeerTest, CurlPostReachesTheOwnerWithItsBody)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    // The single quotes keep the shell from eating the double quotes of the JSON, so the body can
    // be compared byte for byte below.
    const PeerRun run = Curl("-X POST -d '{\"a\":1}' http://" + mBase + "/do_it");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "{\"path\":\"/do_it\",\"data\":\"post /do_it\"}\n200") << run.output;
    ASSERT_EQ(mServer->Received().size(), 1u);
    EXPECT_EQ(mServer->Received()[0].data, "{\"a\":1}");
}

TEST_F(ServerWebPeerTest, CurlFromAForeignPageOrHostIsRefused)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    struct Case {
        const char* name;
        std::string arguments;
    };
    // Each case changes one header and leaves the other as curl sends it, so the Host check and
    // the Origin check each have to refuse on their own.
    const Case cases[] = {
        {"foreign host", "-H 'Host: evil.example' http://" + mBase + "/do_it"},
        {"foreign origin", "-H 'Origin: https://evil.example' http://" + mBase + "/do_it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerRun run = Curl(c.arguments);
        // The last three characters are the status appended by Curl(). curl prints 000 when it got
        // no response, so a dropped connection fails the comparison as well.
        EXPECT_EQ(run.output.substr(run.output.size() - 3), "403") << run.output;
    }
    EXPECT_TRUE(mServer->Received().empty());
}

TEST_F(ServerWebPeerTest, WebSocketClientIsAnsweredInTextFrames)
{
    if (!HasNodePeer())
        GTEST_SKIP() << "node or tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    // Without a leading slash this is a connection-information get, so the server answers with its
    // own network ID. The same name as "/network_id" over HTTP goes to the owner instead.
    const PeerRun handshake = WebSocket("get network_id");
    EXPECT_EQ(handshake.status, 0) << handshake.output;
    EXPECT_EQ(handshake.output, "{\"path\":\"network_id\",\"data\":\"" +
                                    Ntwk_NetworkID::GetNetworkID().ToDashedString() + "\"}\n");

    const PeerRun post = WebSocket("post do_it 1");
    EXPECT_EQ(post.status, 0) << post.output;
    EXPECT_EQ(post.output, "{\"path\":\"do_it\",\"data\":\"post do_it\"}\n");
    // Two messages were sent but only the post reached the owner, so there is one entry.
    ASSERT_EQ(mServer->mClientNames.size(), 1u);
    EXPECT_EQ(mServer->mClientNames[0], "webs");
}

TEST_F(ServerWebPeerTest, WebSocketFromAForeignPageIsRefused)
{
    if (!HasNodePeer())
        GTEST_SKIP() << "node or tests/peers/ws is not installed (scripts/setup runs npm ci there)";
    // A local page is accepted although its origin differs from the server's address in both host
    // name and port.
    const PeerRun local = WebSocket("get process_id", "http://localhost:3000");
    EXPECT_EQ(local.status, 0) << local.output;
    const PeerRun foreign = WebSocket("get process_id", "https://evil.example");
    // The client script exits with 1 when the handshake is refused, and its output names the HTTP
    // status.
    EXPECT_EQ(foreign.status, 1) << foreign.output;
    EXPECT_NE(foreign.output.find("refused with HTTP 403"), std::string::npos) << foreign.output;
}

// The echo server's answer to a command, as an HTTP response (bodiless: its
// head only, as HEAD gets it).
std::string EchoResponse(const std::string& type, const std::string& path, bool bodiless = false)
{
    // The path goes in unescaped, so expected answers can only be built for paths that need no
    // JSON escaping.
    const std::string body = R"({"path":")" + path + R"(","data":")" + type + " " + path + R"("})";
    // Content-Length counts the body even when it is left out, as a HEAD answer requires: for "get
    // /x" it is 29 either way. Tests compare whole answers, so the order of the headers matters.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + (bodiless ? "" : body);
}

std::string Closing(int status)
{
    // The expected text comes from the library's own function, so the tables check which status is
    // sent and where, not its wording. The curl test below spells out some of the bodies.
    return Ntwk::HTTPClosingAnswer(status);
}

// Talks to the server over a raw socket, because curl would not send most of these malformed or
// pipelined requests as written.
class ServerHTTPTableTest : public ServerWebPeerTest {
protected:
    rawpeer::RawPeer Connect()
    {
        rawpeer::RawPeer peer = rawpeer::RawPeer::ConnectTcp(mServer->GetPort());
        // Test and server share the main thread. Draining the loop while the peer idles is what
        // lets the server read and answer during a blocking read.
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }

    // A plain get on a new connection is still served.
    void ExpectAlive()
    {
        rawpeer::RawPeer peer = Connect();
        ASSERT_TRUE(peer.Send("GET /alive HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string expected = EchoResponse("get", "/alive");
        bool closed = false;
        std::string got;
        // The connection stays open after the answer, so reading stops at the expected length
        // rather than at the close.
        while (got.size() < expected.size() && !closed)
            got += peer.ReadUntilClose(std::chrono::milliseconds(200), &closed);
        EXPECT_EQ(got, expected) << "liveness get";
    }
};

TEST_F(ServerHTTPTableTest, HostileRequestsAreAnsweredInOrderAndNothingBehindARefusalRuns)
{
    const std::string evil = "Host: evil.example\r\nOrigin: https://evil.example\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";
    // A complete request of 59 bytes, used as the body of another one. If the server got the outer
    // length wrong it would run this as a command, and "set /evil" would show up among the served
    // ones.
    const std::string inner = "PUT /evil HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\n1";
    const std::string innerLength = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    // A valid get placed after the request under test. It has to be served where the connection
    // stays open and must go unanswered where a refusal closes it.
    const std::string behind = "GET /behind HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string answer; // everything the server sends
        bool closes;
        std::vector<std::string> served; // "type path" of each command the owner got
    };
    // Answers are joined in the order of the requests. With two Content-Lengths the values are 1
    // and 60: by the first, the 59 bytes of inner would be a request of their own, by the second
    // they would be body, so the only accepted outcome is a refusal.
    const Case cases[] = {
        // Without a length or a coding the body is empty: the request is
        // checked and served as any other.
        {"POST without Content-Length from a foreign page",
         "POST /x HTTP/1.1\r\n" + evil + "\r\n" + behind,
         Closing(403),
         true,
         {}},
        {"PUT without Content-Length",
         "PUT /x HTTP/1.1\r\n" + host + "\r\n" + behind,
         EchoResponse("set", "/x") + EchoResponse("get", "/behind"),
         false,
         {"set /x", "get /behind"}},
        {"chunked body",
         "POST /x HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n0\r\n\r\n" +
             behind,
         Closing(411),
         true,
         {}},
        {"unknown coding",
         "POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n" + behind,
         Closing(400),
         true,
         {}},
        {"two Content-Lengths",
         "POST /x HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: " +
             std::to_string(inner.size() + 1) + "\r\n\r\n1" + inner,
         Closing(400),
         true,
         {}},
        {"DELETE with a body",
         "DELETE /x HTTP/1.1\r\n" + host + innerLength + "\r\n" + inner + behind,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nContent-Type: application/json\r\n\r\n" +
             EchoResponse("get", "/behind"),
         false,
         {"get /behind"}},
        {"allowed PUT, then a foreign request in the same write",
         "PUT /a HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\n1GET /b HTTP/1.1\r\n" + evil +
             "\r\n" + behind,
         EchoResponse("set", "/a") + Closing(403),
         true,
         {"set /a"}},
        {"pipelined gets, then garbage",
         "GET /1 HTTP/1.1\r\n" + host + "\r\nGET /2 HTTP/1.1\r\n" + host +
             "\r\nGET /\x01 HTTP/1.1\r\n\r\n" + behind,
         EchoResponse("get", "/1") + EchoResponse("get", "/2") + Closing(400),
         true,
         {"get /1", "get /2"}},
        {"HEAD, OPTIONS and GET",
         "HEAD /h HTTP/1.1\r\n" + host + "\r\nOPTIONS * HTTP/1.1\r\n" + host +
             "Origin: http://localhost:3000\r\nAccess-Control-Request-Method: PUT\r\n\r\n" + behind,
         EchoResponse("get", "/h", true) +
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
             "Content-Type: application/json\r\nAllow: GET, HEAD, POST, PUT, OPTIONS\r\n\r\n" +
             EchoResponse("get", "/behind"),
         false,
         {"get /h", "get /behind"}},
        {"header block of 70 KiB",
         "GET /big HTTP/1.1\r\nX-Pad: " + std::string(70 * 1024, 'a') + "\r\n\r\n" + behind,
         Closing(431),
         true,
         {}},
        // A folded line would join "1" and "2" into a length of 12.
        {"obs-fold",
         "POST /x HTTP/1.1\r\n" + host + "Content-Length: 1\r\n 2\r\n\r\n1" + inner,
         Closing(400),
         true,
         {}},
        {"a signed Content-Length",
         "POST /x HTTP/1.1\r\n" + host + "Content-Length: +7\r\n\r\n1234567" + behind,
         Closing(400),
         true,
         {}},
        {"two Host headers",
         "GET /x HTTP/1.1\r\n" + host + host + "\r\n" + behind,
         Closing(400),
         true,
         {}},
        {"HTTP/1.1 without Host", "GET /x HTTP/1.1\r\n\r\n" + behind, Closing(400), true, {}},
        {"HTTP/1.0 without Host",
         "GET /x HTTP/1.0\r\n\r\n",
         EchoResponse("get", "/x"),
         false,
         {"get /x"}},
        // Closed at once: the body is never awaited.
        {"Content-Length of 2^63-1",
         "PUT /x HTTP/1.1\r\n" + host + "Content-Length: 9223372036854775807\r\n\r\n1",
         Closing(413),
         true,
         {}},
        // Only "Upgrade: websocket" with the "upgrade" token of Connection on
        // a GET asks for an upgrade.
        {"a header naming upgrade is no upgrade",
         "GET /x HTTP/1.1\r\n" + host +
             "X-Upgrade-Info: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         EchoResponse("get", "/x"),
         false,
         {"get /x"}},
        {"an upgrade without Connection: upgrade",
         "GET /x HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: keep-alive\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
         EchoResponse("get", "/x"),
         false,
         {"get /x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Received() grows over the whole table, and ExpectAlive adds a get after every case, so
        // only entries from this index on belong to the current case.
        const std::size_t before = mServer->Received().size();
        rawpeer::RawPeer peer = Connect();
        ASSERT_TRUE(peer.Send(c.bytes));
        bool closed = false;
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A closing case is read until the close, so bytes sent after the refusal are caught too.
        // Any other case is read until the expected length is in. The deadline ends both when the
        // server stays silent.
        while (!closed && std::chrono::steady_clock::now() < deadline &&
               (c.closes || got.size() < c.answer.size()))
            got += peer.ReadUntilClose(std::chrono::milliseconds(100), &closed);
        // The extra 200 ms bring in surplus bytes or an unexpected close, which the two checks
        // below then report.
        if (!c.closes)
            got += peer.ReadUntilClose(std::chrono::milliseconds(200), &closed); // nothing more
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(closed, c.closes);
        std::vector<std::string> served;
        const auto received = mServer->Received();
        for (std::size_t i = before; i < received.size(); ++i)
            served.push_back(received[i].type + " " + received[i].path);
        // Types are the command's words, not the HTTP methods: PUT appears as "set" and HEAD as
        // "get".
        EXPECT_EQ(served, c.served);
        ExpectAlive();
    }
}

TEST_F(ServerHTTPTableTest, HugeHeaderBlockIsRefusedAfterItsLimitNotParsedWhole)
{
    // 4 MiB of header that never ends: refused once 64 KiB are in, whatever
    // else is still being written.
    rawpeer::RawPeer peer = Connect();
    // Written from a second thread so that the answer can be read while the block is still going
    // out. The result of Send is ignored because the server may close before all of it is written.
    std::thread writer(
        [&peer] { peer.Send("GET /big HTTP/1.1\r\nX-Pad: " + std::string(4 * 1024 * 1024, 'a')); });
    bool closed = false;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < deadline)
        got += peer.ReadUntilClose(std::chrono::milliseconds(100), &closed);
    // The thread uses peer by reference and must be joined before the scope ends. No ASSERT may
    // come before this line, since returning with a joinable thread terminates the program.
    writer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, Closing(431));
    // Has to come before ExpectAlive, whose own get is recorded as well.
    EXPECT_TRUE(mServer->Received().empty());
    ExpectAlive();
}

TEST_F(ServerHTTPTableTest, CurlMeetsHeadOptionsChunkedUploadsAndDeleteBodies)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    struct Case {
        const char* name;
        std::string arguments;
        std::string output; // what curl prints, then the status it got
    };
    const std::string url = "http://" + mBase + "/x";
    // HEAD and OPTIONS leave the output empty because the loop below checks them by name. The
    // chunked upload reads an empty input, so the transfer coding alone brings the 411.
    const Case cases[] = {
        {"HEAD", "-I " + url, ""},
        {"OPTIONS", "-i -X OPTIONS " + url, ""},
        {"chunked upload", "-H 'Transfer-Encoding: chunked' -d @- " + url + " < /dev/null",
         "{\"error\":\"ntwk.length_required\"}\n411"},
        // A POST with no body carries no length: an empty body.
        {"POST without a body", "-X POST " + url,
         R"({"path":"/x","data":"post /x"})"
         "\n200"},
        {"POST without a body from a foreign page",
         "-X POST -H 'Origin: https://evil.example' " + url, "{\"error\":\"ntwk.forbidden\"}\n403"},
        {"DELETE with a body", "-X DELETE -d 'PUT /evil HTTP/1.1' " + url, "\n404"},
        {"POST from a foreign page", "-X POST -H 'Origin: https://evil.example' -d 1 " + url,
         "{\"error\":\"ntwk.forbidden\"}\n403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerRun run = Curl(c.arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        if (std::string(c.name) == "HEAD") {
            // The head of the get's answer, without its body.
            EXPECT_EQ(run.output, EchoResponse("get", "/x", true) + "\n200");
        } else if (std::string(c.name) == "OPTIONS") {
            EXPECT_NE(run.output.find("Allow: GET, HEAD, POST, PUT, OPTIONS"), std::string::npos)
                << run.output;
            // Without Access-Control headers a browser's preflight fails, so a page of another
            // origin gets no leave to send its request.
            EXPECT_EQ(run.output.find("Access-Control"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output, c.output);
        }
        const PeerRun alive = Curl("http://" + mBase + "/alive");
        EXPECT_EQ(alive.output, R"({"path":"/alive","data":"get /alive"})"
                                "\n200");
    }
    // The body of the DELETE case reads like a request line for /evil. Seeing that path here would
    // mean the body had been taken for the next request.
    for (const auto& seen : mServer->Received())
        EXPECT_NE(seen.path, "/evil");
}

} // namespace
