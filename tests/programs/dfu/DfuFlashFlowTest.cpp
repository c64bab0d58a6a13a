// The flows that switch a device into DFU mode, transfer, and switch it back:
// --download, --upload and --revertfactory.

#include "DfuTestSupport.h"

#include "dfu.h"
#include "support/TempHome.h"

#include <fstream>
#include <iterator>

using namespace oskor;
using namespace oskor::test;

namespace {

// Drives the whole tool, from command line to exit code, against fake USB devices and a fake clock
// that records the waits. The fixture writes an image file and fills mConfig; a test adjusts the
// config, calls Add() to plug the device in, then Run(). The outcome is read from two sides: the
// exit code and printed JSON, and the requests, claims and sleeps the fakes recorded. Table tests
// build a fresh backend and clock per case, because those records would otherwise add up.
constexpr uint16_t kBlock = 64;

class DfuFlashFlow : public testing::Test {
protected:
    // The image is exactly three blocks, 192 bytes, so it needs no padding. image_of() gives these
    // bytes distinct values: block 0 starts with 3, block 1 with 195 (64 * 7 + 3 = 451, cut to 8
    // bits), so lost or swapped blocks show up in comparisons.
    DfuFlashFlow()
    {
        mConfig.serial = "SN-1";
        mConfig.dfuPid = 0x0102;
        mConfig.transferSize = kBlock;
        mImagePath = (mDir.Path() / "fw.bin").string();
        WriteImage(image_of(3 * kBlock));
    }
    // Keeps the bytes in mImage for comparing with what the device received. The unnamed stream is
    // destroyed at the end of its statement, which flushes and closes the file before the tool
    // opens it.
    void WriteImage(const std::vector<uint8_t>& image)
    {
        mImage = image;
        std::ofstream(mImagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    FakeDfuDevice& Add() { return mUsb.Add(mConfig); }
    // Runs share mUsb and mClock, so a second run in the same test finds the device in the state
    // the first one left.
    ToolRun Run(std::initializer_list<const char*> args) { return run_tool(mUsb, mClock, args); }

    zovtest::TempDir mDir;
    std::string mImagePath;
    std::vector<uint8_t> mImage;
    FakeDfuConfig mConfig;
    FakeUsbBackend mUsb;
    FakeClock mClock;
};

// What the device should hold after a download: the size rounded up to whole blocks, filled with
// zeroes. 133 bytes give (133 + 63) / 64 = 3 blocks, 192 bytes; 192 bytes stay as they are.
std::vector<uint8_t> padded(std::vector<uint8_t> image)
{
    image.resize((image.size() + kBlock - 1) / kBlock * kBlock, 0);
    return image;
}

std::vector<uint8_t> request_codes(const FakeDfuDevice& device)
{
    std::vector<uint8_t> out;
    for (const FakeRequest& r : device.Requests())
        out.push_back(r.bRequest);
    return out;
}

TEST_F(DfuFlashFlow, DownloadDetachesFlashesAndReturnsToTheApplication)
{
    FakeDfuDevice& device = Add();
    const ToolRun run = Run({"--download", mImagePath.c_str()});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"download\", \"msg\":\"Succeeded\"}");
    const std::vector<std::string> expected = {
        "Detaching device from application mode.",
        "Waiting for device to restart and enter DFU mode.",
        "Set configuration result: 0",
        "DFU firmware upgrade device opened.",
        "Starting download procedure.",
        "Downloading image (" + mImagePath + ") to device...",
        "Resetting back into App Mode."};
    EXPECT_EQ(messages(run.err), expected);
    EXPECT_EQ(progress(run.err), (std::vector<int>{0, 33, 66, 100}));

    // Three blocks take four DNLOAD and GETSTATUS pairs, the last being the empty end marker. 0xF2
    // detaches, the two 0xF4 notifications enclose the transfer, and 0xF3 resets the device at the
    // end.
    const std::vector<uint8_t> codes = {0xF2, eDfuGetState, 0xF4, eDfuDnload, eDfuGetStatus,
                                        eDfuDnload, eDfuGetStatus, eDfuDnload, eDfuGetStatus,
                                        eDfuDnload, eDfuGetStatus, 0xF4, 0xF3};
    EXPECT_EQ(request_codes(device), codes);
    EXPECT_EQ(device.Requests().front().wIndex, 3) << "detach goes to the DFU runtime interface";
    EXPECT_EQ(device.Requests()[1].wIndex, 0);
    EXPECT_EQ(device.Requests().back().wIndex, 0) << "DFU mode has its DFU interface at 0";
    EXPECT_EQ(device.Received(), padded(mImage));
    EXPECT_EQ(device.Claims(), (std::vector<int>{3, 0}));
    EXPECT_EQ(device.Configurations(), std::vector<int>{1});
    EXPECT_FALSE(device.InDfuMode());
    // One wait while the device was away, the settling second, the reset wait.
    EXPECT_EQ(mClock.Sleeps(), (std::vector<unsigned>{100, 1000, 3000}));
    EXPECT_EQ(mUsb.Exits(), 1);
}

// Without a serial on the command line the tool picks the first device, then has to find that same
// one again after its restart. For three listings only SN-2 is there, and it must not be taken
// instead.
TEST_F(DfuFlashFlow, WithTwoDevicesTheFirstListedIsFlashed)
{
    mConfig.absentListings = 3; // the second device is listed alone meanwhile
    FakeDfuDevice& first = Add();
    mConfig.serial = "SN-2";
    FakeDfuDevice& second = Add();
    const ToolRun run = Run({"--download", mImagePath.c_str()});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(first.Received(), padded(mImage));
    EXPECT_TRUE(second.Requests().empty());
    EXPECT_EQ(second.Claims(), std::vector<int>{});
}

TEST_F(DfuFlashFlow, WaitsForDfuIdle)
{
    struct Case {
        int notIdlePolls;
        size_t waits; // 0.1 s sleeps before going on
        bool fallback;
    };
    // Waits are the not-idle polls plus one, capped at 60: 5 polls give 6 sleeps, 58 give 59. From
    // 59 on the cap is reached, after 6 seconds, and the tool goes on with the fallback message.
    const Case cases[] = {{0, 1, false}, {5, 6, false}, {58, 59, false}, {59, 60, true},
                          {1000, 60, true}};
    for (const Case& c : cases) {
        FakeUsbBackend usb;
        FakeDfuConfig config = mConfig;
        config.notIdlePolls = c.notIdlePolls;
        usb.Add(config);
        FakeClock clock;
        const ToolRun run = run_tool(usb, clock, {"--download", mImagePath.c_str(), "SN-1"});
        EXPECT_EQ(run.code, 0) << c.notIdlePolls;
        std::vector<unsigned> sleeps(c.waits, 100);
        sleeps.push_back(1000);
        sleeps.push_back(3000);
        EXPECT_EQ(clock.Sleeps(), sleeps) << c.notIdlePolls;
        // Searched for in the raw text, since it ends in a real CR LF and messages() would not
        // return it like that.
        const std::string fallback = "DFU State has not changed, trying anyways. \r\n";
        EXPECT_EQ(run.err.find(fallback) != std::string::npos, c.fallback) << c.notIdlePolls;
        EXPECT_EQ(usb.Device(0).Received(), padded(mImage));
    }
}

TEST_F(DfuFlashFlow, DeviceThatNeverComesBackFailsTheRun)
{
    mConfig.neverReturns = true;
    Add();
    const ToolRun run = Run({"--download", mImagePath.c_str()});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(messages(run.err).back(), "Could not find/open device");
    EXPECT_EQ(run.out, "{\"firmware_action\":\"download\", \"msg\":\"Failed\"}");
    // Sixty waits of 0.1 s, then the tool gives up: neither the settling second nor the reset wait
    // follows.
    EXPECT_EQ(mClock.Sleeps(), std::vector<unsigned>(60, 100));
}

TEST_F(DfuFlashFlow, ClaimFailureInDfuModeNamesTheCause)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{eUsbErrorBusy, "Another program or driver has claimed the interface"},
                          {eUsbErrorNotFound, "The requested interface does not exist"},
                          {eUsbErrorNoDevice, "The device has been disconnected"},
                          {eUsbErrorAccess, "Access denied"},
                          {eUsbErrorIo, "Unknown error code:  -1"}};
    for (const Case& c : cases) {
        FakeUsbBackend usb;
        FakeDfuConfig config = mConfig;
        config.dfuClaimError = c.code;
        FakeDfuDevice& device = usb.Add(config);
        FakeClock clock;
        const ToolRun run = run_tool(usb, clock, {"--revertfactory"});
        EXPECT_EQ(run.code, 255);
        const std::vector<std::string> tail = {"Error claiming interface 0", c.text};
        const std::vector<std::string> all = messages(run.err);
        // Taking end() - 2 below is undefined for a shorter vector, so the test stops here first.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), tail);
        EXPECT_EQ(run.out, "{\"firmware_action\":\"revert\", \"msg\":\"Failed\"}");
        EXPECT_TRUE(device.RequestsOf(ePellinRevertFactory).empty());
    }
}

