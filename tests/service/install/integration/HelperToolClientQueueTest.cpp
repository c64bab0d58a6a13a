// The helper-tool client against a scripted tool on the real socket: the
// wire form of each request, how replies, progress and failures reach the
// caller, the queue, the time limits and the version check.

#include "HelperToolClientTestSupport.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <gtest/gtest.h>

#include <chrono>

namespace installtest {
namespace {

using namespace std::chrono_literals;
using ZovHelper::Kind;

// "key:kind" for every member of a request, in order.
std::vector<std::string> Shape(const Value& request)
{
    // The kind is printed as its enum number. The request must be a dictionary, as the pointer is
    // used unchecked.
    std::vector<std::string> out;
    for (const auto& [key, value] : *request.AsDictionary())
        out.push_back(key + ":" + std::to_string(static_cast<int>(value.GetKind())));
    return out;
}

std::string Text(const Value& request, const char* key)
{
    // The marker tells a missing key from one that holds an empty text.
    const char* s = request.GetString(key);
    return s ? s : "<none>";
}

// A current tool that never answers anything but the version check.
void AnswerVersionHoldTheRest(FakeHelperTool::Peer& peer, const Value& request)
{
    if (Text(request, "command") == "version")
        peer.Reply(0, "4.1.1");
    else
        peer.Hold();
}

class HelperToolClientQueueTest : public ClientFixture {};

TEST_F(HelperToolClientQueueTest, RequestsCarryTheirKeysInOrderWithTheirKinds)
{
    // No script is set, so the fake's default answers: the version check passes and every
    // operation gets code 0.
    HelperToolClient& client = StartClient();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // Each call adds a fresh Outcome, so outcomes[i] belongs to the i-th operation below and
    // back() to the last one.
    const auto next = [&] {
        outcomes.push_back(std::make_shared<Outcome>());
        return Record(outcomes.back());
    };
    client.Chmod("/p", 0755, true, next());
    client.Chown("/p", 501, 80, false, next());
    // Extreme values on purpose: the largest unsigned 32-bit position and a negative option must
    // both arrive unchanged.
    client.Setxattr("/p", "n", "v", 1, 4294967295u, -1, next());
    client.Launchctl("load", "com.x", "", next());
    client.MoveBatch({}, -1, next());
    client.CopyBatch({{"/a", "/b"}, {"/c", "/d"}}, 0644, true, {}, next());
    client.Swap("/s", "/d", next());
    client.KmutilLoad("/k.ko", next());
    // Requests are answered in the order they were made, so once the last one is done the others
    // are too.
    ASSERT_TRUE(RunMainUntil([&] { return outcomes.back()->mCalls == 1; }));
    for (const auto& o : outcomes)
        EXPECT_EQ(o->mCode, 0);

    const std::vector<Value> sent = mTool.Requests();
    // Eight operations and one version check.
    ASSERT_EQ(sent.size(), 9u);
    const auto i64 = std::to_string(static_cast<int>(Kind::eInt64));
    const auto u64 = std::to_string(static_cast<int>(Kind::eUInt64));
    const auto b = std::to_string(static_cast<int>(Kind::eBool));
    const auto s = std::to_string(static_cast<int>(Kind::eString));
    const auto a = std::to_string(static_cast<int>(Kind::eArray));
    // The first operation takes 1, the version check it needs 2.
    EXPECT_EQ(Text(sent[0], "command"), "version");
    EXPECT_EQ(sent[0].GetInt64("refnum"), 2);
    EXPECT_EQ(sent[1].GetInt64("refnum"), 1);
    // Row i describes sent[i], so row 0 is the version check and the operations start at row 1.
    // The order of the keys counts as well as their kinds.
    const std::vector<std::vector<std::string>> shapes = {
        {"refnum:" + i64, "command:" + s},
        {"refnum:" + i64, "command:" + s, "file:" + s, "mode:" + u64, "recursive:" + b},
        {"refnum:" + i64, "command:" + s, "file:" + s, "uid:" + u64, "gid:" + u64,
         "recursive:" + b},
        {"refnum:" + i64, "command:" + s, "path:" + s, "name:" + s, "value:" + s, "size:" + u64,
         "position:" + u64, "options:" + i64},
        {"refnum:" + i64, "command:" + s, "action:" + s, "label:" + s},
        {"refnum:" + i64, "command:" + s, "mode:" + i64, "entries:" + a},
        {"refnum:" + i64, "command:" + s, "mode:" + i64, "recursive:" + b, "entries:" + a},
        {"refnum:" + i64, "command:" + s, "source:" + s, "dest:" + s},
        {"refnum:" + i64, "command:" + s, "file:" + s},
    };
    for (size_t i = 0; i < shapes.size(); ++i)
        EXPECT_EQ(Shape(sent[i]), shapes[i]) << i;
    // Octal 0755 is 7*64 + 5*8 + 5 = 493.
    EXPECT_EQ(sent[1].GetUInt64("mode"), 493u);
    EXPECT_TRUE(sent[1].GetBool("recursive"));
    EXPECT_EQ(sent[2].GetUInt64("uid"), 501u);
    EXPECT_EQ(sent[2].GetUInt64("gid"), 80u);
    EXPECT_EQ(sent[3].GetInt64("options"), -1);
    EXPECT_EQ(sent[3].GetUInt64("position"), 4294967295u);
    // The empty third argument of Launchctl leaves the key out instead of sending an empty text.
    EXPECT_EQ(sent[4].Find("path"), nullptr);
    // An empty batch is still sent, with an empty array under its key.
    EXPECT_TRUE(sent[5].GetArray("entries")->empty());
    const ZovHelper::Array& entries = *sent[6].GetArray("entries");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Text(entries[0], "source"), "/a");
    EXPECT_EQ(Text(entries[0], "dest"), "/b");
    EXPECT_EQ(Shape(entries[1]), (std::vector<std::string>{"source:" + s, "dest:" + s}));
    // Numbers grow by one per call; the cached check sends no more versions.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].GetInt64("refnum"), i == 1 ? 1 : static_cast<int64_t>(i + 1));
    // The mode is logged in octal. Launchctl is the fourth call but has number 5, because the
    // version check took 2.
    EXPECT_TRUE(mLog.Contains("HelperToolClient(chmod:1) 755 recursive"));
    EXPECT_TRUE(mLog.Contains("HelperToolClient(launchctl:5) action: load, label: com.x"));
}

TEST_F(HelperToolClientQueueTest, RepliesAndProgressReachTheCallerAsTheyShould)
{
    mTool.SetScript([](FakeHelperTool::Peer& peer, const Value& request) {
        const std::string file = Text(request, "file") + Text(request, "source");
        if (Text(request, "command") == "version")
            peer.Reply(0, "4.1.1");
        else if (file.find("/wide") == 0)
            peer.Reply(4294967298);
        else if (file.find("/bare") == 0)
            peer.Reply(2);
        else if (file.find("/told") == 0)
            peer.Reply(13, "denied");
        else {
            // These values probe the rounding to two decimals: halves go away from zero, so -0.125
            // arrives as -0.13 and 37.125 as 37.13. A negative value is passed on as well.
            for (double p : {33.337, -0.125, -1.0, 37.125, 99.994})
                peer.Progress(p);
            peer.Reply(0);
            peer.Progress(50); // after the reply
            peer.Reply(5);     // a second answer
        }
    });
    HelperToolClient& client = StartClient();
    struct Row {
        const char* mFile;
        int32_t mCode;
        const char* mMessage;
    };
    // 4294967298 is 2^32 + 2, so the 32-bit code the caller gets is 2. A reply without a message
    // gives the empty text.
    const Row rows[] = {{"/wide", 2, ""}, {"/bare", 2, ""}, {"/told", 13, "denied"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mFile);
        const auto outcome = std::make_shared<Outcome>();
        client.Remove(row.mFile, true, Record(outcome));
        ASSERT_TRUE(Done(outcome));
        EXPECT_EQ(outcome->mCode, row.mCode);
        EXPECT_EQ(outcome->mMessage, row.mMessage);
    }
    const auto copy = std::make_shared<Outcome>();
    client.Copy("/src", "/dst", true, RecordProgress(copy), Record(copy));
    ASSERT_TRUE(Done(copy));
    // Gives the late progress and the second answer time to arrive; without the wait, a single
    // call would prove nothing.
    RunMainFor(50ms);
    EXPECT_EQ(copy->mCalls, 1);
    EXPECT_EQ(copy->mCode, 0);
    // Five values, not six: the 50 sent after the reply is missing.
    EXPECT_EQ(copy->mProgress, (std::vector<float>{33.34f, -0.13f, -1.0f, 37.13f, 99.99f}));
    // A move takes no progress: the tool's messages are dropped.
    const auto move = std::make_shared<Outcome>();
    client.Move("/src", "/dst", Record(move));
    ASSERT_TRUE(Done(move));
    RunMainFor(50ms);
    EXPECT_EQ(move->mCalls, 1);
    EXPECT_EQ(move->mCode, 0);
    // The log shows the rounded value, not the 33.337 that was sent.
    EXPECT_TRUE(mLog.Contains("Got percent callback: 33.34"));
}

TEST_F(HelperToolClientQueueTest, BrokenConnectionsAndBadFramesEndARequestOnce)
{
    // Each path picks one way to fail. The raw bytes need their explicit length of 7, because a
    // string built from the literal alone would end at its first NUL.
    mTool.SetScript([](FakeHelperTool::Peer& peer, const Value& request) {
        const std::string file = Text(request, "file");
        if (Text(request, "command") == "version")
            peer.Reply(0, "4.1.1");
        else if (file == "/drop")
            return; // closed without a reply
        else if (file == "/garbage")
            peer.SendBytes(std::string("\0\0\0\3\7\0\0", 7));
        else if (file == "/codeless") {
            // A well-formed frame whose dictionary has no "code".
            Value v = Value::MakeDictionary();
            v.Set("message", Value::String("no code"));
            peer.Send(v);
        } else if (file == "/textcode") {
            // Here "code" is present but is a text, not a number; the text "0" must not pass as
            // success.
            Value v = Value::MakeDictionary();
            v.Set("code", Value::String("0"));
            peer.Send(v);
        } else
            peer.Reply(0);
    });
    HelperToolClient& client = StartClient();
    for (const char* file : {"/drop", "/garbage", "/codeless", "/textcode"}) {
        SCOPED_TRACE(file);
        const auto outcome = std::make_shared<Outcome>();
        client.Remove(file, false, Record(outcome));
        ASSERT_TRUE(Done(outcome));
        // Leaves time for a wrong second completion, which the count below would show.
        RunMainFor(20ms);
        EXPECT_EQ(outcome->mCalls, 1);
        EXPECT_EQ(outcome->mCode, -1);
        EXPECT_EQ(outcome->mMessage, "xpc_error");
    }
    // A text with a NUL inside is never sent.
    const size_t before = mTool.Requests().size();
    const auto nul = std::make_shared<Outcome>();
    // The explicit length 4 keeps the NUL and the "b" after it in the path.
    client.Remove(std::string("/a\0b", 4), false, Record(nul));
    ASSERT_TRUE(Done(nul));
    EXPECT_EQ(nul->mCode, -1);
    EXPECT_EQ(nul->mMessage, "xpc_error");
    // The failure cleared the cached verdict: the next request checks again.
    const auto after = std::make_shared<Outcome>();
    client.Remove("/fine", false, Record(after));
    ASSERT_TRUE(Done(after));
    EXPECT_EQ(after->mCode, 0);
    // Only the commands since the count was taken. The first "version" belongs to the request with
    // the NUL, whose own "remove" never follows; the other two belong to "/fine".
    const auto commands = mTool.Commands();
    EXPECT_EQ(
        std::vector<std::string>(commands.begin() + static_cast<long>(before), commands.end()),
        (std::vector<std::string>{"version", "version", "remove"}));
}

TEST_F(HelperToolClientQueueTest, AMissingSocketFailsTheCheckAndNothingIsInstalled)
{
    // Nothing listens at this path, and it must be set before the client starts.
    UseSocket((mDir.Path() / "nobody-here.sock").string());
    HelperToolClient& client = StartClient();
    const auto outcome = std::make_shared<Outcome>();
    client.Remove("/x", true, Record(outcome));
    ASSERT_TRUE(Done(outcome));
    // No tool in the bundle: no blessing, the empty text.
    EXPECT_EQ(outcome->mCode, -1);
    // The empty text sets this case apart from a connection that breaks under a sent request,
    // which gives "xpc_error".
    EXPECT_EQ(outcome->mMessage, "");
    EXPECT_TRUE(mLog.Contains("Tool not blessed. error = success, installed = no"));
    EXPECT_FALSE(fs::exists(mOptions.mBundlePath));
}

TEST_F(HelperToolClientQueueTest, RequestsGoOutInOrderAndOneQueuedInACompletionFollows)
{
    HelperToolClient& client = StartClient();
    std::vector<std::string> completed;
    // "/c" is queued from inside the completion of "/a", when "/b" is already waiting, so it must
    // go out after "/b". The callbacks hold references to locals, which is why the test pumps the
    // main loop until all three have run.
    client.Remove("/a", false, [&](int32_t, const std::string&) {
        completed.push_back("/a");
        client.Remove("/c", false, [&](int32_t, const std::string&) { completed.push_back("/c"); });
    });
    client.Remove("/b", false, [&](int32_t, const std::string&) { completed.push_back("/b"); });
    ASSERT_TRUE(RunMainUntil([&] { return completed.size() == 3; }));
    EXPECT_EQ(completed, (std::vector<std::string>{"/a", "/b", "/c"}));
    std::vector<std::string> files;
    for (const Value& r : mTool.Requests())
        files.push_back(Text(r, "file"));
    EXPECT_EQ(files, (std::vector<std::string>{"<none>", "/a", "/b", "/c"}));
}

TEST_F(HelperToolClientQueueTest, ASilentVersionCheckBlessesAfterFourSecondsAndClosesItsConnection)
{
    // Even the version check is held here, so the client's own time limit has to end it.
    mTool.SetScript([](FakeHelperTool::Peer& peer, const Value&) { peer.Hold(); });
    HelperToolClient& client = StartClient();
    const auto outcome = std::make_shared<Outcome>();
    client.Remove("/x", true, Record(outcome));
    // The request must have reached the tool before the clock is moved, so that the limit is
    // already running.
    ASSERT_TRUE(RunMainUntil([&] { return mTool.Requests().size() == 1; }));
    // One millisecond short of the 4000 ms limit nothing may happen; the next step reaches it
    // exactly.
    AdvanceBy(3999ms);
    EXPECT_EQ(outcome->mCalls, 0);
    AdvanceBy(1ms);
    EXPECT_EQ(outcome->mCalls, 1);
    EXPECT_EQ(outcome->mCode, -1);
    EXPECT_TRUE(mLog.Contains("GetVersion timed out after 4000 mS.  Blessing tool."));
    EXPECT_TRUE(RunMainUntil([&] { return mTool.ClosedByClient() == 1; }));
    // A late answer on the closed connection changes nothing.
    for (int fd : mTool.HeldFds())
        FakeHelperTool::Peer(fd).Reply(0, "4.1.1");
    // The late replies go to sockets the client has closed, so the sends fail quietly; the outcome
    // must still show one call.
    RunMainFor(20ms);
    EXPECT_EQ(outcome->mCalls, 1);
}

TEST_F(HelperToolClientQueueTest, ASentRequestEndsAfterFiveMinutesWithoutReplyOrProgress)
{
    mTool.SetScript(&AnswerVersionHoldTheRest);
    HelperToolClient& client = StartClient();
    const auto copy = std::make_shared<Outcome>();
    client.Copy("/s", "/d", false, RecordProgress(copy), Record(copy));
    const auto waiting = std::make_shared<Outcome>();
    client.Remove("/w", false, Record(waiting));
    // One held connection means the copy was sent and is waiting for its answer, while the remove
    // is still queued.
    ASSERT_TRUE(RunMainUntil([&] { return mTool.HeldFds().size() == 1; }));
    AdvanceBy(200s);
    // Progress counts as life: the limit starts again.
    FakeHelperTool::Peer(mTool.HeldFds()[0]).Progress(10);
    // The progress must be handled before the clock moves on. Otherwise 200 s + 299 s would count
    // from the sending and pass the 300 s limit.
    ASSERT_TRUE(RunMainUntil([&] { return copy->mProgress.size() == 1; }));
    AdvanceBy(299s);
    EXPECT_EQ(copy->mCalls, 0);
    // Now 300 s have gone by since the progress, and 500 s since the request was sent.
    AdvanceBy(1s);
    EXPECT_EQ(copy->mCalls, 1);
    EXPECT_EQ(copy->mCode, -1);
    EXPECT_EQ(copy->mMessage, "xpc_error");
    // The next one goes out.
    ASSERT_TRUE(RunMainUntil([&] { return mTool.HeldFds().size() == 2; }));
    // The script answers version checks and holds the rest, so the second held connection is "/w":
    // sent, but not yet answered.
    EXPECT_EQ(waiting->mCalls, 0);
}

TEST_F(HelperToolClientQueueTest, AFailedBlessingDrainsTheWaitingRequestsInOrder)
{
    BundleTheTool();
    // A non-zero code answers everything, the version check included, so the client turns to the
    // blessing, which fails here.
    mTool.SetScript([](FakeHelperTool::Peer& peer, const Value&) { peer.Reply(1, "old"); });
    HelperToolClient& client = StartClient();
    std::vector<std::string> order;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (const char* file : {"/1", "/2", "/3", "/4"}) {
        outcomes.push_back(std::make_shared<Outcome>());
        // The file and the outcome are captured by value, since both change with each turn of the
        // loop; only the order list is shared by reference.
        client.Remove(file, false, [&, file, o = outcomes.back()](int32_t c, const std::string& m) {
            order.push_back(file);
            Record(o)(c, m);
        });
    }
    ASSERT_TRUE(RunMainUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"/1", "/2", "/3", "/4"}));
    for (const auto& o : outcomes) {
        EXPECT_EQ(o->mCalls, 1);
        EXPECT_EQ(o->mCode, -1);
        EXPECT_EQ(o->mMessage, "helper.helper_tool_not_authorized");
    }
    // One check and one failed blessing answer all four requests; no remove ever reaches the tool.
    EXPECT_EQ(mTool.Commands(), std::vector<std::string>{"version"});
    EXPECT_EQ(mLog.Count("an administrator runs it once as root"), 1);
    // A later request checks again and gets the stored verdict.
    const auto later = std::make_shared<Outcome>();
    client.Remove("/5", false, Record(later));
    ASSERT_TRUE(Done(later));
    EXPECT_EQ(later->mMessage, "helper.helper_tool_not_authorized");
    // Still one: the later request did not log the advice to the administrator again.
    EXPECT_EQ(mLog.Count("an administrator runs it once as root"), 1);
}

