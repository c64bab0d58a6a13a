// The status object: its properties, the connection time-out, the test
// records of errors and assertions, and system_info.

#include "TreeTestSupport.h"

#include "foundation/ZovError.h"
#include "net/Ntwk_Command.h"
#include "runtime/NamedDaemon.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyOpenBeta.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ServerLink.h"
#include "tree/ZovSrv_StatusObject.h"

#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace treetest;

namespace {

// The tests check that this key appears as a number, with its description beside it under
// "status_test_key-desc". They leave the value itself unchecked.
ZovFeatureKey_Int sStatusTestKey("status_test_key", "Read by the status tests", 0, 5);
// The default "plain" is what a reader gets while no layer sets the key. A configuration file with
// "file" replaces it, and once the daemon is taken away "plain" is back.
ZovFeatureKey_String sStatusTextKey("status_test_text", "Set by the status tests",
                                    eFeatureKeySource_Configurable, "plain");
// Set through the remote configuration in the tests, never through the file, so a change here
// shows that the remote layer reached the reply by itself.
ZovFeatureKey_Bool sStatusFlagKey("status_test_flag", "Switched by the status tests",
                                  eFeatureKeySource_Configurable, false);
// No layer sets this key here; the last argument is what sets it apart from sStatusFlagKey. Its
// value moves with the open-beta switch: false at first, true once the beta is joined, false after
// it is left.
ZovFeatureKey_Bool sStatusBetaKey("status_test_beta", "Follows the open beta",
                                  eFeatureKeySource_Configurable, false, true);
// The masking test gives this key a value in the configuration file and expects "***" in its
// place, both under "config" and under "feature_keys".
ZovFeatureKey_String sStatusSecretKey("status_test_api_key", "A secret of the status tests",
                                      eFeatureKeySource_Configurable, "");

// A server with a few sockets: the time-out goes to every one, and the
// changes it hears of inside a batch leave as one message.
class FakeServer : public ZovSrv_ServerLink, public ZovSrv_PropertyListener {
public:
    // Sockets start at -1, a value no test writes, so a socket that a time-out failed to reach
    // stands out from one that was set to 0.
    explicit FakeServer(size_t sockets) : mSocketTimeouts(sockets, -1) {}

    std::string GetServerName() override { return "fake"; }
    int64_t GetConnectionTimeout() override { return mTimeout; }
    // Equal values return early and leave the sockets alone. A fresh server has mTimeout 0, so
    // writing 0 to it would leave the sockets at -1; a test that wants to see a write arrive must
    // first move the time-out to another value.
    void SetConnectionTimeout(int64_t milliseconds) override
    {
        if (milliseconds == mTimeout)
            return;
        mTimeout = milliseconds;
        for (int64_t& socket : mSocketTimeouts)
            socket = milliseconds;
    }
    void BeginUpdateBatch(const char* /*tag*/) override { ++mDepth; }
    // Turns the names gathered since the batch began into one message. A batch in which nothing
    // changed adds no message, so the tests can count mMessages without allowing for empty ones.
    void EndUpdateBatch() override
    {
        if (--mDepth == 0 && !mPending.empty())
            mMessages.push_back(std::move(mPending));
        mPending.clear();
    }

    // Keeps the name alone, since the tests judge which properties were announced and how they
    // were grouped; values are read back from the status object. A change outside a batch becomes
    // a message with a single name, which is how a missing batch would show.
    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& /*path*/,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        if (mDepth > 0)
            mPending.push_back(name);
        else
            mMessages.push_back({name});
    }
    void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                      int32_t) override
    {
    }

    int64_t mTimeout = 0;
    std::vector<int64_t> mSocketTimeouts;
    int mDepth = 0;
    std::vector<std::string> mPending;
    // One entry for each message, holding the property names in the order they were announced. Two
    // properties changed in one batch give one entry of two names; without a batch they would give
    // two entries of one name.
    std::vector<std::vector<std::string>> mMessages;
};

