// The ConMon link over the simulated kit: the client's connection states,
// registrations and subscription, monitoring messages reaching their device
// by instance name, and the host's ready step and send queue, in virtual
// time. Each kit event lands at a pass the test runs itself (Pass).

#include "DanteSimFixture.h"

#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using Sim = Dante_KitSim;

constexpr Sim::Id64 kInstanceA = {0xA, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t kVendor[8] = {'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'};

class DanteConMonTest : public DanteSimFixture {
protected:
    void SetUp() override
    {
        DanteSimFixture::SetUp();
        mSim->SetConfigurationService(TwoAdapters());
        mSim->AddNetworkDevice({"A"});
        mSim->SetInstanceName(kInstanceA, "A");
        StartService();
        DrainMainLoop();
    }

    void Pass()
    {
        static_cast<void>(mSim->dante_runtime_process(mService->GetGlobals()->GetRuntime()));
        DrainMainLoop();
    }

    Dante_ConMonHost& Host() { return *mService->GetConMonHost(); }
    Dante_ConMon& ConMon() { return *Host().GetConMon(); }

    // Connected, with the local registrations answered.
    void Connect()
    {
        mSim->SetConMonState(Dante_ConMon::kConnected);
        mSim->EmitConMonEvent(0x10, true, false);
        Pass();
        Pass();
    }

    void Queue(const std::string& device, uint8_t byte, int kind = 0)
    {
        const uint8_t body[2] = {0x42, byte};
        if (kind == 0)
            Host().QueueControlMessage(device, body, sizeof body, kVendor);
        else
            Host().QueueNodeMessage(device, kind, body, sizeof body, kVendor);
    }

    // The test's own messages sent (the devices' property requests left
    // out).
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> out;
        for (const Sim::Control& c : mSim->Controls())
            if (c.body.size() == 2 && c.body[0] == 0x42)
                out.push_back(c.device + ":" + std::to_string(c.body[1]));
        return out;
    }
};

TEST_F(DanteConMonTest, TheFirstDevicesStartTheHostWithItsInterval)
{
    ASSERT_NE(mService->GetConMonHost(), nullptr);
    EXPECT_TRUE(Host().IsStarted());
    EXPECT_FALSE(Host().IsReady());
    EXPECT_EQ(Host().GetSendInterval(), std::chrono::milliseconds(50));
    EXPECT_EQ(mSim->CountCalls("conmon_client_auto_connect"), 1);
}

// The eleventh entry into the failed state since the last connection calls
// the failure handler; a connection in between starts the count again.
TEST_F(DanteConMonTest, TheEleventhFailedAttemptStopsTheHost)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    const auto fail = [&](int times) {
        for (int i = 0; i < times; ++i) {
            mSim->SetConMonState(1);
            mSim->SetConMonState(Dante_ConMon::kFailedAttempt);
            Pass();
        }
    };
    fail(10);
    EXPECT_EQ(ConMon().GetFailureCount(), 10u);
    mSim->SetConMonState(Dante_ConMon::kConnected);
    Pass();
    EXPECT_EQ(ConMon().GetFailureCount(), 0u);
    mSim->SetConMonState(Dante_ConMon::kConnected);
    Pass();
    EXPECT_EQ(log.Count("CONMON_CLIENT_CONNECTED - already connected"), 1);
    fail(10);
    EXPECT_TRUE(Host().IsStarted());
    EXPECT_EQ(log.Count("Conmon disconnected - attempting to reconnect"), 1);
    fail(1);
    EXPECT_FALSE(Host().IsStarted());
    EXPECT_EQ(log.Count("Could not connect ConMon client - aborting"), 1);
    // Stopped, the host sends nothing and stays so.
    Queue("A", 1);
    AdvanceBy(10s);
    EXPECT_TRUE(mSim->Controls().empty());
    EXPECT_EQ(mService->GetConMonHost(), &Host());
}

