// The network server on real sockets: binding and port fallback, the local
// socket and what may stand at its path, raw peers speaking text and tagged
// frames over TCP and the local socket, the activity time-out, the linked
// network id, the 4 s check and clients joined in process or over the wire.

#include "net/Ntwk_Server.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_Client.h"
#include "net/Ntwk_Connection.h"
#include "net/Ntwk_Frame.h"
#include "net/Ntwk_LinkedNetworkID.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_ServerListener.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Socket_Server.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include "../NetTestSupport.h"
#include "../SocketTestSupport.h"
#include "RawPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using rawpeer::RawPeer;

namespace {

// Runs Ntwk_Server against real peers in the same process and judges it by the bytes a peer reads,
// by what the recording subclass saw and by the captured log. A test makes its servers through the
// fixture, starts them itself and leaves the final stop to TearDown. The server handles its
// messages on the main loop, which runs on the test's own thread, so each wait has to turn that
// loop. Tests that pin timers to the millisecond use manual time, while their socket traffic still
// takes real time.
constexpr const char* kType = "_zovtest._tcp.";

// A free TCP port whose local-socket path holds nothing either: on a shared
// machine a killed server of another run can leave its socket file behind at
// the path of a port that is free again.
int32_t FreePortWithFreeSocketPath()
{
    // The search is bounded: after 100 ports with an occupied path, a port is returned without a
    // look at its path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int32_t port = rawpeer::FreePort();
        std::error_code error;
        // symlink_status does not follow links, so even a link to nothing counts as occupied. With
        // the error_code overload a failed lookup does not throw; a status that cannot be read
        // counts as free.
        if (!fs::exists(fs::symlink_status(Ntwk_Connection::LocalSocketPath(port), error)))
            return port;
    }
    return rawpeer::FreePort();
}

using RecordingServer = sockettest::Recording<Ntwk_Server>;

// A server whose sockets get an activity time-out as they connect.
class TimingOutServer : public RecordingServer {
public:
    using RecordingServer::RecordingServer;
    void ConnectionMade(const SocketPtr& socket) override
    {
        // The check starts before the base class handles the connection. Tests wait for the socket
        // to show up in Made() and then move the clock, so by then the 300 ms must already be
        // running.
        socket->SetActivityTimeout(300);
        RecordingServer::ConnectionMade(socket);
    }
};

// A file at a local socket path that the test removes again.
struct PathGuard {
    // The path is cleared on both ends of the guard's life, and a missing file is no error. The
    // guard is a local of the test body, so it unlinks before TearDown stops a server that is
    // still listening there. unlink does not remove folders.
    explicit PathGuard(std::string path) : mPath(std::move(path)) { ::unlink(mPath.c_str()); }
    ~PathGuard() { ::unlink(mPath.c_str()); }
    std::string mPath;
};

// Fixture that owns the servers of a test together with the log capture and feature keys they run
// under. The constructor argument picks real time or manual time for the main loop.
class ServerTest : public zovtest::MainLoopFixture {
protected:
    explicit ServerTest(Time time = Time::eReal) : MainLoopFixture(time) {}

    void TearDown() override
    {
        // Servers are stopped and released while the main loop still exists. Stop also meets
        // servers that a test has already stopped, that failed to start or that were never
        // started, so it has to accept all of these.
        for (const auto& server : mServers)
            server->Stop();
        mServers.clear();
        MainLoopFixture::TearDown();
    }

    // Builds and registers a server but does not start it, so that a test can still change its
    // settings first. The shared pointer kept in mServers lets it live until TearDown. Port 0
    // leaves the choice to the system, and `local` asks for the local socket as well.
    template <class Server = RecordingServer>
    std::shared_ptr<Server> Make(int32_t port, bool local = false, const char* type = kType)
    {
        auto server = std::make_shared<Server>(type, "test_server", "test", port,
                                               "This is a Zovra Zorir Server.", local);
        mServers.push_back(server);
        return server;
    }

