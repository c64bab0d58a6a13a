// The DSP platform's application installer: the plug-ins named by the
// manifest are sized by the fake web API, requested, followed until they
// settle, and only then does the application fetch itself; cancels, the
// installer's end, bad manifests, failed sizes and a folder that cannot be
// made.

#include "Kelto2AppFixture.h"

#include "support/LogCapture.h"

#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace kelto2test {
namespace {

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the whole text is on disk when the next
// step reads it.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using Saved = std::vector<std::pair<std::string, std::string>>;

// Adds the common start of most tests here. The count it waits for is that of SavePlugin calls,
// and a refused call counts too, since the recorder notes it before it answers.
class Kelto2AppInstallerTest : public Kelto2AppFixture {
protected:
    // Starts the installer and waits until every size answer is in: the
    // requests of the plug-ins that have served objects.
    void StartAndAwaitRequests(size_t expected)
    {
        mInstaller->Start();
        // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(Await([&] { return mRequests->mSaved.size() >= expected; }))
            << mRequests->mSaved.size() << " of " << expected;
        // Runs what the last answer posted, so that the caller sees the installer at rest.
        DrainMainLoop();
    }
};

// The one test that passes the real Cloud_Curl client to Make. AppRequests counts on mHttp alone
// and would stay 0 here, so the application's download is followed through the fake's request list
// and the log.
TEST_F(Kelto2AppInstallerTest, TwoPluginsInstallFirstAndTheApplicationLandsInThePluginsFolder)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    // The application's archive from the fake's files host.
    const fs::path work = mHome.Path() / "work";
    Write(work / "src/Kelto.app/Contents/Info.plist", "<plist/>");
    Write(work / "src/Kelto.app/Contents/MacOS/Kelto", "#!/bin/sh\n");
    // Packing from inside src puts Kelto.app at the top of the archive, with no work folder above
    // it.
    const std::string zip = "bsdtar --format zip -cf '" + (work / "Kelto.zip").string() + "' -C '" +
                            (work / "src").string() + "' .";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    // LoadTable rebuilds the whole table, so the rows of 501 and 502 stay beside the new file
    // entry.
    ASSERT_TRUE(
        LoadTable(R"({"/files/Kelto.zip": {"path": ")" + (work / "Kelto.zip").string() + "\"}}"));
    Make(kTwoPlugins, mFake.HttpsURL("/files/Kelto.zip", fakeweb::kFilesHost),
         Cloud_Curl::Instance());
    ASSERT_TRUE(mInstaller);

    StartAndAwaitRequests(2);
    // Make passes a path in Applications; only its last part, Kelto.app, is kept and joined to the
    // plug-ins folder.
    const fs::path target = ZovFileUtils::GetKeltoPluginsFolder() / "Kelto.app";
    EXPECT_EQ(mInstaller->GetInstallPath(), target.string());
    EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetKeltoPluginsFolder()));
    EXPECT_EQ(SizeRequests(501), 1u);
    EXPECT_EQ(SizeRequests(502), 1u);
    for (const auto& request : Requests("/plugins/501/versions"))
        EXPECT_NE(JsonGetString(ZovVar::GetMember(*request, "query")).find("version=1.5.0"),
                  std::string::npos);
    EXPECT_EQ(mRequests->mSaved, (Saved{{"p1", "1.5.0"}, {"p2", "2.5.0"}}));
    // The requests are ordinary installs: the defaults but id and version.
    for (const DownloadPluginProps& props : mRequests->mSavedProps) {
        EXPECT_TRUE(props.diskPath.empty());
        EXPECT_TRUE(props.expandCollection);
        EXPECT_TRUE(props.cancelable);
        EXPECT_FALSE(props.dryRun);
        EXPECT_FALSE(props.resolveInstallDependencies);
        EXPECT_TRUE(props.sdkTypes.empty());
    }
    // The sizes are the total_size values inside each row's plugin_meta text: 1500 for version
    // 1.5.0 of p1, 2500 for version 2.5.0 of p2.
    EXPECT_EQ(mInstaller->GetFollowedPlugins(),
              (std::map<std::string, uint64_t>{{"p1", 1500}, {"p2", 2500}}));

    // With one of two plug-ins at 100 percent the archive must still be unasked for; p2 alone
    // holds the application back.
    ReachFull("p1");
    FlushRequests();
    EXPECT_TRUE(Requests("/files/Kelto.zip").empty());
    EXPECT_FALSE(mInstaller->HasStartedApplication());
    ReachFull("p2");
    // The start is posted behind the last plug-in's notification.
    EXPECT_TRUE(Await([&] { return mInstaller->HasStartedApplication(); }));
    // This wait spans a real transfer, the unpacking and the move, so it gets 60s in place of the
    // default 30s.
    ASSERT_TRUE(Await([&] { return mListener.Ended(); }, 60s));
    EXPECT_EQ(mListener.mEvents, (std::vector<std::string>{"started", "moving", "completed:yes"}));
    EXPECT_TRUE(fs::exists(target / "Contents/Info.plist"));
    EXPECT_FALSE(Requests("/files/Kelto.zip").empty());
    EXPECT_FALSE(Listens("p1"));
    EXPECT_FALSE(Listens("p2"));

    // The plug-ins' lines, then the application's download.
    const int first = log.Find("Download kelto2 plugin - p1");
    const int second = log.Find("Download kelto2 plugin - p2");
    const int application = log.Find("Content-Length - HttpCode=200");
    // The first position must be 0 or more and the next two must grow from it, which also proves
    // that all three lines were found.
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(application, second);
    for (const std::string& text : log.Texts())
        if (text.find("kelto2 plugin") != std::string::npos ||
            text.find("Content-Length") != std::string::npos ||
            text.find("DownloadComplete - success") != std::string::npos)
            std::cout << text << "\n";
}

