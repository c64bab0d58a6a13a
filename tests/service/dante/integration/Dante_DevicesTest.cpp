// Dante devices appearing and leaving over the simulated kit: the browser
// host's walk and its classification, the devices folder and its ids, and the
// device objects' properties, kit states, retries, pings and property sets,
// in virtual time. Each kit event lands at a processing pass that the test
// runs itself (Pass), so nothing waits on the select thread's timing.

#include "DanteSimFixture.h"

#include "service/dante/Dante_BrowserHost.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using Sim = Dante_KitSim;

constexpr Sim::Id64 kZovra = {'Z', 'o', 'v', 'r', 'a', 'I', 'n', 'c'};
constexpr Sim::Id64 kR4Q = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr Sim::Id64 kT6K = {2, 2, 2, 2, 2, 2, 2, 2};
constexpr Sim::Id64 kV38N = {3, 3, 3, 3, 3, 3, 3, 3};

Sim::NetworkDevice Zovra(const std::string& name, std::optional<Sim::Id64> model)
{
    Sim::NetworkDevice d;
    d.name = name;
    d.manufacturer = kZovra;
    d.model = model;
    return d;
}

// The notices of the device list among a folder's (which also tells its
// child count).
int ListNotices(NotifiedNames& notified)
{
    const std::vector<std::string> names = notified.Take();
    return static_cast<int>(std::count(names.begin(), names.end(), "device_list"));
}

dr_address_t Address(const char* ip, uint16_t port)
{
    dr_address_t a{};
    ::inet_pton(AF_INET, ip, &a.host);
    a.port = port;
    return a;
}

class DanteDevicesTest : public DanteSimFixture {
protected:
    void SetUp() override
    {
        DanteSimFixture::SetUp();
        mSim->SetConfigurationService(TwoAdapters());
    }

    // Starts the service and browses again with the test's own model ids.
    void Start()
    {
        StartService();
        mService->SetKnownModels(
            {{kR4Q, "Tarvik r4q", 2}, {kT6K, "Tarvik t6k", 3}, {kV38N, "Tarvik v38N", 1}});
        mService->HandleAdapterChange("en0");
        DrainMainLoop();
    }

    // One processing pass of the kit on the main thread, then what it posted.
    void Pass()
    {
        static_cast<void>(mSim->dante_runtime_process(mService->GetGlobals()->GetRuntime()));
        DrainMainLoop();
    }

    Dante_Devices& Folder() { return *mService->GetDevicesFolder(); }

    std::shared_ptr<Dante_Device> Device(const std::string& name)
    {
        return Folder().GetDevice(name);
    }

    void SetState(const std::string& name, int state)
    {
        mSim->ChangeDevice(
            name, [state](Sim::DeviceModel& m) { m.state = state; }, Dante_Device::kChangeState);
        Pass();
    }
};