// The kit's other changes each have their callback while the link runs:
// the networks are read again, the new names are said; none is left with
// the kit once the link stops.
TEST_F(DanteConMonTest, NetworkNameAndSubscriptionChangesAreHeardWhileTheLinkRuns)
{
    ASSERT_TRUE(Host().IsStarted());
    EXPECT_THAT(mSim->ConMonChangeCallbacks(), ElementsAre(true, true, true, true));
    zovtest::LogCapture log(eZovLog_Severity_Info);
    const int reads = mSim->CountCalls("conmon_client_get_networks");
    mSim->ChangeConMonNetworks();
    mSim->ChangeConMonDeviceName("studio-mac");
    mSim->ChangeConMonDomainName("stage.example");
    mSim->ChangeConMonSubscriptions(3);
    Pass();
    EXPECT_EQ(mSim->CountCalls("conmon_client_get_networks"), reads + 1);
    EXPECT_EQ(log.Count("Network change"), 1);
    EXPECT_EQ(log.Count("Device name change studio-mac"), 1);
    EXPECT_EQ(log.Count("Domain name change stage.example"), 1);
    EXPECT_EQ(log.Count("Conmon device monitor subscription changed"), 1);

    Host().Stop();
    EXPECT_THAT(mSim->ConMonChangeCallbacks(), ElementsAre(false, false, false, false));
    log.Clear();
    mSim->ChangeConMonNetworks();
    mSim->ChangeConMonDeviceName("other");
    Pass();
    EXPECT_FALSE(log.Contains("Network change"));
    EXPECT_FALSE(log.Contains("Device name change"));
}

// Registrations in their order; the remote side only once it is ready;
// five answers within 3 s make one ready step.
TEST_F(DanteConMonTest, RegistrationsAnswerIntoOneReadyStep)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mSim->SetConMonState(Dante_ConMon::kConnected);
    mSim->EmitConMonEvent(0x20, false, false);
    Pass();
    EXPECT_TRUE(mSim->Registrations().empty());
    EXPECT_TRUE(
        log.Contains("conmon  calling setup_remote_registrations from conmon_cb_client_event"));
    mSim->EmitConMonEvent(0x30, true, true);
    Pass();
    EXPECT_THAT(mSim->Registrations(), ElementsAre("2/0", "3/0", "4/0", "2/1", "3/1"));
    EXPECT_EQ(mSim->CountCalls("conmon_client_subscribe_global 2"), 1);
    Pass(); // the five answers and the subscription's
    EXPECT_EQ(ConMon().GetGlobalSubscription(), 0u);
    EXPECT_FALSE(Host().IsReady());
    AdvanceBy(3s - 1us);
    EXPECT_FALSE(Host().IsReady());
    AdvanceBy(1us);
    EXPECT_TRUE(Host().IsReady());
    EXPECT_EQ(log.Count("ConMon Ready - Updating Devices Info"), 1);
    AdvanceBy(10s);
    EXPECT_EQ(log.Count("ConMon Ready - Updating Devices Info"), 1);
}

TEST_F(DanteConMonTest, TheGlobalSubscriptionIsClearedOnAnErrorAnswer)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    mSim->SetReply("subscribe", Sim::Reply::eHeld);
    mSim->SetConMonState(Dante_ConMon::kConnected);
    mSim->EmitConMonEvent(0x20, true, true);
    Pass();
    EXPECT_NE(ConMon().GetGlobalSubscription(), 0u);
    mSim->AnswerHeldConMon("subscribe", Sim::kFailed);
    Pass();
    EXPECT_EQ(ConMon().GetGlobalSubscription(), 0u);
    EXPECT_TRUE(log.Contains("Failed to subscribe to all devices. Error = 2"));
}

