// What the service tells the host programs beside it, against real peers: the
// tree server program stands in for the recording application's device
// service (on a port of its own) and for the mixer engine (on its fixed port,
// inside a network namespace), answers each message as the row scripts, and
// logs every message it receives; the service's real clients connect to it.
// Run with -V to see each message the peers logged.

#include "foundation/ZovVar.h"
#include "net/integration/RawPeer.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "service/core/Auth_PeerClients.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/orchestration/integration/HostPeers.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/NetworkNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

using hosttest::ConnectedClient;
using hosttest::ErrorRecorder;
using hosttest::Peer;

class HostNotifications : public zovtest::VirtualTimeFixture {
protected:
    HostNotifications()
    {
        // The recording application's running state is the fake's (none), not
        // whatever other programs on the machine run.
        ZovWorkspace::SetShared(mWorkspace);
        ZovClnt_CommandErrorHub::CreateHub();
        mErrors.emplace(); // joins the hub
    }
    ~HostNotifications() override
    {
        mErrors.reset();
        ZovClnt_CommandErrorHub::DestroyHub();
        ZovWorkspace::SetShared(nullptr);
    }
    std::string LogPath() const { return (mDir.Path() / "requests.log").string(); }
    bool Broadcast(const std::string& entry) const
    {
        const auto& errors = mErrors->mErrors;
        return std::find(errors.begin(), errors.end(), entry) != errors.end();
    }

    std::optional<ErrorRecorder> mErrors;

    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    zovtest::FeatureKeyValues mKeys; // the settings: none, unless a test sets one
    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
};

// ---- the recording application

TEST_F(HostNotifications, RescanSendsTheNativeItemsOneAsAStringTwoAsAnArray)
{
    Peer peer(rawpeer::FreePort(), {"/plugins/rescan=data:{}"}, LogPath());
    ASSERT_GT(peer.Port(), 0);
    ConnectedClient device(std::make_shared<Auth_DeviceClient>(peer.Port()));
    ASSERT_TRUE(RunMainUntil([&] { return device.IsConnected(); }, 60s));

    Auth_HostNotifier::Links links;
    links.mDeviceClient = [client = device.Get()] { return client; };
    links.mDispatch = mDispatch;
    links.mItemType = [](const std::string& id) -> std::optional<std::string> {
        return id == "dsp" ? std::optional<std::string>("kelto2") : std::nullopt;
    };
    auto notifier = std::make_shared<Auth_HostNotifier>(links);
    notifier->SendRescanPlugins({"native", "dsp"}, {"/p/native", "/p/dsp"}, "native");
    EXPECT_TRUE(notifier->IsMeterNotifyPending());
    notifier->SendRescanPlugins({"a", "b", "c"}, {"/p/a", "/p/b"}, "native");
    notifier->SendRescanPlugins({"dsp"}, {"/p/dsp"}, "native"); // nothing posted
    ASSERT_TRUE(RunMainUntil([&] { return peer.DataAt("/plugins/rescan").size() >= 2; }, 60s));
    RunMainUntil([] { return false; }, 200ms); // a third message would have come by now
    EXPECT_EQ(
        peer.DataAt("/plugins/rescan"),
        (std::vector<std::string>{R"({"plugin_id":"native","plugin_path":"/p/native"})",
                                  R"({"plugin_id":["a","b","c"],"plugin_path":["/p/a","/p/b"]})"}));
    EXPECT_FALSE(mLog.Contains("SendRescanPlugins - failed"));
}

struct ErrorCase {
    const char* name;
    std::string reply; // for the message's path
    std::string line;  // logged by the service, or broadcast (message|key)
};

