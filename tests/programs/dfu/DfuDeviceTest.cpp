// Finding devices and the commands that need no transfer: device info,
// reboot, reboot_all, put_into_dfu and reset_from_dfu.

#include "DfuTestSupport.h"

#include "dfu.h"

using namespace oskor;
using namespace oskor::test;

namespace {

// A device that discovery accepts, with the fake's defaults for the rest. The product id is set
// for both modes, so the device keeps the same id when it switches between application and DFU
// mode.
FakeDfuConfig device(const char* serial, uint16_t pid = 0x0101)
{
    FakeDfuConfig config;
    config.serial = serial;
    config.pid = pid;
    config.dfuPid = pid;
    return config;
}

// Differs from device() in the vendor id alone, so a test that passes it over shows that the
// vendor id is checked.
FakeDfuConfig unsupported(const char* serial)
{
    FakeDfuConfig config = device(serial);
    config.vid = 0x1234;
    return config;
}

// Each hex digit is one decimal digit: 0x23 gives 2 * 10 + 3 = 23, not 35.
TEST(DfuDescriptors, BcdDigitsMakeTheVersion)
{
    EXPECT_EQ(bcd_to_decimal(0x00), 0);
    EXPECT_EQ(bcd_to_decimal(0x01), 1);
    EXPECT_EQ(bcd_to_decimal(0x23), 23);
    EXPECT_EQ(bcd_to_decimal(0x99), 99);
}

// Each descriptor starts with its own length and its type, and the walk moves on by that length
// until it meets type 0x21. The size is stored low byte first: 0x00 0x10 gives 4096, and 0x40 0x00
// gives 64.
TEST(DfuDescriptors, TransferSizeComesFromTheFunctionalDescriptor)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> extra;
        uint16_t size;
    };
    // The result is 0 whenever no usable size is found. A zero length would keep the walk on the
    // same spot forever, so it ends there even though a valid descriptor follows. A descriptor
    // that claims 9 bytes where only 6 remain is refused, and so is one of 5 bytes, which ends
    // before the size.
    const Case cases[] = {
        {"none", {}, 0},
        {"only", {0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x10, 0x10, 0x01}, 4096},
        {"after another", {0x03, 0x24, 0x01, 0x09, 0x21, 0x0B, 0xFF, 0x00, 0x40, 0x00, 0x10, 0x01},
         64},
        {"zero length stops the walk", {0x00, 0x21, 0x09, 0x21, 0x0B, 0xFF, 0x00, 0x40, 0x00}, 0},
        {"runs past the end", {0x09, 0x21, 0x0B, 0xFF, 0x00, 0x40}, 0},
        {"too short for the size", {0x05, 0x21, 0x0B, 0xFF, 0x00}, 0},
        {"other types only", {0x04, 0x24, 0x00, 0x00, 0x02, 0x30}, 0},
    };
    for (const Case& c : cases) {
        UsbInterfaceDescriptor itf;
        itf.extra = c.extra;
        EXPECT_EQ(get_update_block_size(itf), c.size) << c.name;
    }
}

TEST(DfuDiscovery, FindsByExactSerialAndReadsTheDevice)
{
    FakeUsbBackend usb;
    // Has the same serial number as the wanted device and comes first, so a search by serial
    // number alone would stop at the wrong one.
    usb.Add(unsupported("SN-B"));
    usb.Add(device("SN-A"));
    // The ids, the transfer size and the interface are set here so that the checks below show they
    // were read from this device. Its vendor id differs from that of the other devices, so more
    // than one is supported.
    FakeDfuConfig wanted = device("SN-B", 0x0205);
    wanted.vid = 0x3A92;
    wanted.transferSize = 1024;
    wanted.appDfuInterface = 5;
    usb.Add(wanted);
    FakeClock clock;
    CaptureOutput out;
    DfuEnv env{usb, clock, out};
    DfuRun run;
    ASSERT_TRUE(find_pellin_device(env, run, "SN-B"));
    EXPECT_STREQ(run.deviceSerial, "SN-B");
    EXPECT_STREQ(run.deviceName, "Fake Interface");
    EXPECT_STREQ(run.deviceManufacturer, "Fake Maker");
    EXPECT_EQ(run.device_vid, 0x3A92);
    EXPECT_EQ(run.device_pid, 0x0205);
    EXPECT_EQ(run.pellin_dfu_if, 5);
    EXPECT_EQ(run.block_size, 1024);
    EXPECT_EQ(usb.Device(0).Opens(), 0) << "an unsupported device is never opened";

    // Part of a serial number is no match. The run still held the device found before, and a
    // failed search must leave it with no open handle.
    EXPECT_FALSE(find_pellin_device(env, run, "SN-"));
    EXPECT_FALSE(run.devh);
    // Without a serial number the first supported device in the list wins. That is the second one
    // added, because the first is unsupported.
    ASSERT_TRUE(find_any_pellin_device(env, run));
    EXPECT_STREQ(run.deviceSerial, "SN-A");
}