// What the test does to the followed plug-ins, one step at a time.
enum class Step { Full, FullAgain, ErrorKey, ErrorCleared };

// A script of events for p1 and p2 and the moment at which they must release the application.
// startsAfter counts steps from 1, so 2 means that the second step starts it.
struct SettleCase {
    const char* name;
    // Plug-ins with an error key from before the install.
    std::vector<std::string> oldErrors;
    std::vector<std::pair<Step, std::string>> steps;
    // How many steps have run when the application starts; -1: it does not.
    int startsAfter;
    // The plug-ins the application's object is to name at the end.
    std::string failed = {};
};

void PrintTo(const SettleCase& c, std::ostream* out)
{
    *out << c.name;
}

// Takes the request helper from the installer tests and adds the parameter; the tests of the base
// class are not run again for it.
class Kelto2SettleTest : public Kelto2AppInstallerTest,
                         public ::testing::WithParamInterface<SettleCase> {};

TEST_P(Kelto2SettleTest, TheApplicationStartsOnceWhenTheLastFollowedPluginSettles)
{
    const SettleCase& c = GetParam();
    // The key is set before the installer exists, so it is no outcome of this install. The plug-in
    // is still requested and followed, and must settle anew.
    for (const std::string& id : c.oldErrors)
        Plugin(id)->SetErrorCode("auth.remote_server_error", "an earlier install");
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(2);
    // Accepted requests alone start nothing.
    EXPECT_EQ(AppRequests(), 0u);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const auto& [step, id] = c.steps[i];
        switch (step) {
        case Step::Full:
            ReachFull(id);
            break;
        case Step::FullAgain:
            // Tells 100 percent again without a change. A plug-in may count as settled only once,
            // or p1 told twice would stand in for p2.
            TellAgain(id);
            break;
        case Step::ErrorKey:
            Plugin(id)->SetErrorCode("auth.download_error", "no bytes");
            break;
        case Step::ErrorCleared:
            Plugin(id)->ClearError();
            break;
        }
        DrainMainLoop();
        // With startsAfter 2, step 0 gives 1 >= 2 and expects no request; step 1 gives 2 >= 2 and
        // expects one. Later steps still expect exactly one, so a second start would fail as well.
        const bool started = c.startsAfter >= 0 && static_cast<int>(i) + 1 >= c.startsAfter;
        EXPECT_EQ(AppRequests(), started ? 1u : 0u) << "after step " << i;
    }
    // Nothing more happens by itself.
    AdvanceBy(5s);
    // Five virtual seconds let short timers run out, which would show a start that was merely
    // delayed.
    EXPECT_EQ(AppRequests(), c.startsAfter >= 0 ? 1u : 0u);
    // A failed plug-in does not fail the application; it is kept to be
    // named.
    EXPECT_EQ(mInstaller->GetError(), nullptr);
    EXPECT_EQ(mInstaller->DescribeFailedPlugins(), c.failed);
    EXPECT_TRUE(mRequests->mCancelled.empty());
}