// Each browsed device's record: its maker and model from the ids, the
// fail-safe flag from the safe-mode version.
TEST_F(DanteDevicesTest, TheWalkClassifiesEachDeviceByItsIds)
{
    Sim::NetworkDevice other;
    other.name = "Other";
    other.manufacturer = Sim::Id64{'A', 'c', 'm', 'e', 0, 0, 0, 0};
    other.model = kR4Q;
    Sim::NetworkDevice safe = Zovra("Safe", kT6K);
    safe.safeMode = 2;
    Sim::NetworkDevice nomaker;
    nomaker.name = "NoMaker";
    for (const auto& d : {Zovra("R4Q-1", kR4Q), Zovra("T6K-1", kT6K), Zovra("V38N-1", kV38N),
                          Zovra("Unknown", Sim::Id64{9, 9, 9, 9, 9, 9, 9, 9}),
                          Zovra("NoModel", std::nullopt), other, safe, nomaker})
        mSim->AddNetworkDevice(d);
    Start();

    const struct {
        const char* name;
        const char* manufacturer;
        const char* model;
        int type;
        bool failSafe;
    } cases[] = {
        {"R4Q-1", "Zovra", "Tarvik r4q", 2, false},
        {"T6K-1", "Zovra", "Tarvik t6k", 3, false},
        {"V38N-1", "Zovra", "Tarvik v38N", 1, false},
        {"Unknown", "Zovra", "", 0, false},
        {"NoModel", "Zovra", "", 0, false},
        {"Other", "", "", 0, false},
        {"NoMaker", "", "", 0, false},
        {"Safe", "Zovra", "Tarvik t6k", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Dante_Device> device = Device(c.name);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(Property(*device, "manufacturer"), c.manufacturer);
        EXPECT_EQ(Property(*device, "model"), c.model);
        EXPECT_EQ(Property(*device, "device_type"), std::to_string(c.type));
        EXPECT_EQ(Property(*device, "device_fail_safe"), c.failSafe ? "true" : "false");
        EXPECT_EQ(Folder().GetDeviceType(c.name), c.type);
    }
    EXPECT_EQ(Folder().GetDeviceType("Nobody"), -1);
    EXPECT_NE(mService->GetConMonHost(), nullptr);
}

// The build's own table is empty unless the build sets the ids: the maker's
// devices then wait for their versions message to tell their type.
TEST_F(DanteDevicesTest, WithoutBuildIdsTheMakersDevicesHaveNoTypeYet)
{
    EXPECT_EQ(Dante_ParseModelId("0102030405060708"), (Sim::Id64{1, 2, 3, 4, 5, 6, 7, 8}));
    for (const char* bad : {"", "010203040506070", "01020304050607080", "01020304050607zz"})
        EXPECT_EQ(Dante_ParseModelId(bad), std::nullopt) << bad;
    mSim->AddNetworkDevice(Zovra("R4Q-1", kR4Q));
    StartService();
    DrainMainLoop();
    ASSERT_NE(Device("R4Q-1"), nullptr);
    EXPECT_EQ(Property(*Device("R4Q-1"), "manufacturer"), "Zovra");
    EXPECT_EQ(Property(*Device("R4Q-1"), "device_type"), "0");
}

TEST_F(DanteDevicesTest, AnEmptyNetworkGivesAnEmptyListAndNoConMonHost)
{
    Start();
    EXPECT_EQ(Property(Folder(), "device_list"), "[]");
    EXPECT_EQ(mService->GetConMonHost(), nullptr);
    std::vector<std::string> names;
    Folder().GetPropertyNames(names);
    EXPECT_THAT(names, ElementsAre("device_list"));
    EXPECT_THAT(Folder().SetPropertyValue("device_list", ZovJsonValue("[]")),
                zovtest::HasErrorKey("zovsrv.invalid_property"));
}

// On a network change the known devices are reconfirmed (not those that
// update their firmware); one whose reconfirmation fails leaves the list.
TEST_F(DanteDevicesTest, ANetworkChangeReconfirmsTheKnownDevices)
{
    for (const char* name : {"A", "B", "C"})
        mSim->AddNetworkDevice({name});
    Start();
    const int32_t idOfA = Device("A")->GetID();
    Folder().PutDeviceInUpdateState("C");
    mSim->SetReconfirmFails("B", true);
    static_cast<void>(mSim->TakeCalls());
    NotifiedNames notified(Folder());

    mSim->AddNetworkDevice({"D"});
    Pass();
    std::vector<std::string> reconfirmed;
    for (const std::string& call : mSim->TakeCalls())
        if (call.rfind("db_browse_device_reconfirm", 0) == 0)
            reconfirmed.push_back(call);
    EXPECT_THAT(reconfirmed, ElementsAre("db_browse_device_reconfirm A 0 0",
                                         "db_browse_device_reconfirm B 0 0"));
    EXPECT_EQ(Device("B"), nullptr);
    EXPECT_EQ(mSim->OpenCount("B"), 0);
    ASSERT_NE(Device("C"), nullptr);
    ASSERT_NE(Device("D"), nullptr);
    EXPECT_EQ(Device("A")->GetID(), idOfA);
    // One notice for the removal; the newcomer is listed once it is ready.
    EXPECT_EQ(ListNotices(notified), 1);
    EXPECT_EQ(Folder().GetDeviceCount(), 3u);
}

TEST_F(DanteDevicesTest, ReconfirmByNameReachesEveryDeviceOfThatName)
{
    mSim->AddNetworkDevice({"Twin"});
    mSim->AddNetworkDevice({"Twin"});
    mSim->AddNetworkDevice({"Other"});
    Start();
    static_cast<void>(mSim->TakeCalls());
    mService->GetBrowserHost()->Reconfirm("Twin");
    EXPECT_EQ(mSim->TakeCalls(),
              (std::vector<std::string>{"db_browse_device_reconfirm Twin 61 0",
                                        "db_browse_device_reconfirm Twin 61 0"}));
    // The name twice in one walk makes one device.
    EXPECT_EQ(Folder().GetDeviceCount(), 2u);
}

// The list in byte order of the names; ids only rise, also for a device
// that comes back; a removal notifies once and closes the kit device.
TEST_F(DanteDevicesTest, TheListIsInByteOrderAndIdsOnlyRise)
{
    mSim->AddNetworkDevice({"a"});
    mSim->AddNetworkDevice(Zovra("B", kR4Q));
    const int32_t first = Dante_Devices::PeekNextDeviceID();
    Start();
    const int32_t idOfA = Device("a")->GetID();
    const int32_t idOfB = Device("B")->GetID();
    EXPECT_GE(std::min(idOfA, idOfB), first);
    EXPECT_EQ(Property(Folder(), "device_list"),
              "[{\"device_index\":" + std::to_string(idOfB) +
                  ",\"device_name\":\"B\",\"device_type\":2},{\"device_index\":" +
                  std::to_string(idOfA) + ",\"device_name\":\"a\",\"device_type\":0}]");
    EXPECT_EQ(Folder().FindChild(std::to_string(idOfA)), Device("a").get());

    Folder().RemoveAllDevices();
    EXPECT_EQ(Folder().GetNumChildren(), 0);
    EXPECT_EQ(mSim->OpenCount("a"), 0);
    mService->GetBrowserHost()->NetworkChanged();
    EXPECT_GT(Device("a")->GetID(), std::max(idOfA, idOfB));
    EXPECT_GT(Device("B")->GetID(), std::max(idOfA, idOfB));

    NotifiedNames notified(Folder());
    mSim->RemoveNetworkDevice("a");
    Pass();
    EXPECT_EQ(ListNotices(notified), 1);
    EXPECT_EQ(Device("a"), nullptr);
    EXPECT_EQ(mSim->OpenCount("a"), 0);
    EXPECT_EQ(Folder().GetNumChildren(), 1);
}

// The folder stops the device timers only while a browser host stands.
TEST_F(DanteDevicesTest, StopDeviceTimersWithoutABrowserHostLeavesThem)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    SetState("A", Dante_Device::kStateActive);
    mService->WillSleep(); // stops the timers, then the browser host
    AdvanceBy(5s);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 0);

    SetState("A", Dante_Device::kStateActive); // pings again
    Folder().StopDeviceTimers();
    AdvanceBy(4024ms);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 1);
}