    // Peers that keep the main loop turning while they wait.
    static RawPeer Tcp(int32_t port)
    {
        RawPeer peer = RawPeer::ConnectTcp(port);
        // The peer waits on the thread that also runs the main loop. Without this hook a read
        // would block the very loop that has to produce the answer.
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }
    static RawPeer Local(const std::string& path)
    {
        RawPeer peer = RawPeer::ConnectLocal(path);
        peer.SetIdle([] { DrainMainLoop(); });
        return peer;
    }

    // The peer's text messages until one holds `part`.
    static std::string ReadTextWith(RawPeer& peer, const std::string& part)
    {
        // Messages passed over are consumed, so a later read cannot find them. An empty result
        // means that a read gave nothing or that 20 messages went by without a match.
        for (int i = 0; i < 20; ++i) {
            const std::string text = peer.ReadText();
            if (text.empty() || text.find(part) != std::string::npos)
                return text;
        }
        return "";
    }

    // Counts and searches cover everything since the start or the last Clear, so tests with
    // several phases clear it in between.
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    zovtest::FeatureKeyValues mKeys;
    std::vector<std::shared_ptr<Ntwk_Server>> mServers;
};

// The server's timers in manual time; the sockets are real.
class ServerTimeTest : public ServerTest {
protected:
    // Time moves only through AdvanceBy, so a test can look 1 ms before an expiry and again right
    // on it, however long the socket traffic in between takes.
    ServerTimeTest() : ServerTest(Time::eManual) {}
};

TEST_F(ServerTest, FreeConfiguredPortIsBoundAtOnceWithItsPrivateLocalSocket)
{
    const int32_t port = FreePortWithFreeSocketPath();
    PathGuard guard(Ntwk_Connection::LocalSocketPath(port));
    auto server = Make(port, true);
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->GetPort(), port);
    // No retry line means that the first attempt got the port; an equal port number alone would
    // not show that.
    EXPECT_FALSE(mLog.Contains("trying again"));
    EXPECT_TRUE(mLog.Contains("binding port " + std::to_string(port) + " to loopback only"));
    EXPECT_TRUE(server->IsCheckTimerRunning());

    struct stat st {};
    // lstat looks at the entry itself, so a link to a socket would fail the S_ISSOCK check below.
    ASSERT_EQ(::lstat(guard.mPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read and write, which keeps other users of the machine from connecting.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(server->GetSocketServer()->GetLocalSocketPath(), guard.mPath);

    server->Stop();
    EXPECT_NE(::lstat(guard.mPath.c_str(), &st), 0) << "the server's own socket file is removed";
    EXPECT_FALSE(server->IsCheckTimerRunning());

    // A restart gets the same port at once: Stop returns with it closed.
    mLog.Clear();
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->GetPort(), port);
    EXPECT_FALSE(mLog.Contains("trying again"));
}

TEST_F(ServerTest, TakenPortFallsBackToOneTheSystemChooses)
{
    // The holder listens until the test ends, so the port stays taken during Start and during the
    // lookups below.
    RawPeer holder = RawPeer::Listen(0);
    auto server = Make(holder.Port());
    ASSERT_TRUE(server->Start());
    EXPECT_NE(server->GetPort(), holder.Port());
    EXPECT_GT(server->GetPort(), 0);
    // The configured port is kept apart from the bound one. FindServer has to match either, or a
    // client that knows only the configured number would miss a server that fell back.
    EXPECT_EQ(server->GetConfiguredPort(), holder.Port());
    EXPECT_TRUE(mLog.Contains("failure trying to listen on port " + std::to_string(holder.Port())));
    EXPECT_TRUE(mLog.Contains("failed to open port.  trying again on 0"));
    // A client of the configured port still finds it in process.
    Ntwk_ServiceInfo info;
    info.mServiceType = kType;
    info.mPort = holder.Port();
    EXPECT_EQ(Ntwk_Server::FindServer(info), server);
    info.mPort = server->GetPort();
    EXPECT_EQ(Ntwk_Server::FindServer(info), server);
}

