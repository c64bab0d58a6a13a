// A device's channel objects over the simulated kit: the channel classes,
// the transmit and receive rebuilds, subscriptions, and the R4Q node's
// controls with the mute wrap in virtual time, byte for byte on the wire.

#include "DanteControls.h"

#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_RXChannel.h"
#include "service/dante/Dante_TXChannelNodeR4Q.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace dantetest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sim = Dante_KitSim;

// Activate() edits the state and the channel counts in one model change, so the service has to
// hear of all three together.
constexpr uint32_t kChannelChanges =
    Dante_Device::kChangeTxChannels | Dante_Device::kChangeRxChannels | Dante_Device::kChangeState;

// The devices start without channel objects; a test activates those it needs. Only R4Q-1 gets a
// model, so A and B stand for ordinary devices.
class DanteChannelsTest : public DanteLinkFixture {
protected:
    void SetUp() override
    {
        DanteLinkFixture::SetUp();
        StartWithDevices({"A", "B", "R4Q-1"});
        // The node's type comes before it is ACTIVE, so its channels are
        // node channels.
        SetModel("R4Q-1", "Tarvik R4q");
        // Lets the controls caused by the start go out and drops them, so that a test sees only
        // what it caused itself.
        AdvanceBy(kTick);
        static_cast<void>(mSim->TakeControls());
    }

    // Looks the device up afresh on each call and gives null once it has left the folder, which
    // the last test relies on.
    std::shared_ptr<Dante_Device> Device(const std::string& name)
    {
        return mService->GetDevicesFolder()->GetDevice(name);
    }

    // The model changes with the changes' media change.
    void Change(const std::string& name, const std::function<void(Sim::DeviceModel&)>& fn,
                uint32_t changes)
    {
        // The pass lets the service take in the change before the helper returns, so callers can
        // check the channel objects right away.
        mSim->ChangeDevice(name, fn, changes);
        Pass();
    }

    void Activate(const std::string& name, const std::function<void(Sim::DeviceModel&)>& fn)
    {
        Change(
            name,
            [&](Sim::DeviceModel& m) {
                // The state is set first and the caller's edits follow in the same change, so the
                // device turns ACTIVE with its channels already described.
                m.state = Dante_Device::kStateActive;
                fn(m);
            },
            kChannelChanges);
    }

    // What went out on the next send tick, without the 5 s GPIO polls.
    std::vector<std::string> Sent() { return DanteLinkFixture::Sent("R4Q-1 gpio fields 0 0/0"); }

    // Activates the node with two transmit channels and drops the controls that follow. The cast
    // gives null when channel 0 was built as a plain channel, so tests assert the result before
    // using it.
    std::shared_ptr<Dante_TXChannelNodeR4Q> Node()
    {
        Activate("R4Q-1", [](Sim::DeviceModel& m) { m.txChannels = 2; });
        AdvanceBy(kTick);
        static_cast<void>(mSim->TakeControls());
        return std::dynamic_pointer_cast<Dante_TXChannelNodeR4Q>(Device("R4Q-1")->GetTXChannel(0));
    }

    // Takes JSON text so that a case can also pass a value of the wrong type, such as the string
    // "10" for a gain. The result is the object's own error, for IsSuccess or HasErrorKey to
    // match.
    static const char* Set(ZovSrv_Object& object, const std::string& name, const std::string& json)
    {
        ZovJsonDocument value;
        EXPECT_TRUE(ZovVar::ParseJSON(value, json)) << json;
        return object.SetPropertyValue(name, value);
    }
};

// A build without the known models' ids: an R4Q node is browsed as any
// device, its channels are built plain when it goes ACTIVE, and its type
// comes later with its versions message. Its transmit channels are then
// rebuilt as node channels, name and destinations kept, and served at the
// same paths; a model that is no node turns them back.
class DanteLateTypeTest : public DanteLinkFixture {};

