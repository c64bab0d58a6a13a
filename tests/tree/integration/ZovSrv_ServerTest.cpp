// The object-tree server on a real port of the system's choice, driven by raw
// socket peers (NUL-terminated text and tagged frames), curl, the WebSocket
// peer and the MCP SDK client: replies and their func_id, the error keys,
// the one-command-at-a-time queue, the ping during a post, lost connections,
// subscriptions with the echo rule, merged and per-connection updates, child
// updates and the tool server's calls through the request queue.

#include "tree/ToolTestSupport.h"

#include "foundation/ZovErrorException.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Frame.h"
#include "net/Ntwk_Socket.h"
#include "runtime/system/ZovDaemon.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"
#include "tree/ZovSrv_UpdateBatch.h"

#include "net/Ntwk_HTTPPeerRun.h"
#include "net/integration/RawPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using namespace treetest;
using rawpeer::RawPeer;

namespace {

// Holds every call until the test releases it.
class HeldCommand : public ZovSrv_Command {
public:
    using ZovSrv_Command::ZovSrv_Command;
    // The call returns without an answer, so the server goes on treating the post as running.
    // Parameters are kept as JSON text, with "-" standing for a null document, so a test can
    // compare what arrived and in which order.
    void Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override
    {
        mReceived.push_back(parameters ? Json(*parameters) : "-");
        mHeld.push_back(std::move(completion));
    }
    // Answers the oldest held call with the given JSON text, so a string result needs its own
    // quotes, as in "\"one\"". The list must not be empty, because front() of an empty vector is
    // undefined.
    void Release(const std::string& result)
    {
        ZovSrv_Completion completion = mHeld.front();
        // The entry goes before the completion is called: answering can let the next queued post
        // start, and its Execute appends to this same list.
        mHeld.erase(mHeld.begin());
        completion(nullptr, Parse(result));
    }
    // One entry per call that has started and is still unanswered. Tests read its size to learn
    // whether a post is running: 1 while held, 0 once it is released and no other has started.
    std::vector<ZovSrv_Completion> mHeld;
    std::vector<std::string> mReceived;
};

// Throws what it is told to.
class ThrowingCommand : public ZovSrv_Command {
public:
    ThrowingCommand(std::string name, int kind) : ZovSrv_Command(std::move(name)), mKind(kind) {}
    void Describe(ZovSrv_ToolInfo& info) override
    {
        info.SetNameAndDescription(GetName(), "Fails.");
    }
    // No kind calls the completion, so the reply has to come from whoever catches the exception.
    // The kinds cover three catch paths: a standard exception gives zovsrv.exception, a
    // ZovErrorException gives the key it carries, and the int 42, which is no std::exception,
    // gives zovsrv.ddd_exception.
    void Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& /*parameters*/,
                 ZovSrv_Completion /*completion*/) override
    {
        if (mKind == 0)
            throw std::runtime_error("out of cheese");
        if (mKind == 1)
            throw ZovErrorException("zovsrv.invalid_value");
        throw 42;
    }
    int mKind;
};

// Drops its completion without calling it.
class DroppingCommand : public ZovSrv_Command {
public:
    using ZovSrv_Command::ZovSrv_Command;
    // The completion is destroyed unanswered when the call ends. The requester must still get a
    // reply, which ErrorsAnswerTheirKeys expects to be zovsrv.default_error.
    void Execute(ZovSrv_Object*, const ZovJsonDocumentPtr&, ZovSrv_Completion) override {}
};

using nettest::PeerRun;

