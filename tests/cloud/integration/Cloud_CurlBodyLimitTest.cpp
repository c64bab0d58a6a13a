// The body limit of HTTP_Options: a body longer than the limit stops the
// transfer one byte past it, with the status kept, or before any of it is
// held when the server announced a longer length; bodies up to the limit
// arrive whole. A body held in memory has a limit and a whole-transfer
// deadline by default; files and streams do not.

#include "cloud/integration/CurlTestSupport.h"

#include "foundation/ZovVar.h"
#include "support/LogCapture.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace curltest;

namespace {

// Fetches bodies of chosen sizes from the fake server and compares the status, the bytes held and
// the error text. Replies under /bytes announce their length and can be refused up front, while
// those under /unsized have to be counted as they arrive. Each test calls Start before its first
// request, and settings such as the option recorder must be handed to that call.
class CurlBodyLimitTest : public FakeWebApiTest {};

TEST_F(CurlBodyLimitTest, LongerBodiesStopOneBytePastTheLimit)
{
    Start();
    constexpr uint64_t kLimit = 100000;
    const struct {
        const char* path;
        // For an unsized body over the limit this is 100001: the extra byte is what tells it from
        // a body of exactly 100000, which completes normally.
        size_t held;
        // A stopped transfer still reports 200, so the error text is what tells a caller that the
        // body is incomplete.
        bool stopped;
    } cases[] = {
        {"/bytes/100000", 100000, false},
        {"/bytes/100001", 0, true},
        {"/bytes/3000000", 0, true},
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
    // The server's count may come later than the client's response, so the value stays empty and
    // is polled until the fake reports it.
    std::optional<uint64_t> sent;
    ASSERT_TRUE(
        RunMainUntil([&] { return (sent = mFake.SentBytes("/unsized/20971520")).has_value(); }));
    // The bound is looser than the limit because bytes already under way when the client stops
    // count as sent, though the client never holds them.
    EXPECT_LT(*sent, 20971520u / 2);
}

TEST_F(CurlBodyLimitTest, AReplyOverTheDefaultLimitIsRefusedAtOnceWithOneLine)
{
    // 64 shifted left by 20 is 67108864, so the first request below asks for one byte more and the
    // later one for exactly the limit.
    EXPECT_EQ(HTTP_Options().mMaxBodySize, 64u << 20);
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    Start();
    // Announced as one byte too long: refused before any of it is held.
    const Response response =
        Get(mFake.HttpsURL("/bytes/67108865?key=secret-query"), std::make_shared<HTTP_Options>());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Text().size(), 0u);
    EXPECT_NE(response.error.find("67108864"), std::string::npos) << response.error;
    EXPECT_EQ(log.Count("refused"), 1);
    const int line = log.Find("refused");
    ASSERT_GE(line, 0);
    const std::string text = log.Texts()[static_cast<size_t>(line)];
    EXPECT_NE(text.find("/bytes/67108865"), std::string::npos) << text;
    // The log line names the path but must leave out the query, which can carry a key.
    EXPECT_EQ(text.find("secret-query"), std::string::npos) << text;
    // Exactly at the limit it arrives whole, without options as well.
    EXPECT_EQ(Get(mFake.HttpsURL("/bytes/67108864")).Text().size(), 67108864u);
    // A download to a file keeps no limit.
    auto file = std::make_shared<HTTP_Options>();
    // Setting the path is enough to lift the default limit; mMaxBodySize is left untouched here.
    file->mDownloadFilePath = mFake.Path("big.bin");
    const Response download = Get(mFake.HttpsURL("/bytes/67108865"), file);
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.error.empty()) << download.error;
}

TEST_F(CurlBodyLimitTest, ABodyHeldInMemoryHasADeadlineByDefault)
{
    // Maps a request number to the libcurl options set for it. The recorder holds the map and its
    // mutex by shared pointer, so both stay valid for as long as the client keeps the recorder.
    auto recorded = std::make_shared<std::map<uint32_t, std::map<int, long>>>();
    auto mutex = std::make_shared<std::mutex>();
    Ntwk_CurlSettings settings = Settings();
    settings.mOptionRecorder = [recorded, mutex](uint32_t request, int option, long value) {
        std::lock_guard lock(*mutex);
        (*recorded)[request][option] = value;
    };
    Start(1, settings);
    auto with = [](auto change) {
        auto options = std::make_shared<HTTP_Options>();
        change(*options);
        return options;
    };
    const struct {
        const char* name;
        HTTP_OptionsPtr options;
        // Picks the streaming call, which gets no deadline even though its options are the same
        // defaults that give an in-memory body 120000 ms.
        bool streamed;
        // The default deadline is set in milliseconds and a caller's own in seconds, through two
        // different libcurl options. An mTimeout of 5 therefore replaces the 120000 rather than
        // adding to it, and -1 leaves both unset.
        long timeoutMs; // 0: none
        long timeout;   // 0: none
    } cases[] = {
        {"no options", nullptr, false, 120000, 0},
        {"default options", std::make_shared<HTTP_Options>(), false, 120000, 0},
        {"own deadline", with([](HTTP_Options& o) { o.mTimeout = 5; }), false, 0, 5},
        {"no deadline", with([](HTTP_Options& o) { o.mTimeout = -1; }), false, 0, 0},
        {"to a file", with([&](HTTP_Options& o) { o.mDownloadFilePath = mFake.Path("f.bin"); }),
         false, 0, 0},
        {"streamed", std::make_shared<HTTP_Options>(), true, 0, 0},
    };
    for (const auto& c : cases) {
        auto handoff = std::make_shared<Handoff<int32_t>>();
        uint32_t id = 0;
        if (c.streamed)
            id = mCurl->HTTPRequestStreaming(
                IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"), [](const char*, size_t) {},
                [handoff](int32_t status, const std::string&) { handoff->Set(status); }, c.options);
        else
            id = mCurl->HTTPRequest(
                IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
                [handoff](int32_t status, const std::string&, ZovCharStreamPtr) {
                    handoff->Set(status);
                },
                c.options);
        // Waiting for the completion first makes sure the request's options have been recorded
        // before the map is read.
        ASSERT_EQ(handoff->Wait().value_or(-1), 200) << c.name;
        std::lock_guard lock(*mutex);
        // The recorder is keyed by the request number, the low 24 bits of the id; the bits above
        // them name the driver.
        std::map<int, long>& set = (*recorded)[id & 0x00FFFFFFu];
        EXPECT_EQ(set.count(CURLOPT_TIMEOUT_MS) ? set[CURLOPT_TIMEOUT_MS] : 0, c.timeoutMs)
            << c.name;
        EXPECT_EQ(set.count(CURLOPT_TIMEOUT) ? set[CURLOPT_TIMEOUT] : 0, c.timeout) << c.name;
        // The low-speed limit is expected in every case, so even a request without a deadline ends
        // if its transfer stalls for long enough.
        EXPECT_EQ(set[CURLOPT_LOW_SPEED_LIMIT], 10) << c.name << ": the floor stays";
    }
}

TEST_F(CurlBodyLimitTest, ATricklingReplyEndsAtItsDeadline)
{
    Start();
    auto options = std::make_shared<HTTP_Options>();
    // One second lets through about 20 of the 200 bytes. Unlike a stop at the body limit, which
    // keeps the 200, a missed deadline reports status 0.
    options->mTimeout = 1;
    // 200 bytes at 20 a second: well above libcurl's floor, ten seconds long.
    const Response response = Get(mFake.HttpsURL("/trickle/200?rate=20"), options);
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error.find("timed out"), std::string::npos) << response.error;
}

} // namespace
