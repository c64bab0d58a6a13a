// The monitoring messages a device sends, as the devices folder hands them
// on: what each kind changes and notifies, and truncated, overlong and
// foreign messages, each followed by a normal one that still lands.

#include "DanteSimFixture.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/dante/Dante_BrowserHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using Sim = Dante_KitSim;
using Bytes = Sim::Bytes;

// The eight letters fill the id exactly, leaving no room for a terminator. The same id is the
// manufacturer of node R4Q-1 and the sender in the vendor status test further down, so both have
// to change together.
constexpr Sim::Id64 kMonitoringZovra = {'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'};

// Each test sends a hand-built body straight into the devices folder through Send, then reads the
// device's properties and the names it notified. No loop runs between sending and reading, so
// these tests rely on a message being handled before the call returns. Only the delayed sample
// rate notice needs the clock moved.
class DanteMonitoringTest : public DanteSimFixture {
protected:
    void SetUp() override
    {
        DanteSimFixture::SetUp();
        // The adapters and both devices are given to the simulated kit before the start, so that
        // browsing has an adapter to run on and devices to find. The drain at the end lets work
        // posted by the start finish before a test looks a device up.
        mSim->SetConfigurationService(TwoAdapters());
        Sim::NetworkDevice node{"R4Q-1"};
        node.manufacturer = kMonitoringZovra;
        mSim->AddNetworkDevice(node);
        mSim->AddNetworkDevice({"Plain"});
        StartService();
        DrainMainLoop();
    }

    // Gives null for a name the folder does not hold, which the removal test relies on. The other
    // tests use the result unchecked, so they need the devices that SetUp adds.
    std::shared_ptr<Dante_Device> Device(const std::string& name)
    {
        return mService->GetDevicesFolder()->GetDevice(name);
    }

    // The defaults are a channel whose messages are taken and a head with an empty vendor id. A
    // test names a channel or head only when that is what it is about.
    void Send(const std::string& name, const Bytes& body, uint16_t channel = 2,
              const Bytes& head = Sim::Head(0, {}))
    {
        mService->GetDevicesFolder()->HandleMonitoringMessage(name, channel, 0, head, body);
    }
};

TEST_F(DanteMonitoringTest, TheVersionsMessageSetsIdentityAndTheMakersType)
{
    // The rows share one device, so each starts from the type the row before it left. The last two
    // rows name a t6k in other letter case, once from another maker, and expect 2 where the second
    // row got 3.
    const struct {
        const char* manufacturer;
        const char* model;
        int type;
    } cases[] = {
        {"Zovra", "Tarvik R4q", 2}, {"Zovra Inc.", "Tarvik T6k", 3}, {"Zovra", "Tarvik v38N", 1},
        {"Zovra", "Tarvik r4q", 2}, {"Acme", "Tarvik t6k", 2},       {"Zovra", "tarvik t6k", 2},
    };
    const std::shared_ptr<Dante_Device> device = Device("Plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + "/" + c.model);
        NotifiedNames notified(*device);
        Send("Plain", Sim::ManfVersionsBody(4, 2, 13, 705, c.manufacturer, c.model));
        EXPECT_EQ(Property(*device, "version"), "4.2.13.705");
        EXPECT_EQ(Property(*device, "manufacturer"), c.manufacturer);
        EXPECT_EQ(Property(*device, "model"), c.model);
        EXPECT_EQ(Property(*device, "device_type"), std::to_string(c.type));
        // All four names are expected in this order for every row, although the version is the
        // same each time. A versions message therefore notifies without regard to whether a value
        // changed.
        EXPECT_THAT(notified.Take(),
                    ElementsAre("manufacturer", "model", "version", "device_type"));
    }
    // The properties are filled, yet a versions message that arrives this way does not mark the
    // versions as ready.
    EXPECT_EQ(device->GetReadyFlags() & Dante_Device::kReadyVersions, 0u);
}