TEST_F(DanteLateTypeTest, ChannelsBuiltBeforeTheTypeIsKnownBecomeTheTypesChannels)
{
    StartWithDevices({"R4Q-1"});
    mSim->ChangeDevice(
        "R4Q-1",
        [](Sim::DeviceModel& m) {
            m.state = Dante_Device::kStateActive;
            m.txChannels = 2;
        },
        kChannelChanges);
    Pass();
    const std::shared_ptr<Dante_Device> device = mService->GetDevicesFolder()->GetDevice("R4Q-1");
    ASSERT_TRUE(device);
    ZovSrv_Object* folder = device->FindChild("tx_channels");
    ASSERT_NE(folder, nullptr);
    // Asks the folder anew each time: a rebuild puts another object at the same path, and a kept
    // pointer would go on showing the old one.
    const auto served = [&](const char* index) { return folder->FindChildShared(index); };
    ASSERT_TRUE(served("0"));
    ZovJsonDocument value;
    EXPECT_FALSE(served("0")->GetPropertyValue("v48", value, value.GetAllocator()))
        << "a plain channel before the type is known";
    // Set on the plain channel, so that finding it again after each rebuild shows it was carried
    // over to the new object.
    device->GetTXChannel(0)->SetDestDevices({"B"});

    SetModel("R4Q-1", "Tarvik R4q");
    EXPECT_EQ(device->GetDeviceType(), Dante_DeviceInfo::kR4Q);
    EXPECT_EQ(folder->GetNumChildren(), 2);
    for (const char* index : {"0", "1"}) {
        SCOPED_TRACE(index);
        const auto channel = served(index);
        ASSERT_TRUE(channel);
        EXPECT_TRUE(std::dynamic_pointer_cast<Dante_TXChannelNodeR4Q>(channel));
        // The folder and the device must hand out the same object; otherwise a value set by path
        // would miss the channel the device works with.
        EXPECT_EQ(channel.get(), device->GetTXChannel(std::atoi(index)).get());
        EXPECT_EQ(Property(*channel, "v48"), "false");
    }
    EXPECT_EQ(Property(*served("0"), "dest_devices"), R"(["B"])");
    // Index 1 keeps the name it had as a plain channel; default names count from 1.
    EXPECT_EQ(device->GetTXChannel(1)->GetChannelName(), "CH2");

    // Another model of the maker's that is no node: plain channels again.
    SetModel("R4Q-1", "Tarvik t6k");
    // The way back replaces the object a second time, and the destinations must survive that too.
    EXPECT_FALSE(std::dynamic_pointer_cast<Dante_TXChannelNodeR4Q>(served("0")));
    EXPECT_EQ(Property(*served("0"), "dest_devices"), R"(["B"])");
    EXPECT_EQ(folder->GetNumChildren(), 2);
}

TEST_F(DanteChannelsTest, ChannelObjectsHoldTheirValues)
{
    Activate("A", [](Sim::DeviceModel& m) {
        m.txChannels = 1;
        m.rxChannels = 1;
    });
    const std::shared_ptr<Dante_Device> device = Device("A");
    const std::shared_ptr<Dante_RXChannel> rx = device->GetRXChannel(0);
    const std::shared_ptr<Dante_TXChannel> tx = device->GetTXChannel(0);
    ASSERT_TRUE(rx && tx);
    EXPECT_EQ(rx->GetName(), "0");
    EXPECT_EQ(Property(*rx, "subscription"), R"({"subscribed_device":"","subscribed_channel":""})");
    std::vector<std::string> names;
    rx->GetPropertyNames(names);
    EXPECT_THAT(names, ElementsAre("name", "channel_status", "subscription"));
    names.clear();
    tx->GetPropertyNames(names);
    EXPECT_THAT(names, ElementsAre("name", "channel_status", "dest_devices"));

    // An equal subscription is silent the second time, but SetName notifies on each call, even
    // with the same name. That is why "name" is expected twice.
    NotifiedNames rxNotified(*rx);
    rx->SetSubscription("B", "CH1");
    rx->SetSubscription("B", "CH1");
    rx->SetName("Left");
    rx->SetName("Left");
    EXPECT_THAT(rxNotified.Take(), ElementsAre("subscription", "name", "name"));

    NotifiedNames txNotified(*tx);
    // Destinations behave as a sorted set: the second call holds the same names in another order
    // and notifies nothing. Sorting is by character code, so "B" comes before "a" and "b".
    tx->SetDestDevices({"b", "B", "a"});
    tx->SetDestDevices({"a", "b", "B"});
    EXPECT_THAT(txNotified.Take(), ElementsAre("dest_devices"));
    EXPECT_EQ(Property(*tx, "dest_devices"), R"(["B","a","b"])");
}