// One test for both, so that holding the fallback ports for the second
// case never gets in the way of the first.
TEST_F(ServerTest, LowPortsSwitchedOffFallBackTo50000AndNoFreePortIsAFailedStart)
{
    {
        SCOPED_TRACE("first fallback port");
        // The port has to be below 50000, or the switch would not refuse it and the first attempt
        // would succeed.
        const int32_t port = rawpeer::FreeLowPort();
        ASSERT_GT(port, 0);
        auto server = Make(port);
        // The switch acts on the binding, so it is set between Make and Start.
        server->GetSocketServer()->SetFailLowPorts(true);
        ASSERT_TRUE(server->Start());
        // The bound port may be any of the 30 in the range, because another program can hold 50000
        // itself.
        EXPECT_GE(server->GetPort(), 50000);
        EXPECT_LT(server->GetPort(), 50030);
        // Two refusals: the configured port and then 0, which also counts as below 50000. The
        // third attempt is the first that really tries to bind.
        EXPECT_EQ(mLog.Count("ports below 50000 are switched off"), 2);
        EXPECT_TRUE(mLog.Contains("trying again on 50000"));
        server->Stop();
    }
    mLog.Clear();
    {
        SCOPED_TRACE("all 32 attempts fail");
        std::vector<RawPeer> holders;
        // Fills the whole fallback range. Listening fails where another program already has the
        // port, but then the port is just as unavailable to the server. The vector keeps the
        // holders open until the block ends.
        for (int32_t port = 50000; port < 50030; ++port)
            holders.push_back(RawPeer::Listen(port)); // taken either way
        auto server = Make(rawpeer::FreeLowPort());
        server->GetSocketServer()->SetFailLowPorts(true);
        EXPECT_FALSE(server->Start());
        // The attempts are the configured port, 0 and the 30 ports from 50000 to 50029, 32 in all.
        // Each failure but the last announces another try, which gives 31 lines.
        EXPECT_EQ(mLog.Count("failed to open port.  trying again on"), 31);
        EXPECT_TRUE(mLog.Contains("no port could be bound after 32 attempts"));
        // A failed Start still leaves the check timer running, so such a server needs its Stop as
        // well; TearDown provides it.
        EXPECT_TRUE(server->IsCheckTimerRunning());
        EXPECT_EQ(server->GetSocketServer()->GetPort(), 0);
    }
}

TEST_F(ServerTest, RemoteConnectionsBindAllInterfacesWithAWarning)
{
    // The key is set before Start, because the binding done there chooses between loopback and all
    // interfaces by it.
    mKeys.Set("allow_remote_connections", true);
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(mLog.Contains("to all interfaces (allow_remote_connections is set)"));
    RawPeer peer = Tcp(server->GetPort());
    EXPECT_TRUE(peer.Connected());
}