TEST_F(DanteMonitoringTest, InterfacesClockingAndLockAreDecoded)
{
    const std::shared_ptr<Dante_Device> device = Device("Plain");
    // Clocking before any interface status: never locked.
    Send("Plain", Sim::ClockingBody({{1, 9, 0}}));
    EXPECT_EQ(Property(*device, "network_clock_locked"), "false");

    // The address is stored with its first octet in the lowest byte: 0x0700000A reads 0A, 00, 00,
    // 07 from the bottom up and becomes 10.0.0.7. Flags of 3 give an interface that is up with a
    // static address, and 0 gives neither.
    Send("Plain",
         Sim::InterfaceStatusBody(1, {{0x3, 0x0700000A, {0x00, 0x1d, 0xc1, 0xaa, 0x0b, 0xff}},
                                      {0x0, 0x0701000A, {1, 2, 3, 4, 5, 6}}}));
    EXPECT_EQ(Property(*device, "interface_status"),
              "{\n    \"switched_redundancy_mode\": true,\n    \"interface_array\": [\n        {\n"
              "            \"interface_up\": true,\n            \"static_ip_address\": true,\n"
              "            \"ip_address\": \"10.0.0.7\",\n"
              "            \"mac_address\": \"00-1d-c1-aa-0b-ff\"\n        },\n        {\n"
              "            \"interface_up\": false,\n            \"static_ip_address\": false,\n"
              "            \"ip_address\": \"10.0.1.7\",\n"
              "            \"mac_address\": \"01-02-03-04-05-06\"\n        }\n    ]\n}");
    // With interfaces known, the first row now locks where the same ports did not before. The rows
    // lock with a first number of 1, a second of 6, 7 or 9 and a third of 0 or 1; changing one of
    // these to 2, 5 or 2 unlocks. One matching port is enough, as the row with two ports shows,
    // and an empty list is unlocked.
    const struct {
        std::vector<Sim::ClockPort> ports;
        bool locked;
    } clocks[] = {
        {{{1, 9, 0}}, true},
        {{{1, 6, 1}}, true},
        {{{1, 7, 0}}, true},
        {{{2, 9, 0}}, false},
        {{{1, 5, 0}}, false},
        {{{1, 9, 2}}, false},
        {{{1, 5, 0}, {1, 9, 1}}, true},
        {{}, false},
    };
    for (const auto& c : clocks) {
        Send("Plain", Sim::ClockingBody(c.ports));
        EXPECT_EQ(Property(*device, "network_clock_locked"), c.locked ? "true" : "false");
    }
    Send("Plain", Sim::LockStatusBody(1));
    EXPECT_EQ(Property(*device, "device_locked"), "true");
    // The text read before is made again once the interfaces change.
    Send("Plain", Sim::InterfaceStatusBody(0, {}));
    EXPECT_EQ(Property(*device, "interface_status"),
              "{\n    \"switched_redundancy_mode\": false,\n    \"interface_array\": []\n}");
    Send("Plain", Sim::LockStatusBody(0));
    EXPECT_EQ(Property(*device, "device_locked"), "false");
}

TEST_F(DanteMonitoringTest, SampleRatesAreSortedAndTheMakersNodesNotifyLater)
{
    const std::shared_ptr<Dante_Device> plain = Device("Plain");
    NotifiedNames notified(*plain);
    // Three rates go in and two come out: the repeated 48000 is kept once and 44100 moves ahead of
    // it.
    Send("Plain", Sim::SampleRateBody(48000, {48000, 44100, 48000}));
    EXPECT_EQ(Property(*plain, "sample_rate"), "48000");
    EXPECT_EQ(Property(*plain, "supported_sample_rates"), "[\n    44100,\n    48000\n]");
    EXPECT_THAT(notified.Take(), ElementsAre("sample_rate", "supported_sample_rates"));
    // An empty list empties the set without a notice.
    Send("Plain", Sim::SampleRateBody(96000, {}));
    EXPECT_THAT(notified.Take(), ElementsAre("sample_rate"));
    EXPECT_EQ(Property(*plain, "supported_sample_rates"), "[]");

    // Types 2 and 3 tell the rate 2 s later, and only when still there.
    const std::shared_ptr<Dante_Device> node = Device("R4Q-1");
    // This makes the node type 2, which is what delays its rate notice. It comes before the
    // recorder is created, so the four names it notifies are not counted below.
    Send("R4Q-1", Sim::ManfVersionsBody(1, 0, 0, 0, "Zovra", "Tarvik R4q"));
    NotifiedNames nodeNotices(*node);
    Send("R4Q-1", Sim::SampleRateBody(44100, {}));
    EXPECT_TRUE(nodeNotices.Take().empty());
    // Stopping one microsecond short and then taking that last step pins the delay to exactly two
    // seconds.
    AdvanceBy(2s - 1us);
    EXPECT_TRUE(nodeNotices.Take().empty());
    AdvanceBy(1us);
    EXPECT_THAT(nodeNotices.Take(), ElementsAre("sample_rate"));

    // This starts a second delayed notice, and the device is removed while it is pending. The
    // runtime is processed by hand so that the removal is delivered, and the drain finishes what
    // it posted.
    Send("R4Q-1", Sim::SampleRateBody(48000, {}));
    mSim->RemoveNetworkDevice("R4Q-1");
    static_cast<void>(mSim->dante_runtime_process(mService->GetGlobals()->GetRuntime()));
    DrainMainLoop();
    // The local pointer still keeps the object alive, so the silence after two more seconds comes
    // from the device having left the folder, not from its destruction.
    ASSERT_EQ(Device("R4Q-1"), nullptr);
    AdvanceBy(2s);
    EXPECT_TRUE(nodeNotices.Take().empty());
}