// Devices join and leave many times while the list is read: ids only rise,
// every leaver's kit device is closed, nothing stays behind.
TEST_F(DanteDevicesTest, ChurnKeepsIdsRisingAndLeavesNothingBehind)
{
    Start();
    int32_t highest = -1;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        for (int d = 0; d < 5; ++d)
            mSim->AddNetworkDevice({"dev" + std::to_string(d)});
        Pass();
        ASSERT_EQ(Folder().GetDeviceCount(), 5u);
        for (int d = 0; d < 5; ++d) {
            const int32_t id = Device("dev" + std::to_string(d))->GetID();
            EXPECT_GT(id, highest);
            highest = std::max(highest, id);
        }
        EXPECT_NE(Property(Folder(), "device_list"), "[]");
        for (int d = 0; d < 5; d += 2)
            mSim->RemoveNetworkDevice("dev" + std::to_string(d));
        Pass();
        EXPECT_EQ(Folder().GetNumChildren(), 2);
        for (int d = 1; d < 5; d += 2)
            mSim->RemoveNetworkDevice("dev" + std::to_string(d));
        Pass();
        EXPECT_EQ(Property(Folder(), "device_list"), "[]");
        EXPECT_EQ(Folder().GetNumChildren(), 0);
        for (int d = 0; d < 5; ++d)
            EXPECT_EQ(mSim->OpenCount("dev" + std::to_string(d)), 0);
    }
}

// ---- one device

