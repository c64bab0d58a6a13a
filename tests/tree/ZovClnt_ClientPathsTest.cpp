// The client's update dispatch, fed straight into HandleUpdateCommand on the
// client's own (unconnected) socket: exact and recursive listeners, the
// priority pass, added and removed objects, multi-entry runs, the
// initialisation paths, local updates, log lines and detaching.

#include "tree/ZovClnt_Client.h"

#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Socket.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <memory>
#include <string>
#include <vector>

namespace {

// Every call as "name path [value]", into a log shared by several listeners.
class Recorder : public ZovClnt_PathListener {
public:
    // The log is kept by reference, so the vector must outlive the recorder. Sharing one vector is
    // what lets a test compare the order of calls between listeners as well as their content.
    Recorder(std::string name, std::vector<std::string>& log, bool priority = false)
        : mName(std::move(name)), mLog(log), mPriority(priority)
    {
    }
    bool IsPriorityListener() override { return mPriority; }
    void PathUpdated(const std::string& path, const ZovJsonValue& value,
                     const ZovJsonValue&) override
    {
        mLog.push_back(mName + " " + path + " " + ZovVar::ToJSONString(value));
    }
    void ObjectAdded(const std::string& path, const Ntwk_PathComponents& components,
                     const ZovJsonValue& value) override
    {
        // The number after the path is the count of components the client hands over for the full
        // object path, so adding "/a/b" under a recorder named "a" logs "a +/a/b 2" followed by
        // the JSON.
        mLog.push_back(mName + " +" + path + " " + std::to_string(components.size()) + " " +
                       ZovVar::ToJSONString(value));
    }
    void ObjectRemoved(const std::string& path, const Ntwk_PathComponents& components) override
    {
        // A removal carries no value, so its line ends with the component count. Two removals that
        // differ only in the data sent with them therefore log the same text.
        mLog.push_back(mName + " -" + path + " " + std::to_string(components.size()));
    }

private:
    std::string mName;
    std::vector<std::string>& mLog;
    bool mPriority;
};

class InitListener : public Ntwk_ClientListener {
public:
    void ClientInitialized(Ntwk_Client*) override { ++mInitialized; }
    void ClientInitializedPercentChanged(Ntwk_Client*, double percent) override
    {
        mPercents.push_back(percent);
    }
    void ClientInitializedStatusChanged(Ntwk_Client*, const std::string& status) override
    {
        mStatuses.push_back(status);
    }
    int mInitialized = 0;
    std::vector<double> mPercents;
    std::vector<std::string> mStatuses;
};

// Counts the client's own hook apart from the listener callback in InitListener, so a test can
// check that a change to initialized fires both once.
class CountingClient : public ZovClnt_Client {
public:
    using ZovClnt_Client::ZovClnt_Client;
    void OnInitialized() override { ++mOnInitialized; }
    int mOnInitialized = 0;
};

ZovJsonDocumentPtr JsonClientPaths(const std::string& text)
{
    // The parse result is not checked here, so callers must pass well-formed JSON text.
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(text.c_str());
    return document;
}

// One part of a multi update. Multi() turns an empty data string into a null document instead of
// parsing it.
struct Entry {
    std::string path;
    int32_t operation;
    std::string data; // JSON text; empty for none
};

class ClientPathsTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        // The flag has to be set before Connect(), because unit-test mode makes the client count
        // as initialized straight after connecting, and InitializedTransitions checks that.
        Zov::SetRunningUnderUnitTest(true);
        mClient = std::make_shared<CountingClient>("paths", "_zovclnttest._tcp.", 47990, false);
        mClient->SetLinkMode(Ntwk_LinkMode::InProcess);
        mClient->AddListener(&mInit);
        // In process only: the socket is made but no attempt is started.
        mClient->Connect();
        // Feed() passes this same socket with each command. Updates that come with a different
        // socket are dropped, so without it no test could deliver anything.
        ASSERT_TRUE(mClient->GetSocket());
        // Read before the next update, which sets the state back to false. Starting from false
        // makes a later "true" a real change that the tests can count.
        mInitializedFromConnect = mClient->IsInitialized();
        // Start from the server's view of things.
        Update("/initialized", "false");
    }

    void TearDown() override
    {
        // mInit is a plain member of the fixture, so it is taken off the client before shutdown.
        // The client is then released while the main loop of the base fixture still exists.
        mClient->RemoveListener(&mInit);
        mClient->Shutdown();
        mClient.reset();
        Zov::SetRunningUnderUnitTest(false);
        MainLoopFixture::TearDown();
    }

    std::shared_ptr<Recorder> Listen(const std::string& name, const std::string& path,
                                     bool recursive, bool priority = false)
    {
        auto recorder = std::make_shared<Recorder>(name, mCalls, priority);
        mClient->AddPathListener(path, recorder, recursive);
        // The fixture has to own the recorder, since registering it with the client does not keep
        // it alive. Dropping this reference is how the priority test makes a listener disappear
        // while it is still registered.
        mListeners.push_back(recorder);
        return recorder;
    }

    void Feed(const Ntwk_CommandPtr& command)
    {
        // Dispatch happens within this call, which is why tests can read mCalls on the next line
        // without running the main loop.
        mClient->HandleUpdateCommand(command, mClient->GetSocket());
    }

    void Update(const std::string& path, const std::string& json)
    {
        Feed(std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path, false), JsonClientPaths(json)));
    }

    void Object(const std::string& path, int32_t operation, const std::string& json = "{}")
    {
        Feed(std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path, false), operation,
                                                  JsonClientPaths(json)));
    }

    // A multi update as the peer receives it (written as a JSON frame and
    // read back).
    void Multi(const std::vector<Entry>& entries)
    {
        // The command is written out and read back instead of being fed directly, so dispatch sees
        // what parsing yields and not the objects built here. The container's own path "multi" is
        // not expected in any listener's log.
        auto multi = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL("multi", false));
        for (const Entry& entry : entries) {
            auto sub = std::make_shared<Ntwk_UpdateCommand>(
                Ntwk_URL(entry.path, false), entry.operation,
                entry.data.empty() ? nullptr : JsonClientPaths(entry.data));
            multi->AddMultiCommand(sub);
        }
        const Ntwk_StreamPtr stream = multi->StreamOut(nullptr, Ntwk_Command::eFormat_JSONFrame, 0);
        std::string bytes;
        // The stream hands out its bytes in chunks, and StreamIn() wants one contiguous block, so
        // the pieces are joined first.
        stream->ForEachChunk(0, stream->GetLength(),
                             [&bytes](const char* p, std::size_t n) { bytes.append(p, n); });
        // The type starts as unknown so that reading the frame has to establish it, including the
        // multi flag asserted below.
        auto received = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
        received->StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed);
        // A failed assertion leaves this helper but not the calling test, which then goes on with
        // nothing fed and reports missing calls as well.
        ASSERT_TRUE(received->IsMulti());
        Feed(received);
    }

    std::shared_ptr<CountingClient> mClient;
    InitListener mInit;
    bool mInitializedFromConnect = false;
    // The recorders made by Listen() refer to this vector. It is declared before mListeners, so it
    // is destroyed after the fixture's references to them.
    std::vector<std::string> mCalls;
    std::vector<std::shared_ptr<Recorder>> mListeners;
};