TEST_F(DanteChannelsTest, TransmitRebuildsFollowTheKitsChannelsAndFlows)
{
    const std::shared_ptr<Dante_Device> device = Device("A");
    // Nothing is built before the device is ACTIVE.
    Change(
        "A", [](Sim::DeviceModel& m) { m.txChannels = 8; }, Dante_Device::kChangeTxChannels);
    EXPECT_EQ(device->GetTXChannel(0), nullptr);

    Activate("A", [](Sim::DeviceModel& m) {
        // Only three of the eight channels are described here; the rest are still built, under
        // default names such as CH8 for index 7.
        m.tx = {{"L"}, {"R"}, {"C"}};
        // f1 sends channels 0 and 1 to B, and f2 sends channel 1 to A with one empty slot (-1).
        // The flow without a name and the flow without a device count for nothing, so channel 2
        // ends with no destination although both carry it.
        m.txFlows = {{"f1", "B", {0, 1}}, {"f2", "A", {1, -1}}, {"", "C", {2}}, {"f4", "", {2}}};
    });
    const struct {
        int index;
        const char* name;
        const char* destinations;
    } built[] = {{0, "L", R"(["B"])"}, {1, "R", R"(["A","B"])"}, {2, "C", "[]"}, {7, "CH8", "[]"}};
    for (const auto& b : built) {
        SCOPED_TRACE(b.index);
        const std::shared_ptr<Dante_TXChannel> channel = device->GetTXChannel(b.index);
        ASSERT_TRUE(channel);
        EXPECT_EQ(Property(*channel, "name"), b.name);
        EXPECT_EQ(Property(*channel, "dest_devices"), b.destinations);
    }
    // Channels 0 and 1 have destinations, so bits 0 and 1 are set: 1 + 2 = 3.
    EXPECT_EQ(Property(*device, "subscribed_tx_channels_bitmap"), "3");
    EXPECT_EQ(Property(*device, "number_of_tx_channels"), "8");
    // A rebuild must give back every flow it took from the kit, including those it passes over.
    EXPECT_EQ(mSim->OutstandingFlows(), 0);

    // 8 → 4: indices 4 to 7 go, with one count notification.
    NotifiedNames notified(*device);
    Change(
        "A", [](Sim::DeviceModel& m) { m.txChannels = 4; }, Dante_Device::kChangeTxChannels);
    EXPECT_EQ(device->GetTXChannel(4), nullptr);
    EXPECT_NE(device->GetTXChannel(3), nullptr);
    const std::vector<std::string> names = notified.Take();
    // Other names may be notified by the same change, so only this one is counted: four channels
    // go, but the count is told once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "number_of_tx_channels"), 1);
    EXPECT_EQ(Property(*device, "number_of_tx_channels"), "4");

    // A stale or missing kit channel keeps its object as it was.
    Change(
        "A",
        [](Sim::DeviceModel& m) {
            // The new labels on the first two must not show up, while the third, which carries no
            // flag, proves that the same pass does take new labels.
            m.tx[0] = {"L2", true};
            m.tx[1] = {"R2", false, true};
            m.tx[2].name = "C2";
        },
        Dante_Device::kChangeTxLabels);
    EXPECT_EQ(Property(*device->GetTXChannel(0), "name"), "L");
    EXPECT_EQ(Property(*device->GetTXChannel(1), "name"), "R");
    EXPECT_EQ(Property(*device->GetTXChannel(2), "name"), "C2");

    // Channels past 64 set no bit.
    Change(
        "A",
        [](Sim::DeviceModel& m) {
            m.txChannels = 70;
            // Also removes the flagged entries from the step before, so that they can't hold back
            // any of the 70 channels.
            m.tx.clear();
            // One flow to B that carries all 70 channels, six more than the bitmap has bits.
            Sim::Flow all{"all", "B", {}};
            for (int i = 0; i < 70; ++i)
                all.slots.push_back(i);
            m.txFlows = {all};
        },
        Dante_Device::kChangeTxFlows);
    // All 64 bits are set, which is 2^64 - 1. Channels 64 to 69 must neither wrap round to the low
    // bits nor spoil the value.
    EXPECT_EQ(Property(*device, "subscribed_tx_channels_bitmap"), "18446744073709551615");
    // Having no bit in the bitmap does not cost a channel its destination.
    EXPECT_EQ(Property(*device->GetTXChannel(69), "dest_devices"), R"(["B"])");
    EXPECT_EQ(mSim->OutstandingFlows(), 0);
}