// Runs the status object inside a real root, with one FakeServer in two roles: it is the server
// link that the time-out is read from and written to, and the listener that records property
// changes.
class StatusTest : public zovtest::MainLoopFixture {
protected:
    // The server link is in place before the built-in children are made, and the status object is
    // fetched after that. The listener comes last, so mMessages is still empty when a test body
    // starts, unless something reports in between.
    void SetUp() override
    {
        MainLoopFixture::SetUp();
        mRoot->SetServerLink(mServer);
        mRoot->CreateBuiltInChildren();
        mStatus = mRoot->GetStatusObject();
        mStatus->AddPropertyListener("all_properties", mServer.get());
    }
    // Uses mStatus without a check, so a test that drops the object must put another one in its
    // place before it ends. The test name and the current daemon belong to the process, not to the
    // fixture; left set, they would show up in the next test, where MissingSourcesReadAsNull
    // expects null.
    void TearDown() override
    {
        mStatus->RemovePropertyListener("all_properties", mServer.get());
        mStatus.reset();
        mRoot->RemoveBuiltInChildren();
        Zov::SetTestName("");
        ZovDaemon::SetCurrent(nullptr);
        MainLoopFixture::TearDown();
    }

    // Gives the value as JSON text, so a string comes with its quotes, as in "\"4.2.1\"", and a
    // missing source reads as null without quotes. An unknown property fails the expectation and
    // is named in the message.
    std::string Read(const std::string& name)
    {
        ZovJsonDocument value;
        EXPECT_TRUE(mStatus->GetPropertyValue(name, value, value.GetAllocator())) << name;
        return Json(value);
    }
    // Returns the error key of a refused write, or null when the write was taken. Hence the tests
    // compare successes with nullptr and failures as C strings. The parsed document is released on
    // this side when the call ends.
    const char* Set(const std::string& name, const std::string& json)
    {
        return mStatus->SetPropertyValue(name, *Parse(json));
    }

    // Three sockets, which is why the time-out tests expect lists of three equal values.
    std::shared_ptr<FakeServer> mServer = std::make_shared<FakeServer>(3);
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(true, false, false);
    std::shared_ptr<ZovSrv_StatusObject> mStatus;
};

// Answers gets on a tree and keeps the last reply.
class StatusGets : public ZovSrv_GetRequest {
public:
    explicit StatusGets(std::shared_ptr<ZovSrv_Root> root) : mRoot(std::move(root)) {}
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }
    // Stands in for the network: the command is kept and the socket is ignored, which lets
    // GetStatus ask without having a socket.
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        mReply = command;
        return true;
    }

    // The reply to a get of /status.
    std::shared_ptr<Ntwk_Command> GetStatus()
    {
        // Clears the last reply first, so that an unanswered get fails the check below and cannot
        // pass with an older reply.
        mReply.reset();
        // The reply has to arrive through SendCommand before ReceiveGet returns, because mReply is
        // checked at once and no loop is run in between.
        ReceiveGet(std::make_shared<Ntwk_GetCommand>(Ntwk_URL("/status", true)), nullptr);
        EXPECT_TRUE(mReply);
        // Moving the reply out leaves mReply empty. If none came, an empty update command takes
        // its place: the expectation above has already failed, and callers dereference the result
        // without a check.
        return mReply ? std::move(mReply) : std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL());
    }

    std::shared_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Ntwk_Command> mReply;
};

// The reply's bytes as a text message carries them.
std::string Text(Ntwk_Command& reply)
{
    // Asks the command for its stream at each call and keeps no text of its own. Calling it twice
    // on one reply therefore shows whether later changes to the keys altered what that reply
    // writes.
    const Ntwk_StreamPtr stream = reply.StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0);
    std::string bytes;
    stream->ForEachChunk(0, stream->GetLength(),
                         [&bytes](const char* p, std::size_t n) { bytes.append(p, n); });
    return bytes;
}

