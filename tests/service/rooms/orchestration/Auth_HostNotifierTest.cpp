// The host-program notifications without their peers: the deferred meter and
// mixer-engine notification in virtual time, the rescan's sorting of native
// and DSP-platform items, and the answers given when no peer is there.

#include "service/orchestration/Auth_HostNotifier.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "service/core/Auth_PeerClients.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// RunMeter registers the fake application under this bundle id. The "not running" answer turns
// into a delivered URL only after an application with this id has been added to the workspace.
constexpr const char* kMeterID = "com.zovra.kelto-meter";
constexpr const char* kNotRunning = "Kelto Meter not running, nothing to notify";
// Logged both when the mixer client is null and when one exists but is not connected, so a test
// can count on it in either state.
constexpr const char* kMixerMissing = "Kelto-2 mixer engine not connected, nothing to notify";

// The notifier reads its world through links that look at this fixture's fields at the moment of
// each call. A test can therefore change mPending, mDevice, mMixer or mTypes after SetUp and the
// running notifier sees the change. Opened URLs are read back from the fake workspace, and log
// lines tell why a peer was left out.
class HostNotifier : public zovtest::VirtualTimeFixture {
protected:
    // The fake becomes the process-wide workspace, which the static Auth_OrchestrationUtils calls
    // use as well as the notifier. Members are initialised before this body runs, so mWorkspace
    // already exists here.
    HostNotifier() { ZovWorkspace::SetShared(mWorkspace); }
    // Made once the fixture's dispatcher runs: its checks wait on it.
    void SetUp() override
    {
        // The base goes first because mDispatch, handed to the links below, is the base fixture's.
        zovtest::VirtualTimeFixture::SetUp();
        Auth_HostNotifier::Links links;
        // An id missing from mTypes gives nullopt, which makes the caller's default type apply. An
        // id that is present with an empty type gives an engaged empty string, which is a
        // different answer.
        links.mItemType = [this](const std::string& id) -> std::optional<std::string> {
            const auto found = mTypes.find(id);
            return found == mTypes.end() ? std::nullopt : std::optional(found->second);
        };
        links.mDspWorkPending = [this] { return mPending; };
        // The clients each case hands in.
        links.mDeviceClient = [this] { return mDevice; };
        // Counts lookups so that a test can tell when the client is asked for, not just whether it
        // was.
        links.mMixerClient = [this] {
            ++mMixerAsks;
            return mMixer;
        };
        links.mDispatch = mDispatch;
        mNotifier = std::make_shared<Auth_HostNotifier>(std::move(links));
    }
    // Takes the fake out of the process-wide slot while the member still holds it, so the next
    // test does not inherit this one's applications.
    ~HostNotifier() override { ZovWorkspace::SetShared(nullptr); }

    // A running Kelto Meter, declaring the URL scheme or not.
    void RunMeter(bool declaresScheme)
    {
        // The bundle is a real folder because the scheme is declared in its Info.plist on disk. A
        // second call uses the same path and truncates the old plist, so remove application 4242
        // first when changing the declaration, or two entries with that number are added.
        const fs::path bundle = mDir.Path() / "Kelto Meter.app";
        fs::create_directories(bundle / "Contents");
        // The stream is a temporary: it closes at the end of this statement, so the plist is
        // complete on disk before the application is announced as running.
        std::ofstream(bundle / "Contents/Info.plist")
            << (declaresScheme ? "<plist><dict><key>CFBundleURLTypes</key><array><dict>"
                                 "<key>CFBundleURLSchemes</key><array><string>keltometer</string>"
                                 "</array></dict></array></dict></plist>"
                               : "<plist><dict/></plist>");
        mWorkspace->AddApp({4242, kMeterID, bundle.string(), false});
    }