// Settling goes by plug-in and not by event: an error and then 100 percent from the same p1 leave
// p2 open, so nothing starts, and p1 stays named as failed. Clearing an old key settles nothing
// either: p2 counts only when it reaches 100 percent.
INSTANTIATE_TEST_SUITE_P(
    Events, Kelto2SettleTest,
    ::testing::Values(
        SettleCase{"both_full", {}, {{Step::Full, "p1"}, {Step::Full, "p2"}}, 2},
        SettleCase{"the_second_first", {}, {{Step::Full, "p2"}, {Step::Full, "p1"}}, 2},
        SettleCase{"the_first_full_twice", {}, {{Step::Full, "p1"}, {Step::FullAgain, "p1"}}, -1},
        SettleCase{"full_twice_then_the_second",
                   {},
                   {{Step::Full, "p1"}, {Step::FullAgain, "p1"}, {Step::Full, "p2"}},
                   3},
        SettleCase{"one_full_one_error",
                   {},
                   {{Step::Full, "p1"}, {Step::ErrorKey, "p2"}},
                   2,
                   "DSP plug-ins not installed: p2 (auth.download_error)"},
        SettleCase{"error_then_full",
                   {},
                   {{Step::ErrorKey, "p2"}, {Step::Full, "p1"}},
                   2,
                   "DSP plug-ins not installed: p2 (auth.download_error)"},
        SettleCase{
            "both_errors",
            {},
            {{Step::ErrorKey, "p1"}, {Step::ErrorKey, "p2"}},
            2,
            "DSP plug-ins not installed: p1 (auth.download_error), p2 (auth.download_error)"},
        SettleCase{"error_then_full_of_the_same",
                   {},
                   {{Step::ErrorKey, "p1"}, {Step::Full, "p1"}},
                   -1,
                   "DSP plug-ins not installed: p1 (auth.download_error)"},
        SettleCase{
            "an_old_key_cleared", {"p2"}, {{Step::Full, "p1"}, {Step::ErrorCleared, "p2"}}, -1},
        SettleCase{"an_old_key_cleared_then_full",
                   {"p2"},
                   {{Step::ErrorCleared, "p2"}, {Step::Full, "p1"}, {Step::Full, "p2"}},
                   3}),
    [](const auto& info) { return std::string(info.param.name); });

// A manifest that leaves no plug-in to wait for, either because none is requested or because each
// request is refused.
struct NothingFollowedCase {
    const char* name;
    const char* appData;
    std::set<std::string> refused;
    // SavePlugin calls expected.
    size_t requests;
    // Stays empty where no request was made; only refused plug-ins are named.
    std::string failed = {};
};

void PrintTo(const NothingFollowedCase& c, std::ostream* out)
{
    *out << c.name;
}

class Kelto2NothingFollowedTest : public Kelto2AppInstallerTest,
                                  public ::testing::WithParamInterface<NothingFollowedCase> {};