TEST_F(ClientPathsTest, UpdatesReachExactListenersAndRecursiveOnesOfThePathAndAbove)
{
    // The listeners are registered from the root downwards, while the expected calls run the other
    // way. This shows that the order follows the depth of the path and not the order of
    // registration.
    Listen("root", "/", true);
    Listen("a*", "/a", true);
    Listen("ab*", "/a/b", true);
    Listen("ab", "/a/b", false);
    Listen("a", "/a", false);       // exact: not for /a/b
    Listen("abc*", "/a/b/c", true); // below: not for /a/b
    Listen("x*", "/x", true);       // another branch

    Update("/a/b/", "1"); // the trailing '/' is dropped
    // The exact listener comes first, then the recursive ones from the deepest path up to the
    // root: "/a/b", "/a", "/".
    EXPECT_EQ(mCalls,
              (std::vector<std::string>{"ab /a/b 1", "ab* /a/b 1", "a* /a/b 1", "root /a/b 1"}));

    // Recursive listeners of "/" hear every path, also one without a '/'.
    mCalls.clear();
    Update("/x", "2");
    Update("client_state", "3");
    EXPECT_EQ(mCalls, (std::vector<std::string>{"x* /x 2", "root /x 2", "root client_state 3"}));

    // A listener registered for two paths that both match hears it once.
    mCalls.clear();
    auto both = std::make_shared<Recorder>("both", mCalls);
    mClient->AddPathListener("/a", both, true);
    mClient->AddPathListener("/", both, true);
    Update("/a/q", "4");
    // Counts the one line instead of comparing the whole log, because "a*" and "root" from above
    // hear "/a/q" too.
    EXPECT_EQ(std::count(mCalls.begin(), mCalls.end(), "both /a/q 4"), 1);
}