    std::vector<std::string> OpenedURLs() const
    {
        std::vector<std::string> urls;
        // The fake records other kinds of call too. Only "openURLWith" counts, with the URL as its
        // first argument.
        for (const auto& call : mWorkspace->Calls())
            if (call.what == "openURLWith" && !call.args.empty())
                urls.push_back(call.args[0]);
        return urls;
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    zovtest::TempDir mDir;
    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    std::map<std::string, std::string> mTypes;
    bool mPending = false;
    std::shared_ptr<Auth_DeviceClient> mDevice;
    std::shared_ptr<Auth_MixerServerClient> mMixer;
    int mMixerAsks = 0; // of the mixer link
    // Declared last, so it is destroyed first: its links capture this fixture and read the members
    // above.
    std::shared_ptr<Auth_HostNotifier> mNotifier;
};

TEST_F(HostNotifier, RequestsWithinTwoSecondsAreToldOnceTwoSecondsAfterTheFirst)
{
    RunMeter(true);
    // The requests fall at 0, 150, ... 1350 ms and the loop leaves the clock at 1500 ms. If a
    // later request restarted the wait, the notification would come at 3350 ms instead of 2000 ms.
    for (int i = 0; i < 10; ++i) {
        mNotifier->ScheduleKelto2MeterNotify();
        AdvanceBy(150ms);
    }
    EXPECT_TRUE(mNotifier->IsMeterNotifyPending());
    // Stops at 1.999999 s, one microsecond before the check is due, so the two steps together pin
    // the delay exactly.
    AdvanceBy(2s - 1500ms - 1us);
    EXPECT_THAT(OpenedURLs(), ::testing::IsEmpty());
    EXPECT_EQ(mMixerAsks, 0) << "the client is asked for when the mixer is told";
    AdvanceBy(1us);
    EXPECT_THAT(OpenedURLs(), ::testing::ElementsAre("keltometer://rescan"));
    EXPECT_EQ(mLog.Count(kMixerMissing), 1);
    EXPECT_EQ(mMixerAsks, 1);
    EXPECT_FALSE(mNotifier->IsMeterNotifyPending());
    // An hour with no second URL and no timer left shows that the nine absorbed requests queued
    // nothing of their own.
    AdvanceBy(1h);
    EXPECT_EQ(OpenedURLs().size(), 1u);
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(HostNotifier, PendingDspWorkDefersUntilItEndsOrUntilTheNineHundredFirstCheck)
{
    RunMeter(true);
    mPending = true;
    mNotifier->ScheduleKelto2MeterNotify();
    // Checks run at 2, 4, ... 1800 s. All 900 find work pending and are counted as retries; the
    // next one, at 1802 s, notifies although mPending is still true.
    AdvanceBy(2s * 900);
    EXPECT_EQ(mNotifier->GetMeterNotifyRetries(), 900u);
    EXPECT_THAT(OpenedURLs(), ::testing::IsEmpty());
    mNotifier->ScheduleKelto2MeterNotify(); // absorbed by the pending check
    AdvanceBy(2s - 1us);
    EXPECT_THAT(OpenedURLs(), ::testing::IsEmpty());
    AdvanceBy(1us);
    EXPECT_THAT(OpenedURLs(), ::testing::ElementsAre("keltometer://rescan"));
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);

    // Work that ends early is told at the next check.
    mNotifier->ScheduleKelto2MeterNotify();
    // A new chain counts from zero again: the checks at 2, 4 and 6 s are put off, and the one at 8
    // s finds the work ended and notifies. The count then reads 3, not 903, because the notifying
    // check is no retry.
    AdvanceBy(6s);
    EXPECT_EQ(OpenedURLs().size(), 1u);
    mPending = false;
    AdvanceBy(2s);
    EXPECT_EQ(OpenedURLs().size(), 2u);
    EXPECT_EQ(mNotifier->GetMeterNotifyRetries(), 3u);
}

TEST_F(HostNotifier, ACheckAfterTheRoomIsGoneEndsTheChain)
{
    RunMeter(true);
    mNotifier->ScheduleKelto2MeterNotify();
    // This drops the fixture's only reference while a check is still queued. The queued check must
    // neither keep the notifier alive nor use it once gone.
    mNotifier.reset();
    AdvanceBy(1h);
    EXPECT_THAT(OpenedURLs(), ::testing::IsEmpty());
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(HostNotifier, TheMeterGetsTheURLOnlyWhenRunningAndDeclaringTheScheme)
{
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged());
    EXPECT_TRUE(mLog.Contains(kNotRunning));
    RunMeter(false);
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged());
    EXPECT_TRUE(mLog.Contains("running Kelto Meter cannot take keltometer://rescan, skipped"));
    EXPECT_THAT(OpenedURLs(), ::testing::IsEmpty());
    // Removed before RunMeter adds the same number again, now with a plist that declares the
    // scheme.
    mWorkspace->RemoveApp(4242);
    RunMeter(true);
    EXPECT_TRUE(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged());
    EXPECT_THAT(OpenedURLs(), ::testing::ElementsAre("keltometer://rescan"));
}