TEST_F(DanteMonitoringTest, UpgradeProgressIsAPercentClampedTo100)
{
    const std::shared_ptr<Dante_Device> device = Device("Plain");
    // 512 of 2048 is 25 percent, and a total of 0 gives 0 instead of a division by zero.
    // 4,000,000,000 times 100 does not fit 32 bits, so the product needs a wider type; four times
    // the total would be 400 and is held at 100. A failed state shows 0 whatever the progress, and
    // its text is cut at 63 characters.
    const struct {
        uint16_t state;
        uint16_t error;
        uint32_t progress;
        uint32_t total;
        const char* text;
        const char* percent;
    } cases[] = {
        {1, 0, 512, 2048, "get file", "25"},
        {1, 0, 5, 0, "get file", "0"},
        {2, 0, 4'000'000'000u, 4'000'000'000u, "write", "100"},
        {2, 0, 4'000'000'000u, 1'000'000'000u, "write", "100"},
        {4, 1, 512, 2048, "bad file", "0"},
        {4, 2, 0, 0, "the upgrade failed because the device reported an error whose t", "0"},
        {3, 0, 0, 10, "done", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Send("Plain", Sim::UpgradeBody(c.state, c.error, c.progress, c.total));
        EXPECT_EQ(Property(*device, "fw_update_status"), c.text);
        EXPECT_EQ(Property(*device, "fw_update_progress"), c.percent);
    }
    // "done" ends the update state at once; so does 100.
    mService->GetDevicesFolder()->PutDeviceInUpdateState("Plain");
    Send("Plain", Sim::UpgradeBody(3, 0, 0, 10));
    EXPECT_FALSE(device->IsInUpdateState());
    // The "done" message has just ended the update state, so it is entered again. The next message
    // is still in the "write" state, so only its 10 of 10 can end it.
    mService->GetDevicesFolder()->PutDeviceInUpdateState("Plain");
    Send("Plain", Sim::UpgradeBody(2, 0, 10, 10));
    EXPECT_FALSE(device->IsInUpdateState());
}

TEST_F(DanteMonitoringTest, TheR4QStatusBytesDecode)
{
    // Code 0 stays 0, while 1 gives 10 and 56 gives 65, both the code plus 9. From there on the
    // result stays at 65, even for 200.
    const struct {
        uint8_t code;
        int gain;
    } gains[] = {{0, 0}, {1, 10}, {56, 65}, {57, 65}, {200, 65}};
    // The code is printed as an int because a uint8_t would appear as a character in the failure
    // text.
    for (const auto& g : gains)
        EXPECT_EQ(Dante_Device::DecodeR4qGain(g.code), g.gain) << int(g.code);
    // The low four bits come out in reverse order and the high four are ignored: 0xF3 has 0011 at
    // the bottom, which reversed is 1100, or 12.
    const struct {
        uint8_t matrix;
        int zmatrix;
    } matrices[] = {{0x01, 8}, {0x02, 4}, {0x04, 2}, {0x08, 1}, {0x0F, 15}, {0xF3, 12}};
    for (const auto& m : matrices)
        EXPECT_EQ(Dante_Device::DecodeR4qZMatrix(m.matrix), m.zmatrix) << int(m.matrix);
}

// Bad input from the network: each message below is dropped whole (at most
// one line), and the normal message after it still lands.
TEST_F(DanteMonitoringTest, TruncatedOverlongAndForeignMessagesAreDropped)
{
    const std::shared_ptr<Dante_Device> device = Device("Plain");
    // Takes the body by value and returns the shortened copy. The size has to be below the body's
    // length, since resize would otherwise pad with zeros.
    const auto cut = [](Bytes body, size_t size) {
        body.resize(size);
        return body;
    };
    Bytes lyingCount = Sim::InterfaceStatusBody(0, {{1, 0x0100000A, {}}});
    lyingCount[4] = 3; // three entries, one present
    // Claims 40 rates with one present. It is sent after the table, once a good message has set a
    // rate that it must leave alone.
    Bytes lyingRates = Sim::SampleRateBody(44100, {48000});
    lyingRates[6] = 40;
    // The start is a valid lock message and the rest is zero padding, so only the length, one byte
    // over the limit, can be the reason it is dropped.
    Bytes overlong = Sim::LockStatusBody(1);
    overlong.resize(CONMON_MESSAGE_MAX_BODY_SIZE + 1);
    // The last number is how many warnings the message may cost. An empty body, a single byte and
    // another channel pass silently; the other rows give one line each.
    const struct {
        const char* label;
        Bytes body;
        uint16_t channel;
        int lines;
    } cases[] = {
        {"empty", {}, 2, 0},
        {"a type alone", {0x00}, 2, 0},
        {"versions cut in the names", cut(Sim::ManfVersionsBody(9, 9, 9, 9, "Evil", "Evil"), 40), 2,
         1},
        {"versions cut in the numbers", cut(Sim::ManfVersionsBody(9, 9, 9, 9, "Evil", "X"), 7), 2,
         1},
        {"lock without its byte", cut(Sim::LockStatusBody(1), 2), 2, 1},
        {"interfaces past the end", lyingCount, 2, 1},
        {"interface flags cut", cut(Sim::InterfaceStatusBody(1, {}), 3), 2, 1},
        {"rate cut", cut(Sim::SampleRateBody(44100, {}), 4), 2, 1},
        {"overlong", overlong, 2, 1},
        {"another channel", Sim::LockStatusBody(1), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The capture and the recorder are made anew for each row, so a row's counts never include
        // the messages of the row before.
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        NotifiedNames notified(*device);
        Send("Plain", c.body, c.channel);
        EXPECT_TRUE(notified.Take().empty());
        EXPECT_EQ(log.Count("'Plain':"), c.lines);
        // Several rows carry a set lock or the name "Evil", so these two values would show it if
        // part of a dropped message had been applied.
        EXPECT_EQ(Property(*device, "device_locked"), "false");
        EXPECT_EQ(Property(*device, "manufacturer"), "");
        Send("Plain", Sim::ManfVersionsBody(1, 2, 3, 4, "Acme", "Box"));
        EXPECT_EQ(Property(*device, "version"), "1.2.3.4");
        // Puts the manufacturer back to empty; otherwise "Acme" would remain and fail the check in
        // the next row.
        Send("Plain", Sim::ManfVersionsBody(0, 0, 0, 0, "", ""));
    }
    // A rate list that runs past the body: nothing of it lands.
    Send("Plain", Sim::SampleRateBody(48000, {48000}));
    Send("Plain", lyingRates);
    // A rate of 44100 here would mean that the rate was stored before the list behind it was
    // checked.
    EXPECT_EQ(Property(*device, "sample_rate"), "48000");
    EXPECT_EQ(Property(*device, "supported_sample_rates"), "[\n    48000\n]");
    // A name field without a terminator is read up to its field's end.
    Send("Plain", Sim::ManfVersionsBody(1, 0, 0, 0, std::string(40, 'M'), "Box"));
    // Forty letters were sent and 32 come back, so the read stops at the end of the field and does
    // not run on into the model.
    EXPECT_EQ(Property(*device, "manufacturer"), std::string(32, 'M'));
    // A vendor status of the maker to a device of another type is ignored.
    Send("Plain", {0, 0, 1, 1}, 2, Sim::Head(0xFFFF, kMonitoringZovra));
    EXPECT_EQ(Property(*device, "model"), "Box");
    // A message for a device nobody knows goes nowhere.
    Send("Nobody", Sim::LockStatusBody(1));
}

// A channel-change id set refreshes what the kit holds stale.
TEST_F(DanteMonitoringTest, AChannelChangeRefreshesTheStaleComponents)
{
    // The stale mask has one bit per component: 0x08 is bit 3, hence component 3 below, and 0x10
    // later is bit 4.
    mSim->ChangeDevice(
        "Plain", [](Sim::DeviceModel& m) { m.stale = 0x08; }, 0);
    static_cast<void>(mSim->TakeCalls());
    Send("Plain", Sim::IdSetBody(0x0101, {0x05}));
    EXPECT_EQ(mSim->CountCalls("dr_device_update_component Plain 3"), 1);
    // The shorter text counts refreshes of any component, so together with the line above it shows
    // that component 3 was refreshed and nothing else.
    EXPECT_EQ(mSim->CountCalls("dr_device_update_component"), 1);
    // A set whose count runs past the body refreshes nothing.
    Bytes lying = Sim::IdSetBody(0x0102, {0x01});
    // The count now says nine ids while one is present. Component 4 is made stale before sending,
    // so a set that was accepted would show up as a refresh.
    lying[2] = 9;
    mSim->ChangeDevice(
        "Plain", [](Sim::DeviceModel& m) { m.stale = 0x10; }, 0);
    Send("Plain", lying);
    EXPECT_EQ(mSim->CountCalls("dr_device_update_component Plain 4"), 0);
}

} // namespace
