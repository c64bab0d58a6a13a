#pragma once
// A real object-tree server over TCP for tables of hostile input, with the
// peers that send it: text and frames through RawPeer, HTTP and WebSocket
// bytes through Wire, and the liveness get on a fresh connection that
// follows each hostile row.

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Frame.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Server.h"

#include "net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostile {

using rawpeer::RawPeer;

inline const std::string kReplacement = "\xEF\xBF\xBD";

inline std::string Frame(const char tag[4], const std::string& body)
{
    std::string frame(tag, 4);
    const auto n = static_cast<uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((n >> shift) & 0xff)); // little-endian
    return frame + body;
}

inline std::string StreamBytes(const Ntwk_StreamPtr& stream)
{
    std::string bytes;
    if (stream)
        stream->ForEachChunk(0, stream->GetLength(),
                             [&](const char* piece, size_t count) { bytes.append(piece, count); });
    return bytes;
}

// A "UBJS" frame of a message whose strings hold what they are given, as a
// peer may send them: the UBJSON writer passes string bytes unchanged.
inline std::string UbjsonMessage(const std::string& cmd, const std::string& url,
                                 const std::string* data)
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
inline void ExpectWellFormed(const std::string& answer, const char* what)
{
    EXPECT_TRUE(ZovStringUtils::IsValidUtf8(answer)) << what << ": " << answer;
    if (!answer.empty() && (answer.front() == '{' || answer.front() == '[')) {
        EXPECT_TRUE(ZovVar::ParseJSONShared(answer)) << what << ": " << answer;
    }
}

class HostileReaderFixture : public zovtest::MainLoopFixture {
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

} // namespace hostile
