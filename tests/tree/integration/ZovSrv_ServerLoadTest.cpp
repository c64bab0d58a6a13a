// The object-tree server on a real port under hostile load, through raw
// socket peers: a peer that never reads its answers, frames held over the
// limit of all connections, one connection's burst of requests (which the
// server stops reading while it holds its most commands), and loopback
// peers of other accounts (a socket table the test drives, and a real child
// that runs as user nobody). After each case a new peer's get shows that the
// server still answers.

#include "tree/TreeTestSupport.h"

#include "net/Ntwk_Command.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Server.h"
#include "support/FakeSocketTable.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include "net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace treetest;
using rawpeer::RawPeer;

namespace {

constexpr uint32_t kOtherUser = 12345;
constexpr uint32_t kNobody = 65534;

// Records the properties read, in order (the main thread reads them).
class RecordingObject : public TestObject {
public:
    using TestObject::TestObject;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override
    {
        mRead.push_back(name);
        return TestObject::GetPropertyValue(name, out, allocator);
    }
    std::vector<std::string> mRead;
};

// A JSON frame of exactly size bytes holding a get of the path (blanks pad
// the JSON text).
std::string GetFrame(const std::string& path, size_t size)
{
    Ntwk_GetCommand get(Ntwk_URL(path, true));
    const Ntwk_StreamPtr stream = get.StreamOut(nullptr, Ntwk_Command::eFormat_JSONFrame, 0);
    std::string frame;
    stream->ForEachChunk(0, stream->GetLength(),
                         [&](const char* piece, size_t count) { frame.append(piece, count); });
    if (frame.size() < size)
        frame.append(size - frame.size(), ' ');
    const uint32_t body = static_cast<uint32_t>(frame.size() - 8);
    std::memcpy(frame.data() + 4, &body, 4); // little-endian host
    return frame;
}

class ServerLoadTest : public zovtest::MainLoopFixture {
public:
    // Public: the cases of the tables act on the fixture.
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovThread::SetMainThread();
        mRoot->AddChild(mA.get());
        mA->AddChild(mB.get());
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, mRoot);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
        mPort = mServer->GetPort();
    }

    void TearDown() override
    {
        Ntwk_Connection::SetLimitsForTesting(0, 0);
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    RawPeer Peer()
    {
        RawPeer peer = RawPeer::ConnectTcp(mPort);
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }

    // A new peer gets an answer from the tree.
    void ExpectServerAnswers()
    {
        RawPeer peer = Peer();
        ASSERT_TRUE(peer.SendText("get /a/b/gain/value?func_id=1"));
        EXPECT_EQ(peer.ReadText(),
                  "{\"path\":\"/a/b/gain/value\",\"parameters\":{\"func_id\":1},\"data\":1.0}");
    }

    // Waits (in real time, without running the main loop) until the server's
    // sockets hold that many received commands for the main thread.
    bool WaitForPendingCommands(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (PendingCommands() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    size_t PendingCommands()
    {
        size_t pending = 0;
        for (const auto& socket : mServer->GetSockets())
            pending += socket->GetNumPendingCommands();
        return pending;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mA = Make<TestObject>("a");
    std::shared_ptr<RecordingObject> mB = Make<RecordingObject>("b");
    std::shared_ptr<ZovSrv_Server> mServer;
    int32_t mPort = 0;
};

TEST_F(ServerLoadTest, HostilePeersAreCutOffAndTheServerGoesOnAnswering)
{
    struct Case {
        const char* mName;
        std::function<void(ServerLoadTest&)> mRun;
    };
    const Case cases[] = {
        {"a peer that never reads its answers is disconnected with one line",
         [](ServerLoadTest& t) {
             Ntwk_Connection::SetLimitsForTesting(0, 4 * 1024 * 1024);
             RawPeer peer = t.Peer();
             // Answers of 256 KiB each: 200 of them are far more than the
             // socket buffers take.
             ASSERT_TRUE(peer.SendText("set /a/b/label \"" + std::string(256 * 1024, 'x') + "\""));
             ASSERT_FALSE(peer.ReadText().empty());
             std::string burst;
             for (int i = 0; i < 200; ++i)
                 burst += "get /a/b/label/value" + std::string(1, '\0');
             ASSERT_TRUE(peer.Send(burst));
             EXPECT_TRUE(RunMainUntil([&] { return t.mLog.Contains("the peer does not read"); }));
             EXPECT_TRUE(peer.WaitForClose(std::chrono::seconds(10)));
             RunMainUntil([&] { return t.mServer->GetSockets().empty(); });
             EXPECT_EQ(t.mLog.Count("the peer does not read"), 1);
             EXPECT_EQ(t.mLog.Count("sendMessage() returned false"), 0);
         }},
        {"a frame that would take the held bytes of all connections over their limit is "
         "refused on its connection only",
         [](ServerLoadTest& t) {
             Ntwk_Connection::SetLimitsForTesting(2 * 1024 * 1024, 0);
             const std::string held = GetFrame("/a/b/gain/value", 600 * 1024);
             RawPeer holder = t.Peer();
             ASSERT_TRUE(holder.Send(held.substr(0, held.size() - 10)));
             const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             while (Ntwk_Connection::GetHeldBytesOfAll() < 590 * 1024 &&
                    std::chrono::steady_clock::now() < deadline)
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_GE(Ntwk_Connection::GetHeldBytesOfAll(), 590u * 1024);

             RawPeer large = t.Peer();
             ASSERT_TRUE(large.Send(GetFrame("/a/b/gain/value", 1536 * 1024).substr(0, 4096)));
             EXPECT_EQ(large.ReadText(), "");
             EXPECT_TRUE(large.WaitForClose(std::chrono::seconds(10)));
             EXPECT_EQ(t.mLog.Count("would take the bytes held for all connections"), 1);

             // A smaller frame still fits, and the held one completes.
             RawPeer small = t.Peer();
             ASSERT_TRUE(small.Send(GetFrame("/a/b/count/value", 100 * 1024)));
             EXPECT_NE(small.ReadText().find("/a/b/count/value"), std::string::npos);
             ASSERT_TRUE(holder.Send(held.substr(held.size() - 10)));
             EXPECT_NE(holder.ReadText().find("/a/b/gain/value"), std::string::npos);
             // The block that grew for the held frame is freed once it is read.
             EXPECT_TRUE(
                 RunMainUntil([] { return Ntwk_Connection::GetHeldBytesOfAll() < 600u * 1024; }));
         }},
        {"one connection's burst does not hold up another connection's request",
         [](ServerLoadTest& t) {
             RawPeer burst = t.Peer();
             RawPeer other = t.Peer();
             ASSERT_TRUE(burst.SendText("get /ping"));
             ASSERT_FALSE(burst.ReadText().empty());
             ASSERT_TRUE(other.SendText("get /ping"));
             ASSERT_FALSE(other.ReadText().empty());
             ASSERT_TRUE(RunMainUntil([&] { return t.mServer->GetSockets().size() == 2; }));

             constexpr int kBurst = 5000;
             std::string requests;
             for (int i = 0; i < kBurst; ++i)
                 requests += "get /a/b/gain/value" + std::string(1, '\0');
             ASSERT_TRUE(burst.Send(requests));
             // The socket stops reading once it holds its most commands for
             // the main thread: the rest of the burst waits in the kernel.
             ASSERT_TRUE(t.WaitForPendingCommands(Ntwk_Socket::kMaxPendingCommands));
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             const size_t held = t.PendingCommands();
             EXPECT_LT(held, static_cast<size_t>(kBurst));
             EXPECT_LE(held,
                       Ntwk_Socket::kMaxPendingCommands + Ntwk_Connection::kReadBufferSize / 20);
             ASSERT_TRUE(other.SendText("get /a/b/serial/value"));
             ASSERT_TRUE(t.WaitForPendingCommands(held + 1));

             t.mB->mRead.clear();
             EXPECT_NE(other.ReadText().find("\"data\":7"), std::string::npos);
             const auto& read = t.mB->mRead;
             const auto serial = std::find(read.begin(), read.end(), "serial");
             ASSERT_NE(serial, read.end());
             // At most a small slice of the burst went first.
             EXPECT_LE(serial - read.begin(), kBurst / 10);
             // The rest of the burst is read and answered as the main thread
             // takes it.
             std::string answers;
             burst.SetIdle([] { DrainMainLoop(); });
             for (int i = 0; i < kBurst; ++i)
                 answers = burst.ReadText();
             EXPECT_EQ(answers, "{\"path\":\"/a/b/gain/value\",\"data\":1.0}");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mLog.Clear();
        c.mRun(*this);
        Ntwk_Connection::SetLimitsForTesting(0, 0);
        ExpectServerAnswers();
    }
}

TEST_F(ServerLoadTest, LoopbackPeersOfOtherAccountsAreClosedBeforeTheirFirstMessage)
{
    const uint32_t self = static_cast<uint32_t>(::geteuid());
    struct Case {
        const char* mName;
        std::optional<uint32_t> mOwner;
        bool mAllowRemote;
        bool mServed;
        const char* mLogged;
    };
    const Case cases[] = {
        {"another account", kOtherUser, false, false, "its socket belongs to user 12345"},
        {"an owner the table does not know", std::nullopt, false, false,
         "the owner of its socket is unknown"},
        {"root", 0u, false, true, nullptr},
        {"this user", self, false, true, nullptr},
        {"another account with remote connections allowed", kOtherUser, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mLog.Clear();
        mKeys.Set("allow_remote_connections", c.mAllowRemote);
        {
            zovtest::FakeSocketTable table;
            table.SetOwner(c.mOwner);
            RawPeer peer = Peer();
            ASSERT_TRUE(peer.Connected());
            peer.SendText("get /ping");
            if (c.mServed) {
                EXPECT_NE(peer.ReadText().find("\"data\":true"), std::string::npos);
            } else {
                EXPECT_EQ(peer.ReadText(), "");
                EXPECT_TRUE(peer.WaitForClose(std::chrono::seconds(10)));
                EXPECT_EQ(mLog.Count("Refused connection from 127.0.0.1:"), 1);
                EXPECT_TRUE(mLog.Contains(c.mLogged));
            }
            // The table is asked about the peer's end: its own end is the
            // peer's port, the other the server's.
            if (!c.mAllowRemote) {
                ASSERT_EQ(table.Lookups().size(), 1u);
                EXPECT_EQ(table.Lookups()[0].first.mPort, peer.Port());
                EXPECT_EQ(table.Lookups()[0].second.mPort, mPort);
            } else {
                EXPECT_TRUE(table.Lookups().empty());
            }
        }
        mKeys.Set("allow_remote_connections", false);
        ExpectServerAnswers();
    }
}

TEST_F(ServerLoadTest, AChildRunningAsNobodyIsRefusedByTheKernelsSocketTable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as user nobody";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(mPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        const char request[] = "get /ping";
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        char answer[64];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        ::_exit(n > 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(RunMainUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not connect, 3: no setuid";
    EXPECT_EQ(mLog.Count("its socket belongs to user 65534"), 1);
    ExpectServerAnswers();
}

TEST_F(ServerLoadTest, ListenBacklogIsTheSystemsMaximum)
{
    // ss shows a listening socket's backlog as its send queue.
    const std::string command = "ss -ltnH 'sport = :" + std::to_string(mPort) + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        GTEST_SKIP() << "cannot run ss";
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    if (status != 0 || output.empty())
        GTEST_SKIP() << "ss (iproute2) is not installed";
    char state[32] = {};
    unsigned long receiveQueue = 0, backlog = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "%31s %lu %lu", state, &receiveQueue, &backlog), 3)
        << output;
    unsigned long systemMax = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemMax;
    EXPECT_EQ(backlog, std::min<unsigned long>(SOMAXCONN, systemMax));
    EXPECT_GT(backlog, 128u);
}

} // namespace