TEST_F(ServerTest, StaleSocketOfThisUserIsReplaced)
{
    const int32_t port = FreePortWithFreeSocketPath();
    PathGuard guard(Ntwk_Connection::LocalSocketPath(port));
    rawpeer::MakeStaleSocket(guard.mPath);
    struct stat st {};
    // These two checks establish the starting point: the file exists, yet connecting to it fails.
    // Otherwise the test could pass without anything having been replaced.
    ASSERT_EQ(::lstat(guard.mPath.c_str(), &st), 0);
    ASSERT_FALSE(RawPeer::ConnectLocal(guard.mPath).Connected()) << "nobody listens there";

    auto server = Make(port, true);
    ASSERT_TRUE(server->Start());
    ASSERT_EQ(::lstat(guard.mPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A successful connect shows that a live listener has taken the place of the dead file; the
    // mode alone would not tell.
    RawPeer peer = Local(guard.mPath);
    EXPECT_TRUE(peer.Connected());
}

TEST_F(ServerTest, ForeignThingsAtTheSocketPathAreLeftAlone)
{
    zovtest::TempDir dir;
    const fs::path target = dir.Path() / "precious";
    std::ofstream(target) << "keep";
    struct Case {
        const char* name;
        // Puts the foreign thing at the given path, which is free when it is called.
        std::function<void(const std::string&)> make;
    };
    // The link points at a file with known content, so that anything done through the link would
    // show in the check of `target` at the end.
    const Case cases[] = {
        {"regular file", [](const std::string& path) { std::ofstream(path) << "keep"; }},
        {"link", [&](const std::string& path) { fs::create_symlink(target, path); }},
        {"folder", [](const std::string& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        const int32_t port = FreePortWithFreeSocketPath();
        const std::string path = Ntwk_Connection::LocalSocketPath(port);
        c.make(path);
        auto server = Make(port, true);
        EXPECT_TRUE(server->Start()) << "TCP still serves";
        // Trouble with the local socket must not count as a failed binding, which would move TCP
        // to a fallback port.
        EXPECT_EQ(server->GetPort(), port);
        EXPECT_TRUE(mLog.Contains(path + " is not a socket of this user; left alone"));
        // An empty path says that no local socket is served, so Stop has no file of its own to
        // remove.
        EXPECT_TRUE(server->GetSocketServer()->GetLocalSocketPath().empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
        RawPeer peer = Tcp(port);
        EXPECT_TRUE(peer.Connected());
        server->Stop();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "Stop leaves it too";
        // PathGuard would not do here, since one case is a folder. fs::remove takes the file, the
        // empty folder and the link, and for the link it leaves the target alone.
        fs::remove(path);
    }
    EXPECT_EQ(nettest::ReadFile(target), "keep");
}

TEST_F(ServerTest, RawPeerRunsTheConnectionExchangeUntilUBJSONFrames)
{
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    RawPeer peer = Tcp(server->GetPort());
    ASSERT_TRUE(peer.Connected());
    // Server and test share a process, so the id expected on the wire can be read directly.
    const std::string serverID = Ntwk_NetworkID::GetNetworkID().ToDashedString();

    // This update gets no answer of its own: the next text read is already the reply to the get
    // that follows.
    ASSERT_TRUE(peer.SendText(R"({"path":"network_id","data":"raw-peer-id"})"));
    ASSERT_TRUE(peer.SendText("get network_id "));
    EXPECT_EQ(peer.ReadText(), R"({"path":"network_id","data":")" + serverID + "\"}");
    ASSERT_TRUE(peer.SendText("get process_id "));
    EXPECT_EQ(peer.ReadText(), R"({"path":"process_id","data":")" + Ntwk::GetProcessID() + "\"}");
    ASSERT_TRUE(peer.SendText(R"({"path":"client_id","data":"raw"})"));
    // The data 2 selects the format, and func_id comes back in the reply's parameters. The reply
    // itself already arrives as a UBJS frame, so it is read with ReadFrame and no longer as text.
    ASSERT_TRUE(peer.SendText("post command_format?func_id=12 2"));
    const std::string frame = peer.ReadFrame();
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(frame.substr(0, 4), "UBJS");
    const ZovJsonDocumentPtr reply = Ntwk::ReadUBJSONFrame(frame.data(), frame.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(ZovVar::ToJSONString(*reply),
              R"({"path":"command_format","parameters":{"func_id":12},"data":{}})");

    // From then on the server answers in frames, whatever the peer sends.
    ZovJsonDocument get;
    get.Parse(R"({"cmd":"get","path":"network_id"})");
    // The request is a JSON frame and its reply a UBJSON one: the answer follows the agreed
    // command format and not the format of the request.
    ASSERT_TRUE(peer.Send(nettest::Bytes(*Ntwk::WriteJSONFrame(get, 0))));
    const std::string second = peer.ReadFrame();
    const ZovJsonDocumentPtr id = Ntwk::ReadUBJSONFrame(second.data(), second.size());
    ASSERT_TRUE(id);
    EXPECT_EQ(ZovVar::ToJSONString(*id), R"({"path":"network_id","data":")" + serverID + "\"}");

    ASSERT_TRUE(peer.SendText("post hello 1"));
    // A post has no reply to wait for, so the test watches the server. It is the last message on
    // this connection, so once it has arrived the earlier updates have been handled too.
    ASSERT_TRUE(RunMainUntil([&] { return !server->ReceivedAt("hello").empty(); }));
    const auto sockets = server->GetSockets();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]->GetPeerNetworkID(), "raw-peer-id");
    EXPECT_EQ(sockets[0]->GetClientName(), "raw");
    EXPECT_EQ(sockets[0]->GetCommandFormat(), 2);
    // The server's owner saw the updates, not the gets or the option.
    std::vector<std::string> paths;
    for (const auto& seen : server->Received())
        paths.push_back(seen.path);
    // Left out are the two text gets, the framed get and the command_format post, which the
    // connection deals with itself.
    EXPECT_EQ(paths, (std::vector<std::string>{"network_id", "client_id", "hello"}));
}

TEST_F(ServerTest, WebPeerWithoutAClientNameIsCalledHttp)
{
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    RawPeer peer = Tcp(server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().size() == 1; }));
    const Ntwk_SocketPtr socket = server->GetSockets()[0];
    // A dash stands for a peer that has neither given a name nor been recognized as a web peer.
    EXPECT_EQ(socket->GetClientName(), "-");
    ASSERT_TRUE(peer.Send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(RunMainUntil([&] { return socket->GetType() == Ntwk_Connection::eType_HTTP; }));
    EXPECT_EQ(socket->GetClientName(), "http");
}

