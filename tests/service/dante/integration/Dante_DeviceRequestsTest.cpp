// The messages the client sends to devices over the ConMon link, as the sim
// decodes them: the ten device requests, GPIO lines, the maker's node
// message byte for byte, identify, the property requests once monitoring is
// ready, the 5 s poll of R4Q nodes and a sample-rate set, in virtual time.

#include "DanteControls.h"

#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_DeviceCommands.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Senders.h"
#include "support/HasErrorKey.h"

#include <arpa/inet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sim = Dante_KitSim;

// Three devices cover the cases the senders tell apart: Plain has no model set, so it gets the
// plain queries, while R4Q-1 and T6K-1 carry the maker's models and blink on identify. Both models
// get GPIO reads, but only the R4Q is polled. Each test counts on starting with no control left
// over from the start.
class DanteDeviceRequestsTest : public DanteLinkFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since the lines below use the sim and the service.
        DanteLinkFixture::SetUp();
        // Ready: the first property requests are sent.
        StartWithDevices({"Plain", "R4Q-1", "T6K-1"});
        SetModel("R4Q-1", "Tarvik R4q");
        SetModel("T6K-1", "Tarvik T6k");
        // One send tick lets out whatever the start and the model changes queued, and TakeControls
        // drops it. Without both steps the first Sent() of a test would list those messages too.
        AdvanceBy(kTick);
        static_cast<void>(mSim->TakeControls());
    }
};

TEST_F(DanteDeviceRequestsTest, EachRequestKindSendsItsMessage)
{
    // Request 2 to Nobody still goes out, so the sender does not need the device to be known.
    // Kinds past 9 send nothing and raise no error here; the command further down is what turns 10
    // into an error.
    const struct {
        uint32_t request;
        const char* device;
        std::vector<std::string> sent;
    } cases[] = {
        {0, "Plain", {"Plain query 0xc1"}},
        {1, "Plain", {"Plain query 0x1008"}},
        {2, "Plain", {"Plain query 0x63"}},
        {2, "Nobody", {"Nobody query 0x63"}},
        {3, "Plain", {"Plain gpio fields 0 0/0"}},
        {4, "Plain", {"Plain reset 0"}},
        {5, "Plain", {"Plain query 0x81"}},
        {6, "Plain", {"Plain rate 96000"}},
        {7, "Plain", {"Plain gpio fields 1 ff/17700"}},
        {8, "Plain", {"Plain query 0x13"}},
        {9, "Plain", {"Plain query 0x21"}},
        {10, "Plain", {}},
        {0xFFFFFFFF, "Plain", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + " " + c.device);
        // 96000 is 0x17700, so both arms pass the same number: request 6 shows it in decimal as
        // the rate, request 7 in hex as the GPIO values under mask ff. The other kinds ignore it.
        SendDeviceRequest(mService.get(), c.device, c.request, c.request == 6 ? 96000 : 0x17700);
        EXPECT_EQ(Sent(), c.sent);
    }
    // The maker's nodes blink in place of the query.
    SendDeviceRequest(mService.get(), "R4Q-1", Zov::eDanteDeviceRequest_Identify, 0);
    // Empty because the blink's first toggle is half a second away and Sent() covers one send tick
    // only.
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_TRUE(mService->GetDevicesFolder()->GetDevice("R4Q-1")->IsIdentifying());
    EXPECT_FALSE(mService->GetDevicesFolder()->GetDevice("Plain")->IsIdentifying());
}

