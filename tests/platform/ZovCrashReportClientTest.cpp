// The file client of the crash-report service: event files, the scope they
// carry, the hooks, and silence after the session ended.

#include "platform/ZovCrashReportClient.h"
#include "foundation/ZovVar.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Client = ZovCrashReportClient;

// A missing file gives empty text, which EventFromJSON refuses, so ReadEvent reports it as a
// failure.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a new fixture, so the folder and the list of uploads start out empty. Options
// ties a client to both: its files go below mDir, and its upload hook only notes the path it was
// given.
class CrashReportClientTest : public ::testing::Test {
protected:
    Client::Options Options()
    {
        Client::Options options;
        options.mFolder = (mDir.Path() / "sentry").string();
        options.mRelease = "zovcloudhelper@1.2.3.mac";
        // The hook captures this, so a client must not outlive the fixture; the tests keep theirs
        // in local variables. They read mUploaded right after a capture, without waiting or
        // locking, and so rely on the hook having run before the call returns.
        options.mUpload = [this](const std::string& path) { mUploaded.push_back(path); };
        return options;
    }

    // Uses EXPECT because ASSERT needs a function returning void. After a failure the test goes on
    // with whatever the event holds.
    Client::Event ReadEvent(const std::string& id)
    {
        Client::Event event;
        EXPECT_TRUE(Client::EventFromJSON(ReadFile(EventsFolder() / (id + ".json")), event));
        return event;
    }

    fs::path EventsFolder() const { return mDir.Path() / "sentry" / "events"; }

    zovtest::TempDir mDir;
    std::vector<std::string> mUploaded;
};

TEST_F(CrashReportClientTest, AnEventFileCarriesTheScopeInAPrivateFolder)
{
    auto client = Client::Create();
    ASSERT_TRUE(client->Start(Options()));
    EXPECT_FALSE(client->Start(Options())); // once
    client->StartSession();
    client->SetTag("cpu_cores", "8");
    client->SetUser(std::string("42"));
    client->AddBreadcrumb({Client::eLevelWarning, "zovlog", "first", "user"});
    ZovJsonDocument extra;
    ASSERT_TRUE(ZovVar::ParseJSON(extra, R"({"file":"a.cpp","dict":{"k":"v"}})"));
    // cpu_cores is set twice, to 8 in the scope and to 9 here. The event's own tag must win, so
    // the file is expected to hold 9.
    const auto id = client->CaptureEvent(Client::eLevelError, "x(a.cpp:7)",
                                         {{"error", "auth.x"}, {"cpu_cores", "9"}}, &extra);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);

    struct stat info {};
    ASSERT_EQ(::stat(EventsFolder().c_str(), &info), 0);
    // The mask strips the file type bits from the mode. 0700 admits the owner alone, which matters
    // because the files carry the user and the log lines.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(mUploaded.size(), 1u);
    EXPECT_EQ(mUploaded[0], (EventsFolder() / (*id + ".json")).string());
    for (const auto& entry : fs::directory_iterator(EventsFolder()))
        EXPECT_EQ(entry.path().extension(), ".json") << "no temporary file stays";

    const Client::Event event = ReadEvent(*id);
    EXPECT_EQ(event.mId, *id);
    EXPECT_EQ(event.mLevel, Client::eLevelError);
    EXPECT_EQ(event.mMessage, "x(a.cpp:7)");
    EXPECT_EQ(event.mTags, (Client::Tags{{"cpu_cores", "9"}, {"error", "auth.x"}}));
    EXPECT_EQ(event.mUser, std::optional<std::string>("42"));
    ASSERT_EQ(event.mBreadcrumbs.size(), 1u);
    EXPECT_EQ(event.mBreadcrumbs[0].mMessage, "first");
    EXPECT_EQ(event.mBreadcrumbs[0].mLevel, Client::eLevelWarning);
    EXPECT_EQ(event.mRelease, "zovcloudhelper@1.2.3.mac");
    // Compared as text, so the members must also keep the order they were parsed in.
    EXPECT_EQ(event.mExtraJSON, R"({"file":"a.cpp","dict":{"k":"v"}})");
}