TEST_P(Kelto2NothingFollowedTest, TheApplicationStartsAtOnceAfterTheRequests)
{
    const NothingFollowedCase& c = GetParam();
    // SavePlugin looks into this set at the time of the call, so it is filled before Start.
    mRequests->mRefused = c.refused;
    Make(c.appData);
    ASSERT_TRUE(mInstaller);
    mInstaller->Start();
    // Waits for the application's request and not for a count of saved plug-ins, since three of
    // the cases expect that count to be 0.
    ASSERT_TRUE(Await([&] { return AppRequests() > 0; }));
    EXPECT_EQ(mRequests->mSaved.size(), c.requests);
    EXPECT_TRUE(mInstaller->GetFollowedPlugins().empty());
    // Another virtual second shows that the start is not repeated.
    AdvanceBy(1s);
    EXPECT_EQ(AppRequests(), 1u);
    EXPECT_EQ(mInstaller->GetError(), nullptr);
    EXPECT_EQ(mInstaller->DescribeFailedPlugins(), c.failed);
    EXPECT_FALSE(Listens("p1"));
    EXPECT_FALSE(Listens("p2"));
}

// x1 and x2 have no served object, so the lookup gives null and SavePlugin is never called. With
// both known ids refused it is called twice, nothing is followed, and each id is named with the
// key that SavePlugin returned.
INSTANTIATE_TEST_SUITE_P(
    Manifests, Kelto2NothingFollowedTest,
    ::testing::Values(
        NothingFollowedCase{"empty_manifest", R"({"plugin_manifest_dict": {}})", {}, 0},
        NothingFollowedCase{"not_an_object", R"({"plugin_manifest_dict": ["p1"]})", {}, 0},
        NothingFollowedCase{
            "unknown_ids", R"({"plugin_manifest_dict": {"x1": "1.0", "x2": "2.0"}})", {}, 0},
        NothingFollowedCase{"every_request_refused",
                            kTwoPlugins,
                            {"p1", "p2"},
                            2,
                            "DSP plug-ins not installed: p1 (auth.plugin_not_available), "
                            "p2 (auth.plugin_not_available)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the case where every plug-in followed so far has settled while a size is still
// outstanding. An empty wait list is then no reason to start.
TEST_F(Kelto2AppInstallerTest, APluginSettledBeforeTheOthersSizeIsInStartsNothing)
{
    // p2's size comes late; p1 is requested and finishes meanwhile.
    ASSERT_TRUE(mFake.Script("/plugins/502/versions", 200,
                             R"([{"id": 9502, "version": "2.5.0", "platform": "mac", )"
                             R"("phase": "final", "published": true, )"
                             R"("plugin_meta": "{\"total_size\": 2500}"}])",
                             1500));
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    // Waits for one request only, as p2's cannot come before its size.
    StartAndAwaitRequests(1);
    ASSERT_EQ(mRequests->mSaved, (Saved{{"p1", "1.5.0"}}));
    ReachFull("p1");
    EXPECT_EQ(AppRequests(), 0u);
    // p2 is now requested and followed, but a request is not an outcome; the application starts
    // only at its 100 percent below.
    ASSERT_TRUE(Await([&] { return mRequests->mSaved.size() == 2; }));
    DrainMainLoop();
    EXPECT_EQ(AppRequests(), 0u);
    ReachFull("p2");
    EXPECT_EQ(AppRequests(), 1u);
}

// The number 2 is dropped while the manifest is read, so p2 gets no size request, no install and
// no listener, and p1 alone decides when the application starts.
TEST_F(Kelto2AppInstallerTest, AMemberThatIsNoTextIsNotRequested)
{
    Make(R"({"plugin_manifest_dict": {"p1": "1.5.0", "p2": 2}})");
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(1);
    EXPECT_EQ(mRequests->mSaved, (Saved{{"p1", "1.5.0"}}));
    EXPECT_EQ(SizeRequests(502), 0u);
    EXPECT_FALSE(Listens("p2"));
    ReachFull("p1");
    EXPECT_EQ(AppRequests(), 1u);
}

// The table has only 1.5.0 for id 501, so asking for 9.9.9 ends in auth.version_not_found, while
// p2's own request is still carried through.
TEST_F(Kelto2AppInstallerTest, AFailedSizeRequestEndsTheApplicationWhileTheOtherPluginInstalls)
{
    Make(R"({"plugin_manifest_dict": {"p1": "9.9.9", "p2": "2.5.0"}})");
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(1);
    // The two answers may come in either order, so the error is awaited apart from p2's request.
    ASSERT_TRUE(Await([&] { return SizeRequests(501) > 0 && mListener.Ended(); }));
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"error:auth.version_not_found"});
    EXPECT_EQ(mRequests->mSaved, (Saved{{"p2", "2.5.0"}}));
    // The plug-in's install goes on; the application stays where it is.
    ReachFull("p2");
    // p2 settles after the application has already failed; its 100 percent must not bring the
    // start back.
    AdvanceBy(1s);
    EXPECT_EQ(AppRequests(), 0u);
    EXPECT_TRUE(mRequests->mCancelled.empty());
}

