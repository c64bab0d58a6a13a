// The body limit of HTTP_Options: a body longer than the limit stops the
// transfer one byte past it, with the status kept, whether or not the server
// announced the length; bodies up to the limit arrive whole.

#include "cloud/integration/CurlTestSupport.h"

#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

using namespace curltest;

namespace {

class CurlBodyLimitTest : public FakeWebApiTest {};

TEST_F(CurlBodyLimitTest, LongerBodiesStopOneBytePastTheLimit)
{
    Start();
    constexpr uint64_t kLimit = 100000;
    const struct {
        const char* path;
        size_t held;
        bool stopped;
    } cases[] = {
        {"/bytes/100000", 100000, false},
        {"/bytes/100001", 100001, true},
        {"/bytes/3000000", 100001, true},
        {"/unsized/100000", 100000, false},
        {"/unsized/100001", 100001, true},
        {"/unsized/3000000", 100001, true},
        {"/bytes/0", 0, false},
    };
    for (const auto& c : cases) {
        auto options = std::make_shared<HTTP_Options>();
        options->mMaxBodySize = kLimit;
        const Response response = Get(mFake.HttpsURL(c.path), options);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.Text().size(), c.held) << c.path;
        EXPECT_EQ(response.error.empty(), !c.stopped) << c.path << ": " << response.error;
        if (c.stopped) {
            EXPECT_NE(response.error.find("100000"), std::string::npos) << response.error;
        }
    }
    // Without a limit the whole body is held.
    const Response whole = Get(mFake.HttpsURL("/unsized/3000000"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.Text().size(), 3000000u);
}

TEST_F(CurlBodyLimitTest, AStoppedTransferSendsNoMoreThanItMust)
{
    Start();
    auto options = std::make_shared<HTTP_Options>();
    options->mMaxBodySize = 1048576;
    const Response response = Get(mFake.HttpsURL("/unsized/20971520"), options);
    EXPECT_EQ(response.Text().size(), 1048577u);
    std::optional<uint64_t> sent;
    ASSERT_TRUE(
        RunMainUntil([&] { return (sent = mFake.SentBytes("/unsized/20971520")).has_value(); }));
    EXPECT_LT(*sent, 20971520u / 2);
}

} // namespace