// The value of one of the reply's properties, as JSON text, read from the
// text message (the reply's object form and a NUL).
std::string ReplyProperty(Ntwk_Command& reply, const char* name)
{
    // The last byte is the NUL that ends a text message. It is cut off because it is no part of
    // the JSON.
    const std::string text = Text(reply);
    // Held in a local variable because data and entry below are references into this document and
    // must not outlive it.
    const ZovJsonDocumentPtr form = Parse(text.substr(0, text.size() - 1));
    const ZovJsonValue& data = ZovVar::GetMember(*form, "data");
    const ZovJsonValue& entry = ZovVar::GetMember(ZovVar::GetMember(data, "properties"), name);
    return Json(ZovVar::GetMember(entry, "value"));
}

std::string ReplyFeatureKey(Ntwk_Command& reply, const char* id)
{
    // Goes through text once more, so the result has the same form as the expected strings: a
    // string key gives "\"file\"" and a flag gives "true".
    const ZovJsonDocumentPtr keys = Parse(ReplyProperty(reply, "feature_keys"));
    return Json(ZovVar::GetMember(*keys, id));
}

// Raised from one place, so two calls give the same record.
void RaiseTestError(const std::string& details)
{
    const ZovJsonDocumentPtr value = Parse(details);
    // Function, file and line are fixed texts here, so two records can differ in their details
    // alone. The duplicate checks rest on that.
    Zov::ReportError("status.test_error", value.get(), "RaiseTestError", "StatusTest", 1, false);
}

void FailCheck()
{
    // False by design. The expression's text, the name FailCheck and this source file's name are
    // all compared in AssertionsGoToTestAssertOnly, so renaming or rewording any of them means
    // changing that test. Repeated calls fail on the same line and so count as the same assertion.
    ZOV_ASSERT(1 + 1 == 3);
}

} // namespace

TEST_F(StatusTest, NamesStartWithTheTwelvePropertiesInOrder)
{
    std::vector<std::string> names;
    mStatus->GetPropertyNames(names);
    const std::vector<std::string> expected = {"name",
                                               "version",
                                               "config",
                                               "feature_keys",
                                               "timestamp",
                                               "timeout_ms",
                                               "test_name",
                                               "test_assert",
                                               "test_assert_details",
                                               "test_error",
                                               "test_error_details",
                                               "usb_audio_stuck"};
    // Stops the test if there are fewer names, since begin() + 12 below would then run past the
    // end. More names are allowed, because the twelve are only the start of the list.
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 12), expected);
    EXPECT_EQ(mStatus->GetPath(), "/status");

    for (const char* name :
         {"name", "version", "config", "feature_keys", "timestamp", "usb_audio_stuck"})
        EXPECT_TRUE(mStatus->IsPropertyReadOnly(name)) << name;
    for (const char* name : {"timeout_ms", "test_name", "test_assert", "test_assert_details",
                             "test_error", "test_error_details"})
        EXPECT_FALSE(mStatus->IsPropertyReadOnly(name)) << name;
    // A write to a read-only property is answered with an error key and is not silently dropped.
    EXPECT_STREQ(Set("usb_audio_stuck", "true"), "zovsrv.invalid_property");
}

TEST_F(StatusTest, MissingSourcesReadAsNull)
{
    // No daemon, no texts yet.
    for (const char* name : {"name", "version", "config", "timestamp", "test_name", "test_assert",
                             "test_error", "test_assert_details", "test_error_details"})
        EXPECT_EQ(Read(name), "null") << name;
    // These two have a value even without a daemon. The 0 is the starting time-out of FakeServer,
    // so it shows that the link is asked.
    EXPECT_EQ(Read("usb_audio_stuck"), "false");
    EXPECT_EQ(Read("timeout_ms"), "0");

    // Without a server link the time-out reads as null and not as 0, and a write is refused, as
    // there is nothing to pass it on to.
    mRoot->SetServerLink(nullptr);
    EXPECT_EQ(Read("timeout_ms"), "null");
    EXPECT_STREQ(Set("timeout_ms", "100"), "zovsrv.invalid_object");
}