TEST_F(ClientPathsTest, PriorityListenersAreHeardFirstAndGoneOnesAreSkipped)
{
    Listen("plain1", "/p", false);
    Listen("prio-root", "/", true, true);
    Listen("plain2", "/", true);
    auto gone = Listen("gone", "/p", false, true);
    Listen("prio", "/p", false, true);
    // Both references must go, the fixture's and the local one. Resetting just the local pointer
    // would leave the recorder alive in mListeners, and it would still be called.
    mListeners.erase(std::find(mListeners.begin(), mListeners.end(), gone));
    gone.reset();

    Update("/p", "true");
    // Two full passes run, each with exact listeners before recursive ones. The priority pass
    // gives prio and then prio-root, although plain1 was registered before both; the ordinary pass
    // follows with plain1 and plain2.
    EXPECT_EQ(mCalls, (std::vector<std::string>{"prio /p true", "prio-root /p true",
                                                "plain1 /p true", "plain2 /p true"}));
}

TEST_F(ClientPathsTest, AddedAndRemovedObjectsGoToTheListenersOfTheParent)
{
    Listen("a", "/a", false);
    Listen("root", "/", true);
    Listen("ab", "/a/b", false); // the object's own path is not told

    Object("/a/b", Ntwk_Command::eOperation_Added, R"({"name":"b"})");
    Object("/a/b", Ntwk_Command::eOperation_Removed);
    // The parent "/a" is matched exactly and the root recursively. The exact listener on "/a/b"
    // stays silent, and the count 2 shows that the components describe the object's path and not
    // the parent's.
    EXPECT_EQ(mCalls, (std::vector<std::string>{"a +/a/b 2 {\"name\":\"b\"}",
                                                "root +/a/b 2 {\"name\":\"b\"}", "a -/a/b 2",
                                                "root -/a/b 2"}));

    // A child of the root belongs to "/".
    mCalls.clear();
    Listen("root-exact", "/", false);
    Object("/c", Ntwk_Command::eOperation_Added, "{}");
    EXPECT_EQ(mCalls, (std::vector<std::string>{"root-exact +/c 1 {}", "root +/c 1 {}"}));
}

TEST_F(ClientPathsTest, MultiRunsReachEachEntrysListenersOnce)
{
    Listen("root", "/", true);
    Listen("a*", "/a", true);
    Listen("ax", "/a/x", false);
    Listen("ay*", "/a/y", true);
    Listen("b", "/b", false);

    // The added object sits between plain updates on purpose: its listeners are looked up from the
    // parent "/b", while its neighbours use their own paths, so a lookup carried over from one
    // entry to the next would show in the log.
    Multi({{"/a/x", Ntwk_Command::eOperation_None, "1"},
           {"/a/y", Ntwk_Command::eOperation_None, "2"},
           {"/b/n", Ntwk_Command::eOperation_Added, R"({"k":1})"},
           {"/a/x/deep", Ntwk_Command::eOperation_None, "3"}});
    // Entries are handled in the order they were sent. The last one, "/a/x/deep", skips "ax"
    // because that listener is exact, but still reaches the recursive ones on "/a" and "/".
    EXPECT_EQ(mCalls, (std::vector<std::string>{"ax /a/x 1", "a* /a/x 1", "root /a/x 1",
                                                "ay* /a/y 2", "a* /a/y 2", "root /a/y 2",
                                                "b +/b/n 2 {\"k\":1}", "root +/b/n 2 {\"k\":1}",
                                                "a* /a/x/deep 3", "root /a/x/deep 3"}));
}