TEST_F(HelperToolClientQueueTest, StopAnswersTheRunningAndTheWaitingRequests)
{
    mTool.SetScript(&AnswerVersionHoldTheRest);
    HelperToolClient& client = StartClient();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (const char* file : {"/a", "/b", "/c"}) {
        outcomes.push_back(std::make_shared<Outcome>());
        client.Remove(file, false, Record(outcomes.back()));
    }
    // At this point "/a" is running on a held connection while "/b" and "/c" wait in the queue, so
    // the stop has to answer both kinds.
    ASSERT_TRUE(RunMainUntil([&] { return mTool.HeldFds().size() == 1; }));
    StopClient();
    ASSERT_TRUE(RunMainUntil([&] { return outcomes.back()->mCalls == 1; }));
    // Catches a request answered twice, once by the stop and once by its closing connection.
    RunMainFor(20ms);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o->mCalls, 1);
        EXPECT_EQ(o->mCode, -1);
        EXPECT_EQ(o->mMessage, "no_connection");
    }
    // The stop also closes the connection of the request that was running.
    EXPECT_TRUE(RunMainUntil([&] { return mTool.ClosedByClient() == 1; }));
    // Without a client the facade answers the same.
    const auto none = std::make_shared<Outcome>();
    HelperToolClient::CreateInstance()->Remove("/z", false, Record(none));
    ASSERT_TRUE(Done(none));
    EXPECT_EQ(none->mMessage, "no_connection");
    // Undoes the CreateInstance above.
    HelperToolClient::DeleteInstance();
}