TEST_F(StatusTest, DaemonFactsConfigurationAndFeatureKeys)
{
    zovtest::TempHome home;
    auto daemon = std::make_shared<NamedDaemon>("zovstatusd");
    daemon->mVersion = "4.2.1";
    daemon->mBuildTime = "2026-12-01 10:00";
    const std::string configPath = (home.Path() / "config.json").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon loads it. A named stream could still hold the text in its buffer at that
    // point.
    std::ofstream(configPath) << R"({"status_test_key": 9, "other": "x"})";
    daemon->LoadFeatureKeyFile(configPath);
    ZovDaemon::SetCurrent(daemon);

    EXPECT_EQ(Read("name"), "\"zovstatusd\"");
    EXPECT_EQ(Read("version"), "\"4.2.1\"");
    EXPECT_EQ(Read("timestamp"), "\"2026-12-01 10:00\"");
    // The file's layer is shown as a whole and in the file's order, including "other", which is no
    // key registered here.
    EXPECT_EQ(Read("config"), R"({"status_test_key":9,"other":"x"})");

    ZovJsonDocument keys;
    ASSERT_TRUE(mStatus->GetPropertyValue("feature_keys", keys, keys.GetAllocator()));
    ASSERT_TRUE(keys.IsObject());
    EXPECT_EQ(Json(ZovVar::GetMember(keys, "status_test_key-desc")),
              "\"Read by the status tests\"");
    // Checks the kind of the value and not the 9 from the file; unlike the tests that compare key
    // values, this one does not call ClearValueCache after loading.
    EXPECT_TRUE(ZovVar::GetMember(keys, "status_test_key").IsNumber());
}

// /status masks secrets as the log's header does: in the configuration file's
// layer and among the feature keys, in the property and in a get's reply.
TEST_F(StatusTest, SecretsAreMaskedAsInTheLogHeader)
{
    zovtest::TempHome home;
    auto daemon = std::make_shared<NamedDaemon>("zovstatusd");
    const std::string configPath = (home.Path() / "config.json").string();
    // Two secrets: one belongs to a key registered above, the other to a name this file does not
    // register. Both must be masked in "config", so masking cannot depend on the registration of
    // sStatusSecretKey.
    std::ofstream(configPath) << R"({"status_test_api_key": "k-123456", "cloud_api_key": "k-7"})";
    daemon->LoadFeatureKeyFile(configPath);
    // Drops values read earlier, so that the feature keys are looked up anew with this file
    // loaded.
    ZovFeatureKeys::ClearValueCache();
    ZovDaemon::SetCurrent(daemon);
    EXPECT_EQ(Read("config"), R"({"status_test_api_key":"***","cloud_api_key":"***"})");
    StatusGets gets(mRoot);
    const std::shared_ptr<Ntwk_Command> reply = gets.GetStatus();
    EXPECT_EQ(ReplyProperty(*reply, "config"), Read("config"));
    EXPECT_EQ(ReplyFeatureKey(*reply, "status_test_api_key"), R"("***")");
    // Searches the whole message and not one property, so the value would be found wherever in the
    // reply it had leaked.
    EXPECT_EQ(Text(*reply).find("k-123456"), std::string::npos);
    EXPECT_EQ(Read("feature_keys").find("k-123456"), std::string::npos);
    // The daemon goes first and the cache after it. The other way round, a read in between could
    // fill the cache from this test's file again.
    ZovDaemon::SetCurrent(nullptr);
    ZovFeatureKeys::ClearValueCache();
}

