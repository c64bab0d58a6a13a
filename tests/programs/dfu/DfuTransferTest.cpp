// Firmware download and upload loops against a device already in DFU mode.

#include "DfuTestSupport.h"

#include <gmock/gmock.h>

#include "dfu.h"
#include "support/TempHome.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace oskor;
using namespace oskor::test;

namespace {

// Calls write_dfu_image() and read_dfu_image() directly on one fake device, without the detach and
// reset around them. A test fills mConfig, calls Open(), then transfers through Write() or a link
// of its own, and checks the recorded requests, messages and sleeps. Open() has to come after the
// config changes and before Link(), which needs the open handle. As it replaces the device and
// empties output and clock, loops over cases call it once per case.
constexpr uint16_t kDfuTransferBlock = 64;

class DfuTransfer : public testing::Test {
protected:
    // A device in DFU mode, opened; the config is adjusted before Open().
    // Every call starts over with a fresh device, output and clock.
    void Open()
    {
        // The handle belongs to the old backend and has to go before the next line destroys it.
        mHandle.reset();
        mUsb = std::make_unique<FakeUsbBackend>();
        mOut = CaptureOutput();
        mClock.Clear();
        // Set here because FailedUploadKeepsTheOldFile replaces the whole config, which would lose
        // both values.
        mConfig.startInDfu = true;
        mConfig.transferSize = kDfuTransferBlock;
        mDevice = &mUsb->Add(mConfig);
        auto listed = mUsb->ListDevices();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_EQ(listed[0]->Open(mHandle), 0);
    }
    DfuLink Link() { return DfuLink{*mHandle, mClock, mOut}; }
    // Sends from memory: false and the null path select the buffer instead of a file. A maxSize of
    // 0 sets no limit.
    int Write(const std::vector<uint8_t>& image, size_t maxSize = 0)
    {
        DfuLink link = Link();
        return write_dfu_image(link, false, nullptr, image.data(), image.size(), kDfuTransferBlock,
                               maxSize);
    }
    std::vector<std::string> Messages() const { return messages(mOut.ErrText()); }

