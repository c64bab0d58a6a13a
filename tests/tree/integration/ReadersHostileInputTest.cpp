// Hostile bytes against a real object-tree server over TCP: UBJSON frames
// whose lengths nest, text commands, frames, HTTP requests and JSON-RPC
// messages carrying bytes that are not UTF-8, and values that would store
// them. Every answer is UTF-8 and well-formed JSON, and after each case the
// server still answers a get on a fresh connection.

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Frame.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Server.h"

#include "../../net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using rawpeer::RawPeer;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string Frame(const char tag[4], const std::string& body)
{
    std::string frame(tag, 4);
    const auto n = static_cast<uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((n >> shift) & 0xff)); // little-endian
    return frame + body;
}

std::string StreamBytes(const Ntwk_StreamPtr& stream)
{
    std::string bytes;
    if (stream)
        stream->ForEachChunk(0, stream->GetLength(),
                             [&](const char* piece, size_t count) { bytes.append(piece, count); });
    return bytes;
}

// A "UBJS" frame of a message whose strings hold what they are given, as a
// peer may send them: the UBJSON writer passes string bytes unchanged.
std::string UbjsonMessage(const std::string& cmd, const std::string& url, const std::string* data)
{
    ZovJsonDocument message(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = message.GetAllocator();
    message.AddMember("cmd", ZovJsonValue(cmd, allocator), allocator);
    message.AddMember("url", ZovJsonValue(url, allocator), allocator);
    if (data)
        message.AddMember("data", ZovJsonValue(*data, allocator), allocator);
    return StreamBytes(Ntwk::WriteUBJSONFrame(message));
}

// Each answer a case brings must be UTF-8 and, when it is JSON, parse.
void ExpectWellFormed(const std::string& answer, const char* what)
{
    EXPECT_TRUE(ZovStringUtils::IsValidUtf8(answer)) << what << ": " << answer;
    if (!answer.empty() && (answer.front() == '{' || answer.front() == '[')) {
        EXPECT_TRUE(ZovVar::ParseJSONShared(answer)) << what << ": " << answer;
    }
}

class ReadersHostileInputTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "The built-in tree.", false, nullptr);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override
    {
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    RawPeer Connect()
    {
        RawPeer peer = RawPeer::ConnectTcp(mServer->GetPort());
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }

    // The server still reads and answers: a get on a fresh connection.
    void ExpectAlive(const char* what)
    {
        RawPeer peer = Connect();
        ASSERT_TRUE(peer.Connected()) << what;
        ASSERT_TRUE(peer.SendText("get /status/name"));
        const std::string answer = peer.ReadText();
        EXPECT_NE(answer.find("\"path\":\"/status/name\""), std::string::npos)
            << what << ": " << answer;
        ExpectWellFormed(answer, what);
    }

    // A plain socket to the server that keeps every byte it receives (HTTP
    // answers and WebSocket frames carry no NUL to split at).
    class Wire {
    public:
        explicit Wire(int32_t port) : mFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            mConnected = ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        ~Wire() { ::close(mFd); }
        Wire(const Wire&) = delete;
        Wire& operator=(const Wire&) = delete;

        bool Send(const std::string& bytes)
        {
            return mConnected && ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                     static_cast<ssize_t>(bytes.size());
        }
        // Reads until `done` says the bytes are complete, the peer closes or
        // ten seconds pass; returns all bytes received so far.
        const std::string& ReadUntil(const std::function<bool(const std::string&)>& done)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (mConnected && std::chrono::steady_clock::now() < deadline && !done(mBytes)) {
                DrainMainLoop();
                pollfd p{mFd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                mBytes.append(buffer, static_cast<size_t>(n));
            }
            return mBytes;
        }

    private:
        int mFd;
        bool mConnected = false;
        std::string mBytes;
    };

    // The whole HTTP answer (head and the body its Content-Length gives).
    std::string HttpExchange(const std::string& request)
    {
        Wire wire(mServer->GetPort());
        if (!wire.Send(request))
            return {};
        return wire.ReadUntil(HttpComplete);
    }
    static bool HttpComplete(const std::string& answer)
    {
        const size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos)
            return false;
        const size_t field = answer.find("Content-Length: ");
        const size_t length = field < head ? std::stoul(answer.substr(field + 16)) : 0;
        return answer.size() >= head + 4 + length;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    std::shared_ptr<ZovSrv_Server> mServer;
};

} // namespace