TEST_F(ServerTest, LocalSocketPeerIsServedLikeATcpOne)
{
    const int32_t port = FreePortWithFreeSocketPath();
    PathGuard guard(Ntwk_Connection::LocalSocketPath(port));
    auto server = Make(port, true);
    ASSERT_TRUE(server->Start());
    RawPeer peer = Local(guard.mPath);
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.SendText("get process_id "));
    EXPECT_EQ(peer.ReadText(), R"({"path":"process_id","data":")" + Ntwk::GetProcessID() + "\"}");
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 1; }));
    // The line names the port although the peer came through a file, because the socket path is
    // derived from the port.
    EXPECT_TRUE(mLog.Contains("Accepted local socket from port " + std::to_string(port)));

    peer.Close();
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().empty(); }));
}

TEST_F(ServerTimeTest, SilentPeersAreCutByTheActivityTimeout)
{
    using namespace std::chrono_literals;
    auto server = Make<TimingOutServer>(0);
    ASSERT_TRUE(server->Start());
    RawPeer silent = Tcp(server->GetPort());
    RawPeer talker = Tcp(server->GetPort());
    ASSERT_TRUE(silent.Connected() && talker.Connected());
    // Both checks must start at 0 ms, so both connections have to be made before the clock moves
    // for the first time.
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 2; }));
    // Counts the cuts of all sockets together; which peer was cut is told by WaitForClose.
    const auto cuts = [&] { return mLog.Count("triggering disconnect"); };

    // The first check (300 ms) only sets the clock.
    AdvanceBy(300ms);
    EXPECT_EQ(cuts(), 0);
    // The talker's last message comes at 450 ms.
    AdvanceBy(150ms);
    ASSERT_TRUE(talker.SendText("get process_id "));
    // Reading the reply makes sure that the server handled the message at 450 ms, before the clock
    // moves on.
    EXPECT_NE(talker.ReadText(), "");
    // A peer silent from the start goes at the second check.
    AdvanceBy(149ms);
    EXPECT_EQ(cuts(), 0);
    // At 600 ms the talker is checked as well, but it has been silent for only 150 of its 300 ms
    // and stays.
    AdvanceBy(1ms);
    EXPECT_EQ(cuts(), 1);
    // The 20 seconds are real time, a limit for the socket traffic; they do not advance the
    // timers.
    EXPECT_TRUE(silent.WaitForClose(std::chrono::seconds(20)));
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().size() == 1; }));
    EXPECT_TRUE(mLog.Contains("HandleActivityTimeout - disconnecting socket"));
    // The talker goes at the first check that finds a whole time-out of
    // silence: at 900 ms, 450 ms after its message.
    AdvanceBy(299ms);
    EXPECT_EQ(cuts(), 1);
    AdvanceBy(1ms);
    EXPECT_EQ(cuts(), 2);
    EXPECT_TRUE(talker.WaitForClose(std::chrono::seconds(20)));
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().empty(); }));
}