TEST_F(DanteChannelsTest, ReceiveRebuildsMapStatusesAndSubscriptions)
{
    Activate("A", [](Sim::DeviceModel& m) {
        m.rxChannels = 7;
        // Each entry ends with the source device, the source channel and the kit's status. The
        // statuses 0, 9, 10, 16, 20 and 18 become the codes 0, 1, 1, 2, 3 and 4, while 8 leaves
        // in7 at its initial 0. The device "." means the receiver itself and is served as "A".
        m.rx = {{"in1", false, false, "B", "out1", 0}, {"in2", false, false, ".", "loop", 9},
                {"in3", false, false, "B", "", 10},    {"in4", false, false, "", "", 16},
                {"in5", false, false, "", "", 20},     {"in6", false, false, "", "", 18},
                {"in7", false, false, "", "", 8}};
    });
    const std::shared_ptr<Dante_Device> device = Device("A");
    const struct {
        const char* subscription;
        const char* status;
    } rows[] = {
        {R"({"subscribed_device":"B","subscribed_channel":"out1"})", "0"},
        {R"({"subscribed_device":"A","subscribed_channel":"loop"})", "1"},
        {R"({"subscribed_device":"B","subscribed_channel":""})", "1"},
        {R"({"subscribed_device":"","subscribed_channel":""})", "2"},
        {R"({"subscribed_device":"","subscribed_channel":""})", "3"},
        {R"({"subscribed_device":"","subscribed_channel":""})", "4"},
        {R"({"subscribed_device":"","subscribed_channel":""})", "0"},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Property(*device->GetRXChannel(i), "subscription"), rows[i].subscription);
        EXPECT_EQ(Property(*device->GetRXChannel(i), "channel_status"), rows[i].status);
    }
    // Bits 0 and 1 only: the third channel names device B but no channel, so it does not count as
    // subscribed.
    EXPECT_EQ(Property(*device, "subscribed_rx_channels_bitmap"), "3");
    // IN_PROGRESS leaves the code as it was.
    Change(
        "A", [](Sim::DeviceModel& m) { m.rx[5].status = 8; }, Dante_Device::kChangeRxChannels);
    // The channel held 4 from status 18. Were 8 mapped to a code of its own, or to the initial 0,
    // this would change.
    EXPECT_EQ(Property(*device->GetRXChannel(5), "channel_status"), "4");
}

TEST_F(DanteChannelsTest, SubscriptionsGoThroughTheKitUnlessTheSourceIsLocked)
{
    Activate("A", [](Sim::DeviceModel& m) { m.rxChannels = 2; });
    Activate("B", [](Sim::DeviceModel& m) { m.txChannels = 2; });
    const std::shared_ptr<Dante_Device> device = Device("A");
    // The baseline for the request count: a subscription that was answered, failed or never sent
    // must bring the count back here, or a request would stay pending.
    const size_t requests = device->GetRequestCount();

    device->SubscribeToChannel("CH1", "B", "CH2");
    Pass();
    // The receive channel is given by name, and the kit is called with its index: CH1 is 0.
    EXPECT_EQ(mSim->CountCalls("dr_rxchannel_subscribe A 0 B@CH2"), 1);
    EXPECT_EQ(Property(*device->GetRXChannel(0), "subscription"),
              R"({"subscribed_device":"B","subscribed_channel":"CH2"})");
    EXPECT_EQ(device->GetRequestCount(), requests);

    // Empty names clear the subscription. That still goes through the kit, which sees an empty
    // source, instead of only changing the object.
    device->SubscribeToChannel("CH1", "", "");
    Pass();
    EXPECT_EQ(mSim->CountCalls("dr_rxchannel_subscribe A 0 @"), 1);
    EXPECT_EQ(Property(*device->GetRXChannel(0), "subscription"),
              R"({"subscribed_device":"","subscribed_channel":""})");

    {
        zovtest::LogCapture log(eZovLog_Severity_Error);
        // No receive channel has this name. The failure is logged with the kit's code, and no
        // request may stay counted, since no answer would ever take it off again.
        device->SubscribeToChannel("nope", "B", "CH1");
        EXPECT_TRUE(log.Contains("'A': dr_rxchannel_subscribe(): 16"));
        EXPECT_EQ(device->GetRequestCount(), requests);
    }

    // B reports itself locked. The calls recorded so far are then dropped, so the zero below
    // speaks only for the attempt that follows.
    Message("B", Sim::LockStatusBody(1));
    static_cast<void>(mSim->TakeCalls());
    device->SubscribeToChannel("CH2", "B", "CH1");
    EXPECT_EQ(mSim->CountCalls("dr_rxchannel_subscribe"), 0);
    EXPECT_EQ(device->GetRequestCount(), requests);
}