TEST_F(HelperToolClientQueueTest, InstalledVersionsPassOrLeadToABlessing)
{
    struct Row {
        const char* mVersion;
        bool mPasses;
    };
    const Row rows[] = {{"4.1.1", true},   {"4.1.1.0", true}, {"4.1.2", true},  {"4.2.0", true},
                        {"4.1.1.7", true}, {"4.1.0", false},  {"4.0.9", false}, {"5.0.0", false},
                        {"", false},       {"abc", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mVersion);
        // The script runs on the fake's thread and stays set after this turn of the loop, so it
        // needs its own copy of the text.
        const std::string version = row.mVersion;
        mTool.SetScript([version](FakeHelperTool::Peer& peer, const Value& request) {
            if (Text(request, "command") == "version")
                peer.Reply(0, version.c_str());
            else
                peer.Reply(0);
        });
        // The fake is shared by all rows and its request list keeps growing, so each row counts
        // from here.
        const size_t before = mTool.Requests().size();
        // A new client for each row, so that no verdict from the row before is reused.
        HelperToolClient& client = StartClient();
        const auto outcome = std::make_shared<Outcome>();
        client.Remove("/x", false, Record(outcome));
        ASSERT_TRUE(Done(outcome));
        EXPECT_EQ(outcome->mCode, row.mPasses ? 0 : -1);
        EXPECT_EQ(outcome->mMessage, "");
        // A passing version is followed by the remove, which makes two requests; a failing one
        // leaves only the check.
        EXPECT_EQ(mTool.Requests().size() - before, row.mPasses ? 2u : 1u);
        StopClient();
    }
}