TEST_F(DfuFlashFlow, FailedTransferLeavesTheDeviceInDfuMode)
{
    mConfig.errorAfterBlock = 0;
    FakeDfuDevice& device = Add();
    const ToolRun run = Run({"--download", mImagePath.c_str(), "SN-1"});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"download\", \"msg\":\"Failed\"}");
    EXPECT_TRUE(device.InDfuMode());
    // No reset is sent after a failed transfer, so the 3000 ms reset wait is absent from the
    // sleeps too.
    EXPECT_TRUE(device.RequestsOf(ePellinResetFromDfu).empty());
    EXPECT_EQ(mClock.Sleeps(), (std::vector<unsigned>{100, 1000}));
    // --reset_from_dfu with the serial brings it back.
    const ToolRun reset = Run({"--reset_from_dfu", "SN-1"});
    EXPECT_EQ(reset.code, 0);
    EXPECT_FALSE(device.InDfuMode());
}

TEST_F(DfuFlashFlow, DfuModeWithoutTransferSizeIsRefused)
{
    // Without this descriptor the tool learns no block size, and it must stop before the first
    // DNLOAD.
    mConfig.functionalDescriptor = false;
    FakeDfuDevice& device = Add();
    const ToolRun run = Run({"--download", mImagePath.c_str()});
    EXPECT_EQ(run.code, 255);
    EXPECT_EQ(messages(run.err).back(), "Error: Device reports no usable transfer size.");
    EXPECT_TRUE(device.RequestsOf(eDfuDnload).empty());
}