TEST_F(DanteChannelsTest, V48IsWrappedInAMuteForThreeAndAHalfSeconds)
{
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    NotifiedNames notified(*node);
    EXPECT_THAT(Set(*node, "v48", "true"), zovtest::IsSuccess());
    // The figures are mask/value in hex: 2 is the mute line and 1 is 48 V. The mute has to go out
    // first, so that 48 V switches while the channel is silent.
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 1 2/2", "R4Q-1 gpio fields 1 1/1"));
    EXPECT_EQ(Property(*node, "mute_wrap"), "true");
    EXPECT_EQ(Property(*node, "v48"), "true");
    static_cast<void>(notified.Take());
    // Each Sent() moves time on by one tick. One has run since the set and one follows, so the
    // empty check falls 1 us before the end of the wrap: tick + (wrap - 2 ticks - 1 us) + tick.
    AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap - 2 * kTick - 1us);
    EXPECT_THAT(Sent(), IsEmpty());
    AdvanceBy(1us);
    EXPECT_THAT(Sent(), ElementsAre("R4Q-1 gpio fields 1 2/0"));
    EXPECT_EQ(Property(*node, "mute_wrap"), "false");
    // The end of the wrap notifies these in this fixed order, including low_cut, which was not
    // touched.
    EXPECT_THAT(notified.Take(), ElementsAre("mute_wrap", "mute", "v48", "low_cut"));
    AdvanceBy(30s);
    // The wrap ends once: no second unmute may follow, however long the channel is left alone.
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(DanteChannelsTest, ALowCutDuringAWrapRestartsItsCountdown)
{
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    EXPECT_THAT(Set(*node, "v48", "true"), zovtest::IsSuccess());
    AdvanceBy(2s);
    EXPECT_THAT(Set(*node, "low_cut", "true"), zovtest::IsSuccess());
    // The countdown starts afresh at the low cut, 2 s into the wrap, and runs for the full long
    // wrap again, although a low cut on its own is over within kShortWrap. Without the restart the
    // mute would lift 2 s too early.
    AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap - 1us);
    EXPECT_EQ(Property(*node, "mute_wrap"), "true");
    AdvanceBy(1us);
    EXPECT_EQ(Property(*node, "mute_wrap"), "false");
}

TEST_F(DanteChannelsTest, MuteDuringAWrapIsSentAtOnceAndKept)
{
    // Muting during the wrap needs nothing more at its end, because the line already stands as
    // wanted. Unmuting goes out at once and is sent again when the wrap ends.
    const struct {
        const char* mute;
        std::vector<std::string> atOnce;
        std::vector<std::string> atEnd;
        const char* after;
    } cases[] = {
        {"true", {"R4Q-1 gpio fields 1 2/2"}, {}, "true"},
        {"false", {"R4Q-1 gpio fields 1 2/0"}, {"R4Q-1 gpio fields 1 2/0"}, "false"},
    };
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mute);
        // Mute starts opposite to the value set.
        EXPECT_THAT(Set(*node, "mute", std::string(c.mute) == "true" ? "false" : "true"),
                    zovtest::IsSuccess());
        EXPECT_THAT(Set(*node, "v48", "true"), zovtest::IsSuccess());
        static_cast<void>(Sent());
        EXPECT_THAT(Set(*node, "mute", c.mute), zovtest::IsSuccess());
        EXPECT_EQ(Sent(), c.atOnce);
        // The property shows the user's own choice during the wrap, not the mute that the wrap
        // holds.
        EXPECT_EQ(Property(*node, "mute"), c.after);
        AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap);
        EXPECT_EQ(Sent(), c.atEnd);
        EXPECT_EQ(Property(*node, "mute"), c.after);
        // Turns 48 V off again, as setting a value it already has would start no wrap in the next
        // case. The wrap this starts is waited out and its controls are dropped.
        EXPECT_THAT(Set(*node, "v48", "false"), zovtest::IsSuccess());
        AdvanceBy(Dante_TXChannelNodeR4Q::kLongWrap);
        static_cast<void>(Sent());
    }
}

