/*
 * Joins two sockets in one process and checks what each end's owner hears, and when. A message
 * sent by one end is parsed at the other, where the handshake may answer or absorb it. What
 * remains is offered to the owner, which may reject it or take it at once, and is otherwise queued
 * for the main loop and then recorded as received. Because of that queue, tests run the loop with
 * RunMainUntil or DrainMainLoop before they look at the records. An in-process link mode skips the
 * queue.
 */
#include "net/Ntwk_Socket.h"

#include "net/Ntwk_LinkedNetworkID.h"
#include "net/Ntwk_NetworkID.h"
#include "net/Ntwk_SocketActivity.h"
#include "net/Ntwk_SocketRequestContext.h"
#include "net/Ntwk_Timing.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include "NetTestSupport.h"
#include "SocketTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nettest::Message;
using sockettest::Pair;
using sockettest::Seen;

namespace {

// Builds a command by parsing wire text, so that a test can hand it to sendMessage or straight to
// DeliverCommandInt.
Ntwk_CommandPtr Text(const std::string& text)
{
    auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    const std::string bytes = Message(text);
    command->StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed);
    return command;
}

// Reduces each record to "type path", for example "post item_0", and keeps the order. Data and
// errors are dropped, so tests that care about those read the Seen entries themselves.
std::vector<std::string> Paths(const std::vector<Seen>& seen)
{
    std::vector<std::string> out;
    for (const Seen& s : seen)
        out.push_back(s.type + " " + s.path);
    return out;
}

class SocketTest : public zovtest::MainLoopFixture {
protected:
    void TearDown() override { MainLoopFixture::TearDown(); }

    // Exists before the test body creates its sockets, so lines logged during their creation are
    // captured as well.
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
};

TEST_F(SocketTest, OwnerThatOverridesNothingHearsAllButTheHandshake)
{
    Pair pair;
    DrainMainLoop();
    ASSERT_EQ(pair.mOwnerB->Made().size(), 1u);
    ASSERT_EQ(pair.mOwnerA->Made().size(), 1u);

    // The connection information of the example exchange, from A to B.
    const std::string id = Ntwk_NetworkID::GetNetworkID().ToDashedString();
    // Eight messages go out. B's handshake answers the two gets of network_id and process_id
    // itself, which leaves six for B's owner, the count awaited below.
    for (const char* text : {"{\"path\":\"network_id\",\"data\":\"peer-net\"}", "get network_id ",
                             "get process_id ", "{\"path\":\"client_id\",\"data\":\"Vadazid\"}",
                             "get networkID", "set a/b 1", "subscribe a", "post do_it 1"})
        pair.mA->sendMessage(Text(text));
    ASSERT_TRUE(RunMainUntil([&] { return pair.mOwnerB->Received().size() >= 6; }));
    // The wait ends as soon as six have arrived. Draining lets a surplus seventh show up in the
    // exact comparison, and lets the answers reach A.
    DrainMainLoop();

    // B's owner sees the updates and everything that is not handshake.
    EXPECT_EQ(Paths(pair.mOwnerB->Received()),
              (std::vector<std::string>{"data network_id", "data client_id", "get networkID",
                                        "set a/b", "subscribe a", "post do_it"}));
    EXPECT_EQ(pair.mB->GetPeerNetworkID(), "peer-net");
    EXPECT_EQ(pair.mB->GetClientName(), "Vadazid");

    // A got the answers to its gets and keeps them.
    EXPECT_EQ(Paths(pair.mOwnerA->Received()),
              (std::vector<std::string>{"data network_id", "data process_id"}));
    // An answer to a get has the same form as an update sent unasked, so A stores it as peer
    // information. Both ends live in one process, hence the peer's IDs equal the local ones.
    EXPECT_EQ(pair.mA->GetPeerNetworkID(), id);
    EXPECT_EQ(pair.mA->GetPeerProcessID(), Ntwk::GetProcessID());
    // B never sent a client_id, and "-" is what the name reads as until one arrives.
    EXPECT_EQ(pair.mA->GetClientName(), "-");
}

TEST_F(SocketTest, BurstReachesTheMainThreadInOrderOfArrival)
{
    Pair pair;
    // The commands are handed to B directly, without A, so that all five are waiting before the
    // main loop gets its first turn.
    for (int i = 0; i < 5; ++i)
        pair.mB->DeliverCommandInt(Text("post item_" + std::to_string(i) + " 1"), false);
    // Nothing has run yet: the main loop has not turned.
    EXPECT_TRUE(pair.mOwnerB->Received().empty());
    DrainMainLoop();
    EXPECT_EQ(Paths(pair.mOwnerB->Received()),
              (std::vector<std::string>{"post item_0", "post item_1", "post item_2", "post item_3",
                                        "post item_4"}));
}

