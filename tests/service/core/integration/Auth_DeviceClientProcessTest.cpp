// The device client against a real peer: the tree server program stands in
// for the recording application's device service and answers
// "/sessions/is_plugin_used" with the reply it was given.

#include "service/core/Auth_PeerClients.h"

#include "net/integration/RawPeer.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/integration/FixtureProcess.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct PeerCase {
    const char* name;
    const char* reply; // null: the program serves no "/sessions"
    std::optional<std::string> key;
};

class AuthDeviceClientProcessTest : public zovtest::MainLoopFixture,
                                    public ::testing::WithParamInterface<PeerCase> {
protected:
    zovtest::TempHome mHome;
};

TEST_P(AuthDeviceClientProcessTest, TheRecordingApplicationsAnswerReachesTheCompletion)
{
    const PeerCase& row = GetParam();
    // A port of our own: the client takes the local socket named after it.
    std::vector<std::string> arguments = {"--port", std::to_string(rawpeer::FreePort())};
    if (row.reply)
        arguments.insert(arguments.end(), {"--plugin-used-reply", row.reply});
    treefixture::FixtureProcess fixture(arguments);
    ASSERT_TRUE(fixture.Started());
    const std::optional<std::string> first = fixture.ReadLine();
    ASSERT_TRUE(first);
    const int port = treefixture::PortOf(*first);
    ASSERT_GT(port, 0) << *first;

    auto client = std::make_shared<Auth_DeviceClient>(port);
    client->Connect();
    ASSERT_TRUE(RunMainUntil([&] { return client->IsConnected(); }, std::chrono::seconds(60)));

    bool called = false;
    std::optional<std::string> key = "unset";
    client->GetPluginReloadAvailability(std::vector<std::string>{"a", "b"}, nullptr,
                                        [&](const std::optional<std::string>& k) {
                                            called = true;
                                            key = k;
                                        });
    ASSERT_TRUE(RunMainUntil([&] { return called; }, std::chrono::seconds(60)));
    EXPECT_EQ(key, row.key);
    client->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AuthDeviceClientProcessTest,
    ::testing::Values(
        PeerCase{"free", R"({"plugin_used":false,"recording":false})", std::nullopt},
        PeerCase{"in_use", R"({"plugin_used":true,"recording":true})", "auth.plugin_in_use_error"},
        PeerCase{"recording", R"({"recording":true})", "auth.session_recording_error"},
        PeerCase{"no_sessions_object", nullptr, "auth.device_client_error"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