// The checks of all sockets share one timer, yet each keeps the expiries of
// its own start and time-out: a later start, a restarted check with another
// time-out and a check turned off.
TEST_F(ServerTimeTest, EachSocketKeepsTheExpiriesOfItsOwnCheck)
{
    using namespace std::chrono_literals;
    auto server = Make<TimingOutServer>(0);
    ASSERT_TRUE(server->Start());
    // Which of these two is restarted is left to the order of their sockets.
    RawPeer early0 = Tcp(server->GetPort());
    RawPeer early1 = Tcp(server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 2; }));
    const std::vector<Ntwk_SocketPtr> early = server->Made();
    const auto cuts = [&] { return mLog.Count("triggering disconnect"); };
    // Finds the new socket by comparing with an earlier snapshot, so nothing depends on the order
    // in Made(). The result is null when nothing was added, which is why callers wait for the
    // count first.
    const auto madeSince = [&](const std::vector<Ntwk_SocketPtr>& before) {
        for (const Ntwk_SocketPtr& socket : server->Made())
            if (std::find(before.begin(), before.end(), socket) == before.end())
                return socket;
        return Ntwk_SocketPtr();
    };

    // At 100 ms a third peer connects (expiries at 400 and 700 ms) and a
    // fourth whose check is turned off.
    AdvanceBy(100ms);
    RawPeer later = Tcp(server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 3; }));
    // The snapshot has to be taken before the fourth peer connects, or its socket could not be
    // told from the others.
    const std::vector<Ntwk_SocketPtr> three = server->Made();
    RawPeer unchecked = Tcp(server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 4; }));
    // A time-out of 0 turns off the check that ConnectionMade started for this socket.
    madeSince(three)->SetActivityTimeout(0);
    // At 200 ms one of the first two restarts with 500 ms (700 and 1200 ms);
    // the other goes at 600 ms.
    AdvanceBy(100ms);
    // The new time-out counts from this call and replaces the old expiries: 200 + 500 = 700 ms for
    // the check that sets the clock, then 1200 ms for the cut.
    early[1]->SetActivityTimeout(500);

    AdvanceBy(399ms);
    EXPECT_EQ(cuts(), 0);
    AdvanceBy(1ms);
    // 200 + 399 + 1 = 600 ms: the first peer that was not restarted is cut at its second check.
    EXPECT_EQ(cuts(), 1);
    AdvanceBy(99ms);
    EXPECT_EQ(cuts(), 1);
    AdvanceBy(1ms);
    // 700 ms is the second check of the later peer, which is cut, and the first of the restarted
    // one, which only sets its clock.
    EXPECT_EQ(cuts(), 2);
    EXPECT_TRUE(later.WaitForClose(std::chrono::seconds(20)));
    AdvanceBy(499ms);
    EXPECT_EQ(cuts(), 2);
    AdvanceBy(1ms);
    // 700 + 499 + 1 = 1200 ms: the restarted socket has now been silent for a whole 500 ms.
    EXPECT_EQ(cuts(), 3);
    // The first two peers are checked for the close only now that both are cut, since it is not
    // known which of them belongs to the restarted socket.
    EXPECT_TRUE(early0.WaitForClose(std::chrono::seconds(20)));
    EXPECT_TRUE(early1.WaitForClose(std::chrono::seconds(20)));
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().size() == 1; }));
    AdvanceBy(10s);
    EXPECT_EQ(cuts(), 3);
    ASSERT_TRUE(unchecked.SendText("get process_id "));
    EXPECT_NE(unchecked.ReadText(), "");
}