// Runs a real server over a small tree, /a/b, with the test's commands on b. The test thread is
// also the main thread: requests that need the tree move on only while the test runs the main
// loop, through DrainMainLoop, RunMainUntil or the idle hook of a reading peer. That lets a test
// stop between two steps and look at the queues.
class ServerTest : public zovtest::MainLoopFixture {
protected:
    // The tree and its commands are complete before the server starts, so no request can meet a
    // half-built tree. The calling thread is declared the main thread before the tree is touched.
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        ZovThread::SetMainThread();
        mRoot->AddChild(mA.get());
        mA->AddChild(mB.get());
        mB->AddCommand(mHeld);
        mB->AddCommand(Make<ThrowingCommand>("throws", 0));
        mB->AddCommand(Make<ThrowingCommand>("throws_key", 1));
        mB->AddCommand(Make<ThrowingCommand>("throws_other", 2));
        mB->AddCommand(Make<DroppingCommand>("drops"));
        mB->AddCommand(Make<ToolCommand>(
            "echo", "Echoes.", ToolCommand::DescribeParameters(),
            [](const ZovJsonValue& parameters, ZovJsonDocument& result) -> const char* {
                result.CopyFrom(parameters, result.GetAllocator());
                return nullptr;
            }));
        mServer = std::make_shared<ZovSrv_Server>("_zovtest._tcp.", "test_server", "test", 0,
                                                  "This is a Zovra Zorir Server.", false, mRoot);
        ASSERT_TRUE(mServer->StartServer());
        ASSERT_TRUE(mServer->Start());
        // The server was given port 0, which lets the system choose, so the real number is asked
        // for after both start calls have succeeded.
        mPort = mServer->GetPort();
    }

    // googletest calls this even when an assertion in SetUp failed, hence the null check. The
    // server is shut down and released while the main loop fixture is still set up.
    void TearDown() override
    {
        if (mServer)
            mServer->Shutdown();
        mServer.reset();
        MainLoopFixture::TearDown();
    }

    RawPeer Connect()
    {
        RawPeer peer = RawPeer::ConnectTcp(mPort);
        // The peer reads on the thread that also has to run the server's main-thread work. Without
        // this hook a read would wait for an answer that its own waiting holds back.
        peer.SetIdle([] { DrainMainLoop(); });
        const size_t before = mServer->GetSockets().size();
        EXPECT_TRUE(peer.SendText("get /ping"));
        EXPECT_NE(peer.ReadText().find("\"data\":true"), std::string::npos);
        // The ping's answer shows that the connection is served, but it can come before the
        // server's socket list has been brought up to date. Tests that count sockets need the new
        // one listed before they go on.
        RunMainUntil([&] { return mServer->GetSockets().size() > before; });
        return peer;
    }

    // The next message read back into a command.
    static Ntwk_CommandPtr ReadCommand(RawPeer& peer,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::string text = peer.ReadText(limit);
        if (text.empty())
            return nullptr;
        // ReadText hands the message over without its terminator, while StreamIn is given the text
        // as it travels, so the NUL is put back and counted in the size. An empty read has already
        // become null above, which callers assert on before they use the command.
        text.push_back('\0');
        auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
        command->StreamIn(text.data(), text.size(), -1);
        return command;
    }

    // Nothing else arrived before this ping's answer.
    static void ExpectOnlyPingNext(RawPeer& peer)
    {
        // Messages of one connection arrive in order, so a stray one would be read here in place
        // of func_id 99. The ping does not wait for the main loop: a caller looking for an
        // unwanted update must drain the loop first, or the ping's answer could overtake it.
        ASSERT_TRUE(peer.SendText("get /ping?func_id=99"));
        const std::string next = peer.ReadText();
        EXPECT_NE(next.find("\"func_id\":99"), std::string::npos) << next;
    }

    // Runs an outside program while the main loop keeps turning. Waiting for the result straight
    // away would block the thread that has to answer the program's requests. After 60 seconds the
    // polling ends and get() waits for whatever remains.
    static PeerRun Shell(const std::string& command)
    {
        auto peer = nettest::SpawnPeer(command);
        RunMainUntil(
            [&] {
                return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            std::chrono::seconds(60));
        return peer.get();
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Warn};
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mA = Make<TestObject>("a");
    std::shared_ptr<TestObject> mB = Make<TestObject>("b");
    // In mHeld->mHeld the first name is this command and the second its list of unanswered
    // completions.
    std::shared_ptr<HeldCommand> mHeld = Make<HeldCommand>("hold");
    std::shared_ptr<ZovSrv_Server> mServer;
    int32_t mPort = 0;
};

// A reply repeats the request's path and puts func_id under parameters, which is how a client
// matches answers to requests. The strings are compared whole, so the order of the members counts
// too.
TEST_F(ServerTest, RepliesCarryTheRequestsFuncIdOverTextAndFrames)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("get /a/b/gain/value?func_id=7"));
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/gain/value\",\"parameters\":{\"func_id\":7},\"data\":1.0}");

    ASSERT_TRUE(peer.SendText("set /a/b/gain?func_id=8 2.5"));
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/gain\",\"parameters\":{\"func_id\":8},\"data\":2.5}");
    EXPECT_EQ(mB->mGain, 2.5);

    ASSERT_TRUE(peer.SendText("post /a/b/echo?func_id=9 {\"x\":1}"));
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/echo\",\"parameters\":{\"func_id\":9},\"data\":{\"x\":1}}");

    // Once the peer asks for UBJSON frames, a JSON frame gets one back.
    ASSERT_TRUE(peer.SendText("post command_format 2"));
    // The answer to the format change already comes as a frame. Its first 8 bytes are the header,
    // a four-byte tag and a four-byte body length, so a shorter result is no complete frame.
    ASSERT_GE(peer.ReadFrame().size(), 8u);
    Ntwk_GetCommand get(Ntwk_URL("/a/b/count?func_id=10", true));
    const Ntwk_StreamPtr stream = get.StreamOut(nullptr, Ntwk_Command::eFormat_JSONFrame, 0);
    std::string bytes;
    // The stream can hand out its bytes in several pieces, so they are gathered into one string
    // before sending.
    stream->ForEachChunk(0, stream->GetLength(),
                         [&](const char* piece, size_t count) { bytes.append(piece, count); });
    ASSERT_TRUE(peer.Send(bytes));
    const std::string frame = peer.ReadFrame();
    ASSERT_GT(frame.size(), 8u);
    EXPECT_EQ(frame.substr(0, 4), "UBJS");
    const ZovJsonDocumentPtr reply = Ntwk::ReadUBJSONFrame(frame.data(), frame.size());
    ASSERT_TRUE(reply);
    // Without "/value" the path names the whole property, and the reply carries its range beside
    // the value. A get of "/a/b/gain/value" above gave the bare number.
    EXPECT_EQ(Json(*reply), "{\"path\":\"/a/b/count\",\"parameters\":{\"func_id\":10},\"data\":"
                            "{\"min\":0.0,\"max\":5.0,\"value\":0}}");
}