// A get of /status reads the feature keys and the configuration file's layer
// in place. Every change of what they come from reaches the next reply: a
// store that comes and goes, a layer replaced, a changed value, the open-beta
// switch. Replies kept from before still write what they said.
TEST_F(StatusTest, EveryChangeOfTheFeatureKeysReachesTheNextReply)
{
    zovtest::TempHome home;
    const std::string configPath = (home.Path() / "config.json").string();
    const std::string betaPath = (home.Path() / ZovFeatureKeyOpenBeta::kFileName).string();
    // Written once and never changed. Joining and leaving the beta is done by pointing the switch
    // at this file or at one that does not exist.
    std::ofstream(betaPath) << R"({"open_beta": true})";
    auto daemon = std::make_shared<NamedDaemon>("zovstatusd");
    // The three steps depend on their order: the file must be complete before it is loaded, and
    // cached values are dropped last so that the next read sees the new layer.
    const auto loadFile = [&](const char* json) {
        std::ofstream(configPath) << json;
        daemon->LoadFeatureKeyFile(configPath);
        ZovFeatureKeys::ClearValueCache();
    };
    const auto setRemote = [&](const char* json) {
        daemon->SetRemoteConfig(*Parse(json));
        ZovFeatureKeys::ClearValueCache();
    };
    const auto openBeta = [](const std::string& path) {
        ZovFeatureKeyOpenBeta::SetPath(path);
        ZovFeatureKeyOpenBeta::Reset();
    };
    // The steps build on each other, so their order matters. After the remote flag is set to true,
    // replacing the file with "again" changes the text and leaves the flag true, which shows that
    // the layers are kept apart. The last four fields are the JSON texts expected once the change
    // is made.
    const struct Step {
        const char* what;
        std::function<void()> change;
        const char* text;
        const char* flag;
        const char* beta;
        // Shows the file's layer alone: remote values never appear in it. It is "{}" with a daemon
        // that has loaded no file, and "null" with no daemon at all.
        const char* config;
    } steps[] = {
        {"no store", [] {}, R"("plain")", "false", "false", "null"},
        {"the daemon's layers become the store", [&] { ZovDaemon::SetCurrent(daemon); },
         R"("plain")", "false", "false", "{}"},
        {"the file's layer is replaced", [&] { loadFile(R"({"status_test_text": "file"})"); },
         R"("file")", "false", "false", R"({"status_test_text":"file"})"},
        {"a remote value is added", [&] { setRemote(R"({"status_test_flag": true})"); },
         R"("file")", "true", "false", R"({"status_test_text":"file"})"},
        {"the file's value changes", [&] { loadFile(R"({"status_test_text": "again"})"); },
         R"("again")", "true", "false", R"({"status_test_text":"again"})"},
        {"the remote value changes", [&] { setRemote(R"({"status_test_flag": false})"); },
         R"("again")", "false", "false", R"({"status_test_text":"again"})"},
        {"the open beta is joined", [&] { openBeta(betaPath); }, R"("again")", "false", "true",
         R"({"status_test_text":"again"})"},
        {"the open beta is left", [&] { openBeta((home.Path() / "none.json").string()); },
         R"("again")", "false", "false", R"({"status_test_text":"again"})"},
        {"the store goes", [] { ZovDaemon::SetCurrent(nullptr); }, R"("plain")", "false", "false",
         "null"},
    };

    StatusGets gets(mRoot);
    // Keeps each reply together with the text it had when it was new. One pair is added for each
    // step, so index i here matches steps[i] below.
    std::vector<std::pair<std::shared_ptr<Ntwk_Command>, std::string>> kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::shared_ptr<Ntwk_Command> reply = gets.GetStatus();
        EXPECT_EQ(ReplyFeatureKey(*reply, "status_test_text"), step.text);
        EXPECT_EQ(ReplyFeatureKey(*reply, "status_test_flag"), step.flag);
        EXPECT_EQ(ReplyFeatureKey(*reply, "status_test_beta"), step.beta);
        EXPECT_EQ(ReplyProperty(*reply, "config"), step.config);
        // The same as the property's own copy.
        EXPECT_EQ(ReplyProperty(*reply, "feature_keys"), Read("feature_keys"));
        EXPECT_EQ(ReplyProperty(*reply, "config"), Read("config"));
        kept.emplace_back(reply, Text(*reply));
    }
    // By now the layers have been replaced, the beta left and the daemon removed. A reply that
    // still pointed at live data would write something else, or read freed memory.
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(Text(*kept[i].first), kept[i].second) << steps[i].what;
    // Moves the switch away from the temporary folder, which disappears with this test, and drops
    // cached values. The last step has already removed the daemon.
    openBeta("");
    ZovFeatureKeys::ClearValueCache();
}