TEST_F(ReadersHostileInputTest, MessagesNeverEndTheProcessAndAnswersStayUtf8)
{
    auto chain = [](std::string head, char marker) { return head + std::string(45000, marker); };
    const std::string badData = "\xFF\xFEtext\xC3";
    struct Case {
        const char* what;
        std::string bytes;
        bool answered; // a text answer is due
        bool repaired; // and it carries U+FFFD in place of the broken bytes
    };
    const Case cases[] = {
        // Lengths whose markers are not integers nested without bound.
        {"UBJS frame of 45 KB of string markers", Frame(Ntwk::kUBJSONTag, chain("", 'S')), false,
         false},
        {"UBJS frame: a key length of 45 KB of string markers",
         Frame(Ntwk::kUBJSONTag, chain("{", 'S')), false, false},
        {"UBJS frame: a count of 45 KB of high-precision markers",
         Frame(Ntwk::kUBJSONTag, chain("[#", 'H')), false, false},
        {"UBJS frame: a dimension of 45 KB of string markers",
         Frame(Ntwk::kUBJSONTag, chain(std::string("[$i@\x01", 5), 'S')), false, false},
        // Bytes that are not UTF-8 where answers echo them.
        {"text command path", "get /status/\xFF\xFE" + std::string(1, '\0'), true, true},
        {"text command query key and value",
         "get /status/name?k\xFF=v\xC3&x=\xE2\x82" + std::string(1, '\0'), true, true},
        {"text command func_id", "get /status/name?func_id=\xED\xA0\x80" + std::string(1, '\0'),
         true, true},
        {"UBJS frame url", UbjsonMessage("get", "/status/\xC0\xAF", nullptr), true, true},
        {"JSON frame url", Frame(Ntwk::kJSONTag, "{\"cmd\":\"get\",\"url\":\"/status/\xFF\"}"),
         false, false},
        {"JSON-RPC jsonrpc, id and method",
         "{\"jsonrpc\":\"2.0\xFF\",\"id\":\"\xFE\",\"method\":\"pi\xC3ng\"}", true, true},
        {"JSON-RPC tool name",
         "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":"
         "\"get\xF4\x90\x80\x80\"}}",
         true, false},
        // Values that would store them.
        {"text set of a quoted string",
         "set /status/test_name \"" + badData + "\"" + std::string(1, '\0'), true, true},
        {"text set of an object",
         "set /status/test_error_details {\"a\":\"" + badData + "\"}" + std::string(1, '\0'), true,
         false},
        {"UBJS frame set of a string", UbjsonMessage("set", "/status/test_error", &badData), true,
         true},
        // Numbers beyond the double range.
        {"text set of a number past the double range",
         "set /status/test_error_details {\"a\":1.8e308}" + std::string(1, '\0'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            RawPeer peer = Connect();
            ASSERT_TRUE(peer.Connected());
            ASSERT_TRUE(peer.Send(c.bytes));
            // Whatever comes back is read until the peer falls silent.
            std::vector<std::string> answers;
            for (std::string a = peer.ReadText(std::chrono::milliseconds(c.answered ? 5000 : 500));
                 !a.empty(); a = peer.ReadText(std::chrono::milliseconds(500)))
                answers.push_back(a);
            if (c.answered) {
                EXPECT_FALSE(answers.empty());
            }
            bool repaired = false;
            for (const std::string& a : answers) {
                ExpectWellFormed(a, c.what);
                repaired |= a.find(kReplacement) != std::string::npos;
            }
            if (c.repaired) {
                EXPECT_TRUE(repaired) << (answers.empty() ? std::string() : answers.front());
            }
        }
        ExpectAlive(c.what);
        // What a case stored never breaks the status object for anyone.
        RawPeer reader = Connect();
        ASSERT_TRUE(reader.SendText("get /status"));
        ExpectWellFormed(reader.ReadText(), c.what);
    }
}

TEST_F(ReadersHostileInputTest, HttpRequestTargetsThatAreNotUtf8AreAnsweredInUtf8)
{
    const char* targets[] = {"/status/\xFF\xFE", "/status/name?func_id=\xC3", "/st\xE0\x80tus"};
    for (const char* target : targets) {
        SCOPED_TRACE(testing::PrintToString(std::string(target)));
        const std::string answer =
            HttpExchange(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << answer;
        const size_t head = answer.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        const std::string body = answer.substr(head + 4);
        ExpectWellFormed(body, target);
        ExpectAlive(target);
    }
}

TEST_F(ReadersHostileInputTest, WebSocketTextMessageCarryingNestedLengthsIsOnlyARefusedFrame)
{
    Wire wire(mServer->GetPort());
    ASSERT_TRUE(wire.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n"));
    const std::string head = wire.ReadUntil(
        [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
    ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 101") << head;

    // Masked text frames (a zero mask leaves the payload as it is).
    auto textFrame = [](const std::string& payload) {
        std::string frame = "\x81";
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(0x80 | payload.size()));
        } else {
            frame.push_back(static_cast<char>(0xFE)); // a 16-bit length follows
            frame.push_back(static_cast<char>(payload.size() >> 8));
            frame.push_back(static_cast<char>(payload.size() & 0xff));
        }
        frame.append(4, '\0');
        return frame + payload;
    };
    ASSERT_TRUE(wire.Send(textFrame(Frame(Ntwk::kUBJSONTag, std::string(45000, 'S')))));
    // The message behind it on the same connection is still read and answered.
    ASSERT_TRUE(wire.Send(textFrame("get /status/name")));
    const std::string answer = wire.ReadUntil([](const std::string& bytes) {
        return bytes.find("\"path\":\"/status/name\"") != std::string::npos;
    });
    EXPECT_NE(answer.find("\"path\":\"/status/name\""), std::string::npos) << answer;
    ExpectAlive("WebSocket text message of a UBJS frame of 45 KB of string markers");
}

TEST_F(ReadersHostileInputTest, StoredBytesThatAreNotUtf8ReadBackRepaired)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("set /status/test_name \"a\xFF\"b\""));
    ASSERT_FALSE(peer.ReadText().empty());
    ASSERT_TRUE(peer.SendText("get /status/test_name"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/status/test_name\",\"data\":{\"value\":\"a" +
                                   kReplacement + "\\\"b\"}}");

    // A UBJSON peer's string is kept as sent and written out repaired.
    const std::string raw = "c\xC3";
    ASSERT_TRUE(peer.Send(UbjsonMessage("set", "/status/test_name", &raw)));
    ASSERT_FALSE(peer.ReadText().empty());
    ASSERT_TRUE(peer.SendText("get /status/test_name"));
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/status/test_name\",\"data\":{\"value\":\"c" + kReplacement + "\"}}");
}