TEST_F(DanteDeviceRequestsTest, GpioLinesAndNodeMessagesGoOutByteForByte)
{
    // The id differs from run to run, so the expected bytes below are built from it and not
    // written out. Asking twice must give the same id, or those texts would not match what is
    // sent.
    const std::array<uint8_t, 2> id = GetNodeMessageId();
    EXPECT_NE(id[0], 0);
    EXPECT_EQ(GetNodeMessageId(), id);
    const std::string own = NodeIdText();

    SetGpioLine(mService.get(), "R4Q-1", 3, true);
    SetGpioLine(mService.get(), "R4Q-1", 0, false);
    SendGpioControl(mService.get(), "R4Q-1", 0x1D, 0x09);
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 1 8/8", "R4Q-1 gpio fields 1 1/0",
                                    "R4Q-1 gpio fields 1 1d/9"));

    // The last two bytes carry the settings. The first is 0x40 plus the zmatrix's four bits in
    // reverse order: 1 (0001) gives 48, 3 (0011) gives 4c, 15 gives 4f. The second is the gain
    // less 9, held at 0 below that: 10 gives 01, 65 gives 56 = 0x38, and both 5 and 9 give 00. A
    // gain over 65, a zmatrix over 15 or a negative value of either is dropped whole, not clamped.
    const struct {
        int32_t gain;
        int32_t zmatrix;
        std::vector<std::string> sent;
    } settings[] = {
        {10, 1, {"R4Q-1 node 01 02 00 06 00 04 " + own + " 48 01"}},
        {5, 0, {"R4Q-1 node 01 02 00 06 00 04 " + own + " 40 00"}},
        {9, 3, {"R4Q-1 node 01 02 00 06 00 04 " + own + " 4c 00"}},
        {65, 15, {"R4Q-1 node 01 02 00 06 00 04 " + own + " 4f 38"}},
        {66, 0, {}},
        {0, 16, {}},
        {-1, 0, {}},
        {0, -1, {}},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(std::to_string(s.gain) + "/" + std::to_string(s.zmatrix));
        SetGainZMatrix(mService.get(), "R4Q-1", s.gain, s.zmatrix);
        EXPECT_EQ(Sent(), s.sent);
    }
    RequestNodeGain(mService.get(), "R4Q-1");
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 node 01 01 00 00 00 00"));
    // Settings coalesce per device to the last one; queries queue.
    SetGainZMatrix(mService.get(), "R4Q-1", 20, 0);
    RequestNodeGain(mService.get(), "R4Q-1");
    SetGainZMatrix(mService.get(), "R4Q-1", 30, 0);
    RequestNodeGain(mService.get(), "R4Q-1");
    // The setting goes after both queries although it was queued before the second one. Only gain
    // 30 is sent (30 - 9 = 21 = 0x15); the message for gain 20 was replaced while it waited.
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 node 01 01 00 00 00 00", "R4Q-1 node 01 01 00 00 00 00",
                                    "R4Q-1 node 01 02 00 06 00 04 " + own + " 40 15"));
}

TEST_F(DanteDeviceRequestsTest, IdentifyBlinksLineFiveSixTimesThenOff)
{
    const std::shared_ptr<Dante_Device> node = mService->GetDevicesFolder()->GetDevice("T6K-1");
    SendDeviceRequest(mService.get(), "T6K-1", Zov::eDanteDeviceRequest_Identify, 0);
    EXPECT_THAT(Sent(), IsEmpty());
    // The first toggle 0.5 s after the start (queued, or sent by a send
    // tick at the same time).
    Dante_ConMonHost& host = *mService->GetConMonHost();
    // Queued and sent messages are added up because the toggle and a send tick can fall on the
    // same instant, in either order. The sum grows by one in both cases.
    const size_t before = mSim->Controls().size();
    // The Sent() above already used one kTick of the interval, so this stops 1 us short of the
    // first toggle.
    AdvanceBy(Dante_Device::kIdentifyInterval - kTick - 1us);
    EXPECT_EQ(host.GetQueuedCount() + mSim->Controls().size(), before);
    AdvanceBy(1us);
    EXPECT_EQ(host.GetQueuedCount() + mSim->Controls().size(), before + 1);
    // A second identify while blinking changes nothing.
    SendDeviceRequest(mService.get(), "T6K-1", Zov::eDanteDeviceRequest_Identify, 0);
    std::vector<std::string> levels;
    // Sent() spends one kTick and the advance below the rest, so each round is one whole interval
    // and collects one toggle. Seven rounds cover the six toggles and the closing off.
    for (int tick = 0; tick < 7; ++tick) {
        // Other devices' messages, such as the R4Q poll, may fall into these seconds, so only
        // lines that start with T6K-1 are kept.
        for (const std::string& line : Sent())
            if (line.rfind("T6K-1", 0) == 0)
                levels.push_back(line);
        AdvanceBy(Dante_Device::kIdentifyInterval - kTick);
    }
    EXPECT_THAT(levels, ElementsAre("T6K-1 gpio fields 1 20/20", "T6K-1 gpio fields 1 20/0",
                                    "T6K-1 gpio fields 1 20/20", "T6K-1 gpio fields 1 20/0",
                                    "T6K-1 gpio fields 1 20/20", "T6K-1 gpio fields 1 20/0",
                                    "T6K-1 gpio fields 1 20/0"));
    EXPECT_FALSE(node->IsIdentifying());
    AdvanceBy(10s);
    for (const std::string& line : Sent())
        EXPECT_EQ(line.rfind("T6K-1", 0), std::string::npos) << line;
}