TEST_F(DanteDevicesTest, ADeviceListsItsPropertiesInOrderAndStartsUnknown)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    const std::shared_ptr<Dante_Device> device = Device("A");
    std::vector<std::string> names;
    device->GetPropertyNames(names);
    EXPECT_THAT(names, ElementsAre("name", "manufacturer", "device_type", "model", "device_locked",
                                   "state", "ip_address", "port", "alt_ip_address", "alt_port",
                                   "sample_rate", "device_latency", "version", "fw_update_status",
                                   "fw_update_progress", "if_address", "interface_status",
                                   "network_clock_locked", "supported_sample_rates",
                                   "subscribed_tx_channels_bitmap", "subscribed_rx_channels_bitmap",
                                   "number_of_tx_channels", "number_of_rx_channels", "device_ready",
                                   "device_fail_safe"));
    EXPECT_EQ(Property(*device, "state"), "UNKNOWN");
    EXPECT_EQ(Property(*device, "port"), "-1");
    EXPECT_EQ(Property(*device, "device_ready"), "false");
    EXPECT_EQ(Property(*device, "interface_status"),
              "{\n    \"switched_redundancy_mode\": false,\n    \"interface_array\": []\n}");
    EXPECT_EQ(Property(*device, "supported_sample_rates"), "[]");
    EXPECT_NE(device->FindChild("tx_channels"), nullptr);
    EXPECT_NE(device->FindChild("rx_channels"), nullptr);
    EXPECT_EQ(mSim->CountCalls("dr_media_device_mark_all_components_stale A"),
              mSim->CountCalls("dr_device_open_with_config A"));
}

// What each change mask runs: the state, the transmit rebuilds (one per
// bit), and the latency read again on a channel or properties change.
TEST_F(DanteDevicesTest, AMediaChangeRunsWhatItsBitsAsk)
{
    mSim->AddNetworkDevice(Zovra("A", kR4Q));
    Start();
    SetState("A", Dante_Device::kStateActive);
    const std::shared_ptr<Dante_Device> device = Device("A");
    const struct {
        uint32_t mask;
        std::vector<std::string> notified;
        int latencyReads;
    } cases[] = {
        {0x105,
         {"state", "number_of_tx_channels", "subscribed_tx_channels_bitmap",
          "number_of_tx_channels", "subscribed_tx_channels_bitmap", "device_latency"},
         1},
        {0x020, {"device_latency"}, 1},
        {0x002, {"number_of_rx_channels", "subscribed_rx_channels_bitmap"}, 0},
        {0x200, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        NotifiedNames notified(*device);
        static_cast<void>(mSim->TakeCalls());
        mSim->ChangeDevice(
            "A", [](Sim::DeviceModel& m) { m.latency = 2000; }, c.mask);
        Pass();
        std::vector<std::string> names = notified.Take();
        // The first rebuild clears the channel flag, which notifies nothing
        // while other flags remain.
        EXPECT_EQ(names, c.notified);
        EXPECT_EQ(mSim->CountCalls("dr_device_get_rx_latency_us A"), c.latencyReads);
    }
    EXPECT_EQ(Property(*device, "device_latency"), "2000");
}

// Held in RESOLVED: queries at 0, 2 ... 10 s, then one unresponsive line;
// ACTIVE stops the retries.
TEST_F(DanteDevicesTest, AnUnansweredCapabilitiesQueryIsRetriedSixTimes)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    mSim->SetReply("query_capabilities", Sim::Reply::eHeld);
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    SetState("A", Dante_Device::kStateResolved);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), 1);
    for (int query = 2; query <= 6; ++query) {
        AdvanceBy(2s - 1us);
        EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), query - 1);
        AdvanceBy(1us);
        EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), query);
    }
    EXPECT_EQ(log.Count("Device 'A' seems to be unresponsive"), 1);
    EXPECT_EQ(Device("A")->GetRequestCount(), 0u);
    AdvanceBy(1min);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), 6);
    EXPECT_EQ(log.Count("Device 'A' seems to be unresponsive"), 1);

    // A second device reaches ACTIVE after two queries: no more follow.
    mSim->AddNetworkDevice({"B"});
    Pass();
    SetState("B", Dante_Device::kStateResolved);
    AdvanceBy(2s);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities B"), 2);
    SetState("B", Dante_Device::kStateActive);
    AdvanceBy(20s);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities B"), 2);
}

// A query the kit refuses, or one over the request limit, is tried again
// at the next tick without counting.
TEST_F(DanteDevicesTest, ARefusedOrLimitedQueryIsTriedAgain)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    mSim->SetPendingReadBack(256);
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    SetState("A", Dante_Device::kStateResolved);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), 0);
    EXPECT_TRUE(log.Contains("Dante_Device::QueryCapabilities request_limit reached. Will retry."));
    mSim->SetPendingReadBack(std::nullopt);
    mSim->SetReply("query_capabilities", Sim::Reply::eRefused);
    AdvanceBy(2s);
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), 1);
    EXPECT_EQ(Device("A")->GetRequestCount(), 0u);
    mSim->SetReply("query_capabilities", Sim::Reply::eAtNextPass);
    AdvanceBy(2s);
    Pass();
    EXPECT_EQ(mSim->CountCalls("dr_device_query_capabilities A"), 2);
    EXPECT_EQ(Device("A")->GetRequestCount(), 0u);
}