TEST_F(StatusTest, TimeoutGoesToEverySocketAndNonIntegersGiveZero)
{
    EXPECT_EQ(Set("timeout_ms", "45000"), nullptr);
    EXPECT_EQ(mServer->mSocketTimeouts, (std::vector<int64_t>{45000, 45000, 45000}));
    EXPECT_EQ(Read("timeout_ms"), "45000");

    // Values that are not integers are accepted but count as 0: 2.5 is not cut to 2, and the
    // string "100" is not converted. 9000000000 is above 2147483647, so it would be damaged if any
    // part of the path held the time-out in 32 bits.
    const struct {
        const char* written;
        int64_t expected;
    } cases[] = {
        {"2.5", 0},  {"12", 12}, {"\"100\"", 0}, {"7", 7}, {"true", 0}, {"9000000000", 9000000000},
        {"null", 0},
    };
    for (const auto& c : cases) {
        // Start elsewhere so that every write is a change.
        mServer->SetConnectionTimeout(1);
        EXPECT_EQ(mStatus->SetPropertyValueImpl("timeout_ms", *Parse(c.written)), nullptr)
            << c.written;
        EXPECT_EQ(mServer->mTimeout, c.expected) << c.written;
        EXPECT_EQ(mServer->mSocketTimeouts, std::vector<int64_t>(3, c.expected)) << c.written;
    }
}

TEST_F(StatusTest, TimeoutWriteIsLogged)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    EXPECT_EQ(Set("timeout_ms", "250"), nullptr);
    // The "fake" in the line comes from FakeServer::GetServerName, so the log tells which server
    // the time-out was set on.
    EXPECT_TRUE(log.Contains("ZovSrv_StatusObject:timeout_ms(fake) - 250 ms"));
}

TEST_F(StatusTest, TestNameLogsOnceButSetsTheProcessNameEveryTime)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    EXPECT_EQ(Read("test_name"), "null");
    EXPECT_EQ(Set("test_name", "\"suite.case\""), nullptr);
    EXPECT_EQ(Zov::GetTestName(), "suite.case");
    // Changes the process name behind the status object's back. The next write repeats a text the
    // object already holds, yet it must bring the process name back and must not log a second
    // time.
    Zov::SetTestName("elsewhere");
    EXPECT_EQ(mStatus->SetPropertyValueImpl("test_name", *Parse("\"suite.case\"")), nullptr);
    EXPECT_EQ(Zov::GetTestName(), "suite.case");
    EXPECT_EQ(log.Count("autotest_name:suite.case"), 1);
    EXPECT_EQ(Read("test_name"), "\"suite.case\"");

    // A non-string clears it, without a log line.
    EXPECT_EQ(Set("test_name", "3"), nullptr);
    EXPECT_EQ(Read("test_name"), "null");
    EXPECT_EQ(Zov::GetTestName(), "");
    // Counts the prefix without a name, so a log line for the cleared name would raise the count
    // to 2.
    EXPECT_EQ(log.Count("autotest_name:"), 1);

    EXPECT_EQ(Set("test_error", "\"went wrong\""), nullptr);
    EXPECT_TRUE(log.Contains("Autotest error: went wrong"));
    // The details take any JSON and return it with its structure, not as a string.
    EXPECT_EQ(Set("test_assert_details", R"({"a":[1]})"), nullptr);
    EXPECT_EQ(Read("test_assert_details"), R"({"a":[1]})");
}