TEST_F(ClientPathsTest, MultiRunsGiveTheSameListenersAsSingleUpdates)
{
    Listen("root", "/", true);
    Listen("a*", "/a", true);
    Listen("ab*", "/a/b", true);
    Listen("abc", "/a/b/c", false);
    // The removed entry has no data here, while the single form below sends "{}". The comparison
    // still holds because a recorder logs no value for a removal.
    const std::vector<Entry> entries = {{"/a/b/c", Ntwk_Command::eOperation_None, "1"},
                                        {"/a/b/d", Ntwk_Command::eOperation_None, "2"},
                                        {"/a/e", Ntwk_Command::eOperation_Removed, ""}};
    Multi(entries);
    const std::vector<std::string> viaMulti = mCalls;
    mCalls.clear();
    Update("/a/b/c", "1");
    Update("/a/b/d", "2");
    Object("/a/e", Ntwk_Command::eOperation_Removed);
    std::vector<std::string> single = mCalls;
    // Both logs are sorted, so the test compares which calls were made and how often, and leaves
    // their order open.
    std::sort(single.begin(), single.end());
    std::vector<std::string> multi = viaMulti;
    std::sort(multi.begin(), multi.end());
    EXPECT_EQ(multi, single);
}

TEST_F(ClientPathsTest, InitializedTransitions)
{
    EXPECT_TRUE(mInitializedFromConnect); // unit-test mode
    EXPECT_FALSE(mClient->IsInitialized());
    Listen("init", "/initialized", false);

    Update("/initialized", "true");
    // Repeating "true" is no transition, so the hook and the client listener stay at one call. The
    // path listener counts two, as it is told of updates whether or not the state changes.
    Update("/initialized", "true");
    EXPECT_TRUE(mClient->IsInitialized());
    EXPECT_EQ(mClient->mOnInitialized, 1);
    EXPECT_EQ(mInit.mInitialized, 1);
    // The path listeners hear every update.
    EXPECT_EQ(mCalls.size(), 2u);

    Update("/initialized", "false");
    EXPECT_FALSE(mClient->IsInitialized());
    EXPECT_EQ(mInit.mInitialized, 1);
    // Anything but the literal true reads as false; two components still count.
    Update("/initialized", "1");
    EXPECT_FALSE(mClient->IsInitialized());
    Update("/initialized/x", "true");
    EXPECT_TRUE(mClient->IsInitialized());
    // The state went false, true, false, true, so this is the second rise to true. The falls to
    // false are not reported through ClientInitialized.
    EXPECT_EQ(mInit.mInitialized, 2);
    // Back to false first, so that the three-component path would show up as true if it were
    // examined.
    Update("/initialized", "false");
    Update("/initialized/x/y", "true"); // three components: not examined
    EXPECT_FALSE(mClient->IsInitialized());
}

TEST_F(ClientPathsTest, InitializedPercentAndStatusNotifyOnChangeOnly)
{
    Update("/initialized_percent", "0.5");
    Update("/initialized_percent", "0.5");
    Update("/initialized_percent", "3"); // an integer reads as 0
    // Three updates give two notifications: the second 0.5 equals the stored value, and the
    // integer 3 is read as 0, which differs from 0.5 and is reported as a change.
    EXPECT_EQ(mInit.mPercents, (std::vector<double>{0.5, 0}));
    EXPECT_EQ(mClient->GetInitializedPercent(), 0);

    Update("/initialized_status", R"("loading")");
    Update("/initialized_status", R"("loading")");
    Update("/initialized_status", "7"); // not a text: empty
    // The number 7 becomes an empty text, which differs from "loading", so it counts as a change
    // and is reported.
    EXPECT_EQ(mInit.mStatuses, (std::vector<std::string>{"loading", ""}));
}

TEST_F(ClientPathsTest, UpdatesOfAnotherSocketAndTheProcessIdAreIgnored)
{
    Listen("root", "/", true);
    // This socket comes from the same client but is not its current one, which is enough for the
    // update to be dropped.
    auto other = mClient->CreateSocket(nullptr);
    mClient->HandleUpdateCommand(
        std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL("/a", false), JsonClientPaths("1")), other);
    // This one arrives on the right socket. A recursive root listener does hear paths without a
    // slash, such as "client_state", so its silence here is due to the process_id path itself.
    Update("process_id", R"("x")");
    EXPECT_TRUE(mCalls.empty());
}