// The helper's result code and what follows from it. A null error means that the folder gets made
// and the install goes on.
struct FolderCase {
    const char* name;
    // The helper tool's answer to the folder it is asked for.
    int32_t code;
    const char* error;
};

void PrintTo(const FolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class Kelto2FolderTest : public Kelto2AppInstallerTest,
                         public ::testing::WithParamInterface<FolderCase> {};

TEST_P(Kelto2FolderTest, AFolderThePlainRoutineCannotMakeGoesToTheHelperTool)
{
    const FolderCase& c = GetParam();
    // A file where the company's shared folder belongs: no plain mkdir gets
    // past it.
    const fs::path company = ZovFileUtils::GetKeltoPluginsFolder().parent_path();
    // A regular file at the parent's path makes creating the folder below it fail whatever the
    // user's rights, so the fallback is reached even for root.
    Write(company, "in the way");
    zovtest::HelperToolClientFake::Rule rule;
    rule.mCommand = "mkdir";
    rule.mCode = c.code;
    rule.mMessage = c.code ? "failed" : "";
    // Only a successful answer changes the disk. The file has to go before the folders are made,
    // since it blocks their path. The path is captured by value, so the action does not depend on
    // this test's locals.
    if (c.code == 0)
        rule.mAction = [company](const zovtest::HelperToolClientFake::Request&) {
            fs::remove(company);
            fs::create_directories(ZovFileUtils::GetKeltoPluginsFolder());
        };
    mHelper->When(rule);
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    mInstaller->Start();
    // A refusal ends the application before any plug-in is requested. After a success both
    // requests go out, and the listener has heard nothing yet because the application's own
    // download waits for the plug-ins.
    if (c.error) {
        ASSERT_TRUE(Await([&] { return mListener.Ended(); }));
        EXPECT_EQ(mListener.mEvents, std::vector<std::string>{std::string("error:") + c.error});
        AdvanceBy(1s);
        EXPECT_TRUE(mRequests->mSaved.empty());
        EXPECT_EQ(AppRequests(), 0u);
    } else {
        ASSERT_TRUE(Await([&] { return mRequests->mSaved.size() == 2; }));
        EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetKeltoPluginsFolder()));
        EXPECT_TRUE(mListener.mEvents.empty());
    }
    // The helper is asked exactly once, whichever way it answers.
    EXPECT_EQ(mHelper->Commands(), std::vector<std::string>{"mkdir"});
}