// The cases share one connection, so each one also shows that the error before it left the
// connection usable.
TEST_F(ServerTest, ErrorsAnswerTheirKeys)
{
    struct Case {
        const char* request;
        const char* error;
    };
    const Case cases[] = {
        {"set /a/nothing/gain 1", "zovsrv.invalid_object"},
        {"set /a/b 1", "zovsrv.invalid_property"},
        {"set /a/b/serial 1", "zovsrv.read_only"},
        {"post /a/b/nothing {}", "zovsrv.invalid_object"},
        {"post /a/b/throws {}", "zovsrv.exception"},
        {"post /a/b/throws_key {}", "zovsrv.invalid_value"},
        {"post /a/b/throws_other {}", "zovsrv.ddd_exception"},
        {"post /a/b/drops {}", "zovsrv.default_error"},
        {"subscribe /a/nothing", "zovsrv.invalid_object"},
    };
    RawPeer peer = Connect();
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.SendText(c.request));
        const Ntwk_CommandPtr reply = ReadCommand(peer);
        ASSERT_TRUE(reply) << c.request;
        EXPECT_EQ(reply->GetError(), c.error) << c.request;
        // A command that failed, threw or dropped its completion must not stay marked as running,
        // since later requests would then wait behind it.
        EXPECT_FALSE(mServer->GetAsyncCommandTracker().InProgress()) << c.request;
    }
    // A set of "/Sleep" is not answered at all.
    ASSERT_TRUE(peer.SendText("set /Sleep true"));
    ExpectOnlyPingNext(peer);
}

// Keys without a status of their own come out as 404, as zovsrv.exception does here, and not as
// 500. The last case is the form a failed paths list answers with, a key followed by a blank and
// the path.
TEST_F(ServerTest, ErrorKeysMapToStatuses)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"zovsrv.invalid_object", 404},
        {"zovsrv.invalid_property", 404},
        {"zovsrv.invalid_type", 400},
        {"zovsrv.invalid_value", 400},
        {"zovsrv.missing_field", 400},
        {"zovsrv.read_only", 405},
        {"zovsrv.upgrade_required", 426},
        {"zovsrv.too_many_requests", 429},
        {"zovsrv.default_value_unknown", 500},
        {"zovsrv.filesystem_error", 500},
        {"zovsrv.exception", 404},
        {"zovsrv.invalid_object /a/x", 404},
    };
    for (const auto& [key, status] : cases)
        EXPECT_EQ(ZovSrv_Server::ErrorKeyToStatus(key), status) << key;
}

TEST_F(ServerTest, RequestsWaitForTheRunningPostButThePingDoesNot)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("post /a/b/hold?func_id=1 1"));
    // The first post must have reached its command before more is sent. From then on the counts
    // are exact: the running post is not in the queue, so the second post and the get make 2.
    ASSERT_TRUE(RunMainUntil([&] { return mHeld->mHeld.size() == 1; }));
    ASSERT_TRUE(peer.SendText("post /a/b/hold?func_id=2 2"));
    ASSERT_TRUE(peer.SendText("get /a/b/label?func_id=3"));
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetNumQueuedCommands() == 2; }));
    EXPECT_EQ(mHeld->mHeld.size(), 1u) << "the second post waits";

    // The ping is answered on the network thread while the post runs.
    ASSERT_TRUE(peer.SendText("get /ping?func_id=4"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/ping\",\"parameters\":{\"func_id\":4},\"data\":true}");

    mHeld->Release("\"one\"");
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/hold\",\"parameters\":{\"func_id\":1},\"data\":\"one\"}");
    // Releasing the first post lets the second start, which takes the queue from 2 to 1. The get
    // stays behind it although it needs no command, because requests of one connection keep their
    // order.
    ASSERT_TRUE(RunMainUntil([&] { return mHeld->mHeld.size() == 1; }));
    EXPECT_EQ(mServer->GetNumQueuedCommands(), 1u) << "the get waits behind the second post";
    mHeld->Release("\"two\"");
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/hold\",\"parameters\":{\"func_id\":2},\"data\":\"two\"}");
    EXPECT_EQ(peer.ReadText(),
              "{\"path\":\"/a/b/label\",\"parameters\":{\"func_id\":3},\"data\":{\"value\":\"\"}}");
    EXPECT_EQ(mHeld->mReceived, (std::vector<std::string>{"1", "2"}));
}