TEST_F(DanteChannelsTest, ValuesOutsideWhatTheNodeTakesAreRefused)
{
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    // Node messages carry the sender's id, so the expected bytes are put together with the current
    // one.
    const std::string id = NodeIdText();
    // The rows build on each other: a refused value must leave the gain of the row before and send
    // nothing. In the node message the last byte is the gain less 9, so 65 gives 38 hex and 32
    // gives 17 hex, while gain 5 goes out as 0. A normalized 0.5 of 65 is 32.5 and ends as 32. The
    // phase, pad and LED lines go out without a mute before them.
    const struct {
        const char* property;
        const char* value;
        const char* error;
        const char* gain;
        std::vector<std::string> sent;
    } cases[] = {
        {"gain", "5", nullptr, "5", {"R4Q-1 node 01 02 00 06 00 04 " + id + " 40 00"}},
        {"gain", "70", "zovsrv.invalid_value", "5", {}},
        {"gain", "-1", "zovsrv.invalid_value", "5", {}},
        {"gain", "3.5", "zovsrv.invalid_value", "5", {}},
        {"gain", "\"10\"", "zovsrv.invalid_value", "5", {}},
        {"gain_normalized",
         "1.0",
         nullptr,
         "65",
         {"R4Q-1 node 01 02 00 06 00 04 " + id + " 40 38"}},
        {"gain_normalized",
         "0.5",
         nullptr,
         "32",
         {"R4Q-1 node 01 02 00 06 00 04 " + id + " 40 17"}},
        {"gain_normalized", "1.5", "zovsrv.invalid_value", "32", {}},
        {"gain_normalized", "true", "zovsrv.invalid_value", "32", {}},
        {"zmatrix", "1", nullptr, "32", {"R4Q-1 node 01 02 00 06 00 04 " + id + " 48 17"}},
        {"zmatrix", "16", "zovsrv.invalid_value", "32", {}},
        {"phase_invert", "1", nullptr, "32", {"R4Q-1 gpio fields 1 4/4"}},
        {"phase_invert", "0", nullptr, "32", {"R4Q-1 gpio fields 1 4/0"}},
        // 2 against false is no change for the object base; against true
        // it reaches the node's check.
        {"mic_pad", "2", nullptr, "32", {}},
        {"mic_pad", "true", nullptr, "32", {"R4Q-1 gpio fields 1 10/10"}},
        {"mic_pad", "2", "zovsrv.invalid_value", "32", {}},
        {"mic_pad", "\"yes\"", "zovsrv.invalid_value", "32", {}},
        {"poe_led", "true", nullptr, "32", {"R4Q-1 gpio fields 1 20/20"}},
        {"gain_db", "12", nullptr, "32", {}},
        {"mute_wrap", "true", nullptr, "32", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.value);
        if (c.error)
            EXPECT_THAT(Set(*node, c.property, c.value), zovtest::HasErrorKey(c.error));
        else
            EXPECT_THAT(Set(*node, c.property, c.value), zovtest::IsSuccess());
        // Checked after every row, so a set of another property that disturbed the gain would show
        // as well.
        EXPECT_EQ(Property(*node, "gain"), c.gain);
        EXPECT_EQ(Sent(), c.sent);
    }
    // Still follows the gain: the earlier set of gain_db to 12 succeeded but changed nothing.
    EXPECT_EQ(Property(*node, "gain_db"), "32.0");
    EXPECT_EQ(Property(*node, "zmatrix"), "1");
    EXPECT_EQ(Property(*node, "phase_invert"), "false");
    EXPECT_EQ(Property(*node, "mic_pad"), "true");
    // The LED follows the node's report, not the set.
    EXPECT_EQ(Property(*node, "poe_led"), "false");
}