TEST_F(StatusTest, ErrorsAreRecordedOnceAndSentInOneMessage)
{
    RaiseTestError(R"({"step":1})");
    // Two properties changed but one message came, so the object changed both within one batch.
    ASSERT_EQ(mServer->mMessages.size(), 1u);
    EXPECT_EQ(mServer->mMessages[0],
              (std::vector<std::string>{"test_error", "test_error_details"}));
    EXPECT_EQ(Read("test_error"), "\"status.test_error\"");
    ZovJsonDocument details;
    mStatus->GetPropertyValue("test_error_details", details, details.GetAllocator());
    // The caller's details sit one level down, in a member that is itself called "details".
    EXPECT_EQ(Json(ZovVar::GetMember(details, "details")), R"({"step":1})");

    RaiseTestError(R"({"step":1})");
    EXPECT_EQ(mServer->mMessages.size(), 1u) << "the same error is recorded once";
    RaiseTestError(R"({"step":2})");
    EXPECT_EQ(mServer->mMessages.size(), 2u) << "other details are a new record";

    // From another thread the record is made on the main thread.
    std::thread([] { RaiseTestError(R"({"step":3})"); }).join();
    // The thread has been joined, so its report has been made, but the main loop has not run yet.
    // A count of 3 here would mean that the record was made on the other thread.
    EXPECT_EQ(mServer->mMessages.size(), 2u);
    EXPECT_TRUE(RunMainUntil([&] { return mServer->mMessages.size() == 3; }));
    EXPECT_EQ(mServer->mMessages[2],
              (std::vector<std::string>{"test_error", "test_error_details"}));
}

TEST_F(StatusTest, AssertionsGoToTestAssertOnly)
{
    FailCheck();
    EXPECT_EQ(Read("test_error"), "null") << "an assertion's error record is not an error";
    EXPECT_EQ(Read("test_assert"), "\"1 + 1 == 3\"");
    ZovJsonDocument details;
    mStatus->GetPropertyValue("test_assert_details", details, details.GetAllocator());
    ASSERT_TRUE(details.IsObject());
    // Collects the names in their order. The exact comparison also proves that no report id or
    // link is present while no report has been sent.
    std::vector<std::string> members;
    for (auto it = details.MemberBegin(); it != details.MemberEnd(); ++it)
        members.emplace_back(it->name.GetString());
    EXPECT_EQ(members, (std::vector<std::string>{"function", "file", "line"}));
    EXPECT_EQ(Json(details["function"]), "\"FailCheck\"");
    EXPECT_EQ(Json(details["file"]), "\"ZovSrv_StatusObjectTest.cpp\"");
    ASSERT_EQ(mServer->mMessages.size(), 1u);
    EXPECT_EQ(mServer->mMessages[0],
              (std::vector<std::string>{"test_assert", "test_assert_details"}));

    FailCheck();
    EXPECT_EQ(mServer->mMessages.size(), 1u) << "the same assertion is recorded once";

    // With a crash report sent, its id and link come along.
    Zov::SetAssertReportInfo("ev-1", "https://reports.invalid/ev-1");
    // The same assertion as before, but the id and link now belong to its details. That makes it a
    // new record, and the message count goes from 1 to 2.
    FailCheck();
    mStatus->GetPropertyValue("test_assert_details", details, details.GetAllocator());
    EXPECT_EQ(Json(details["sentry_id"]), "\"ev-1\"");
    EXPECT_EQ(Json(details["sentry_url"]), "\"https://reports.invalid/ev-1\"");
    EXPECT_EQ(mServer->mMessages.size(), 2u);

    // Null texts of a report stand as "<unknown>".
    mStatus->OnAssert(nullptr, nullptr, nullptr, 4, "", "", Zov::eAssertType_Normal);
    EXPECT_EQ(Read("test_assert"), "\"<unknown>\"");
    EXPECT_EQ(Read("test_assert_details"),
              R"({"function":"<unknown>","file":"<unknown>","line":4})");
}