// A get may pass a running post if its own connection has nothing running or waiting. Three
// connections show the sides of this rule: one owns the post, one has a set waiting, and one has
// neither.
TEST_F(ServerTest, OtherConnectionsGetsAreAnsweredWhileAPostRunsEachInItsOwnOrder)
{
    RawPeer running = Connect();
    RawPeer reader = Connect();
    RawPeer writer = Connect();
    ASSERT_TRUE(running.SendText("post /a/b/hold?func_id=1 1"));
    ASSERT_TRUE(RunMainUntil([&] { return mHeld->mHeld.size() == 1; }));

    // The running post's own connection waits for it, gets included.
    ASSERT_TRUE(running.SendText("get /a/b/label?func_id=2"));
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetNumQueuedCommands() == 1; }));
    // Another connection's set waits, and so does its get behind it.
    ASSERT_TRUE(writer.SendText("set /a/b/label?func_id=3 \"new\""));
    ASSERT_TRUE(writer.SendText("get /a/b/label?func_id=4"));
    // Three are waiting now: the get behind the running post, the writer's set, and the writer's
    // get. The reader's two requests below are answered without entering this count, which is
    // still 3 afterwards.
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetNumQueuedCommands() == 3; }));

    // A third connection's get and subscription are answered while the post
    // is still held.
    ASSERT_TRUE(reader.SendText("get /a/b/label?func_id=5"));
    EXPECT_EQ(reader.ReadText(),
              "{\"path\":\"/a/b/label\",\"parameters\":{\"func_id\":5},\"data\":{\"value\":\"\"}}");
    ASSERT_TRUE(reader.SendText("subscribe /a/b/label?func_id=6"));
    EXPECT_NE(reader.ReadText().find("\"func_id\":6"), std::string::npos);
    EXPECT_EQ(mHeld->mHeld.size(), 1u) << "the post is still running";
    EXPECT_EQ(mServer->GetNumQueuedCommands(), 3u);

    // The queue now runs in order of arrival. The first connection's get came before the writer's
    // set and so still sees the empty label, while the writer's get, queued after that set, sees
    // "new".
    mHeld->Release("\"one\"");
    EXPECT_NE(running.ReadText().find("\"func_id\":1"), std::string::npos);
    EXPECT_EQ(running.ReadText(),
              "{\"path\":\"/a/b/label\",\"parameters\":{\"func_id\":2},\"data\":{\"value\":\"\"}}");
    EXPECT_NE(writer.ReadText().find("\"func_id\":3"), std::string::npos);
    EXPECT_EQ(writer.ReadText(), "{\"path\":\"/a/b/label\",\"parameters\":{\"func_id\":4},"
                                 "\"data\":{\"value\":\"new\"}}")
        << "the writer's get came after its own set";
}

TEST_F(ServerTest, QueuedRequestsOfALostConnectionAreDropped)
{
    RawPeer first = Connect();
    RawPeer second = Connect();
    ASSERT_TRUE(first.SendText("post /a/b/hold?func_id=1 1"));
    ASSERT_TRUE(RunMainUntil([&] { return mHeld->mHeld.size() == 1; }));
    ASSERT_TRUE(second.SendText("post /a/b/hold?func_id=2 2"));
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetNumQueuedCommands() == 1; }));
    second.Close();
    // The server has to notice the closed connection before the held post is released. Otherwise
    // the second post could still be started.
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetSockets().size() == 1; }));

    ASSERT_TRUE(first.SendText("get /a/b/count/value?func_id=3"));
    mHeld->Release("1");
    EXPECT_NE(first.ReadText().find("\"func_id\":1"), std::string::npos);
    EXPECT_NE(first.ReadText().find("\"func_id\":3"), std::string::npos);
    // Release removed the first completion, so a second post that had run would have left its own
    // entry here.
    EXPECT_EQ(mHeld->mHeld.size(), 0u) << "the lost connection's post never ran";
    EXPECT_EQ(mServer->GetNumQueuedCommands(), 0u);
}

// A change made over a connection is reported to the other subscribers. The setter learns the
// result from its reply, which has the func_id and the path it sent, while the watcher gets an
// update with no func_id and a path ending in "/value".
TEST_F(ServerTest, ASubscriberHearsOthersSetsButNotItsOwn)
{
    RawPeer setter = Connect();
    RawPeer watcher = Connect();
    for (RawPeer* peer : {&setter, &watcher}) {
        ASSERT_TRUE(peer->SendText("subscribe /a/b/gain"));
        EXPECT_EQ(peer->ReadText(), "{\"path\":\"/a/b/gain\",\"data\":1.0}");
    }
    ASSERT_TRUE(setter.SendText("set /a/b/gain?func_id=5 3.5"));
    EXPECT_EQ(setter.ReadText(),
              "{\"path\":\"/a/b/gain\",\"parameters\":{\"func_id\":5},\"data\":3.5}");
    ExpectOnlyPingNext(setter);
    EXPECT_EQ(watcher.ReadText(), "{\"path\":\"/a/b/gain/value\",\"data\":3.5}");

    // Unsubscribing, twice, answers a plain reply both times; then nothing
    // more arrives.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(watcher.SendText("unsubscribe /a/b/gain"));
        EXPECT_EQ(watcher.ReadText(), "{\"path\":\"/a/b/gain\",\"data\":null}");
    }
    // This change comes from the test and not from a connection, so the echo rule cannot be what
    // keeps it from the watcher. Draining the loop sends any pending update before the ping is
    // asked for.
    mB->SetPropertyValue("gain", ZovJsonValue(4.0));
    DrainMainLoop();
    ExpectOnlyPingNext(watcher);
}