// ACTIVE pings every 3 to 4.023 s; an unanswered ping is reconfirmed at the
// next tick, which sends none; a refused ping is not outstanding.
TEST_F(DanteDevicesTest, PingsKeepTheDeviceAndAnUnansweredOneIsReconfirmed)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    SetState("A", Dante_Device::kStateActive);
    AdvanceBy(3s - 1us);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 0);
    AdvanceBy(1'023'001us);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 1);
    Pass(); // answered
    EXPECT_EQ(Device("A")->GetRequestCount(), 0u);

    // Each step: the kit's reply to pings from now on, then the next tick.
    const struct {
        const char* label;
        Sim::Reply reply;
        int pings;
        int reconfirms;
    } steps[] = {
        {"held: a ping", Sim::Reply::eHeld, 1, 0},
        {"still unanswered: a reconfirm, no ping", Sim::Reply::eHeld, 0, 1},
        {"refused: a ping", Sim::Reply::eRefused, 1, 0},
        {"not outstanding: a ping again", Sim::Reply::eAtNextPass, 1, 0},
        {"answered: the next ping", Sim::Reply::eAtNextPass, 1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        mSim->SetReply("ping", s.reply);
        static_cast<void>(mSim->TakeCalls());
        AdvanceUntil([&] {
            return mSim->CountCalls("dr_device_ping A") +
                       mSim->CountCalls("db_browse_device_reconfirm") >
                   0;
        });
        EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), s.pings);
        EXPECT_EQ(mSim->CountCalls("db_browse_device_reconfirm A 61 0"), s.reconfirms);
        Pass();
    }
    // An answer of an id the device never asked for is ignored.
    Pass();
}

TEST_F(DanteDevicesTest, AddressesNotifyOnlyWhatChanged)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    const std::shared_ptr<Dante_Device> device = Device("A");
    const struct {
        std::vector<dr_address_t> records;
        std::vector<std::string> notified;
        const char* ip;
        const char* port;
        const char* alt;
    } cases[] = {
        {{}, {}, "", "-1", ""},
        {{Address("10.0.0.7", 4440)}, {"ip_address", "port"}, "10.0.0.7", "4440", ""},
        {{Address("10.0.0.7", 4440), Address("10.1.0.7", 4441)},
         {"alt_ip_address", "alt_port"},
         "10.0.0.7",
         "4440",
         "10.1.0.7"},
        {{Address("10.0.0.8", 4440), Address("10.1.0.7", 4441)},
         {"ip_address"},
         "10.0.0.8",
         "4440",
         "10.1.0.7"},
    };
    for (const auto& c : cases) {
        NotifiedNames notified(*device);
        mSim->ChangeDevice(
            "A", [&](Sim::DeviceModel& m) { m.addresses = c.records; },
            Dante_Device::kChangeAddresses);
        Pass();
        EXPECT_EQ(notified.Take(), c.notified);
        EXPECT_EQ(Property(*device, "ip_address"), c.ip);
        EXPECT_EQ(Property(*device, "port"), c.port);
        EXPECT_EQ(Property(*device, "alt_ip_address"), c.alt);
    }
}