TEST_F(DfuFlashFlow, UploadReadsTheFirmwareBack)
{
    // 133 bytes arrive as 64, 64 and 5; the short third block ends the upload, hence the block
    // numbers 0, 1 and 2.
    mConfig.firmware = image_of(2 * kBlock + 5);
    FakeDfuDevice& device = Add();
    const std::string path = (mDir.Path() / "readback.bin").string();
    const ToolRun run = Run({"--upload", path.c_str(), "SN-1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"upload\", \"msg\":\"Succeeded\"}");
    EXPECT_EQ(messages(run.err)[4], "Starting upload procedure.");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> back{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    EXPECT_EQ(back, mConfig.firmware);
    EXPECT_EQ(values_of(device, eDfuUpload), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_FALSE(device.InDfuMode());
}

TEST_F(DfuFlashFlow, RevertSendsTheFactoryRequest)
{
    FakeDfuDevice& device = Add();
    const ToolRun run = Run({"--revertfactory", "SN-1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "{\"firmware_action\":\"revert\", \"msg\":\"Succeeded\"}");
    EXPECT_EQ(messages(run.err)[4], "Starting firmware revert procedure.");
    // No image is sent, so DNLOAD and the 0xF4 notifications are absent: detach, state, revert,
    // reset.
    const std::vector<uint8_t> codes = {0xF2, eDfuGetState, 0xF1, 0xF3};
    EXPECT_EQ(request_codes(device), codes);
    EXPECT_EQ(device.RequestsOf(0xF1)[0].wIndex, 0);
    EXPECT_FALSE(device.InDfuMode());
}

} // namespace