// Updates gather until the main loop runs. A new value replaces the waiting one if the last
// waiting entry is for the same property, so 2.0 to 6.0 leave one update with 6.0, sent as a plain
// message and not as a multi.
TEST_F(ServerTest, ChangesBeforeAFlushAreMergedIntoOneMessagePerConnection)
{
    RawPeer first = Connect();
    RawPeer second = Connect();
    for (RawPeer* peer : {&first, &second}) {
        ASSERT_TRUE(peer->SendText("subscribe /a/b"));
        EXPECT_EQ(peer->ReadText(), "{\"path\":\"/a/b\",\"data\":null}");
    }
    // Five changes of one property: one update with the last value.
    for (double gain : {2.0, 3.0, 4.0, 5.0, 6.0})
        mB->SetPropertyValue("gain", ZovJsonValue(gain));
    EXPECT_EQ(mServer->GetNumQueuedUpdates(), 1u);
    DrainMainLoop();
    for (RawPeer* peer : {&first, &second})
        EXPECT_EQ(peer->ReadText(), "{\"path\":\"/a/b/gain/value\",\"data\":6.0}");

    // A, B, A: a multi of three entries in that order, one per connection.
    mB->SetPropertyValue("gain", ZovJsonValue(7.0));
    mB->SetPropertyValue("count", ZovJsonValue(2));
    mB->SetPropertyValue("gain", ZovJsonValue(8.0));
    DrainMainLoop();
    for (RawPeer* peer : {&first, &second}) {
        const Ntwk_CommandPtr multi = ReadCommand(*peer);
        ASSERT_TRUE(multi);
        ASSERT_TRUE(multi->IsMulti());
        ASSERT_EQ(multi->GetNumMultiEntries(), 3u);
        const char* paths[] = {"/a/b/gain/value", "/a/b/count/value", "/a/b/gain/value"};
        const char* values[] = {"7.0", "2", "8.0"};
        for (size_t i = 0; i < 3; ++i) {
            std::string path;
            int32_t operation = -1;
            const ZovJsonValue* value = multi->GetMultiEntry(i, path, operation);
            EXPECT_EQ(path, paths[i]);
            ASSERT_TRUE(value);
            EXPECT_EQ(Json(*value), values[i]);
        }
        ExpectOnlyPingNext(*peer);
    }
}

TEST_F(ServerTest, PathsListDeliversCurrentValuesAsOneUpdate)
{
    RawPeer peer = Connect();
    // The two blanks leave the path empty, and the paths come from the JSON instead. Of the three
    // elements the empty one is passed over and the one with a trailing slash is accepted, which
    // gives the two entries checked below.
    ASSERT_TRUE(peer.SendText("subscribe  {\"paths\":[\"/a/b/gain\",\"\",\"/a/b/count/\"]}"));
    const Ntwk_CommandPtr reply = ReadCommand(peer);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->GetError().empty());
    const Ntwk_CommandPtr values = ReadCommand(peer);
    ASSERT_TRUE(values);
    ASSERT_TRUE(values->IsMulti());
    EXPECT_EQ(values->GetNumMultiEntries(), 2u);

    // The answer follows the last element.
    ASSERT_TRUE(peer.SendText("subscribe  {\"paths\":[\"/a/b/gain\",\"/a/zz\"]}"));
    const Ntwk_CommandPtr failed = ReadCommand(peer);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->GetError(), "zovsrv.invalid_object /a/zz");
    const Ntwk_CommandPtr good = ReadCommand(peer);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->GetPath(), "/a/b/gain/value") << "the good entry still subscribed";
    ASSERT_TRUE(peer.SendText("subscribe  {\"nothing\":1}"));
    const Ntwk_CommandPtr shapeless = ReadCommand(peer);
    ASSERT_TRUE(shapeless);
    EXPECT_EQ(shapeless->GetError(), "zovsrv.invalid_object");
}

TEST_F(ServerTest, ChildrenAddedAndRemovedReachObjectSubscribers)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("subscribe /a"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/a\",\"data\":null}");
    // The tree is handed a raw pointer. This local owner keeps the child alive through its removal
    // and the messages about it.
    auto child = Make<TestObject>("c");
    mA->AddChild(child.get());
    DrainMainLoop();
    const Ntwk_CommandPtr added = ReadCommand(peer);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetPath(), "/a/c");
    EXPECT_EQ(added->GetOperation(), Ntwk_Command::eOperation_Added);
    // The message for an added child brings its property values along, so a subscriber needs no
    // further get to show it.
    EXPECT_NE(Json(added->GetDataRoot()).find("\"gain\":1.0"), std::string::npos)
        << Json(added->GetDataRoot());

    mA->RemoveChild(child.get());
    DrainMainLoop();
    const Ntwk_CommandPtr removed = ReadCommand(peer);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->GetPath(), "/a/c");
    EXPECT_EQ(removed->GetOperation(), Ntwk_Command::eOperation_Removed);

    // Without recursive, a grandchild's property is not heard of.
    mB->SetPropertyValue("gain", ZovJsonValue(9.0));
    DrainMainLoop();
    ExpectOnlyPingNext(peer);
    // The same path is subscribed again, now with recursive, on the connection that has just
    // missed the change to 9.0. The change to 9.5 then arrives, so the parameter of the later
    // request takes effect.
    ASSERT_TRUE(peer.SendText("subscribe /a?recursive=1"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/a\",\"parameters\":{\"recursive\":1},\"data\":null}");
    mB->SetPropertyValue("gain", ZovJsonValue(9.5));
    DrainMainLoop();
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/a/b/gain/value\",\"data\":9.5}");
}