// Sockets may share a turn of the main loop to save turns, but only while nothing else was queued
// between their hand-overs. Otherwise the second socket's commands would run ahead of work posted
// before them.
TEST_F(SocketTest, SocketsHandedOverTogetherShareATurnButNeverOvertakeWorkQueuedBetween)
{
    // What one turn of the main loop runs: each socket's commands taken so
    // far, and whether the work queued between the hand-overs has run.
    struct Case {
        const char* mName;
        bool mQueueBetween;
        std::vector<size_t> mAfterFirstTurn; // commands of socket 1, 2, then whether it ran
    };
    const Case cases[] = {
        {"nothing between: one turn takes both", false, {1, 1, 0}},
        {"work between: it runs before the second socket's", true, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        Pair one;
        Pair two;
        DrainMainLoop();
        bool ran = false;
        // 99 cannot be a real count here, so the check for 0 further down also fails if the queued
        // work never ran.
        size_t secondAtWork = 99;
        one.mB->DeliverCommandInt(Text("post first 1"), false);
        if (c.mQueueBetween)
            ZovDispatch::PostOnMain([&] {
                ran = true;
                secondAtWork = two.mOwnerB->Received().size();
            });
        two.mB->DeliverCommandInt(Text("post second 1"), false);
        // A single turn without waiting. With work in between, the expected {1, 0, 0} says that
        // this turn delivers only the first socket's command, and that the posted work has not run
        // yet.
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(0), true);
        EXPECT_EQ((std::vector<size_t>{one.mOwnerB->Received().size(),
                                       two.mOwnerB->Received().size(), ran ? 1u : 0u}),
                  c.mAfterFirstTurn);
        // Runs what is left. It also has to happen inside this pass of the loop, because the
        // posted work holds references to ran, secondAtWork and two.
        DrainMainLoop();
        EXPECT_EQ(Paths(two.mOwnerB->Received()), (std::vector<std::string>{"post second"}));
        if (c.mQueueBetween) {
            EXPECT_EQ(secondAtWork, 0u);
        }
    }
}

TEST_F(SocketTest, BlankMessagesChangeNothing)
{
    Pair pair;
    // The lengths are given explicitly because a NUL would end the text early. The last one is six
    // whitespace characters followed by two NULs, eight bytes in all.
    for (const std::string& blank :
         {std::string(), std::string("\0", 1), std::string(" \t\r\n\v\f\0\0", 8)})
        pair.mB->TextMessageReceived(blank.data(), blank.size());
    // A null pointer is ignored even though the length claims four bytes.
    pair.mB->TextMessageReceived(nullptr, 4);
    DrainMainLoop();
    EXPECT_TRUE(pair.mOwnerB->Received().empty());
    EXPECT_TRUE(pair.mOwnerA->Received().empty());
    // Blank input does not count as a sign of life either: the activity clock stays unset, so such
    // messages cannot keep a silent peer connected.
    EXPECT_EQ(pair.mB->GetLastActivity(), Ntwk_SocketActivity::kNever);

    // A byte of 0x80 and above counts as content.
    const std::string high = "\x80 \0";
    // The string itself ends at its NUL and has size 2. The third byte passed is the terminator
    // that data() guarantees, so the read stays in bounds.
    pair.mB->TextMessageReceived(high.data(), 3);
    EXPECT_NE(pair.mB->GetLastActivity(), Ntwk_SocketActivity::kNever);
}

TEST_F(SocketTest, UnreadableMessageIsAnsweredWithAParseErrorAndLogged)
{
    Pair pair;
    const std::string bytes = Message("frobnicate a/b");
    // The error goes back over the pair to A, while B's owner is not told of the message. B only
    // leaves a log line.
    pair.mB->TextMessageReceived(bytes.data(), bytes.size());
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerA->Received().empty(); }));
    EXPECT_TRUE(pair.mOwnerB->Received().empty());
    const Seen reply = pair.mOwnerA->Received().at(0);
    EXPECT_EQ(reply.path, "unknown");
    EXPECT_EQ(reply.error, "ntwk.parse_error");
    EXPECT_TRUE(mLog.Contains("RX bad command: "));
}

TEST_F(SocketTest, TruncatedEscapeInTheURLIsAParseErrorAndTheSocketGoesOn)
{
    Pair pair;
    // An escape needs two hex digits and "%2" has one, so the parse fails. The later "%25" is
    // complete and decodes to "%".
    const std::string bad = Message("get a/b?x=%2");
    pair.mB->TextMessageReceived(bad.data(), bad.size());
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerA->Received().empty(); }));
    EXPECT_EQ(pair.mOwnerA->Received().at(0).error, "ntwk.parse_error");
    EXPECT_TRUE(pair.mOwnerB->Received().empty());

    // The next message on the same socket is read as usual.
    const std::string good = Message("get a/b?x=%25");
    pair.mB->TextMessageReceived(good.data(), good.size());
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerB->Received().empty(); }));
    EXPECT_EQ(pair.mOwnerB->Received().at(0).path, "a/b");
}