TEST_F(DanteChannelsTest, TheNodesReportsReachChannelZero)
{
    const std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    NotifiedNames notified(*node);
    // The id in our outgoing node messages. A message that starts with it is our own setting
    // coming back, and taking it could undo a newer value.
    const std::array<uint8_t, 2> own = GetNodeMessageId();
    const Sim::Bytes vendorHead = Sim::Head(0xFFFF, kZovra);
    // Our own settings echoed are ignored; another sender's are taken.
    Message("R4Q-1", {own[0], own[1], 0x01, 1}, vendorHead);
    EXPECT_THAT(notified.Take(), IsEmpty());
    Message("R4Q-1", {0, own[1], 0x01, 1}, vendorHead);
    // One message carries gain and zmatrix together, and the gain is told in all three of its
    // forms.
    EXPECT_THAT(notified.Take(), ElementsAre("gain", "gain_normalized", "gain_db", "zmatrix"));
    // The received byte 1 plus 9, the reverse of what is done on sending.
    EXPECT_EQ(Property(*node, "gain"), "10");
    // The four zmatrix bits travel in reverse order: 0001 on the wire is 1000, or 8, in the
    // property. Likewise a set of 1 is sent as 8.
    EXPECT_EQ(Property(*node, "zmatrix"), "8");

    // GPIO: inputs, and lines 0 (48 V) and 2 (phase); during a wrap 48 V
    // shows at its end.
    Message("R4Q-1", Sim::GpioStatusBody({{0, 0xC0, 0x40, 0x05, 0x05}}));
    EXPECT_THAT(notified.Take(), ElementsAre("line_connected", "v48", "phase_invert"));
    EXPECT_EQ(Property(*node, "line_connected"), "true");
    EXPECT_EQ(Property(*node, "xlr_connected"), "false");
    EXPECT_THAT(Set(*node, "low_cut", "true"), zovtest::IsSuccess());
    static_cast<void>(notified.Take());
    Message("R4Q-1", Sim::GpioStatusBody({{0, 0, 0, 0x01, 0x00}}));
    // The report turns 48 V off while the low cut's wrap runs. The value is taken at once, as the
    // next check shows, but its notification waits for the end of the wrap.
    EXPECT_THAT(notified.Take(), IsEmpty());
    EXPECT_EQ(Property(*node, "v48"), "false");
    AdvanceBy(Dante_TXChannelNodeR4Q::kShortWrap);
    EXPECT_THAT(notified.Take(), ElementsAre("mute_wrap", "mute", "v48", "low_cut"));
    // A short body is dropped.
    Message("R4Q-1", {0x01, 0x41, 1, 0});
    Message("R4Q-1", {1, 2, 3});
    EXPECT_THAT(notified.Take(), IsEmpty());
}

TEST_F(DanteChannelsTest, ANodeWithItsChannelIsAskedForItsGpioAndGain)
{
    ASSERT_TRUE(Node());
    Device("R4Q-1")->RequestDeviceProperties();
    AdvanceBy(kTick);
    std::vector<std::string> sent;
    // Takes the controls directly, because Sent() would filter out the GPIO request, which looks
    // just like a poll and is expected here.
    for (const Sim::Control& c : mSim->TakeControls())
        sent.push_back(DescribeControl(c));
    EXPECT_THAT(sent, ElementsAre("R4Q-1 gpio fields 0 0/0", "R4Q-1 node 01 01 00 00 00 00",
                                  "R4Q-1 query 0xc1", "R4Q-1 query 0x1008", "R4Q-1 query 0x13",
                                  "R4Q-1 query 0x81"));
}

TEST_F(DanteChannelsTest, ANodeWhoseDeviceWentAnswersUnknown)
{
    // Our own reference keeps the channel object alive after its device is gone, as a client still
    // holding it would.
    std::shared_ptr<Dante_TXChannelNodeR4Q> node = Node();
    ASSERT_TRUE(node);
    mSim->RemoveNetworkDevice("R4Q-1");
    Pass();
    Pass();
    ASSERT_EQ(Device("R4Q-1"), nullptr);
    ZovJsonDocument on;
    on.SetBool(true);
    // The set fails before it changes anything: the value stays false and no control goes out.
    EXPECT_THAT(node->SetValue("v48", on), zovtest::HasErrorKey("zov.unknown"));
    EXPECT_EQ(Property(*node, "v48"), "false");
    EXPECT_THAT(Sent(), IsEmpty());
}

} // namespace