TEST_F(HelperToolClientQueueTest, TheCacheAndTheForceKeyDecideWhenVersionsAreAsked)
{
    {
        HelperToolClient& client = StartClient();
        for (int i = 0; i < 2; ++i) {
            const auto o = std::make_shared<Outcome>();
            client.Touch("/t", false, Record(o));
            ASSERT_TRUE(Done(o));
        }
        // The second touch relies on the cached verdict, so the version is asked once.
        EXPECT_EQ(mTool.Commands(), (std::vector<std::string>{"version", "touch", "touch"}));
        // The next block then starts a client of its own, without this one's verdict.
        StopClient();
    }
    {
        // Both keys hold until the end of this block and are set before the client starts, so both
        // touches run under them.
        zovtest::ScopedKeyValue noCache(ConfigKey_DisableHelperToolInitCache, true);
        zovtest::ScopedKeyValue force(ConfigKey_11546147130913858620, true);
        BundleTheTool();
        HelperToolClient& client = StartClient();
        for (int i = 0; i < 2; ++i) {
            const auto o = std::make_shared<Outcome>();
            client.Touch("/t", false, Record(o));
            // Only completion is required here; the codes are not checked, because the blessing is
            // refused.
            ASSERT_TRUE(Done(o));
        }
        // Every request checked; the force key asked for one blessing only
        // (refused here: not root).
        EXPECT_EQ(mLog.Count("blessing due to feature key"), 1);
        // Two requests but one attempt to install: the second check must not start another.
        EXPECT_EQ(mLog.Count("BlessHelper the helper tool needs installing"), 1);
    }
}

} // namespace
} // namespace installtest
