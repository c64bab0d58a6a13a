// The host programs that the service reaches as running applications, as
// real processes seen through the Linux workspace: a Kelto Meter bundle whose
// executable is a /bin/sh script (started without arguments it becomes the
// running instance, a copy of the shell inside the bundle; started with a URL,
// as the workspace hands one to a running application, it records its
// arguments and ends), with or without the "keltometer" URL type, and an ORLEN
// bundle, running or not.

#include "net/integration/RawPeer.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/commands/integration/FixtureApps.h"
#include "service/core/Auth_PeerClients.h"
#include "service/orchestration/Auth_HostNotifier.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "service/orchestration/integration/HostPeers.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMeterID = "com.zovra.kelto-meter";
constexpr const char* kOrlenID = "com.zovra.orlen";

class HostNotificationsApps : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mApps.emplace(mHome.Path());
    }
    void TearDown() override
    {
        for (const std::string& line : Recorded())
            std::cout << "meter got: " << line << "\n";
        mApps.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }

    // "Kelto Meter.app", declaring the URL type or not; its path.
    std::string MakeMeter(bool declaresURLType)
    {
        const fs::path bundle = mHome.Path() / "Applications" / "Kelto Meter.app";
        const fs::path macOS = bundle / "Contents" / "MacOS";
        fs::create_directories(macOS);
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>" << kMeterID
            << "</string><key>CFBundleExecutable</key><string>Kelto Meter</string>"
            << (declaresURLType ? "<key>CFBundleURLTypes</key><array><dict>"
                                  "<key>CFBundleURLName</key><string>Kelto Meter</string>"
                                  "<key>CFBundleURLSchemes</key><array><string>keltometer"
                                  "</string></array></dict></array>"
                                : "")
            << "</dict></plist>";
        fs::copy_file("/bin/sh", macOS / "meter-shell", fs::copy_options::overwrite_existing);
        const fs::path script = macOS / "Kelto Meter";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "if [ $# -eq 0 ]; then\n"
                              << "  exec \"$(dirname \"$0\")/meter-shell\" -c "
                                 "'while :; do sleep 0.1; done'\n"
                              << "fi\n"
                              << "printf '%s\\n' \"$@\" >> '" << Record().string() << "'\n";
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        return bundle.string();
    }
    // The running meter, as the workspace sees it.
    void RunMeter(bool declaresURLType)
    {
        ASSERT_GT(mApps->Start(MakeMeter(declaresURLType), {}), 0);
        ASSERT_TRUE(mApps->Running(kMeterID));
    }

    fs::path Record() const { return mHome.Path() / "meter-arguments"; }
    std::vector<std::string> Recorded() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Record());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    zovtest::TempHome mHome;
    std::optional<commandstest::FixtureApps> mApps;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
};

TEST_F(HostNotificationsApps, TheRunningMeterGetsTheURLTwoSecondsAfterTheRequest)
{
    RunMeter(true);
    auto notifier =
        std::make_shared<Auth_HostNotifier>(Auth_HostNotifier::Links{.mDispatch = mDispatch});
    notifier->ScheduleKelto2MeterNotify();
    notifier->ScheduleKelto2MeterNotify();
    AdvanceBy(2s - 1us);
    EXPECT_FALSE(mLog.Contains("sending keltometer://rescan to the Kelto Meter"));
    AdvanceBy(1us);
    EXPECT_TRUE(mLog.Contains("sending keltometer://rescan to the Kelto Meter"));
    ASSERT_TRUE(RunMainUntil([&] { return !Recorded().empty(); }, 60s));
    EXPECT_EQ(Recorded(), std::vector<std::string>{"keltometer://rescan"});
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(HostNotificationsApps, AMeterThatIsNotThereOrCannotTakeTheURLGetsNothing)
{
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged());
    EXPECT_TRUE(mLog.Contains("NotifyKelto2MeterPluginsChanged - Kelto Meter not running, "
                              "nothing to notify"));

    RunMeter(false);
    mLog.Clear();
    EXPECT_FALSE(Auth_OrchestrationUtils::NotifyKelto2MeterPluginsChanged());
    EXPECT_TRUE(mLog.Contains("NotifyKelto2MeterPluginsChanged - running Kelto Meter cannot "
                              "take keltometer://rescan, skipped"));
    // Nothing was started that could record anything.
    EXPECT_FALSE(fs::exists(Record()));
}

struct OrlenCase {
    const char* name;
    bool running;
    bool silentPeer; // a connected recording application that never answers
    bool allowed;
    std::optional<std::string> key;
    const char* line;
};

class HostNotificationsOrlen : public HostNotificationsApps,
                               public ::testing::WithParamInterface<OrlenCase> {};

TEST_P(HostNotificationsOrlen, WithoutAnAnswerTheRunningRecordingApplicationDecides)
{
    const OrlenCase& row = GetParam();
    if (row.running) {
        const std::string bundle =
            mApps->MakeBundle(mHome.Path() / "Applications", "ORLEN", kOrlenID, "/bin/sh");
        ASSERT_GT(mApps->Start(bundle, {"-c", "while :; do sleep 0.1; done"}), 0);
    }
    ASSERT_EQ(mApps->Running(kOrlenID), row.running);

    std::optional<hosttest::Peer> peer;
    std::optional<hosttest::ConnectedClient<Auth_DeviceClient>> device;
    if (row.silentPeer) {
        peer.emplace(rawpeer::FreePort(),
                     std::vector<std::string>{"/sessions/can_update_app=silent"},
                     (mHome.Path() / "requests.log").string());
        ASSERT_GT(peer->Port(), 0);
        device.emplace(std::make_shared<Auth_DeviceClient>(peer->Port()));
        ASSERT_TRUE(RunMainUntil([&] { return device->IsConnected(); }, 60s));
    }

    std::optional<std::pair<bool, std::optional<std::string>>> answer;
    Auth_OrchestrationUtils::CanUpdateApp(device ? device->Get() : nullptr, "ORLEN", false,
                                          [&](bool allowed, const auto& key) {
                                              EXPECT_FALSE(answer) << "answered twice";
                                              answer = std::make_pair(allowed, key);
                                          });
    if (row.silentPeer) {
        ASSERT_TRUE(
            RunMainUntil([&] { return !peer->DataAt("/sessions/can_update_app").empty(); }, 60s));
        EXPECT_FALSE(answer);
        // Five seconds by default ("can_update_app_reply_limit_ms"), not the
        // other host messages' limit.
        AdvanceBy(4999ms);
        EXPECT_FALSE(answer);
        AdvanceBy(1ms);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, row.allowed);
    EXPECT_EQ(answer->second, row.key);
    EXPECT_TRUE(mLog.Contains(row.line)) << row.line;
    EXPECT_EQ(mLog.Contains("CanUpdateApp - no answer from deviced in time"), row.silentPeer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostNotificationsOrlen,
    ::testing::Values(OrlenCase{"running", true, false, false, "auth.device_client_error",
                                "CanUpdateApp - ORLEN is running. Update is not allowed."},
                      OrlenCase{"not_running", false, false, true, std::nullopt,
                                "CanUpdateApp - ORLEN is not running. Update allowed."},
                      OrlenCase{"running_silent_peer", true, true, false,
                                "auth.device_client_error",
                                "CanUpdateApp - ORLEN is running. Update is not allowed."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