// Queued before readiness: out on the first tick after it; node settings
// of one device coalesce to the last; queries go out each, in order; at the
// limit nothing goes and the order holds.
TEST_F(DanteConMonTest, TheSendQueueWaitsForReadinessAndTheLimit)
{
    Queue("A", 1);
    Connect();
    AdvanceBy(3s - 1us);
    EXPECT_TRUE(mSim->Controls().empty());
    AdvanceBy(1us);
    ASSERT_TRUE(Host().IsReady());
    AdvanceBy(50ms);
    EXPECT_THAT(Sent(), ElementsAre("A:1"));
    EXPECT_EQ(mSim->Controls().front().messageClass, 0xFFFF);
    EXPECT_EQ(mSim->Controls().front().vendor, (Sim::Id64{'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'}));

    Queue("A", 2, 2);
    Queue("A", 3, 2);
    Queue("A", 4, 2);
    Queue("B", 5, 1);
    Queue("B", 6, 1);
    AdvanceBy(50ms);
    EXPECT_THAT(Sent(), ElementsAre("A:1", "B:5", "B:6", "A:4"));

    mSim->SetConMonPendingReadBack(50);
    Queue("A", 7);
    Queue("A", 8);
    Queue("A", 9, 2);
    AdvanceBy(1s);
    EXPECT_EQ(Sent().size(), 4u);
    mSim->SetConMonPendingReadBack(std::nullopt);
    AdvanceBy(50ms);
    EXPECT_THAT(Sent(), ElementsAre("A:1", "B:5", "B:6", "A:4", "A:7", "A:8", "A:9"));
}

TEST_F(DanteConMonTest, AnOverlongControlBodyIsRefusedBeforeSending)
{
    Connect();
    AdvanceBy(3s);
    zovtest::LogCapture log(eZovLog_Severity_Error);
    const std::vector<uint8_t> body(CONMON_MESSAGE_MAX_BODY_SIZE + 1, 0x11);
    Host().QueueControlMessage("A", body.data(), static_cast<uint16_t>(body.size()), kVendor);
    Queue("A", 1);
    AdvanceBy(50ms);
    EXPECT_THAT(Sent(), ElementsAre("A:1"));
    EXPECT_TRUE(log.Contains("of 1449 bytes is over the limit of 1448, not sent"));
}

// A monitoring message reaches the device the kit names for its instance;
// an unknown instance gives an empty name and reaches nobody; the head is
// 24 bytes and the body as long as the head says.
TEST_F(DanteConMonTest, MonitoringMessagesReachTheirDeviceByInstance)
{
    Connect();
    const Sim::Bytes body = Sim::ManfVersionsBody(4, 2, 13, 705, "Zovra", "Tarvik R4q");
    const uint16_t size = static_cast<uint16_t>(body.size());
    std::vector<std::string> seen;
    ConMon().SetMessageHandler([&](const std::string& device, uint16_t channel, uint16_t direction,
                                   const std::vector<uint8_t>& head,
                                   const std::vector<uint8_t>& bytes) {
        seen.push_back(device + " " + std::to_string(channel) + "/" + std::to_string(direction) +
                       " " + std::to_string(head.size()) + " " + std::to_string(bytes.size()));
        mService->GetDevicesFolder()->HandleMonitoringMessage(device, channel, direction, head,
                                                              bytes);
    });
    Sim::Bytes longHead = Sim::Head(0, {}, kInstanceA, 7, size);
    longHead.resize(40, 0xEE);
    mSim->SendMonitoringMessage(2, 0, longHead, body);
    mSim->SendMonitoringMessage(2, 0, Sim::Head(0, {}, {9, 9, 9, 9, 9, 9, 9, 9}, 0, size), body);
    // A head that claims more than the largest body is not believed.
    mSim->SendMonitoringMessage(2, 0, Sim::Head(0, {}, kInstanceA, 0, 2000), body);
    Pass();
    EXPECT_THAT(seen,
                ElementsAre("A 2/0 24 " + std::to_string(size), " 2/0 24 " + std::to_string(size)));
    EXPECT_EQ(Property(*mService->GetDevicesFolder()->GetDevice("A"), "version"), "4.2.13.705");
}

} // namespace