TEST_F(HostNotifier, RescanSortsNativeFromDspItemsAndSaysWhyNothingWasPosted)
{
    struct Case {
        const char* name;
        std::vector<std::string> ids, paths;
        bool armed;       // the meter notification
        const char* line; // the info line, null: none
    };
    // Ids and paths pair up by position. A "kelto2" item arms the meter notification, and native
    // items need the device client, which is null here and so gives the failure line. With DSP
    // items alone there is nothing to post to that client, hence no failure line. In the last case
    // the loop's default "native" decides for the unknown id, so nothing is armed.
    const Case cases[] = {
        {"native_and_dsp",
         {"native", "dsp"},
         {"/p/native", "/p/dsp"},
         true,
         "failed: Auth_DeviceClient is null = true, native plugin paths empty == false"},
        {"dsp_only", {"dsp"}, {"/p/dsp"}, true, nullptr},
        {"ids_beyond_paths",
         {"native", "other"},
         {},
         false,
         "failed: Auth_DeviceClient is null = true, native plugin paths empty == true"},
        {"default_type_dsp",
         {"unknown"},
         {"/p"},
         false,
         "failed: Auth_DeviceClient is null = true, native plugin paths empty == false"},
    };
    mTypes = {{"native", "native"}, {"dsp", "kelto2"}, {"other", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        mNotifier->SendRescanPlugins(c.ids, c.paths, "native");
        EXPECT_EQ(mNotifier->IsMeterNotifyPending(), c.armed);
        EXPECT_TRUE(mLog.Contains("SendRescanPlugins - begin"));
        EXPECT_EQ(mLog.Contains("SendRescanPlugins - failed"), c.line != nullptr);
        if (c.line) {
            EXPECT_TRUE(mLog.Contains(c.line));
        }
        // Lets an armed notification run out. Otherwise "ids_beyond_paths" would still find the
        // one armed by "dsp_only" pending and fail its check.
        AdvanceBy(1h);
    }
    // The default type is used for an id of no known item.
    mNotifier->SendRescanPlugins({"unknown"}, {"/p"}, "kelto2");
    EXPECT_TRUE(mNotifier->IsMeterNotifyPending());
}

TEST_F(HostNotifier, WithoutPeersNothingIsWaitedFor)
{
    // None handed in, and none the process made to be found instead.
    ASSERT_FALSE(Auth_MixerServerClient::Instance());
    ASSERT_FALSE(Auth_DeviceClient::Instance());
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(nullptr));
    EXPECT_TRUE(mLog.Contains(kMixerMissing));

    // The outer optional tells whether the callback ran, the inner one is the key it passed. A
    // single optional could not tell "no key" from "never called".
    std::optional<std::optional<std::string>> reload;
    Auth_OrchestrationUtils::GetKelto2PluginReloadAvailability(
        nullptr, {"Kelto Verb"}, [&](const auto& key) { reload = key; });
    ASSERT_TRUE(reload);
    EXPECT_EQ(*reload, std::nullopt);

    std::optional<bool> dataOK;
    Auth_OrchestrationUtils::GetKelto2PluginData(nullptr, [&](bool ok, const ZovJsonValue& data) {
        dataOK = ok;
        EXPECT_TRUE(data.IsNull());
    });
    // An empty optional does not equal false, so this also proves that the callback has already
    // run, without the clock moving.
    EXPECT_EQ(dataOK, false);

    Auth_OrchestrationUtils::PostErrorToDeviceClient(nullptr, ZovJsonValue()); // dropped
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(HostNotifier, PeersThatExistButAreNotConnectedAreSkipped)
{
    // Clients without a server: they never connect. Started as the
    // service's start-up starts its own.
    const auto device = std::make_shared<Auth_DeviceClient>(-1);
    const auto mixer = std::make_shared<Auth_MixerServerClient>();
    device->Initialize();
    mixer->Initialize();
    mDevice = device;
    mMixer = mixer;
    ASSERT_FALSE(device->IsConnected());
    ASSERT_FALSE(mixer->IsConnected());

    // No type is registered for "native" in this test, so it is the default type in the last
    // argument that makes the item native.
    mNotifier->SendRescanPlugins({"native"}, {"/p"}, "native");
    EXPECT_TRUE(mLog.Contains(
        "failed: Auth_DeviceClient is null = false, native plugin paths empty == false"));
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(mixer));
    EXPECT_TRUE(mLog.Contains(kMixerMissing));
    std::optional<std::optional<std::string>> reload;
    Auth_OrchestrationUtils::GetKelto2PluginReloadAvailability(
        mixer, {"Kelto Verb"}, [&](const auto& key) { reload = key; });
    ASSERT_TRUE(reload) << "answered at once";
    EXPECT_EQ(*reload, std::nullopt);
    std::optional<bool> allowed;
    Auth_OrchestrationUtils::CanUpdateApp(device, "orlen", false,
                                          [&](bool a, const auto&) { allowed = a; });
    EXPECT_EQ(allowed, true) << "ORLEN does not run here";

    // The plug-in data asks an existing client whether connected or not: its
    // post never goes out, and the caller hears (false, null) at the limit.
    std::optional<bool> dataOK;
    Auth_OrchestrationUtils::GetKelto2PluginData(mixer, [&](bool ok, const ZovJsonValue& data) {
        EXPECT_FALSE(dataOK) << "answered twice";
        dataOK = ok;
        EXPECT_TRUE(data.IsNull());
    });
    // The clock has not moved since the request, so the limit is met at exactly 30 s: still
    // unanswered one microsecond earlier, answered at the next step.
    AdvanceBy(30s - 1us);
    EXPECT_FALSE(dataOK);
    AdvanceBy(1us);
    EXPECT_EQ(dataOK, false);

    // The notifier's links give null from here on. The local pointers keep both clients alive for
    // their shutdown, which happens before the fixture is torn down.
    mDevice.reset();
    mMixer.reset();
    device->Shutdown();
    mixer->Shutdown();
}