// An open error on one device must not end the search, since the wanted one may come later in the
// list. The reset has to arrive at index 1, the device with the serial number asked for.
TEST(DfuDiscovery, PassesOverADeviceThatCannotBeOpened)
{
    FakeUsbBackend usb;
    FakeDfuConfig locked = device("SN-1");
    locked.openError = eUsbErrorAccess;
    usb.Add(locked);
    usb.Add(device("SN-2"));
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--reboot", "SN-2"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(values_of(usb.Device(1), ePellinResetDevice).size(), 1u);
}

// Without an active configuration there are no interface descriptors to read. The device is still
// found, with interface 0 and a block size of 0, so code that uses the block size has to expect 0.
TEST(DfuDiscovery, WithoutActiveConfigurationUsesInterfaceZeroAndNoBlockSize)
{
    FakeUsbBackend usb;
    FakeDfuConfig config = device("SN-1");
    config.activeConfig = false;
    usb.Add(config);
    FakeClock clock;
    CaptureOutput out;
    DfuEnv env{usb, clock, out};
    DfuRun run;
    ASSERT_TRUE(find_any_pellin_device(env, run));
    EXPECT_EQ(run.pellin_dfu_if, 0);
    EXPECT_EQ(run.block_size, 0);
}

TEST(DfuDeviceInfo, ReportsIdsAndFirmwareVersion)
{
    FakeUsbBackend usb;
    // The quotes in the serial number check that it is escaped before it goes into the result
    // object.
    usb.Add(device("SN-\"7\""));
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--device_info"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"device_info\", \"serial\":\"SN-\\\"7\\\"\", "
                       "\"vid\":\"0x3A91\", \"pid\":\"0x0101\", \"fw_version\":\"1.23\"}");
    EXPECT_EQ(run.err, "");
    // The interface is claimed once, under the number read from the device.
    EXPECT_EQ(usb.Device(0).Claims(), std::vector<int>{3});
    // One start and one matching end of the library for the whole run.
    EXPECT_EQ(usb.Inits(), 1);
    EXPECT_EQ(usb.Exits(), 1);
}

// A version of 0 counts as a failed read, so a device that really reports 0x0000 gets the error
// too, although it was found and opened.
TEST(DfuDeviceInfo, VersionZeroIsAnError)
{
    FakeUsbBackend usb;
    FakeDfuConfig config = device("SN-1");
    config.bcdDevice = 0x0000;
    usb.Add(config);
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--device_info", "SN-1"});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(run.err, "{\"msg\":\"Error getting device info\"}\n");
    EXPECT_EQ(run.out, "{\"firmware_action\":\"device_info\", \"msg\":\"Failed\"}");
}

TEST(DfuCommands, ClaimFailureIsReported)
{
    FakeUsbBackend usb;
    FakeDfuConfig config = device("SN-1");
    config.claimError = eUsbErrorBusy;
    usb.Add(config);
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--reboot"});
    EXPECT_EQ(run.code, 255);
    // The message carries the interface number and then the library's error code, here -6 for
    // busy.
    EXPECT_EQ(run.err, "{\"msg\":\"Error claiming interface 3 -6\"}\n");
    // Requests may be sent only after a successful claim, so the device must have seen none.
    EXPECT_TRUE(usb.Device(0).Requests().empty());
}