INSTANTIATE_TEST_SUITE_P(Answers, Kelto2FolderTest,
                         ::testing::Values(FolderCase{"refused", 1, "auth.file_io_error"},
                                           FolderCase{"made", 0, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls Create directly because Make fixes the install path. An empty path has no last part to
// join to the plug-ins folder, so the error comes before any plug-in is requested.
TEST_F(Kelto2AppInstallerTest, AnInstallPathWithoutAFileNameIsAnInvalidURL)
{
    ZovJsonDocument data;
    ASSERT_TRUE(ZovVar::ParseJSON(data, kTwoPlugins));
    mInstaller = std::dynamic_pointer_cast<Auth_Kelto2AppInstaller>(Auth_AppInstaller::Create(
        Zov::eInstallItemType_Bundle, "https://cdn.test/Kelto.zip", "", "kelto", "Kelto", "3.0",
        false, 0, 3, data, "", {.http = mHttp, .helper = mHelper, .dispatch = mDispatch},
        mRequests));
    ASSERT_TRUE(mInstaller);
    mInstaller->AddListener(&mListener);
    mInstaller->Start();
    DrainMainLoop();
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"error:auth.swupdate_invalid_url"});
    EXPECT_TRUE(mRequests->mSaved.empty());
}

// Cancelling covers every plug-in still in the followed list, and a settled one stays in it until
// the application starts. That is why p1 is cancelled although it is at 100 percent.
TEST_F(Kelto2AppInstallerTest, ACancelWhilePluginsInstallCancelsAndLeavesThemThenTheApplication)
{
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(2);
    ReachFull("p1");
    ASSERT_TRUE(Listens("p2"));
    mInstaller->Cancel();
    // Every followed plug-in, the settled one too, then the base cancel.
    EXPECT_EQ(mRequests->mCancelled, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_FALSE(Listens("p1"));
    EXPECT_FALSE(Listens("p2"));
    EXPECT_TRUE(mInstaller->IsCancelled());
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"completed:no"});
    EXPECT_TRUE(mInstaller->GetFollowedPlugins().empty());
    // A plug-in that finishes anyway starts nothing.
    ReachFull("p2");
    AdvanceBy(1s);
    EXPECT_EQ(AppRequests(), 0u);
    // The first cancel emptied the followed list, so a second one finds no plug-in to cancel and
    // the count stays 2.
    mInstaller->Cancel();
    EXPECT_EQ(mRequests->mCancelled.size(), 2u);
}

// Once the application has started, the finished plug-ins are no longer the cancel's concern; only
// the application's own request is withdrawn.
TEST_F(Kelto2AppInstallerTest, ACancelAfterTheApplicationStartedIsTheBaseCancelAlone)
{
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(2);
    ReachFull("p1");
    ReachFull("p2");
    ASSERT_EQ(AppRequests(), 1u);
    mInstaller->Cancel();
    EXPECT_TRUE(mRequests->mCancelled.empty());
    EXPECT_TRUE(mInstaller->IsCancelled());
    // The first request of the scripted client is the content-length request that the two settled
    // plug-ins released.
    EXPECT_EQ(mHttp->mCancelled, std::vector<uint32_t>{mHttp->mRequests[0].id});
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"completed:no"});
}

// The cancel follows Start with no turn of the main loop between them, so the size answers arrive
// at an installer that is already cancelled. They must neither request a plug-in nor add a
// listener.
TEST_F(Kelto2AppInstallerTest, ACancelBeforeTheSizesAnswerRequestsNoPlugin)
{
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    mInstaller->Start();
    mInstaller->Cancel();
    FlushRequests();
    AdvanceBy(1s);
    EXPECT_TRUE(mRequests->mSaved.empty());
    EXPECT_EQ(AppRequests(), 0u);
    EXPECT_FALSE(Listens("p1"));
}

// The listener maps hold plain pointers, so an entry left behind would be called after the
// installer is gone. The late changes at the end would run into it.
TEST_F(Kelto2AppInstallerTest, AnInstallerDestroyedWhileFollowingLeavesNoListenerBehind)
{
    Make(kTwoPlugins);
    ASSERT_TRUE(mInstaller);
    StartAndAwaitRequests(2);
    ReachFull("p1"); // its unwatch is posted
    // AnyListener is used because Listens compares with mInstaller and would answer false after
    // the reset whatever was left.
    ASSERT_TRUE(AnyListener("p2"));
    // TearDown removes the listener only while mInstaller is set, so the test does it before the
    // reset.
    mInstaller->RemoveListener(&mListener);
    mInstaller.reset();
    EXPECT_FALSE(AnyListener("p1"));
    EXPECT_FALSE(AnyListener("p2"));
    // Late changes reach nobody and change nothing.
    ReachFull("p2");
    Plugin("p1")->SetErrorCode("auth.download_error", "late");
    TellAgain("p2");
    AdvanceBy(1s);
    EXPECT_EQ(AppRequests(), 0u);
    EXPECT_TRUE(mRequests->mCancelled.empty());
}

} // namespace
} // namespace kelto2test