TEST_F(ServerTest, SubscriptionsGoWithTheirConnection)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("subscribe /a/b/label"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/a/b/label\",\"data\":\"\"}");
    // Looks in the object's own listener map for the server under the property's name. A null map
    // means that nobody listens, which is the same answer as a missing entry.
    const auto listening = [&] {
        const ZovSrv_Object::ListenerMap* map = mB->GetPropertyListeners(mB->GetPath(), false);
        if (!map)
            return false;
        const auto it = map->find("label");
        return it != map->end() && it->second.count(mServer.get()) > 0;
    };
    EXPECT_TRUE(listening());
    peer.Close();
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetSockets().empty(); }));
    EXPECT_FALSE(listening());
    {
        // The path callbacks are read under the server's lock, and the block gives the lock back
        // before the property is changed below.
        std::lock_guard lock(mServer->GetLock());
        EXPECT_EQ(mServer->GetPathCallbacks().GetNumChildNodes(), 0u);
    }
    mB->SetPropertyValue("label", ZovJsonValue("x"));
    // With the listener gone the change does not even reach the update queue. Otherwise it would
    // wait there for connections that no longer exist.
    EXPECT_EQ(mServer->GetNumQueuedUpdates(), 0u);
}

TEST_F(ServerTest, TaggedBatchSendsOneMultiPerConnection)
{
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("subscribe /a/b"));
    EXPECT_EQ(peer.ReadText(), "{\"path\":\"/a/b\",\"data\":null}");
    {
        // The change is made while the batch is alive, and the end of the block closes it. A
        // tagged batch arrives as a multi even with a single entry, whereas an untagged single
        // change is sent as a plain update.
        ZovSrv_UpdateBatch batch(mServer.get(), "t1");
        mB->SetPropertyValue("gain", ZovJsonValue(2.0));
    }
    const Ntwk_CommandPtr multi = ReadCommand(peer);
    ASSERT_TRUE(multi);
    ASSERT_TRUE(multi->IsMulti());
    EXPECT_EQ(multi->GetNumMultiEntries(), 1u);
    EXPECT_EQ(mServer->GetNumQueuedUpdates(), 0u);
}

TEST_F(ServerTest, BuiltInPaths)
{
    RawPeer first = Connect();
    RawPeer second = Connect();
    ASSERT_TRUE(first.SendText("post /request_challenge/x?func_id=1 {}"));
    EXPECT_EQ(first.ReadText(),
              "{\"path\":\"/request_challenge/x\",\"parameters\":{\"func_id\":1},\"data\":false}");
    ASSERT_TRUE(first.SendText("post /response {}"));
    ExpectOnlyPingNext(first);

    // The setting belongs to the connection that sends it. The set itself gets no answer, so the
    // following get reads it back: two sockets are listed, and exactly one of them sleeps.
    ASSERT_TRUE(first.SendText("set /sleep true"));
    ExpectOnlyPingNext(first);
    ASSERT_TRUE(first.SendText("get /sleep"));
    const ZovJsonDocumentPtr report = Parse(first.ReadText());
    ASSERT_TRUE(report->IsObject());
    const ZovJsonValue& data = (*report)["data"];
    EXPECT_TRUE(data["value"].GetBool());
    ASSERT_EQ(data["sockets"].Size(), 2u);
    int sleeping = 0;
    for (const ZovJsonValue& entry : data["sockets"].GetArray())
        sleeping += entry["value"].GetBool() ? 1 : 0;
    EXPECT_EQ(sleeping, 1);

    // Until the root is initialized the answer has null data and not false, and no error.
    // CurlGetsAPathOverHTTP checks the same state as status 503.
    mRoot->SetInitialized(false);
    ASSERT_TRUE(second.SendText("get /connected"));
    EXPECT_EQ(second.ReadText(), "{\"path\":\"/connected\",\"data\":null}");
    mRoot->SetInitialized(true);
    ASSERT_TRUE(second.SendText("get /connected"));
    EXPECT_EQ(second.ReadText(), "{\"path\":\"/connected\",\"data\":true}");
}

TEST_F(ServerTest, TimeOutIsSetAtStartExceptInTestMode)
{
    RawPeer peer = Connect();
    EXPECT_EQ(mServer->GetConnectionTimeout(), 30000);
    for (const auto& socket : mServer->GetSockets())
        EXPECT_EQ(socket->GetActivityTimeout(), 30000);

    // Test mode is global, so it is on just while the second server starts. The check in between
    // is an EXPECT because a failing ASSERT would leave the test at once, with the mode still on
    // for the tests that follow.
    ZovDaemon::SetTestMode(true);
    auto quiet = std::make_shared<ZovSrv_Server>("_zovquiet._tcp.", "quiet", "quiet", -7, "", false,
                                                 nullptr);
    EXPECT_TRUE(quiet->StartServer());
    ZovDaemon::SetTestMode(false);
    EXPECT_EQ(quiet->GetConnectionTimeout(), 0);
    // The server was given a null root. It makes one itself and links it back, so that the root's
    // GetServer returns this server.
    ASSERT_TRUE(quiet->GetRoot()) << "a plain root is made";
    EXPECT_EQ(quiet->GetRoot()->GetServer(), quiet);
    // TearDown knows the fixture's server alone, so this one is shut down here.
    quiet->Shutdown();
}