    FakeDfuConfig mConfig;
    std::unique_ptr<FakeUsbBackend> mUsb;
    FakeDfuDevice* mDevice = nullptr;
    std::unique_ptr<UsbHandle> mHandle;
    FakeClock mClock;
    CaptureOutput mOut;
};

struct BlockCase {
    const char* name;
    size_t size;
    std::vector<uint16_t> dnloadValues;  // wValue of every DNLOAD, the end marker last
    std::vector<uint16_t> dnloadLengths; // its wLength
    std::vector<int> progress;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class DfuDownloadBlocks : public DfuTransfer, public testing::WithParamInterface<BlockCase> {};

TEST_P(DfuDownloadBlocks, SendsBlocksPaddingAndEndMarker)
{
    const BlockCase& c = GetParam();
    Open();
    const std::vector<uint8_t> image = image_of(c.size);
    ASSERT_EQ(Write(image), 0);

    EXPECT_EQ(values_of(*mDevice, eDfuDnload), c.dnloadValues);
    std::vector<uint16_t> lengths;
    for (const FakeRequest& r : mDevice->RequestsOf(eDfuDnload)) {
        lengths.push_back(r.wLength);
        EXPECT_EQ(r.wIndex, 0);
        EXPECT_EQ(r.timeoutMs, 1000u);
    }
    EXPECT_EQ(lengths, c.dnloadLengths);
    EXPECT_EQ(progress(mOut.ErrText()), c.progress);
    // 19 is the length of this ending with its two line breaks, so the final progress stands on
    // its own line and closes the output.
    EXPECT_EQ(mOut.ErrText().substr(mOut.ErrText().size() - 19), "\n{\"progress\": 100}\n");

    // The device got the image, the last block padded with zeroes.
    std::vector<uint8_t> expected = image;
    expected.resize((c.size + kDfuTransferBlock - 1) / kDfuTransferBlock * kDfuTransferBlock, 0);
    EXPECT_EQ(mDevice->Received(), expected);
    EXPECT_EQ(values_of(*mDevice, ePellinDnloadNotify), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(mDevice->Requests().front().bRequest, ePellinDnloadNotify);
    EXPECT_EQ(mDevice->Requests().back().bRequest, ePellinDnloadNotify);
    EXPECT_EQ(mDevice->State(), eDfuIdle);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              format_text("Downloading image of %zu bytes to device...", c.size)});
}

// Full blocks are numbered from 0 and the empty end marker takes the next number, 3 after three
// blocks. A remainder is sent as a full 64 bytes, and the end marker after it repeats its number:
// 160 bytes give 0, 1, 2, 2. Progress counts full blocks, so one of two is 50.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DfuDownloadBlocks,
    testing::Values(
        BlockCase{
            "ThreeBlocks", 3 * kDfuTransferBlock, {0, 1, 2, 3}, {64, 64, 64, 0}, {0, 33, 66, 100}},
        BlockCase{"TwoAndAHalfBlocks",
                  2 * kDfuTransferBlock + kDfuTransferBlock / 2,
                  {0, 1, 2, 2},
                  {64, 64, 64, 0},
                  {0, 50, 100}},
        BlockCase{"HalfABlock", kDfuTransferBlock / 2, {0, 0}, {64, 0}, {0, 100}},
        BlockCase{"OneByte", 1, {0, 0}, {64, 0}, {0, 100}}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST_F(DfuTransfer, FirstBlockGetsFiveHundredPolls)
{
    mConfig.busyPollsPerBlock = 1 << 20; // never finishes
    Open();
    EXPECT_EQ(Write(image_of(3 * kDfuTransferBlock)), -1);
    // The budget is spent on block 0 alone; block 1 is not sent after it runs out.
    EXPECT_EQ(mDevice->RequestsOf(eDfuGetStatus).size(), 500u);
    EXPECT_EQ(values_of(*mDevice, eDfuDnload), std::vector<uint16_t>{0});
    EXPECT_EQ(Messages().back(), "Error: device did not reach DNLOAD-IDLE after block 0");
}

TEST_F(DfuTransfer, LaterBlocksGetTwentyFivePolls)
{
    struct Case {
        size_t size;
        int busy; // polls answered busy per block
        size_t statusPolls;
        const char* message;
    };
    // 30 busy answers and the final one make 31 polls for block 0, more than a later block may
    // use; block 1 then spends its 25. In the second case 24 + 1 polls for three blocks and one
    // for the end marker make 76.
    const Case cases[] = {
        // Block 0 passes after its 30 busy answers; block 1 runs out of polls.
        {3 * kDfuTransferBlock, 30, 31 + 25,
         "Error: device did not reach DNLOAD-IDLE after block 1"},
        // 24 busy answers fit into 25 polls; the end marker is idle at once.
        {3 * kDfuTransferBlock, 24, 3 * 25 + 1, nullptr},
    };
    for (const Case& c : cases) {
        mConfig.busyPollsPerBlock = c.busy;
        Open();
        EXPECT_EQ(Write(image_of(c.size)), c.message ? -1 : 0);
        EXPECT_EQ(mDevice->RequestsOf(eDfuGetStatus).size(), c.statusPolls);
        if (c.message) {
            EXPECT_EQ(Messages().back(), c.message);
        }
    }
}

TEST_F(DfuTransfer, PollSleepsAreTheDevicesTimeoutButAtLeastFiveMs)
{
    // 0 and 3 are raised to 5, the rest are used as given. 0x012345 has a different value in each
    // byte of the three-byte timeout field of a DFU status, so a dropped or swapped byte would
    // change the sleep.
    for (const uint32_t poll : {0u, 3u, 5u, 20u, 0x012345u}) {
        mConfig.pollTimeoutMs = poll;
        mConfig.busyPollsPerBlock = 2;
        Open();
        ASSERT_EQ(Write(image_of(kDfuTransferBlock)), 0);
        // Two busy answers for the block; the end marker is idle at once.
        EXPECT_EQ(mClock.Sleeps(), std::vector<unsigned>(2, std::max(poll, 5u))) << poll;
    }
}

TEST_F(DfuTransfer, ManifestationIsWaitedFor)
{
    mConfig.manifestPolls = 3;
    mConfig.pollTimeoutMs = 7;
    Open();
    ASSERT_EQ(Write(image_of(2 * kDfuTransferBlock)), 0);
    EXPECT_EQ(mClock.Sleeps(), std::vector<unsigned>(3, 7u));
}

TEST_F(DfuTransfer, DfuErrorIsClearedAndFailsTheDownload)
{
    // Block 0 passes; the status after block 1 reports the error. The tool then sends CLRSTATUS,
    // which brings the device back to idle, and stops without the closing notification of value 1.
    mConfig.errorAfterBlock = 1;
    mConfig.errorStatus = 0x0A;
    Open();
    EXPECT_EQ(Write(image_of(3 * kDfuTransferBlock)), -1);
    const std::vector<std::string> expected = {
        "Downloading image of 192 bytes to device...",
        "Device entered dfuERROR state (deviceStatus=0xa)",
        "Error: device did not reach DNLOAD-IDLE after block 1"};
    EXPECT_EQ(Messages(), expected);
    ASSERT_EQ(mDevice->RequestsOf(eDfuClrStatus).size(), 1u);
    EXPECT_EQ(mDevice->Requests().back().bRequest, eDfuClrStatus);
    EXPECT_EQ(mDevice->State(), eDfuIdle);
    EXPECT_EQ(values_of(*mDevice, ePellinDnloadNotify), std::vector<uint16_t>{0});
}

TEST_F(DfuTransfer, FailedRequestsStopTheDownload)
{
    struct Case {
        FakeDfuConfig::FailRequest fail;
        size_t size;
        const char* message;
    };
    // The middle number counts requests of that kind from 0. With 129 bytes, DNLOAD 2 is the
    // remainder after blocks 0 and 1; with 128 bytes it is the end marker. Likewise GETSTATUS 2
    // follows the remainder of 129 bytes, and GETSTATUS 1 the end marker of 64 bytes.
    const Case cases[] = {
        {{eDfuDnload, 1, eUsbErrorPipe},
         3 * kDfuTransferBlock,
         "Error downloading block 1 to device. Error: -9"},
        {{eDfuDnload, 2, eUsbErrorTimeout},
         2 * kDfuTransferBlock + 1,
         "Error downloading remainder to device. Error: -7"},
        {{eDfuDnload, 2, eUsbErrorIo},
         2 * kDfuTransferBlock,
         "Error sending terminating download. Error: -1"},
        {{eDfuGetStatus, 0, eUsbErrorNoDevice},
         kDfuTransferBlock,
         "Error obtaining status from device. Error: -4"},
        {{eDfuGetStatus, 2, eUsbErrorIo},
         2 * kDfuTransferBlock + 1,
         "Error: device did not reach DNLOAD-IDLE after remainder block"},
        {{eDfuGetStatus, 1, eUsbErrorIo},
         kDfuTransferBlock,
         "Error: device did not return to idle after terminating download"},
    };
    for (const Case& c : cases) {
        mConfig.failRequests = {c.fail};
        Open();
        EXPECT_EQ(Write(image_of(c.size)), -1) << c.message;
        EXPECT_THAT(Messages(), testing::Contains(std::string(c.message)));
        const std::vector<int> values = progress(mOut.ErrText());
        // 100 must not show up even if only the end marker or its status failed, since it would
        // report a finished download.
        EXPECT_EQ(std::count(values.begin(), values.end(), 100), 0) << c.message;
    }
}

TEST_F(DfuTransfer, RefusesWhatCannotBeSentSafely)
{
    Open();
    DfuLink link = Link();
    const std::vector<uint8_t> image = image_of(100);
    EXPECT_EQ(write_dfu_image(link, false, nullptr, image.data(), image.size(), 0), -1);
    EXPECT_EQ(Write(image, 99), -1);
    // 65536 full blocks use up the numbers 0 to 65535, and the end marker would need 65536, which
    // does not fit the 16-bit wValue.
    EXPECT_EQ(Write(std::vector<uint8_t>(size_t{kDfuTransferBlock} * 0x10000)), -1);
    const std::vector<std::string> expected = {
        "Error: Device reports no usable transfer size.",
        "Downloading image of 100 bytes to device...",
        "Error: Image of 100 bytes is larger than the 99 bytes the device takes.",
        "Downloading image of 4194304 bytes to device...",
        "Error: Image of 4194304 bytes needs more blocks than a download can number."};
    EXPECT_EQ(Messages(), expected);
    EXPECT_TRUE(mDevice->Requests().empty());
    EXPECT_EQ(Write(image, 100), 0);
}

TEST_F(DfuTransfer, DownloadFromFile)
{
    Open();
    zovtest::TempDir dir;
    // The quotation marks have to be escaped in the printed JSON; messages() parses it and gives
    // back the plain path.
    const std::string path = (dir.Path() / "fw \"1\".bin").string();
    const std::vector<uint8_t> image = image_of(kDfuTransferBlock * 2 + 10);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    DfuLink link = Link();
    ASSERT_EQ(write_dfu_image(link, true, path.c_str(), nullptr, 0, kDfuTransferBlock), 0);
    std::vector<uint8_t> expected = image;
    expected.resize(kDfuTransferBlock * 3, 0);
    EXPECT_EQ(mDevice->Received(), expected);
    EXPECT_EQ(Messages().front(), "Downloading image (" + path + ") to device...");

    const std::string missing = (dir.Path() / "missing.bin").string();
    EXPECT_EQ(write_dfu_image(link, true, missing.c_str(), nullptr, 0, kDfuTransferBlock), -1);
    EXPECT_EQ(Messages().back(), "Error: Failed to open input data file " + missing + ".");
}

// Reads byte for byte, without skipping white space. A file that cannot be opened gives an empty
// vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(DfuTransfer, UploadWritesTheFirmwareToTheFile)
{
    struct Case {
        size_t firmware;
        uint16_t block;
        // 1000 bytes fit into one short block of 4096, and an empty firmware is one empty answer.
        // 128 bytes take two full blocks and an empty one, 130 take 64, 64 and 2.
        size_t requests;
    };
    // A short block ends the upload; a full last block needs the empty one.
    const Case cases[] = {{1000, 4096, 1}, {0, 64, 1}, {128, 64, 3}, {130, 64, 3}};
    for (const Case& c : cases) {
        mConfig.firmware = image_of(c.firmware);
        Open();
        zovtest::TempDir dir;
        const std::string path = (dir.Path() / "readback.bin").string();
        DfuLink link = Link();
        ASSERT_EQ(read_dfu_image(link, path.c_str(), c.block), 0);
        EXPECT_EQ(read_file(path), mConfig.firmware) << c.firmware;
        const std::vector<FakeRequest> uploads = mDevice->RequestsOf(eDfuUpload);
        ASSERT_EQ(uploads.size(), c.requests) << c.firmware;
        for (size_t i = 0; i < uploads.size(); ++i) {
            EXPECT_EQ(uploads[i].wValue, i);
            EXPECT_EQ(uploads[i].wLength, c.block);
            EXPECT_EQ(uploads[i].bmRequestType, 0xA1);
            EXPECT_GT(uploads[i].timeoutMs, 0u) << "an upload request must time out";
        }
        // Just readback.bin: no helper file may stay beside it. The count also shows that the file
        // exists for empty firmware, where read_file() could not tell.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(DfuTransfer, FailedUploadKeepsTheOldFile)
{
    zovtest::TempDir dir;
    const std::string path = (dir.Path() / "readback.bin").string();
    std::ofstream(path) << "previous";
    struct Case {
        FakeDfuConfig config;
        size_t maxSize;
        std::string out;
        std::string message;
    };
    FakeDfuConfig failing;
    failing.firmware = image_of(300);
    failing.failRequests = {{eDfuUpload, 2, eUsbErrorTimeout}};
    FakeDfuConfig endless;
    endless.uploadEndless = true;
    // The endless device passes 1000 bytes with its 16th block (16 * 64 = 1024). With maxSize 0
    // there is no byte limit, and the 16-bit block number ends the upload. An empty message is not
    // compared.
    const Case cases[] = {
        {failing, 0, "Error calling dfu_upload, status -7\n", ""},
        {endless, 1000, "", "Error: Device sent more than the 1000 bytes of its firmware."},
        {endless, 0, "", "Error: Device sent more blocks than an upload can number."},
    };
    for (const Case& c : cases) {
        mConfig = c.config;
        Open();
        DfuLink link = Link();
        EXPECT_EQ(read_dfu_image(link, path.c_str(), kDfuTransferBlock, c.maxSize), -1);
        EXPECT_EQ(mOut.OutText(), c.out);
        if (!c.message.empty()) {
            EXPECT_EQ(Messages().back(), c.message);
        }
        // These failures come after data has arrived, yet the old content must survive and no
        // partial file may remain.
        EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // Starts the output afresh, so that only the message of the next call is compared; the device
    // stays open from the last case.
    mOut = CaptureOutput();
    DfuLink link = Link();
    const std::string inMissingDir = (dir.Path() / "no" / "file.bin").string();
    EXPECT_EQ(read_dfu_image(link, inMissingDir.c_str(), kDfuTransferBlock), -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error: Failed to open output data file."});
    EXPECT_EQ(read_dfu_image(link, path.c_str(), 0), -1);
}

} // namespace