TEST_F(ServerTest, LinkedNetworkIDGoesToEverySocketAndIntoTheFile)
{
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    RawPeer first = Tcp(server->GetPort());
    RawPeer second = Tcp(server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return server->Made().size() == 2; }));
    ASSERT_TRUE(first.SendText(R"(set linked_network_id "abc")"));
    const std::string update = R"({"path":"linked_network_id","data":"abc"})";
    // Other messages may come before the update, so they are skipped. The peer that set the id
    // receives the update like the other one.
    EXPECT_EQ(ReadTextWith(first, "linked_network_id"), update);
    EXPECT_EQ(ReadTextWith(second, "linked_network_id"), update);
    EXPECT_EQ(server->GetLinkedNetworkID(), "abc");
    EXPECT_EQ(nettest::ReadFile(Ntwk_LinkedNetworkID().GetFilePath()),
              "{\n    \"linked_network_id\": \"abc\"\n}");
}

TEST_F(ServerTest, CheckRemovesSocketsThatWentWithoutALossAndTellsTheListeners)
{
    int changes = 0;
    Ntwk_ServerListener listener([&] { ++changes; });
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    // Creates the far end outside the server, so the server knows only the near one.
    auto owner = sockettest::MakeOwner();
    {
        // `far` has to end with this block. The near socket's link to it must not keep it alive,
        // or the check would find nothing lost.
        Ntwk_SocketPtr far = owner->CreateSocket(nullptr);
        Ntwk_SocketPtr near = server->GetSocketServer()->AddInProcessSocket();
        ASSERT_TRUE(near);
        near->SetPeer(far);
        far->SetPeer(near);
        near->HandleConnectionMade();
        DrainMainLoop();
        EXPECT_EQ(changes, 1);
        // far goes without reporting anything.
    }
    // The dead connection stays listed, because nothing reported its loss; only the check finds
    // it.
    ASSERT_EQ(server->GetSockets().size(), 1u);
    server->CheckConnectionsCallback();
    EXPECT_TRUE(server->GetSockets().empty());
    EXPECT_TRUE(mLog.Contains("CheckConnectionsCallback - removing lost socket"));
    // The removal also reaches the owner as a lost connection, and the listeners hear of it as a
    // second change.
    EXPECT_EQ(server->Lost().size(), 1u);
    EXPECT_EQ(changes, 2);
}

TEST_F(ServerTimeTest, TheCheckRunsEveryFourSeconds)
{
    using namespace std::chrono_literals;
    auto server = Make(0);
    ASSERT_TRUE(server->Start());
    auto owner = sockettest::MakeOwner();
    // An in-process socket whose peer goes without reporting a loss.
    const auto addLostSocket = [&] {
        // Both pointers end with the lambda: the near socket lives on in the server, while the far
        // one is gone.
        Ntwk_SocketPtr far = owner->CreateSocket(nullptr);
        Ntwk_SocketPtr near = server->GetSocketServer()->AddInProcessSocket();
        ASSERT_TRUE(near);
        near->SetPeer(far);
        far->SetPeer(near);
        near->HandleConnectionMade();
        DrainMainLoop();
    };
    addLostSocket();
    AdvanceBy(3999ms);
    EXPECT_EQ(server->GetSockets().size(), 1u);
    AdvanceBy(1ms);
    EXPECT_TRUE(server->GetSockets().empty());
    // The second round, from 4000 to 8000 ms, shows that the timer repeats and keeps its period
    // after a removal.
    addLostSocket();
    AdvanceBy(3999ms);
    EXPECT_EQ(server->GetSockets().size(), 1u);
    AdvanceBy(1ms);
    EXPECT_TRUE(server->GetSockets().empty());
    EXPECT_EQ(server->Lost().size(), 2u);
}