TEST_F(StatusTest, ReportsStopWithShutdownAndAfterTheObjectIsGone)
{
    mRoot->RemoveBuiltInChildren(); // shuts the status object down
    // The fixture still holds the object, so it can be read after its shutdown; the failed check
    // must have left no trace in it.
    FailCheck();
    EXPECT_EQ(Read("test_assert"), "null");

    // A report posted from another thread finds the object gone.
    std::thread([] { RaiseTestError(R"({"late":true})"); }).join();
    // Watches the object without keeping it alive. Once the root and the fixture let go, expiry
    // proves that the waiting report holds no reference of its own.
    std::weak_ptr<ZovSrv_StatusObject> weak = mStatus;
    mStatus->RemovePropertyListener("all_properties", mServer.get());
    mRoot->RemoveChild(mStatus.get());
    mStatus.reset();
    EXPECT_TRUE(weak.expired());
    // Runs the posted report now that its object no longer exists. It has to end quietly, with no
    // crash and no message.
    DrainMainLoop();
    EXPECT_TRUE(mServer->mMessages.empty());
    mStatus = Make<ZovSrv_StatusObject>(); // for TearDown
}

TEST_F(StatusTest, SystemInfoMembersInOrder)
{
    ZovSrv_Command* command = mStatus->FindCommand("system_info");
    ASSERT_NE(command, nullptr);
    ZovJsonDocument result;
    EXPECT_EQ(command->Execute(mStatus.get(), ZovVar::sNullValue, result), nullptr);
    std::vector<std::string> members;
    // Walks the members in order, because the comparison below covers their order as well as their
    // names.
    for (auto it = result.MemberBegin(); it != result.MemberEnd(); ++it)
        members.emplace_back(it->name.GetString());
    EXPECT_EQ(members, (std::vector<std::string>{"physical_ram", "vm_used", "os_name", "user_name",
                                                 "num_cores", "system_drive"}));
    EXPECT_GT(result["physical_ram"].GetInt64(), 0);
    EXPECT_GT(result["vm_used"].GetInt64(), 0);
    EXPECT_GE(result["num_cores"].GetInt(), 1);
    const ZovJsonValue& drive = result["system_drive"];
    EXPECT_GT(drive["capacity"].GetInt64(), 0);
    // Free space can include blocks reserved for the system, so the space available to a user is
    // at most the free space, and that is at most the capacity.
    EXPECT_GE(drive["capacity"].GetInt64(), drive["free"].GetInt64());
    EXPECT_GE(drive["free"].GetInt64(), drive["available"].GetInt64());

    // A drive that cannot be read does not fail the command. Its three sizes become -1, which
    // cannot be taken for a full disk with 0 bytes free.
    ZovSrv_SystemInfo::SetSystemDrivePath("/no/such/file/system");
    ZovJsonDocument failed;
    EXPECT_EQ(command->Execute(mStatus.get(), ZovVar::sNullValue, failed), nullptr);
    // Put back right after the call and before the check, as the path is static and would
    // otherwise affect later tests.
    ZovSrv_SystemInfo::SetSystemDrivePath("");
    EXPECT_EQ(Json(failed["system_drive"]), R"({"capacity":-1,"free":-1,"available":-1})");

    ZovSrv_Parameters parameters;
    ZovJsonDocument description(ZovJson::kObjectType);
    // Help texts are added to an object that the caller supplies. The search looks for the
    // sentence anywhere in it, so other members may change freely.
    command->AddPropertiesToResult(parameters, description, description.GetAllocator());
    EXPECT_NE(Json(description)
                  .find("Returns system information including RAM, CPU, OS, and "
                        "disk space"),
              std::string::npos);
}
