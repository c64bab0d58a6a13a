// Paired Bluetooth devices read from a BlueZ that the test plays on a
// private bus: an object manager at "/" with adapter and device objects.

#include "platform/ZovAudioHALBlueZ.h"

#include "platform/ZovDBusConnection.h"
#include "support/PrivateDBus.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstddef>
#include <thread>

namespace {

// sd-bus reads these fields straight from memory, at the offsets given in the tables below.
// Without a getter it expects a C string pointer for "s" and an int for "b", so mPaired must not
// become a bool.
struct FakeDevice {
    const char* mAddress;
    const char* mName;
    const char* mAlias;
    int mPaired;
};

// sd-bus keeps pointers to the table and to the object registered with it, so both have to outlive
// the registration. The tables are static, and the objects are members of FakeBlueZ.
const sd_bus_vtable kDeviceWithName[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", nullptr, offsetof(FakeDevice, mAddress),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", nullptr, offsetof(FakeDevice, mName),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", nullptr, offsetof(FakeDevice, mAlias),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", nullptr, offsetof(FakeDevice, mPaired),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// BlueZ leaves "Name" out when the device never told it.
const sd_bus_vtable kDeviceWithoutName[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", nullptr, offsetof(FakeDevice, mAddress),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", nullptr, offsetof(FakeDevice, mAlias),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", nullptr, offsetof(FakeDevice, mPaired),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The adapter has an address too but sits under another interface, so a reader that went by the
// property alone would take it for a device.
const sd_bus_vtable kAdapter[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", nullptr, offsetof(FakeDevice, mAddress),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The BlueZ side, on a thread of its own.
class FakeBlueZ {
public:
    // If the connection fails, mBus stays null and no thread starts, which the test learns from
    // Ready().
    explicit FakeBlueZ(const std::string& address)
    {
        mBus = ZovDBusConnection::ConnectAddress(address);
        if (!mBus)
            return;
        sd_bus_request_name(mBus, "org.bluez", 0);
        // The object manager lets a client fetch the objects below "/" with their properties in
        // one call.
        sd_bus_add_object_manager(mBus, nullptr, "/");
        sd_bus_add_object_vtable(mBus, nullptr, "/org/bluez/hci0", "org.bluez.Adapter1",
                                 kAdapter, &mAdapter);
        // Registered out of path order: the reader sorts by path.
        sd_bus_add_object_vtable(mBus, nullptr, "/org/bluez/hci0/dev_C", "org.bluez.Device1",
                                 kDeviceWithoutName, &mNameless);
        sd_bus_add_object_vtable(mBus, nullptr, "/org/bluez/hci0/dev_A", "org.bluez.Device1",
                                 kDeviceWithName, &mHeadset);
        sd_bus_add_object_vtable(mBus, nullptr, "/org/bluez/hci0/dev_B", "org.bluez.Device1",
                                 kDeviceWithName, &mUnpaired);
        sd_bus_add_object_vtable(mBus, nullptr, "/org/bluez/hci0/dev_D", "org.bluez.Device1",
                                 kDeviceWithName, &mBadAddress);
        // Started only once everything is registered, because an sd-bus connection must not be
        // used by two threads at once. From here until the join, the bus belongs to this thread.
        mThread = std::thread([this] {
            while (!mStop) {
                // Handles all pending messages, sends the replies, then waits for more. The wait
                // ends after 10,000 µs at most, so the thread notices mStop within about 10 ms.
                while (sd_bus_process(mBus, nullptr) > 0) {
                }
                sd_bus_flush(mBus);
                sd_bus_wait(mBus, 10000);
            }
        });
    }
    ~FakeBlueZ()
    {
        // The thread has to end before the bus is closed under it. After a failed connection there
        // is no thread to join, and the closing call accepts a null bus.
        mStop = true;
        if (mThread.joinable())
            mThread.join();
        sd_bus_flush_close_unref(mBus);
    }
    bool Ready() const { return mBus != nullptr; }

private:
    FakeDevice mAdapter{"00:00:00:00:00:01", "", "", 0};
    FakeDevice mHeadset{"00:1A:7D:DA:71:13", "Headset", "My Headset", 1};
    FakeDevice mUnpaired{"00:1A:7D:DA:71:14", "Speaker", "Speaker", 0};
    // The empty name never reaches the bus, since this device is registered with the table that
    // has no Name.
    FakeDevice mNameless{"00:1A:7D:DA:71:15", "", "00-1A-7D-DA-71-15", 1};
    FakeDevice mBadAddress{"not an address", "Odd", "Odd", 1};
    sd_bus* mBus = nullptr;
    // Started in the constructor's body, when mStop below is already initialised.
    std::thread mThread;
    std::atomic<bool> mStop{false};
};

} // namespace

TEST(ZovAudioHALBlueZ, PairedDevicesInPathOrder)
{
    zovtest::PrivateDBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon could not be started here";
    // Declared after the bus so that it is destroyed first, while the daemon is still there.
    FakeBlueZ bluez(bus.Address());
    ASSERT_TRUE(bluez.Ready());

    // The reader gets a connection of its own, as the other one belongs to the fake's thread,
    // which answers while this thread waits.
    sd_bus* client = ZovDBusConnection::ConnectAddress(bus.Address());
    ASSERT_TRUE(client);
    const auto devices = ZovAudioHALBlueZ::ReadPairedDevices(client, 5000000);
    sd_bus_flush_close_unref(client);

    // Of the five objects, dev_A and dev_C remain, in path order although dev_C was registered
    // first.
    ASSERT_EQ(devices.size(), 2u) << "the unpaired one, the adapter and a bad address are left out";
    EXPECT_EQ(devices[0].mAddress, (std::array<uint8_t, 6>{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}));
    EXPECT_EQ(devices[0].mName, "Headset");
    // Where name and alias differ, this field follows the alias; for the nameless device below,
    // the alias is the address with dashes.
    EXPECT_EQ(devices[0].mNameOrAddress, "My Headset");
    // The last byte tells dev_C, ending in 15, from the unpaired dev_B, ending in 14.
    EXPECT_EQ(devices[1].mAddress[5], 0x15);
    EXPECT_EQ(devices[1].mName, "");
    EXPECT_EQ(devices[1].mNameOrAddress, "00-1A-7D-DA-71-15");
}

TEST(ZovAudioHALBlueZ, BusWithoutBlueZHasNoDevices)
{
    zovtest::PrivateDBus bus;
    if (!bus.Running())
        GTEST_SKIP() << "dbus-daemon could not be started here";
    sd_bus* client = ZovDBusConnection::ConnectAddress(bus.Address());
    ASSERT_TRUE(client);
    // Nobody owns the name org.bluez on this bus, and that reads as no devices, not as a failure.
    // A null connection gives the same result.
    EXPECT_TRUE(ZovAudioHALBlueZ::ReadPairedDevices(client).empty());
    sd_bus_flush_close_unref(client);
    EXPECT_TRUE(ZovAudioHALBlueZ::ReadPairedDevices(nullptr).empty());
}