// Sets of the latency and the rate: only the allowed latencies, on a device
// of the maker's types, as unsigned 32-bit integers; other names unknown.
TEST_F(DanteDevicesTest, LatencyAndRateSetsAreCheckedBeforeAnythingIsSent)
{
    mSim->AddNetworkDevice(Zovra("R4Q-1", kR4Q));
    mSim->AddNetworkDevice({"Plain"});
    Start();
    const ZovJsonValue v1500(1500u);
    const ZovJsonValue v2000(2000u);
    const ZovJsonValue abc("abc");
    const ZovJsonValue negative(-5);
    const ZovJsonValue big(uint64_t{1} << 33);
    const ZovJsonValue rate(96000u);
    const struct {
        const char* device;
        const char* name;
        const ZovJsonValue* value;
        const char* error;
        const char* after;
        int requests;
    } cases[] = {
        {"R4Q-1", "device_latency", &v1500, "zovsrv.invalid_value", "0", 0},
        {"Plain", "device_latency", &v2000, "zovsrv.invalid_value", "0", 0},
        {"R4Q-1", "device_latency", &abc, "zovsrv.invalid_value", "0", 0},
        {"R4Q-1", "device_latency", &negative, "zovsrv.invalid_value", "0", 0},
        {"R4Q-1", "device_latency", &v2000, nullptr, "2000", 1},
        {"R4Q-1", "sample_rate", &big, "zovsrv.invalid_value", "0", 0},
        {"R4Q-1", "sample_rate", &abc, "zovsrv.invalid_value", "0", 0},
        {"R4Q-1", "sample_rate", &rate, nullptr, "96000", 0},
        {"R4Q-1", "name", &abc, "zov.unknown", "R4Q-1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.name + " " + ZovVar::ToJSONString(*c.value));
        static_cast<void>(mSim->TakeCalls());
        const char* error = Device(c.device)->SetPropertyValue(c.name, *c.value);
        if (c.error)
            EXPECT_THAT(error, zovtest::HasErrorKey(c.error));
        else
            EXPECT_THAT(error, zovtest::IsSuccess());
        EXPECT_EQ(Property(*Device(c.device), c.name), c.after);
        EXPECT_EQ(mSim->CountCalls("dr_device_set_unicast_performance_us"), c.requests);
        if (c.requests) {
            EXPECT_EQ(mSim->CountCalls("dr_device_set_unicast_performance_us R4Q-1 2000 0"), 1);
        }
    }
}

TEST_F(DanteDevicesTest, ALatencySetOverTheRequestLimitIsDropped)
{
    mSim->AddNetworkDevice(Zovra("R4Q-1", kR4Q));
    Start();
    mSim->SetPendingReadBack(256);
    zovtest::LogCapture log(eZovLog_Severity_Error);
    EXPECT_THAT(Device("R4Q-1")->SetPropertyValue("device_latency", ZovJsonValue(1000u)),
                zovtest::IsSuccess());
    EXPECT_EQ(mSim->CountCalls("dr_device_set_unicast_performance_us"), 0);
    EXPECT_TRUE(log.Contains("!!! SetUnicastLatency 'R4Q-1': request limit exceeded !!!! "
                             "pending=256 limit=256"));
}

// Readiness: notified once, when the last flag clears, with the folder's
// list; the first rebuild after ACTIVE clears the channel flag.
TEST_F(DanteDevicesTest, DeviceReadyIsNotifiedOnceWithTheList)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    const std::shared_ptr<Dante_Device> device = Device("A");
    EXPECT_EQ(device->GetReadyFlags(), 0x3Eu);
    SetState("A", Dante_Device::kStateActive);
    mSim->ChangeDevice(
        "A", [](Sim::DeviceModel& m) { m.txChannels = 4; }, Dante_Device::kChangeTxChannels);
    Pass();
    EXPECT_EQ(device->GetReadyFlags(), 0x3Au);
    EXPECT_EQ(Property(*device, "number_of_tx_channels"), "4");
    NotifiedNames deviceNotices(*device);
    NotifiedNames folderNotices(Folder());
    for (const uint32_t flag : {Dante_Device::kReadyVersions, Dante_Device::kReadyInterfaces,
                                Dante_Device::kReadyClocking})
        device->ClearReadyFlag(flag);
    EXPECT_TRUE(deviceNotices.Take().empty());
    device->ClearReadyFlag(Dante_Device::kReadySampleRate);
    device->ClearReadyFlag(Dante_Device::kReadyVersions);
    EXPECT_THAT(deviceNotices.Take(), ElementsAre("device_ready"));
    EXPECT_THAT(folderNotices.Take(), ElementsAre("device_list"));
    EXPECT_EQ(Property(*device, "device_ready"), "true");
}

// The firmware-update state: no pings meanwhile, over after 180 s.
TEST_F(DanteDevicesTest, TheUpdateStateStopsPingsFor180Seconds)
{
    mSim->AddNetworkDevice({"A"});
    Start();
    SetState("A", Dante_Device::kStateActive);
    Folder().PutDeviceInUpdateState("A");
    EXPECT_TRUE(Device("A")->IsInUpdateState());
    AdvanceBy(180s - 1us);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 0);
    EXPECT_TRUE(Device("A")->IsInUpdateState());
    AdvanceBy(1us);
    EXPECT_FALSE(Device("A")->IsInUpdateState());
    AdvanceBy(1h);
    EXPECT_EQ(mSim->CountCalls("dr_device_ping A"), 0);
}

} // namespace