TEST_F(DanteDeviceRequestsTest, ReadyMonitoringAsksEachDeviceForItsProperties)
{
    // Plain has no model and so gets the four queries alone. The T6K's GPIO read comes ahead of
    // its queries and waits for nothing.
    mService->GetDevicesFolder()->RequestAllDeviceProperties();
    // The R4Q node's GPIO and gain requests wait for its transmit channel 0.
    EXPECT_THAT(Sent(), ElementsAre("Plain query 0xc1", "Plain query 0x1008", "Plain query 0x13",
                                    "Plain query 0x81", "R4Q-1 query 0xc1", "R4Q-1 query 0x1008",
                                    "R4Q-1 query 0x13", "R4Q-1 query 0x81",
                                    "T6K-1 gpio fields 0 0/0", "T6K-1 query 0xc1",
                                    "T6K-1 query 0x1008", "T6K-1 query 0x13", "T6K-1 query 0x81"));

    // An interface status that lists interfaces asks for the clocking status.
    const auto send = [this](const Sim::Bytes& body) {
        // The body is handed straight to the folder, past the ConMon link, so the instance lookup
        // plays no part.
        mService->GetDevicesFolder()->HandleMonitoringMessage("Plain", Dante_Device::kStatusChannel,
                                                              0, Sim::Head(0, {}), body);
    };
    // A status with an empty interface list must cause no request; only the listed interface below
    // leads to query 0x21, the one request 9 sends as well.
    send(Sim::InterfaceStatusBody(0, {}));
    EXPECT_THAT(Sent(), IsEmpty());
    send(Sim::InterfaceStatusBody(0, {{1, 0x0100A8C0, {}}}));
    EXPECT_THAT(Sent(), ElementsAre("Plain query 0x21"));
}

TEST_F(DanteDeviceRequestsTest, EveryFiveSecondsTheR4qNodesAreAskedForTheirGpio)
{
    // The poll runs on the folder's own 5 s timer from its start.
    AdvanceUntil([&] { return !Sent().empty(); });
    // The wait above ended by collecting one poll. Taking off the kTick that the next Sent()
    // spends puts that check 1 us before a full interval has passed; the last microsecond then
    // makes the next poll due.
    AdvanceBy(Dante_Devices::kPollInterval - kTick - 1us);
    EXPECT_THAT(Sent(), IsEmpty());
    AdvanceBy(1us);
    // T6K-1 is missing on purpose: its GPIO is read when monitoring is ready, but it is not
    // polled.
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 0 0/0"));
}

TEST_F(DanteDeviceRequestsTest, ASampleRateSetSendsTheRateControl)
{
    const std::shared_ptr<Dante_Device> device = mService->GetDevicesFolder()->GetDevice("Plain");
    ZovJsonDocument value;
    value.SetUint(44100);
    // A null return means success. The property reads 44100 right after the set, with no status
    // fed back from the device by the test.
    EXPECT_EQ(device->SetPropertyValueImpl("sample_rate", value), nullptr);
    EXPECT_THAT(Sent(), ElementsAre("Plain rate 44100"));
    EXPECT_EQ(Property(*device, "sample_rate"), "44100");
}

} // namespace

// ---- the commands

namespace {

// EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void. A bad text
// fails the test with the text printed, but the caller still goes on with the document.
ZovJsonDocument Json(const std::string& text)
{
    ZovJsonDocument doc;
    EXPECT_TRUE(ZovVar::ParseJSON(doc, text)) << text;
    return doc;
}

// Returns the command's error, null on success. The parsed parameters and the result are gone once
// this returns, so the error must not point into either.
const char* Execute(ZovSrv_Command& command, ZovSrv_Object* target, const std::string& parameters)
{
    ZovJsonDocument result;
    return command.Execute(target, Json(parameters), result);
}

} // namespace