TEST_F(ClientPathsTest, LocalSetValueReachesListenersAndAGivenCompletionIsReported)
{
    Listen("v", "/gain", false);
    zovtest::AssertRecorder asserts;
    ZovJsonDocument value;
    value.SetDouble(0.25);
    bool called = false;
    mClient->SetValue(Ntwk_URL("/gain", false), value, true,
                      [&](const std::string&, const ZovJsonValue&) { called = true; });
    // Passing a completion trips a check inside SetValue, but the call carries on: the value still
    // reaches the path listener, and the completion is not called.
    EXPECT_TRUE(asserts.SawOnly("inFunc == nullptr", "SetValue"));
    EXPECT_EQ(mCalls, (std::vector<std::string>{"v /gain 0.25"}));
    EXPECT_FALSE(called);
}

TEST_F(ClientPathsTest, UpdateLogLines)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    Update("/ping", "{}");
    Update("/x/MeterLevel", "1");
    EXPECT_FALSE(log.Contains("UpdatePathInt"));

    // 48 characters of compact JSON stay on one line, 49 take two.
    const std::string text48 = "\"" + std::string(46, 'a') + "\"";
    const std::string text49 = "\"" + std::string(47, 'a') + "\"";
    Update("/short", text48);
    EXPECT_TRUE(log.Contains("UpdatePathInt(paths): " + text48 + " for path:"));
    Update("/long", text49);
    EXPECT_TRUE(log.Contains("UpdatePathInt(paths): for path:"));
    // One line for "/short" and two for "/long" make three, so the ping and the meter level before
    // them left nothing in the log.
    EXPECT_EQ(log.Count("UpdatePathInt(paths)"), 3);

    Object("/long/c", Ntwk_Command::eOperation_Added);
    EXPECT_TRUE(log.Contains("ObjectAdded(paths)"));
}

TEST_F(ClientPathsTest, RemovingTheLastListenerOfAPathUnsubscribesIt)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    std::vector<std::string> calls;
    auto one = std::make_shared<Recorder>("one", calls);
    auto two = std::make_shared<Recorder>("two", calls);
    auto* first = mClient->AddPathListener("/a", one, true);
    auto* second = mClient->AddPathListener("/a", two, true);
    mClient->AddPathListener("/b", one, false);
    // Registering "one" again for "/b" extends its existing registration, so the pointer from the
    // first call now lists both paths.
    EXPECT_EQ(first->GetPaths().size(), 2u);
    // The pair holds the exact count first and the recursive count second. Both listeners were
    // added as recursive, hence 0 and 2.
    EXPECT_EQ(mClient->GetPathListenerCounts("/a"), (std::array<int32_t, 2>{0, 2}));

    ZovClnt_Client::DetachPathListener(second, ZovClnt_Client::eDetach_Unsubscribe);
    EXPECT_EQ(mClient->GetPathListenerCounts("/a"), (std::array<int32_t, 2>{0, 1}));
    EXPECT_FALSE(log.Contains("UnsubscribeToPath"));

    // This detaches the listener from both its paths. Each is now without listeners, so two lines
    // are logged, where r is 1 for the recursive "/a" and 0 for the exact "/b".
    ZovClnt_Client::DetachPathListener(first, ZovClnt_Client::eDetach_Unsubscribe);
    EXPECT_TRUE(first->GetPaths().empty());
    EXPECT_EQ(mClient->GetPathListenerCounts("/a"), (std::array<int32_t, 2>{0, 0}));
    EXPECT_TRUE(log.Contains("UnsubscribeToPath: /a r: 1"));
    EXPECT_TRUE(log.Contains("UnsubscribeToPath: /b r: 0"));
    Update("/a", "1");
    // Both recorders are still held by this test, so the silence comes from detaching and not from
    // expired listeners.
    EXPECT_TRUE(calls.empty());
}

TEST_F(ClientPathsTest, ALostConnectionForgetsListenersWithoutUnsubscribing)
{
    Listen("a", "/a", true);
    // The client has to be initialized before the connection is lost, otherwise the check for
    // false below would hold without any change.
    Update("/initialized", "true");
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mClient->ConnectionLost(mClient->GetSocket());
    EXPECT_FALSE(log.Contains("UnsubscribeToPath"));
    EXPECT_FALSE(mClient->IsInitialized());
    EXPECT_EQ(mClient->GetPathListenerCounts("/a"), (std::array<int32_t, 2>{0, 0}));
    Update("/a", "1");
    // mListeners still owns the recorder, so it is the client that dropped the registration.
    EXPECT_TRUE(mCalls.empty());
}

} // namespace