TEST_F(SocketTest, RejectedAndTakenCommandsNeverReachTheMainThreadOwner)
{
    Pair pair;
    // The owner is asked about each command before it is queued. A rejected path is answered with
    // an error, and a taken one is recorded in Taken and goes no further.
    pair.mOwnerB->mRejectPath = "secret";
    pair.mOwnerB->mTakePath = "fast";
    pair.mA->sendMessage(Text("get secret?func_id=4"));
    pair.mA->sendMessage(Text("get fast"));
    pair.mA->sendMessage(Text("get slow"));
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerA->Received().empty(); }));
    // The reply to the rejected get may arrive before B's owner has been given "get slow", so the
    // rest of the queue has to run before the records are compared.
    DrainMainLoop();
    EXPECT_EQ(Paths(pair.mOwnerB->Received()), std::vector<std::string>{"get slow"});
    EXPECT_EQ(Paths(pair.mOwnerB->Taken()), std::vector<std::string>{"get fast"});
    const Seen reply = pair.mOwnerA->Received().at(0);
    EXPECT_EQ(reply.path, "secret");
    EXPECT_EQ(reply.error, "zovsrv.invalid_object");
}

TEST_F(SocketTest, SocketOptionsAreKeptAndOutOfRangeValuesGoToTheOwner)
{
    Pair pair;
    pair.mA->sendMessage(Text("post command_format?func_id=9 2"));
    pair.mA->sendMessage(Text("post aaf_vebie 2")); // the encoding option's hash
    ASSERT_TRUE(RunMainUntil([&] { return pair.mOwnerA->Received().size() >= 2; }));
    EXPECT_EQ(pair.mB->GetCommandFormat(), 2);
    EXPECT_EQ(pair.mB->GetEncoding(), 2);
    EXPECT_TRUE(pair.mOwnerB->Received().empty());

    // Neither value is a known format, so B's owner receives both and the format chosen earlier
    // stays at 2.
    pair.mA->sendMessage(Text("post command_format 3"));
    pair.mA->sendMessage(Text("post command_format -1"));
    ASSERT_TRUE(RunMainUntil([&] { return pair.mOwnerB->Received().size() >= 2; }));
    EXPECT_EQ(pair.mB->GetCommandFormat(), 2);

    // Unlike 3 or -1, a text is not refused but counts as 0, so it resets the format from 2. It is
    // answered too, making three replies at A in total.
    pair.mA->sendMessage(Text(R"(post command_format "2")"));
    ASSERT_TRUE(RunMainUntil([&] { return pair.mOwnerA->Received().size() >= 3; }));
    EXPECT_EQ(pair.mB->GetCommandFormat(), 0);
}

TEST_F(SocketTest, InProcessSendReportsFalseButThePeerReceives)
{
    Pair pair;
    EXPECT_TRUE(pair.mA->IsConnected());
    // For a pair in one process the result says nothing about delivery, so a caller must not take
    // false as a reason to send again.
    EXPECT_FALSE(pair.mA->sendMessage(Text("post hello 1")));
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerB->Received().empty(); }));
    EXPECT_EQ(pair.mOwnerB->Received().at(0).path, "hello");
}

TEST_F(SocketTest, InProcessLinkModeDeliversMessagesAtOnce)
{
    Pair pair;
    // Only the sending end is switched. From here on sendMessage calls into B's owner before it
    // returns.
    pair.mA->SetLinkMode(Ntwk_LinkMode::InProcess);
    pair.mA->sendMessage(Text("post hello 1"));
    // No turn of the main loop needed.
    EXPECT_EQ(Paths(pair.mOwnerB->Received()), std::vector<std::string>{"post hello"});
    pair.mOwnerB->mTakePath = "fast";
    pair.mA->sendMessage(Text("post fast 1"));
    // The owner's chance to take a command still comes first in this mode, so "fast" lands in
    // Taken and the received count stays at 1.
    EXPECT_EQ(pair.mOwnerB->Taken().size(), 1u);
    EXPECT_EQ(pair.mOwnerB->Received().size(), 1u);
}