TEST(DfuCommands, RebootSendsResetToTheChosenDeviceOnly)
{
    FakeUsbBackend usb;
    usb.Add(device("SN-1"));
    usb.Add(device("SN-2"));
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--reboot", "SN-2"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"reboot\", \"msg\":\"Succeeded\"}");
    EXPECT_TRUE(usb.Device(0).Requests().empty());
    ASSERT_EQ(usb.Device(1).Requests().size(), 1u);
    const FakeRequest& r = usb.Device(1).Requests()[0];
    // 0x21 marks a class request to an interface, from host to device. This is why wIndex below
    // has to be the number of the DFU interface.
    EXPECT_EQ(r.bmRequestType, 0x21);
    EXPECT_EQ(r.bRequest, 0xF0);
    EXPECT_EQ(r.wIndex, 3);
    EXPECT_EQ(r.timeoutMs, 1000u);
}

// An unknown serial number must not fall back to the first device, as leaving the number out does;
// otherwise the wrong device would restart.
TEST(DfuCommands, RebootWithUnknownSerialTouchesNothing)
{
    FakeUsbBackend usb;
    usb.Add(device("SN-1"));
    usb.Add(device("SN-2"));
    FakeClock clock;
    const ToolRun run = run_tool(usb, clock, {"--reboot", "SN-3"});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(run.err, "{\"msg\":\"Could not find/open device\"}\n");
    EXPECT_EQ(run.out, "{\"firmware_action\":\"reboot\", \"msg\":\"Failed\"}");
    EXPECT_TRUE(usb.Device(0).Requests().empty());
    EXPECT_TRUE(usb.Device(1).Requests().empty());
}

// Of the four devices, index 1 is unsupported and index 2 cannot be opened. Both are passed over
// and the run still succeeds, because the other two were reset.
TEST(DfuCommands, RebootAllResetsEverySupportedDevice)
{
    FakeUsbBackend usb;
    usb.Add(device("SN-1"));
    usb.Add(unsupported("SN-X"));
    FakeDfuConfig locked = device("SN-L");
    locked.openError = eUsbErrorAccess;
    usb.Add(locked);
    FakeDfuConfig second = device("SN-2", 0x0110);
    // Another interface than the first device's, so the check of wIndex below shows that the
    // number is read anew for each device and not kept from the one before.
    second.appDfuInterface = 2;
    usb.Add(second);
    FakeClock clock;
    // The extra argument is not taken as a serial number: devices that do not carry it are reset
    // all the same.
    const ToolRun run = run_tool(usb, clock, {"--reboot_all", "ignored"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"reboot_all\", \"msg\":\"Succeeded\"}");
    ASSERT_EQ(usb.Device(0).RequestsOf(0xF0).size(), 1u);
    EXPECT_EQ(usb.Device(0).RequestsOf(0xF0)[0].wIndex, 3);
    EXPECT_TRUE(usb.Device(1).Requests().empty());
    ASSERT_EQ(usb.Device(3).RequestsOf(0xF0).size(), 1u);
    EXPECT_EQ(usb.Device(3).RequestsOf(0xF0)[0].wIndex, 2);
}

// Both switches stay silent on success, so the exit code is the only sign a caller gets. The fake
// changes its mode on the request, which lets the test check the effect as well as the request
// sent.
TEST(DfuCommands, ModeSwitchesSendTheirRequestAndPrintNothing)
{
    struct Case {
        const char* option;
        bool startInDfu;
        uint8_t request;
        bool endsInDfu;
    };
    const Case cases[] = {{"--put_into_dfu", false, ePellinResetIntoDfu, true},
                          {"--reset_from_dfu", true, ePellinResetFromDfu, false}};
    for (const Case& c : cases) {
        FakeUsbBackend usb;
        FakeDfuConfig config = device("SN-1");
        config.startInDfu = c.startInDfu;
        usb.Add(config);
        FakeClock clock;
        const ToolRun run = run_tool(usb, clock, {c.option, "SN-1"});
        EXPECT_EQ(run.code, 0) << c.option;
        EXPECT_EQ(run.out, "") << c.option;
        EXPECT_EQ(run.err, "") << c.option;
        ASSERT_EQ(usb.Device(0).Requests().size(), 1u) << c.option;
        EXPECT_EQ(usb.Device(0).Requests()[0].bRequest, c.request);
        // The interface number depends on the mode the device is in when the request is sent: 0 in
        // DFU mode, 3 in application mode.
        EXPECT_EQ(usb.Device(0).Requests()[0].wIndex, c.startInDfu ? 0 : 3);
        EXPECT_EQ(usb.Device(0).InDfuMode(), c.endsInDfu) << c.option;
    }
}

} // namespace
