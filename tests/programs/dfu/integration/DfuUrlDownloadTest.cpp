// --download_url against a small HTTP server on a free local port: only a
// complete image reaches the device; anything else fails before the device
// is switched into DFU mode.

#include "programs/dfu/DfuTestSupport.h"

#include <gmock/gmock.h>

#include "dfu.h"

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace oskor;
using namespace oskor::test;

namespace {

// Answers each request with the raw bytes scripted for its path; a script of
// "" closes the connection without a word.
class ScriptedHttpServer {
public:
    // Port 0 lets the kernel pick a free port, and getsockname then reads back which one it was.
    // The socket is already listening when the thread starts, so a client that connects straight
    // after construction waits in the backlog instead of being refused.
    explicit ScriptedHttpServer(std::map<std::string, std::string> scripts)
        : mScripts(std::move(scripts))
    {
        mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(mListen, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
        mPort = ntohs(addr.sin_port);
        mThread = std::thread([this] { Serve(); });
    }
    // The thread is joined before the socket is closed, so Serve never polls a descriptor that is
    // gone or whose number has been given to something else.
    ~ScriptedHttpServer()
    {
        mStop = true;
        mThread.join();
        ::close(mListen);
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    int Requests() const { return mRequests; }

private:
    // Handles one connection at a time on the server thread; further clients wait in the listen
    // backlog until Answer returns.
    void Serve()
    {
        while (!mStop) {
            pollfd pfd{mListen, POLLIN, 0};
            // The 50 ms limit is what lets an idle server notice mStop; without a timeout the join
            // in the destructor would wait for one more connection.
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Answer(fd);
            ::close(fd);
        }
    }
    // Reads until the blank line that ends the request headers, then sends the script for the
    // path. A client that closes early or stays silent for 10 seconds gets no reply and is not
    // counted in mRequests.
    void Answer(int fd)
    {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) <= 0)
                return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        ++mRequests;
        // For "GET /fw.bin HTTP/1.1" the first space is at 3, so start is 4; the next space is at
        // 11, and the 7 characters between are "/fw.bin".
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        const auto it = mScripts.find(path);
        const std::string reply =
            it != mScripts.end() ? it->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        size_t sent = 0;
        while (sent < reply.size()) {
            // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
            // that has already hung up into an error return; otherwise SIGPIPE would end the whole
            // test program.
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    }

    // Read by the server thread without a lock, which holds because the map is filled before the
    // thread starts and is not changed afterwards.
    std::map<std::string, std::string> mScripts;
    int mListen = -1;
    uint16_t mPort = 0;
    // The two atomics are the state that the test thread and the server thread use at the same
    // time.
    std::atomic<bool> mStop{false};
    std::atomic<int> mRequests{0};
    std::thread mThread;
};

constexpr uint16_t kBlock = 64;

std::string body_text(size_t size)
{
    const std::vector<uint8_t> image = image_of(size);
    return std::string(image.begin(), image.end());
}

// The declared length is separate from the body so that a reply can promise more than it sends, as
// "/short" does with 100 of 202 bytes.
std::string ok_with_length(const std::string& body, size_t declared)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(declared) + "\r\nConnection: close\r\n\r\n" + body;
}

class DfuUrlDownload : public testing::Test {
protected:
    // The body is 3 * 64 + 10 = 202 bytes, so the last transfer block is only partly filled and
    // the padding gets tested too.
    DfuUrlDownload()
        : mBody(body_text(3 * kBlock + 10)),
          mServer({
              {"/fw.bin", ok_with_length(mBody, mBody.size())},
              {"/no-length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + mBody},
              {"/short", ok_with_length(mBody.substr(0, 100), mBody.size())},
              {"/cut", ""},
              {"/cut-headers", "HTTP/1.1 200 OK\r\nContent-Le"},
              {"/gone", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"},
              {"/error", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops"},
              {"/moved", "HTTP/1.1 302 Found\r\nLocation: /fw.bin\r\nContent-Length: 5\r\n\r\nmoved"},
              {"/empty", ok_with_length("", 0)},
          })
    {
        FakeDfuConfig config;
        config.serial = "SN-1";
        config.transferSize = kBlock;
        mDevice = &mUsb.Add(config);
    }

    // Has to stay declared before mServer: members are initialised in declaration order, and the
    // server's scripts are built from this text.
    std::string mBody;
    ScriptedHttpServer mServer;
    FakeUsbBackend mUsb;
    FakeDfuDevice* mDevice = nullptr;
    FakeClock mClock;
};

// Without a Content-Length the end of the connection marks the end of the body, so "/no-length"
// counts as complete just like "/fw.bin".
TEST_F(DfuUrlDownload, CompleteImageIsFlashed)
{
    for (const char* path : {"/fw.bin", "/no-length"}) {
        // Each path gets its own backend and device, so Received holds the blocks of one run only.
        FakeUsbBackend usb;
        FakeDfuConfig config = mDevice->Config();
        FakeDfuDevice& device = usb.Add(config);
        const std::string url = mServer.Url(path);
        const ToolRun run = run_tool(usb, mClock, {"--download_url", url.c_str(), "SN-1"});
        EXPECT_EQ(run.code, 0) << path << run.err;
        EXPECT_EQ(run.out, "{\"firmware_action\":\"download_url\", \"msg\":\"Succeeded\"}");
        std::vector<uint8_t> expected(mBody.begin(), mBody.end());
        // The device takes whole blocks: the 202 bytes are filled up with zeros to 4 * 64 = 256.
        // The message checked below still names the unpadded size.
        expected.resize(4 * kBlock, 0);
        EXPECT_EQ(device.Received(), expected) << path;
        const std::vector<std::string> all = messages(run.err);
        EXPECT_THAT(all, testing::Contains(std::string("Starting URL download procedure.")));
        EXPECT_THAT(all, testing::Contains(format_text("Downloading image of %zu bytes to device...",
                                                       mBody.size())));
        EXPECT_FALSE(device.InDfuMode());
    }
}

// All cases share one device and one clock. Since both are checked after each case, the first case
// that sends a request or sleeps is the one that fails.
TEST_F(DfuUrlDownload, IncompleteOrRefusedDownloadNeverTouchesTheDevice)
{
    struct Case {
        std::string url;
        std::string reason;
    };
    // An empty reason means that only the closing error message is checked for that case. "/moved"
    // points at a good image, yet the redirect must be reported as a failure and not followed.
    const Case cases[] = {
        {mServer.Url("/gone"), "Error: URL download failed: HTTP response code said error."},
        {mServer.Url("/error"), "Error: URL download failed: HTTP response code said error."},
        {mServer.Url("/cut"), "Error: URL download failed: Server returned nothing (no headers, "
                              "no data)."},
        {mServer.Url("/cut-headers"), ""},
        {mServer.Url("/short"), "Error: URL download failed: Transferred a partial file."},
        {mServer.Url("/moved"), "Error: URL download failed: HTTP status 302."},
        {mServer.Url("/empty"), ""},
        {"file:///etc/hostname", "Error: URL download failed: Unsupported protocol."},
        {"ftp://127.0.0.1/fw.bin", "Error: URL download failed: Unsupported protocol."},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_tool(mUsb, mClock, {"--download_url", c.url.c_str()});
        EXPECT_EQ(run.code, 255) << c.url;
        EXPECT_EQ(run.out, "{\"firmware_action\":\"download_url\", \"msg\":\"Failed\"}") << c.url;
        const std::vector<std::string> all = messages(run.err);
        ASSERT_FALSE(all.empty()) << c.url;
        EXPECT_EQ(all.back(), "Error: Failed to download image file from URL.") << c.url;
        if (!c.reason.empty()) {
            EXPECT_THAT(all, testing::Contains(c.reason)) << c.url;
        }
        EXPECT_THAT(all, testing::Not(testing::Contains(
                             std::string("Detaching device from application mode."))));
        EXPECT_TRUE(mDevice->Requests().empty()) << c.url;
        EXPECT_FALSE(mDevice->InDfuMode()) << c.url;
        EXPECT_TRUE(mClock.Sleeps().empty()) << c.url;
    }
}

} // namespace