TEST_F(SocketTest, SendingWithoutAConnectionIsRefusedAndLogged)
{
    auto owner = sockettest::MakeOwner();
    Ntwk_ServiceInfo info;
    info.mHostName = "mixer.example";
    const Ntwk_SocketPtr named = owner->CreateSocket(&info);
    const Ntwk_SocketPtr anonymous = owner->CreateSocket(nullptr);
    EXPECT_FALSE(named->IsConnected());
    EXPECT_FALSE(named->sendMessage(Text("get a")));
    EXPECT_FALSE(anonymous->sendMessage(Text("get a")));
    // The log line names the host when the socket was created with service information, and falls
    // back to the connection ID when it was not.
    EXPECT_TRUE(mLog.Contains("Ntwk_Socket::sendMessage() Socket not connected. mixer.example"));
    EXPECT_TRUE(mLog.Contains("Ntwk_Socket::sendMessage() Socket not connected. " +
                              std::to_string(anonymous->GetConnectionID())));
    EXPECT_FALSE(named->sendMessage(nullptr));
}

TEST_F(SocketTest, PairEndsWhenThePeerGoes)
{
    auto owner = sockettest::MakeOwner();
    Ntwk_SocketPtr a = owner->CreateSocket(nullptr);
    {
        // b is held only by this block. If SetPeer kept it alive, a would still report a
        // connection after the block ends.
        Ntwk_SocketPtr b = owner->CreateSocket(nullptr);
        a->SetPeer(b);
        EXPECT_TRUE(a->IsConnected());
    }
    EXPECT_FALSE(a->IsConnected());
}

TEST_F(SocketTest, ActivityTimeoutIsOnlyLoggedWhenItChanges)
{
    Pair pair;
    // 0 is already the value of a new socket, so setting it is no change and logs nothing.
    pair.mB->SetActivityTimeout(0);
    EXPECT_FALSE(mLog.Contains("SetActivityTimeout"));
    pair.mB->SetActivityTimeout(1000);
    EXPECT_EQ(mLog.Count("SetActivityTimeout"), 1);
    pair.mB->SetActivityTimeout(1000);
    EXPECT_EQ(mLog.Count("SetActivityTimeout"), 1);
    EXPECT_EQ(pair.mB->GetActivityTimeout(), 1000);
}

TEST_F(SocketTest, JsonRpcRunsInsideTheRequestContextOfItsSocket)
{
    Pair pair;
    Ntwk_SocketPtr current;
    uint64_t number = 0;
    // The context can be read only while the callback runs, so the callback copies it into locals.
    // The checks after the wait show that it is cleared again, to no connection and number 0.
    pair.mOwnerB->mOnJsonRpc = [&](const ZovJsonDocumentPtr&) {
        current = Ntwk_SocketRequestContext::GetCurrentConnection();
        number = Ntwk_SocketRequestContext::GetCurrentRequestNumber();
    };
    pair.mB->DeliverJsonRCPInt(nettest::SharedJson(R"({"jsonrpc":"2.0","method":"ping","id":1})"));
    ASSERT_TRUE(RunMainUntil([&] { return current != nullptr; }));
    EXPECT_EQ(current, pair.mB);
    EXPECT_GT(number, 0u);
    EXPECT_EQ(Ntwk_SocketRequestContext::GetCurrentConnection(), nullptr);
    EXPECT_EQ(Ntwk_SocketRequestContext::GetCurrentRequestNumber(), 0u);
}

TEST_F(SocketTest, OwnerGoneSkipsOwnerCallsButStillAnswersTheHandshake)
{
    Pair pair;
    // The socket outlives its owner here. The network_id answer needs no owner, while the post
    // that follows has nobody to go to and must be dropped without harm.
    pair.mOwnerB.reset();
    pair.mA->sendMessage(Text("get network_id"));
    pair.mA->sendMessage(Text("post x 1"));
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerA->Received().empty(); }));
    EXPECT_EQ(pair.mOwnerA->Received().at(0).path, "network_id");
}

} // namespace

namespace {

TEST_F(SocketTest, LinkedNetworkIDIsKeptWrittenAndNotPassedOnByAPlainOwner)
{
    Pair pair;
    pair.mA->sendMessage(Text(R"(set linked_network_id "abc")"));
    pair.mA->sendMessage(Text("set linked_network_id 17"));
    // Serves as a marker: messages arrive in order, so once this one is received, both sets before
    // it have been handled. The number 17 is not a text and must leave "abc" in place.
    pair.mA->sendMessage(Text("post after 1"));
    ASSERT_TRUE(RunMainUntil([&] { return !pair.mOwnerB->Received().empty(); }));
    EXPECT_EQ(pair.mOwnerB->GetLinkedNetworkID(), "abc");
    EXPECT_EQ(Paths(pair.mOwnerB->Received()), std::vector<std::string>{"post after"});
    // The comparison is exact, so the four-space indent and the missing final line break are part
    // of the expected file.
    EXPECT_EQ(nettest::ReadFile(Ntwk_LinkedNetworkID().GetFilePath()),
              "{\n    \"linked_network_id\": \"abc\"\n}");
    EXPECT_TRUE(mLog.Contains("linkedNetworkID = abc"));
    EXPECT_TRUE(pair.mOwnerA->Received().empty());
}

} // namespace