TEST_F(ServerTest, CurlGetsAPathOverHTTP)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    const std::string base = "http://127.0.0.1:" + std::to_string(mPort);
    // The -w option prints the status on a line of its own after the body, so one string checks
    // both: the same JSON as over a raw socket, then 200.
    PeerRun run = Shell("curl -s --max-time 10 -w '\\n%{http_code}' " + base + "/a/b/gain/value");
    EXPECT_EQ(run.output, "{\"path\":\"/a/b/gain/value\",\"data\":1.0}\n200");
    run = Shell("curl -s --max-time 10 -w '\\n%{http_code}' " + base + "/a/b/serial/nothing");
    EXPECT_EQ(run.output.substr(run.output.size() - 3), "404") << run.output;
    mRoot->SetInitialized(false);
    // The body is thrown away and the status alone is printed. Over HTTP a root that is not
    // initialized shows in the status, where the raw socket gets null data.
    run = Shell("curl -s --max-time 10 -o /dev/null -w '%{http_code}' " + base + "/connected");
    EXPECT_EQ(run.output, "503");
}

#ifdef ZOV_TEST_WS_PEER_DIR
TEST_F(ServerTest, WebSocketPeerGetsAReply)
{
    if (std::system("node --version > /dev/null 2>&1") != 0 ||
        !std::filesystem::exists(ZOV_TEST_WS_PEER_DIR "/node_modules/ws"))
        GTEST_SKIP() << "the WebSocket peer is not installed: run scripts/setup";
    // The directory macro must be a string literal, since it is joined to its neighbours at
    // compile time. The reply is the text a raw socket would get, and the newline at its end is
    // part of the program's printed output.
    const PeerRun run = Shell("node '" ZOV_TEST_WS_PEER_DIR "/ws-send.js' 'ws://127.0.0.1:" +
                              std::to_string(mPort) + "/' 'get /a/b/gain/value?func_id=3' '' 8000");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "{\"path\":\"/a/b/gain/value\",\"parameters\":{\"func_id\":3},\"data\":1.0}\n");
}
#endif

// A multi-set in the text form a client writes.
std::string MultiSet(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The func_id stands on the multi itself and not on its entries. The single reply carries it,
    // and MultiSetAnswersOnceAfterAllEntries looks for 21. Values are given as JSON text, so a
    // string needs inner quotes.
    Ntwk_SetCommand multi(Ntwk_URL("multi?func_id=21", true), Ntwk_Command::eCmd_Set);
    for (const auto& [path, value] : entries)
        multi.AddMultiCommand(
            std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path, false), Parse(value)));
    const Ntwk_StreamPtr stream = multi.StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0);
    std::string bytes;
    stream->ForEachChunk(0, stream->GetLength(),
                         [&](const char* piece, size_t count) { bytes.append(piece, count); });
    return bytes;
}

TEST_F(ServerTest, MultiSetAnswersOnceAfterAllEntries)
{
    RawPeer watcher = Connect();
    RawPeer setter = Connect();
    ASSERT_TRUE(watcher.SendText("subscribe /a/b"));
    EXPECT_EQ(watcher.ReadText(), "{\"path\":\"/a/b\",\"data\":null}");

    ASSERT_TRUE(setter.Send(MultiSet({{"/a/b/gain", "4.5"}, {"/a/b/label", "\"x\""}})));
    const Ntwk_CommandPtr reply = ReadCommand(setter);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->GetError().empty());
    EXPECT_EQ(reply->GetParameterInt("func_id"), 21);
    ASSERT_EQ(reply->GetNumMultiEntries(), 2u);
    std::string path;
    int32_t operation = -1;
    const ZovJsonValue* value = reply->GetMultiEntry(0, path, operation);
    EXPECT_EQ(path, "/a/b/gain");
    ASSERT_TRUE(value);
    EXPECT_EQ(Json(*value), "4.5");
    EXPECT_EQ(mB->mGain, 4.5);
    EXPECT_EQ(mB->mLabel, "x");
    // Both changes come from one multi-set and reach the watcher as one message with two entries.
    const Ntwk_CommandPtr updates = ReadCommand(watcher);
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->GetNumMultiEntries(), 2u);

    // One read-only entry: its key once the others completed, no entries.
    ASSERT_TRUE(setter.Send(MultiSet({{"/a/b/serial", "1"}, {"/a/b/count", "3"}})));
    const Ntwk_CommandPtr refused = ReadCommand(setter);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetError(), "zovsrv.read_only");
    EXPECT_EQ(mB->mCount, 3);
    EXPECT_FALSE(mServer->GetAsyncCommandTracker().InProgress());
}

// b has no command of this name, and its parent a does. The post finds the parent's command and
// runs it with b, the object in the path, as its target. An unknown name like "nothing" ends in
// zovsrv.invalid_object instead.
TEST_F(ServerTest, BuiltInCommandNameRunsTheAncestorsCommandOnTheObject)
{
    auto getState = Make<ToolCommand>("get_state", "States.");
    mA->AddCommand(getState);
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendText("post /a/b/get_state?func_id=4 {}"));
    const Ntwk_CommandPtr reply = ReadCommand(peer);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->GetError().empty()) << reply->GetError();
    ASSERT_EQ(getState->mTargets.size(), 1u);
    EXPECT_EQ(getState->mTargets[0], mB.get());
}

