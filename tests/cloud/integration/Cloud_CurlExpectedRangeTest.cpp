// Downloads to a file of an expected size and range: a reply of another
// length or another range is refused before any of it is written, a body
// running past the size stops there, a resumed range is written at its
// offset with the file's other bytes kept, and the bytes written are
// counted as they land.

#include "cloud/integration/CurlTestSupport.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace curltest;

namespace {

class CurlExpectedRangeTest : public FakeWebApiTest {
protected:
    HTTP_OptionsPtr Download(uint64_t expected, int64_t start = -1, int64_t end = -1,
                             int64_t offset = -1)
    {
        auto options = std::make_shared<HTTP_Options>();
        options->mDownloadFilePath = mFile.string();
        options->mExpectedBodySize = expected;
        options->mRangeStart = start;
        options->mRangeEnd = end;
        options->mDownloadFileOffset = offset;
        options->mBytesWritten = std::make_shared<std::atomic<uint64_t>>(0);
        return options;
    }
    uint64_t FileSize() const
    {
        return std::filesystem::exists(mFile) ? std::filesystem::file_size(mFile) : 0;
    }

    zovtest::TempHome mHome;
    std::filesystem::path mFile = mHome.Path() / "download.bin";
};

TEST_F(CurlExpectedRangeTest, RepliesOfAnotherLengthOrRangeAreRefusedBeforeTheyAreWritten)
{
    Start();
    ASSERT_TRUE(mFake.LoadVersionTable(
        R"({"files":{"/files/s.bin":{"size":100000,"faults":[{"shift":100},{"whole":true}]}}})"));
    const std::string shifted = mFake.HttpsURL("/files/s.bin", fakeweb::kFilesHost);
    const struct {
        const char* name;
        std::string url;
        uint64_t expected;
        int64_t start;
        int64_t end;
        int32_t status;
        const char* error;
    } cases[] = {
        // Announced longer than expected: nothing of it is written.
        {"longer", mFake.HttpsURL("/bytes/3000000"), 300000, -1, -1, 200,
         IHTTP_Client::kWrongLengthError},
        // Announced shorter.
        {"shorter", mFake.HttpsURL("/bytes/299999"), 300000, -1, -1, 200,
         IHTTP_Client::kWrongLengthError},
        // The right length from 100 bytes further on, and said so.
        {"other_range", shifted, 1000, 5000, 5999, 206, IHTTP_Client::kWrongRangeError},
        // The whole resource to a range that does not start at 0.
        {"whole_to_range", shifted, 1000, 5000, 5999, 200, IHTTP_Client::kWrongRangeError},
        // The asked range, exactly.
        {"exact_range", mFake.HttpsURL("/bytes/100000"), 1000, 5000, 5999, 206, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mFile);
        const auto options = Download(c.expected, c.start, c.end);
        const Response response = Get(c.url, options);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.error, c.error);
        const uint64_t written = *c.error ? 0 : c.expected;
        EXPECT_EQ(options->mBytesWritten->load(), written);
        EXPECT_EQ(FileSize(), written);
    }
}

// A body without a length that runs past the expected size: stopped there,
// with nothing past it on disk, long before the server sent it all.
TEST_F(CurlExpectedRangeTest, ABodyRunningPastTheExpectedSizeStopsThere)
{
    Start();
    const auto options = Download(1048576);
    const Response response = Get(mFake.HttpsURL("/unsized/20971520"), options);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.error, IHTTP_Client::kWrongLengthError);
    EXPECT_LE(FileSize(), 1048576u);
    EXPECT_LE(options->mBytesWritten->load(), 1048576u);
    std::optional<uint64_t> sent;
    ASSERT_TRUE(
        RunMainUntil([&] { return (sent = mFake.SentBytes("/unsized/20971520")).has_value(); }));
    EXPECT_LT(*sent, 20971520u / 2);
}

// The rest of a file asked for at its offset: the bytes before it stay.
TEST_F(CurlExpectedRangeTest, AResumedRangeIsWrittenAtItsOffsetAndKeepsTheBytesBefore)
{
    Start();
    {
        std::ofstream(mFile, std::ios::binary) << std::string(4000, '#');
    }
    const auto options = Download(96000, 4000, -1, 4000);
    const Response response = Get(mFake.HttpsURL("/bytes/100000"), options);
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(options->mBytesWritten->load(), 96000u);
    ASSERT_EQ(FileSize(), 100000u);
    std::ifstream in(mFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(0, 4000), std::string(4000, '#'));
    // The fake's pattern is "A".."Z" repeated from the resource's first byte.
    EXPECT_EQ(bytes[4000], static_cast<char>('A' + 4000 % 26));
    EXPECT_EQ(bytes[99999], static_cast<char>('A' + 99999 % 26));
}

} // namespace