class HostNotificationsErrors : public HostNotifications,
                                public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(HostNotificationsErrors, AnErrorReplyIsReportedAndChangesNothingElse)
{
    const ErrorCase& row = GetParam();
    Peer peer(rawpeer::FreePort(), {row.reply}, LogPath());
    ASSERT_GT(peer.Port(), 0);
    ConnectedClient device(std::make_shared<Auth_DeviceClient>(peer.Port()));
    ASSERT_TRUE(RunMainUntil([&] { return device.IsConnected(); }, 60s));
    if (row.reply.rfind("/plugins/rescan", 0) == 0) {
        Auth_HostNotifier notifier({.mDeviceClient = [client = device.Get()] { return client; }});
        notifier.SendRescanPlugins({"native"}, {"/p"}, "native");
    } else {
        ZovJsonDocument record;
        ASSERT_TRUE(ZovVar::ParseJSON(record, R"({"code":"x.y","text":"t"})"));
        Auth_OrchestrationUtils::PostErrorToDeviceClient(device.Get(), record);
    }
    EXPECT_TRUE(RunMainUntil([&] { return mLog.Contains(row.line) || Broadcast(row.line); }, 60s))
        << row.line;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostNotificationsErrors,
    ::testing::Values(ErrorCase{"rescan", "/plugins/rescan=error:auth.device_client_error",
                                "Plugin sync command failed.\n|auth.device_client_error"},
                      ErrorCase{"add_error", "/errors/add_error=error:zovsrv.invalid_object",
                                "Failed: post /errors/add_error, error zovsrv.invalid_object"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase {
    const char* name;
    std::string reply;
    bool allowed;
    std::optional<std::string> key;
};

class HostNotificationsCanUpdate : public HostNotifications,
                                   public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(HostNotificationsCanUpdate, TheRecordingApplicationsAnswerDecides)
{
    const UpdateCase& row = GetParam();
    Peer peer(rawpeer::FreePort(), {"/sessions/can_update_app=" + row.reply}, LogPath());
    ASSERT_GT(peer.Port(), 0);
    ConnectedClient device(std::make_shared<Auth_DeviceClient>(peer.Port()));
    ASSERT_TRUE(RunMainUntil([&] { return device.IsConnected(); }, 60s));

    std::optional<std::pair<bool, std::optional<std::string>>> answer;
    Auth_OrchestrationUtils::CanUpdateApp(device.Get(), "orlen", false,
                                          [&](bool allowed, const auto& key) {
                                              EXPECT_FALSE(answer) << "answered twice";
                                              answer = std::make_pair(allowed, key);
                                          });
    ASSERT_TRUE(
        RunMainUntil([&] { return !peer.DataAt("/sessions/can_update_app").empty(); }, 60s));
    EXPECT_EQ(peer.DataAt("/sessions/can_update_app")[0], R"({"app_name":"orlen"})");
    if (row.reply == "silent") {
        // A peer that never answers holds the install up to the limit only:
        // 5 s unless set ("can_update_app_reply_limit_ms").
        RunMainUntil([&] { return answer.has_value(); }, 200ms);
        EXPECT_FALSE(answer);
        AdvanceBy(5s - 1us);
        EXPECT_FALSE(answer);
        AdvanceBy(1us);
    } else {
        ASSERT_TRUE(RunMainUntil([&] { return answer.has_value(); }, 60s));
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, row.allowed);
    EXPECT_EQ(answer->second, row.key);
    AdvanceBy(1h); // the limit's own post finds the request answered
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostNotificationsCanUpdate,
    ::testing::Values(UpdateCase{"none", "data:{}", true, std::nullopt},
                      UpdateCase{"unknown_command", "error:zovsrv.invalid_object", true,
                                 std::nullopt},
                      UpdateCase{"refused", "error:auth.session_recording_error", false,
                                 "auth.can_not_update_app"},
                      // ORLEN does not run here: allowed, as without a client.
                      UpdateCase{"silent", "silent", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the mixer engine, on its fixed port inside a network namespace

class HostNotificationsMixer : public HostNotifications {
protected:
    void SetUp() override
    {
        HostNotifications::SetUp();
        if (!mNamespace.Entered())
            GTEST_SKIP() << "network namespaces are refused here: " << mNamespace.Reason();
        ASSERT_EQ(mNamespace.Run("ip link set lo up"), 0);
    }
    zovtest::NetworkNamespace mNamespace;
};

struct UsedCase {
    const char* name;
    std::string reply; // of "/IsPlugInUsed"
    std::optional<std::string> key;
};

class HostNotificationsInUse : public HostNotificationsMixer,
                               public ::testing::WithParamInterface<UsedCase> {};

TEST_P(HostNotificationsInUse, OnlyTheBooleanTrueMeansInUse)
{
    const UsedCase& row = GetParam();
    mKeys.SetInt("host_program_reply_limit_ms", 5000);
    Peer mixer(Auth_MixerServerClient::kPort, {"/IsPlugInUsed=" + row.reply}, LogPath(),
               Peer::Reach::eTcpOnly);
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    std::optional<std::optional<std::string>> answer;
    Auth_OrchestrationUtils::GetKelto2PluginReloadAvailability(
        client.Get(), {"Kelto Verb"}, [&](const auto& key) { answer = key; });
    if (row.reply == "silent") {
        // Here the limit is set to 5 s.
        ASSERT_TRUE(RunMainUntil([&] { return !mixer.DataAt("/IsPlugInUsed").empty(); }, 60s));
        AdvanceBy(5s - 1us);
        EXPECT_FALSE(answer);
        AdvanceBy(1us);
    } else {
        ASSERT_TRUE(RunMainUntil([&] { return answer.has_value(); }, 60s));
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, row.key);
    EXPECT_EQ(mixer.DataAt("/IsPlugInUsed"),
              std::vector<std::string>{R"({"pluginNames":"Kelto Verb"})"});
    if (row.reply.rfind("error:", 0) == 0) {
        EXPECT_TRUE(Broadcast("Kelto-2 mixer engine IsPlugInUsed failed.\n|zovsrv.invalid_object"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostNotificationsInUse,
    ::testing::Values(UsedCase{"used_true", R"(data:{"used":true})", "auth.plugin_in_use_error"},
                      UsedCase{"used_false", R"(data:{"used":false})", std::nullopt},
                      UsedCase{"used_one", R"(data:{"used":1})", std::nullopt},
                      UsedCase{"used_text", R"(data:{"used":"true"})", std::nullopt},
                      UsedCase{"absent", "data:{}", std::nullopt},
                      UsedCase{"error", "error:zovsrv.invalid_object", std::nullopt},
                      UsedCase{"silent", "silent", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostNotificationsMixer, RescanAndPluginDataReachTheMixerEngine)
{
    Peer mixer(Auth_MixerServerClient::kPort,
               {"/RescanPlugIns=error:zovsrv.invalid_object", "/UpdatePlugInStatus=data:{}",
                "/plugins/kelto_verb/reload=data:{}"},
               LogPath(), Peer::Reach::eTcpOnly);
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    EXPECT_TRUE(Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(client.Get()));
    EXPECT_TRUE(RunMainUntil(
        [&] {
            return Broadcast("Kelto-2 mixer engine RescanPlugIns failed.\n|zovsrv.invalid_object");
        },
        60s));
    EXPECT_EQ(mixer.DataAt("/RescanPlugIns"), std::vector<std::string>{"{}"});

    std::optional<bool> ok;
    std::string data;
    Auth_OrchestrationUtils::GetKelto2PluginData(client.Get(), [&](bool k, const ZovJsonValue& d) {
        ok = k;
        data = ZovVar::ToJSONString(d);
    });
    ASSERT_TRUE(RunMainUntil([&] { return !mixer.DataAt("/UpdatePlugInStatus").empty(); }, 60s));
    // The tree is read 2 s after the status reply.
    RunMainUntil([] { return false; }, 200ms);
    AdvanceBy(2s - 1us);
    RunMainUntil([] { return false; }, 100ms);
    EXPECT_FALSE(ok);
    AdvanceBy(1us);
    ASSERT_TRUE(RunMainUntil([&] { return ok.has_value(); }, 60s));
    EXPECT_TRUE(*ok);
    // The "/plugins" tree as the peer serves it for flatvalue 1 (plain
    // property values, commands by name) and levels 2 (its children too),
    // handed on unchanged.
    EXPECT_EQ(data, R"({"properties":{"type":"folder"},"children":[{"path":"kelto_verb",)"
                    R"("properties":{"type":"folder"},"commands":["reload"]}]})");
}

TEST_F(HostNotificationsMixer, ABurstOfRequestsIsToldOnceTwoSecondsAfterTheFirst)
{
    Peer mixer(Auth_MixerServerClient::kPort, {"/RescanPlugIns=data:{}"}, LogPath(),
               Peer::Reach::eTcpOnly);
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    auto notifier = std::make_shared<Auth_HostNotifier>(Auth_HostNotifier::Links{
        .mMixerClient = [mixer = client.Get()] { return mixer; }, .mDispatch = mDispatch});
    for (int i = 0; i < 10; ++i) {
        notifier->ScheduleKelto2MeterNotify();
        AdvanceBy(190ms);
    }
    AdvanceBy(2s - 1900ms - 1us);
    EXPECT_FALSE(mLog.Contains("sending /RescanPlugIns to the Kelto-2 mixer engine"));
    AdvanceBy(1us);
    ASSERT_TRUE(RunMainUntil([&] { return !mixer.DataAt("/RescanPlugIns").empty(); }, 60s));
    AdvanceBy(1h);
    // A second post would have come on the same connection behind the first.
    notifier.reset();
    EXPECT_TRUE(Auth_OrchestrationUtils::NotifyKelto2MixerEnginePluginsChanged(client.Get()));
    ASSERT_TRUE(RunMainUntil([&] { return mixer.DataAt("/RescanPlugIns").size() == 2; }, 60s));
    EXPECT_EQ(mLog.Count("sending /RescanPlugIns to the Kelto-2 mixer engine"), 2);
}

TEST_F(HostNotificationsMixer, PluginDataEndsAtTheLimitWhenTheMixerIsSilent)
{
    Peer mixer(Auth_MixerServerClient::kPort, {"/UpdatePlugInStatus=silent"}, LogPath(),
               Peer::Reach::eTcpOnly);
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    std::optional<bool> ok;
    bool null = false;
    Auth_OrchestrationUtils::GetKelto2PluginData(client.Get(), [&](bool k, const ZovJsonValue& d) {
        EXPECT_FALSE(ok) << "answered twice";
        ok = k;
        null = d.IsNull();
    });
    ASSERT_TRUE(RunMainUntil([&] { return !mixer.DataAt("/UpdatePlugInStatus").empty(); }, 60s));
    AdvanceBy(30s - 1us);
    EXPECT_FALSE(ok);
    AdvanceBy(1us);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
    EXPECT_TRUE(null);
    AdvanceBy(1h); // nothing further comes of it
}

} // namespace