TEST_F(HostNotifier, CanUpdateAppAsksOnlyForTheRecordingApplication)
{
    struct Case {
        const char* name;
        bool force;
        bool orlenRuns;
        bool allowed;
        std::optional<std::string> key;
    };
    // Another application's name or the force flag allows the update without a check. For the
    // recording application, in either spelling, a null client means refusal with a key while it
    // runs and permission while it does not.
    const Case cases[] = {
        {"Kelto Console", false, true, true, std::nullopt},
        {"orlen", true, true, true, std::nullopt},
        {"orlen", false, true, false, "auth.device_client_error"},
        {"ORLEN", false, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        if (c.orlenRuns)
            mWorkspace->AddApp({777, "com.zovra.orlen", "/Applications/ORLEN.app", false});
        std::optional<std::pair<bool, std::optional<std::string>>> answer;
        Auth_OrchestrationUtils::CanUpdateApp(
            nullptr, c.name, c.force,
            [&](bool allowed, const auto& key) { answer = std::make_pair(allowed, key); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, c.allowed);
        EXPECT_EQ(answer->second, c.key);
        // True for the last two cases only. The "Maybe ORLEN is not running." line is expected in
        // both, even where ORLEN does run, so it reports the absent client and not the result of
        // the process check.
        const bool asked = !c.force && std::string(c.name) != "Kelto Console";
        EXPECT_EQ(mLog.Contains("CanUpdateApp - check requested"), asked);
        EXPECT_EQ(mLog.Contains("Maybe ORLEN is not running."), asked);
        // Runs for cases that added nothing too. Left running after the third case, ORLEN would
        // turn the fourth one's answer into a refusal.
        mWorkspace->RemoveApp(777);
    }
}

} // namespace

namespace {

TEST_F(HostNotifier, AnApplicationRunsWhenAnyOfItsBundleIDsRuns)
{
    // The helper is added before the console itself, so that the step between them shows the two
    // questions differ: by name, either bundle id is enough, while IsMixerConsoleAppRunning does
    // not accept the helper alone.
    EXPECT_FALSE(Auth_OrchestrationUtils::IsAppRunningByName("kelto-console"));
    EXPECT_FALSE(Auth_OrchestrationUtils::IsMixerConsoleAppRunning());
    // The console's second id: its mixer helper.
    mWorkspace->AddApp({501, "com.zovra.zov_mixer_helper", "/Applications/Helper.app", false});
    EXPECT_TRUE(Auth_OrchestrationUtils::IsAppRunningByName("kelto-console"));
    EXPECT_FALSE(Auth_OrchestrationUtils::IsMixerConsoleAppRunning());
    mWorkspace->AddApp({502, "com.zovra.console3", "/Applications/Kelto Console.app", false});
    EXPECT_TRUE(Auth_OrchestrationUtils::IsMixerConsoleAppRunning());
    EXPECT_FALSE(Auth_OrchestrationUtils::IsOrlenRunning());
    EXPECT_FALSE(Auth_OrchestrationUtils::IsAppRunningByName("Zov_Labs")); // no bundle ids
    mWorkspace->AddApp({503, "com.zovra.orlen", "/Applications/ORLEN.app", false});
    EXPECT_TRUE(Auth_OrchestrationUtils::IsOrlenRunning());
    EXPECT_TRUE(Auth_OrchestrationUtils::IsAppRunningByName("ORLEN"));
    // ORLEN is running at this point, so the false answer comes from the spelling alone.
    // CanUpdateApp, by contrast, takes "orlen" as well as "ORLEN".
    EXPECT_FALSE(Auth_OrchestrationUtils::IsAppRunningByName("orlen")); // names compare exactly
}

} // namespace