TEST_F(CrashReportClientTest, KeepsTheLastHundredBreadcrumbsAndNoUserOnceCleared)
{
    auto client = Client::Create();
    // StartSession is not called in this test, and the capture below must work all the same: Start
    // is enough.
    ASSERT_TRUE(client->Start(Options()));
    client->SetUser(std::string("7"));
    // Null removes the user set just before, so the 7 must not reach the file.
    client->SetUser(std::nullopt);
    for (int i = 0; i < 130; ++i)
        client->AddBreadcrumb({Client::eLevelInfo, "zovlog", "line " + std::to_string(i), "user"});
    const auto id = client->CaptureException("some_exception", "");
    ASSERT_TRUE(id);
    const Client::Event event = ReadEvent(*id);
    ASSERT_EQ(event.mBreadcrumbs.size(), 100u);
    EXPECT_EQ(event.mBreadcrumbs.front().mMessage, "line 30");
    EXPECT_EQ(event.mBreadcrumbs.back().mMessage, "line 129");
    EXPECT_FALSE(event.mUser);
    // This flag sets the event apart from one made by CaptureEvent. The empty reason is kept as it
    // is and does not stop the capture.
    EXPECT_TRUE(event.mIsException);
    EXPECT_EQ(event.mExceptionName, "some_exception");
    EXPECT_EQ(event.mExceptionReason, "");
}

TEST_F(CrashReportClientTest, BeforeSendSeesTheEventAndMayDropIt)
{
    auto options = Options();
    std::vector<std::string> seen;
    // The hook gets its own copy, may change it and returns what is to be written; a null result
    // drops the event, and the capture then returns no id.
    options.mBeforeSend = [&](Client::Event event) -> std::optional<Client::Event> {
        seen.push_back(event.mMessage);
        if (event.mMessage == "drop me")
            return std::nullopt;
        // Set nowhere else, so finding this tag in the file proves that the returned event is
        // written and not the one passed in.
        event.mTags["seen"] = "yes";
        return event;
    };
    auto client = Client::Create();
    ASSERT_TRUE(client->Start(options));
    EXPECT_FALSE(client->CaptureEvent(Client::eLevelInfo, "drop me", {}, nullptr));
    const auto id = client->CaptureEvent(Client::eLevelInfo, "keep me", {}, nullptr);
    ASSERT_TRUE(id);
    EXPECT_EQ(seen, (std::vector<std::string>{"drop me", "keep me"}));
    EXPECT_EQ(ReadEvent(*id).mTags.at("seen"), "yes");
    // Two captures but one upload: the dropped event must not reach the upload hook.
    EXPECT_EQ(mUploaded.size(), 1u);
}

TEST_F(CrashReportClientTest, NothingHappensAfterTheSessionEnded)
{
    auto client = Client::Create();
    ASSERT_TRUE(client->Start(Options()));
    client->StartSession();
    // From here on tags and breadcrumbs are ignored without an error, and both kinds of capture
    // return no id.
    client->EndSession();
    client->SetTag("a", "b");
    client->AddBreadcrumb({Client::eLevelInfo, "zovlog", "late", "user"});
    EXPECT_FALSE(client->CaptureEvent(Client::eLevelError, "late", {}, nullptr));
    EXPECT_FALSE(client->CaptureException("late", "late"));
    // is_empty throws on a missing path, so this also needs the events folder to exist although no
    // event was ever written.
    EXPECT_TRUE(fs::is_empty(EventsFolder()));
    EXPECT_TRUE(mUploaded.empty());
}

TEST_F(CrashReportClientTest, FilesOfAnEarlierRunAreHandedToTheUploadAtStart)
{
    std::string id;
    {
        auto first = Client::Create();
        auto options = Options();
        // With no upload hook the event is written and stays in the folder, like one whose
        // delivery never happened. The first client is gone at the end of this block, before the
        // second starts on the same folder.
        options.mUpload = nullptr;
        ASSERT_TRUE(first->Start(options));
        id = first->CaptureEvent(Client::eLevelError, "undelivered", {}, nullptr).value_or("");
    }
    ASSERT_FALSE(id.empty());
    auto second = Client::Create();
    ASSERT_TRUE(second->Start(Options()));
    // The first client had no hook, so the one entry can only come from the second client's Start.
    ASSERT_EQ(mUploaded.size(), 1u);
    EXPECT_EQ(mUploaded[0], (EventsFolder() / (id + ".json")).string());
}

TEST_F(CrashReportClientTest, AFolderThatCannotBeMadeKeepsTheClientStopped)
{
    // A regular file stands where a parent folder is needed, so making the folder below it fails
    // whatever rights the test runs with.
    std::ofstream(mDir.Path() / "file") << "x";
    auto options = Options();
    options.mFolder = (mDir.Path() / "file" / "sentry").string();
    auto client = Client::Create();
    EXPECT_FALSE(client->Start(options));
    // After a failed Start a capture simply returns no id, so callers need not remember whether
    // the client runs.
    EXPECT_FALSE(client->CaptureEvent(Client::eLevelError, "x", {}, nullptr));
}

TEST(CrashReportClientEvents, MalformedEventTextIsRefused)
{
    Client::Event event;
    // Besides empty and cut-off text, valid JSON is refused too when its top level is an array or
    // a string and not an object.
    for (const char* text : {"", "[]", "{", "\"x\""})
        EXPECT_FALSE(Client::EventFromJSON(text, event)) << text;
}

} // namespace