class ToolServerTest : public ServerTest {
protected:
    // The base class has already started the server, so the tools are added to a running one,
    // before any peer connects. The registry is set last, when its commands are in place.
    void SetUp() override
    {
        ServerTest::SetUp();
        mRoot->AddChild(mTools.get());
        mTools->AddCommand(Make<ToolCommand>(
            "get_log", "Reads the log.",
            [](ZovSrv_ToolInfo& info) { info.AddIntParameter("count", false, "Lines."); },
            [](const ZovJsonValue& parameters, ZovJsonDocument& result) -> const char* {
                // An "index" parameter is this tool's way to fail on request. Calls without it
                // must bring an integer count, which is read directly and returned as the result.
                if (parameters.HasMember("index"))
                    return "zovsrv.invalid_value";
                result.SetObject();
                result.AddMember("count", ZovJsonValue(parameters["count"].GetInt()),
                                 result.GetAllocator());
                return nullptr;
            }));
        mTools->AddCommand(Make<ThrowingCommand>("explode", 0));
        mRoot->SetToolRegistry(mTools);
    }
    std::shared_ptr<TestObject> mTools = Make<TestObject>("tools_root");
};

// Requests are plain JSON-RPC on the same port as the text commands, and each answer repeats the
// id. A tool's result is JSON packed as a string inside the text content, hence the doubled
// escapes. A tool that fails or throws still gives a result, marked with isError, and not a
// JSON-RPC error.
TEST_F(ToolServerTest, PlainSocketTranscript)
{
    RawPeer peer = Connect();
    struct Step {
        const char* request;
        const char* reply;
    };
    const Step steps[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"get_log\","
         "\"arguments\":{\"count\":3}}}",
         "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
         "\"{\\\"count\\\":3}\"}]}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_log\","
         "\"arguments\":{\"index\":1}}}",
         "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
         "\"{\\\"error\\\":\\\"zovsrv.invalid_value\\\"}\"}],\"isError\":true}}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/"
         "call\",\"params\":{\"name\":\"explode\"}}",
         "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"content\":[{\"type\":\"text\",\"text\":"
         "\"{\\\"error\\\":\\\"zovsrv.exception\\\",\\\"data\\\":{\\\"error_description\\\":"
         "\\\"Exception in command: /tools_root/explodeexc: std::runtime_error it says: out of "
         "cheese\\\"}}\"}],\"isError\":true}}"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(peer.Send(step.request));
        EXPECT_EQ(peer.ReadText(), step.reply) << step.request;
    }
}

TEST_F(ToolServerTest, ToolCallWaitsForTheRunningPostAndRunsOnItsObject)
{
    RawPeer poster = Connect();
    RawPeer agent = Connect();
    ASSERT_TRUE(poster.SendText("post /a/b/hold?func_id=1 1"));
    ASSERT_TRUE(RunMainUntil([&] { return mHeld->mHeld.size() == 1; }));
    ASSERT_TRUE(agent.Send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/call\",\"params\":"
                           "{\"name\":\"get_log\",\"arguments\":{\"count\":1}}}"));
    // The tool call takes its place in the same queue as ordinary requests, although it comes from
    // another connection. It must not run while the post is held.
    ASSERT_TRUE(RunMainUntil([&] { return mServer->GetNumQueuedCommands() == 1; }));
    mHeld->Release("true");
    EXPECT_NE(poster.ReadText().find("\"func_id\":1"), std::string::npos);
    EXPECT_EQ(agent.ReadText(), "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"content\":[{\"type\":"
                                "\"text\",\"text\":\"{\\\"count\\\":1}\"}]}}");
    const auto tool = std::dynamic_pointer_cast<ToolCommand>(mTools->GetCommands().at("get_log"));
    ASSERT_EQ(tool->mTargets.size(), 1u);
    // The target is the object that owns the tool, since a tool call names no path.
    EXPECT_EQ(tool->mTargets[0], mTools.get());
}

TEST_F(ToolServerTest, SdkClientRunsASessionAgainstTheServer)
{
    const std::filesystem::path peerDir = ZOV_MCP_PEER_DIR;
    if (std::system("node --version > /dev/null 2>&1") != 0 ||
        !std::filesystem::exists(peerDir / "node_modules/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP peer is not installed: run scripts/setup";
    // The arguments after the port are pairs of a tool name and its JSON parameters, so this
    // session makes two calls, the second of which fails on purpose.
    const PeerRun run =
        Shell("node '" + (peerDir / "client.js").string() + "' " + std::to_string(mPort) +
              " get_log '{\"count\":2}' get_log '{\"index\":99}'");
    // The program prints the session as one JSON document. The exit status is checked first
    // because the output of a failed run need not parse.
    ASSERT_EQ(run.status, 0) << run.output;
    const ZovJsonDocumentPtr session = Parse(run.output);
    ASSERT_TRUE(session->IsObject()) << run.output;
    const ZovJsonValue& s = *session;
    EXPECT_EQ(Json(s["server"]), "{\"name\":\"zov-orlen-mcp-server\",\"version\":\"1.0.0\"}");
    EXPECT_EQ(Json(s["ping"]), "{}");
    // The tools are listed by name and not in the order they were added, in which get_log came
    // first.
    EXPECT_EQ(Json(s["tools"]), "[\"explode\",\"get_log\"]");
    EXPECT_EQ(Json(s["calls"]),
              "[{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"count\\\":2}\"}]},"
              "{\"content\":[{\"type\":\"text\",\"text\":\"{\\\"error\\\":\\\"zovsrv.invalid_"
              "value\\\"}\"}],"
              "\"isError\":true}]");
}

} // namespace