TEST_F(ServerTest, TwoServersOnOnePortAreReportedAndBothRegistered)
{
    // The recorder must be in place before the servers are made, since the report comes from the
    // constructor of the second one. Neither server is started, so port 47999 is not bound.
    zovtest::AssertRecorder asserts;
    auto first = Make(47999, false, "_zovfirst._tcp.");
    auto second = Make(47999, false, "_zovsecond._tcp.");
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0].condition, "false");
    EXPECT_EQ(asserts.Reports()[0].function, "Ntwk_Server");
    Ntwk_ServiceInfo info;
    info.mPort = 47999;
    info.mServiceType = "_zovsecond._tcp.";
    // With equal ports the service type decides, and the later registration does not displace the
    // earlier one.
    EXPECT_EQ(Ntwk_Server::FindServer(info), second);
    info.mServiceType = "_zovfirst._tcp.";
    EXPECT_EQ(Ntwk_Server::FindServer(info), first);
}

TEST_F(ServerTest, ClientOfTheSameProcessIsJoinedWithoutAConnectAttempt)
{
    auto server = Make(rawpeer::FreePort());
    ASSERT_TRUE(server->Start());
    // The same service type and port as the running server are what allow the join in process.
    auto client = std::make_shared<sockettest::Recording<Ntwk_Client>>("joined", kType,
                                                                       server->GetPort(), true);
    client->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return client->IsConnected(); }));
    // The missing log line proves the join, since the client would be connected after a real
    // connect as well.
    EXPECT_FALSE(mLog.Contains("attempting to connect"));
    EXPECT_EQ(client->GetCurrentServiceInfo().mPort, server->GetPort());
    ASSERT_TRUE(RunMainUntil([&] { return !server->ReceivedAt("client_id").empty(); }));
    // The name is known only after client_id has arrived, hence the wait above.
    EXPECT_EQ(server->GetSockets().at(0)->GetClientName(), "joined");
    ASSERT_TRUE(RunMainUntil([&] { return !client->ReceivedAt("process_id").empty(); }));
    client->Shutdown();
    ASSERT_TRUE(RunMainUntil([&] { return server->GetSockets().empty(); }));
}

TEST_F(ServerTest, ClientReachesAServerOfAnotherProgramOverTheLocalSocket)
{
    const int32_t port = FreePortWithFreeSocketPath();
    PathGuard guard(Ntwk_Connection::LocalSocketPath(port));
    // Another service type: no joining in process, the wire is used.
    auto server = Make(port, true, "_zovother._tcp.");
    ASSERT_TRUE(server->Start());
    auto client = std::make_shared<sockettest::Recording<Ntwk_Client>>("wired", kType, port, true);
    client->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return client->IsConnected(); }));
    ASSERT_TRUE(RunMainUntil([&] { return !client->ReceivedAt("process_id").empty(); }));
    // The client's log names the TCP address; that the local socket carried the connection shows
    // in the server's line below.
    EXPECT_TRUE(mLog.Contains("attempting to connect to 127.0.0.1"));
    EXPECT_TRUE(mLog.Contains("Accepted local socket from port"));
    // Both ends run in this process, so the id received over the wire equals our own.
    EXPECT_EQ(client->GetSocket()->GetPeerProcessID(), Ntwk::GetProcessID());
    ASSERT_TRUE(RunMainUntil([&] { return !server->ReceivedAt("client_id").empty(); }));
    EXPECT_EQ(server->GetSockets().at(0)->GetClientName(), "wired");
    EXPECT_EQ(Ntwk_Client::GetNumClientConnections(), 1);

    // The server goes away: the client notices and starts reconnecting.
    server->Stop();
    ASSERT_TRUE(RunMainUntil([&] { return !client->IsConnected(); }));
    ASSERT_TRUE(RunMainUntil([&] { return client->IsReconnectTimerRunning(); }));
    // Shutdown has to end the reconnecting too, or the client would go on trying to reach a server
    // that is gone.
    client->Shutdown();
    EXPECT_FALSE(client->IsReconnectTimerRunning());
}

} // namespace