// The command names its device in the parameters, so the target is null throughout. A missing
// uint_param or a negative one becomes 0, while one too large keeps its low 32 bits: 4294967297 is
// 2^32 + 1 and arrives as 1. Request 2 to T6K-1 succeeds with nothing sent, because that node
// blinks instead.
TEST_F(DanteDeviceRequestsTest, SendDeviceRequestChecksItsMembers)
{
    Dante_SendDeviceRequest command(mService);
    const struct {
        const char* parameters;
        const char* error;
        std::vector<std::string> sent;
    } cases[] = {
        {R"({"name":"Plain","request":0})", nullptr, {"Plain query 0xc1"}},
        {R"({"name":"Plain","request":6})", nullptr, {"Plain rate 0"}},
        {R"({"name":"Plain","request":6,"uint_param":48000})", nullptr, {"Plain rate 48000"}},
        {R"({"name":"Plain","request":6,"uint_param":-5})", nullptr, {"Plain rate 0"}},
        {R"({"name":"Plain","request":7,"uint_param":4294967297})",
         nullptr,
         {"Plain gpio fields 1 ff/1"}},
        {R"({"name":"Plain","request":2})", nullptr, {"Plain query 0x63"}},
        {R"({"name":"Nobody","request":2})", nullptr, {"Nobody query 0x63"}},
        {R"({"name":"T6K-1","request":2})", nullptr, {}},
        {R"({"request":0})", "zovsrv.missing_field", {}},
        {R"({"name":"Plain"})", "zovsrv.missing_field", {}},
        {R"({})", "zovsrv.missing_field", {}},
        {R"([])", "zovsrv.missing_field", {}},
        {R"({"name":"Plain","request":10})", "zovsrv.invalid_value", {}},
        {R"({"name":"Plain","request":-1})", "zovsrv.invalid_value", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        if (c.error)
            EXPECT_THAT(Execute(command, nullptr, c.parameters), zovtest::HasErrorKey(c.error));
        else
            EXPECT_THAT(Execute(command, nullptr, c.parameters), zovtest::IsSuccess());
        // Checked after errors too: a refused command must not have queued anything.
        EXPECT_EQ(Sent(), c.sent);
    }
    EXPECT_TRUE(mService->GetDevicesFolder()->GetDevice("T6K-1")->IsIdentifying());
}

TEST_F(DanteDeviceRequestsTest, UpdateFirmwareSendsTheUpgradeAndHoldsTheDevice)
{
    Dante_DeviceUpdateFirmware command(mService);
    // Left without braces and server_port, so that each use can put its own port in front.
    const std::string good =
        R"("device_name":"Plain","server_ip":"10.0.0.30","fw_filename":"fw-4.2.bin","fw_filesize":1048576)";
    // The first three rows spoil the port: 65535 is refused while 65534 passes below, 0 is
    // refused, and so is a number given as text. The others keep port 69 and spoil one member
    // each: no file size, an octet of 300, an IPv6 address, a size of 0, an empty device name, a
    // file name of 300 characters. All give the same error key.
    for (
        const std::string& bad :
        {R"({"server_port":65535,)" + good.substr(0) + "}", R"({"server_port":0,)" + good + "}",
         R"({"server_port":"69",)" + good + "}",
         std::string(
             R"({"server_port":69,"device_name":"Plain","server_ip":"10.0.0.30","fw_filename":"f"})"),
         std::string(
             R"({"server_port":69,"device_name":"Plain","server_ip":"10.0.0.300","fw_filename":"f","fw_filesize":1})"),
         std::string(
             R"({"server_port":69,"device_name":"Plain","server_ip":"::1","fw_filename":"f","fw_filesize":1})"),
         std::string(
             R"({"server_port":69,"device_name":"Plain","server_ip":"10.0.0.30","fw_filename":"f","fw_filesize":0})"),
         std::string(
             R"({"server_port":69,"device_name":"","server_ip":"10.0.0.30","fw_filename":"f","fw_filesize":1})"),
         std::string(
             R"({"server_port":69,"device_name":"Plain","server_ip":"10.0.0.30","fw_filename":")") +
             std::string(300, 'x') + R"(","fw_filesize":1})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT(Execute(command, nullptr, bad), zovtest::HasErrorKey("zov.unknown"));
        EXPECT_THAT(Sent(), IsEmpty());
    }
    const std::shared_ptr<Dante_Device> device = mService->GetDevicesFolder()->GetDevice("Plain");
    EXPECT_FALSE(device->IsInUpdateState());
    // The kit fails while the message is being built. The device must stay out of the update
    // state, or it would be held for an upgrade that was never sent; the same parameters then
    // succeed.
    mSim->FailNext("conmon_audinate_upgrade_control_set_source_file");
    EXPECT_THAT(Execute(command, nullptr, R"({"server_port":65534,)" + good + "}"),
                zovtest::HasErrorKey("zov.unknown"));
    EXPECT_FALSE(device->IsInUpdateState());

    EXPECT_THAT(Execute(command, nullptr, R"({"server_port":65534,)" + good + "}"),
                zovtest::IsSuccess());
    // The raw control is taken here in place of Sent(), because the fields are checked one by one
    // after decoding.
    AdvanceBy(kTick);
    const std::vector<Sim::Control> sent = mSim->TakeControls();
    ASSERT_EQ(sent.size(), 1u);
    const Sim::AudinateControl upgrade = Sim::DecodeControl(sent[0].body);
    ASSERT_TRUE(upgrade.wellFormed);
    EXPECT_EQ(sent[0].device, "Plain");
    EXPECT_EQ(upgrade.type, Sim::kUpgradeControl);
    EXPECT_EQ(upgrade.congestionDelay, 0u);
    EXPECT_EQ(upgrade.protocol, 2);
    EXPECT_EQ(upgrade.port, 65534);
    // The address travels in network byte order, hence htonl; 0x1E is the 30 of its last octet.
    EXPECT_EQ(upgrade.address, htonl(0x0A00001E));
    EXPECT_EQ(upgrade.fileLength, 1048576u);
    EXPECT_EQ(upgrade.fileName, "fw-4.2.bin");
    EXPECT_EQ(upgrade.overrideManufacturer, Sim::Id64{});
    EXPECT_TRUE(device->IsInUpdateState());
}

