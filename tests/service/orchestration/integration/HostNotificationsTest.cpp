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
#include "service/core/Auth_Utils.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/NetworkNamespace.h"
#include "support/TempHome.h"
#include "tree/ZovClnt_CommandError.h"
#include "tree/integration/FixtureProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace {

using namespace std::chrono_literals;

// One peer program with its scripted replies ("PATH=data:JSON",
// "PATH=error:KEY", "PATH=silent").
class Peer {
public:
    Peer(int port, const std::vector<std::string>& replies, const std::string& log) : mLog(log)
    {
        std::vector<std::string> arguments = {"--port", std::to_string(port), "--request-log", log};
        for (const std::string& reply : replies)
            arguments.insert(arguments.end(), {"--reply", reply});
        mProcess.emplace(arguments);
        if (!mProcess->Started())
            return;
        const std::optional<std::string> first = mProcess->ReadLine();
        mPort = first ? treefixture::PortOf(*first) : -1;
    }
    ~Peer()
    {
        for (const std::string& line : Lines())
            std::cout << "peer got: " << line << "\n";
    }
    int Port() const { return mPort; }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(mLog);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The data of each message received at the path, as compact JSON.
    std::vector<std::string> DataAt(const std::string& path) const
    {
        std::vector<std::string> data;
        for (const std::string& line : Lines()) {
            ZovJsonDocument entry;
            if (ZovVar::ParseJSON(entry, line) && entry["path"].GetString() == path)
                data.push_back(ZovVar::ToJSONString(entry["data"]));
        }
        return data;
    }

private:
    std::string mLog;
    std::optional<treefixture::FixtureProcess> mProcess;
    int mPort = -1;
};

template <class Client> class ConnectedClient {
public:
    explicit ConnectedClient(std::shared_ptr<Client> client) : mClient(std::move(client))
    {
        Client::SetInstance(mClient);
        mClient->Connect();
    }
    ~ConnectedClient()
    {
        mClient->Shutdown();
        Client::DeleteInstance();
    }
    bool IsConnected() const { return mClient->IsConnected(); }

private:
    std::shared_ptr<Client> mClient;
};

// Hears the command errors that the completions broadcast.
class ErrorRecorder : public ZovClnt_CommandErrorListener {
public:
    void CommandError(const std::string& message, const std::string& error,
                      const ZovJsonValue&) override
    {
        mErrors.push_back(message + "|" + error);
    }
    std::vector<std::string> mErrors;
};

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
        Auth_HostNotifier notifier({});
        notifier.SendRescanPlugins({"native"}, {"/p"}, "native");
    } else {
        ZovJsonDocument record;
        ASSERT_TRUE(ZovVar::ParseJSON(record, R"({"code":"x.y","text":"t"})"));
        Auth_Utils::PostErrorToDeviceClient(record);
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
    Auth_Utils::CanUpdateApp("orlen", false, [&](bool allowed, const auto& key) {
        EXPECT_FALSE(answer) << "answered twice";
        answer = std::make_pair(allowed, key);
    });
    ASSERT_TRUE(
        RunMainUntil([&] { return !peer.DataAt("/sessions/can_update_app").empty(); }, 60s));
    EXPECT_EQ(peer.DataAt("/sessions/can_update_app")[0], R"({"app_name":"orlen"})");
    if (row.reply == "silent") {
        // A peer that never answers holds the install up to the limit only.
        RunMainUntil([&] { return answer.has_value(); }, 200ms);
        EXPECT_FALSE(answer);
        AdvanceBy(Auth_Utils::GetPeerReplyLimit() - 1us);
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
    Peer mixer(Auth_MixerServerClient::kPort, {"/IsPlugInUsed=" + row.reply}, LogPath());
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    std::optional<std::optional<std::string>> answer;
    Auth_Utils::GetKelto2PluginReloadAvailability({"Kelto Verb"},
                                                  [&](const auto& key) { answer = key; });
    if (row.reply == "silent") {
        ASSERT_TRUE(RunMainUntil([&] { return !mixer.DataAt("/IsPlugInUsed").empty(); }, 60s));
        EXPECT_FALSE(answer);
        AdvanceBy(Auth_Utils::GetPeerReplyLimit());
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
               LogPath());
    ASSERT_EQ(mixer.Port(), Auth_MixerServerClient::kPort);
    ConnectedClient client(std::make_shared<Auth_MixerServerClient>());
    ASSERT_TRUE(RunMainUntil([&] { return client.IsConnected(); }, 60s));

    EXPECT_TRUE(Auth_Utils::NotifyKelto2MixerEnginePluginsChanged());
    EXPECT_TRUE(RunMainUntil(
        [&] {
            return Broadcast("Kelto-2 mixer engine RescanPlugIns failed.\n|zovsrv.invalid_object");
        },
        60s));
    EXPECT_EQ(mixer.DataAt("/RescanPlugIns"), std::vector<std::string>{"{}"});

    std::optional<bool> ok;
    std::string data;
    Auth_Utils::GetKelto2PluginData([&](bool k, const ZovJsonValue& d) {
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
    // The "/plugins" tree as the peer serves it, handed on unchanged.
    EXPECT_NE(data.find("kelto_verb"), std::string::npos) << data;
}

} // namespace