TEST_F(DanteDeviceRequestsTest, SubscribeCommandsNeedTheirNames)
{
    Dante_SubscribeRequest subscribe;
    Dante_UnsubscribeRequest unsubscribe;
    // The shared pointer is a temporary, so the reference holds only because the folder keeps the
    // device.
    Dante_Device& device = *mService->GetDevicesFolder()->GetDevice("Plain");
    ZovSrv_Folder other("other", false);
    // The two tx names come together or not at all: the receive channel alone is accepted, one tx
    // name without the other is not. A null target or one that is no device gives the same
    // missing_field error as a missing name. Unsubscribe needs the receive channel only.
    const struct {
        ZovSrv_Command* command;
        ZovSrv_Object* target;
        const char* parameters;
        const char* error;
    } cases[] = {
        {&subscribe, &device,
         R"({"rx_channel_name":"CH1","tx_device_name":"B","tx_channel_name":"CH1"})", nullptr},
        {&subscribe, &device, R"({"rx_channel_name":"CH1"})", nullptr},
        {&subscribe, &device, R"({"rx_channel_name":"CH1","tx_device_name":"B"})",
         "zovsrv.missing_field"},
        {&subscribe, &device, R"({"rx_channel_name":"CH1","tx_channel_name":"CH1"})",
         "zovsrv.missing_field"},
        {&subscribe, &device, R"({"tx_device_name":"B","tx_channel_name":"CH1"})",
         "zovsrv.missing_field"},
        {&subscribe, nullptr, R"({"rx_channel_name":"CH1"})", "zovsrv.missing_field"},
        {&subscribe, &other, R"({"rx_channel_name":"CH1"})", "zovsrv.missing_field"},
        {&unsubscribe, &device, R"({"rx_channel_name":"CH1"})", nullptr},
        {&unsubscribe, &device, R"({})", "zovsrv.missing_field"},
        {&unsubscribe, &other, R"({"rx_channel_name":"CH1"})", "zovsrv.missing_field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        if (c.error)
            EXPECT_THAT(Execute(*c.command, c.target, c.parameters), zovtest::HasErrorKey(c.error));
        else
            EXPECT_THAT(Execute(*c.command, c.target, c.parameters), zovtest::IsSuccess());
    }
}

// The sender id our node messages carry stays one id for the process, and
// its first byte, which marks an id not made yet, is never 0.
TEST(DanteNodeMessageId, IsKeptForTheProcessAndNeverStartsWithZero)
{
    const std::array<uint8_t, 2> first = GetNodeMessageId();
    EXPECT_NE(first[0], 0);
    // ASSERT stops at the first differing id instead of reporting up to a thousand failures.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(GetNodeMessageId(), first);
}
