// The HTTP client's drivers against the fake web API: request ids, cancel,
// shutdown with transfers in flight, blocking mode, time-outs and what the
// debug log shows of a request.

#include "cloud/integration/CurlTestSupport.h"

#include "cloud/Cloud_HttpApiUsage.h"
#include "support/LogCapture.h"

#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace curltest;

namespace {

class CurlDriversTest : public FakeWebApiTest {};

class TimeOutListener : public HTTP_ClientListener {
public:
    void RequestTimedOut(const std::string& url) override
    {
        mURLs.push_back(url);
        mOnMain = mOnMain && ZovDispatch::IsMainThread();
    }
    std::vector<std::string> mURLs;
    bool mOnMain = true;
};

TEST_F(CurlDriversTest, IdsNameTheDriverAndItsRequestNumber)
{
    Start(3);
    std::vector<uint32_t> ids;
    std::vector<std::shared_ptr<Handoff<Response>>> handoffs;
    for (int i = 0; i < 4; ++i) {
        handoffs.push_back(std::make_shared<Handoff<Response>>());
        ids.push_back(mCurl->HTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
                                         Into(handoffs.back()), nullptr));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 16777217, 33554433, 2}));
    for (auto& handoff : handoffs) {
        auto response = handoff->Wait();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
    }

    // The numbers of a driver wrap after 24 bits.
    mCurl->SetRequestCounter(1, 16777214);
    std::vector<uint32_t> wrapped;
    for (int i = 0; i < 6; ++i) {
        handoffs.push_back(std::make_shared<Handoff<Response>>());
        wrapped.push_back(mCurl->HTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
                                             Into(handoffs.back()), nullptr));
    }
    // Requests 5 to 10 go to drivers 1, 2, 0, 1, 2, 0.
    EXPECT_EQ(wrapped[0], (1u << 24) | 16777215u);
    EXPECT_EQ(wrapped[3], (1u << 24) | 0u);
    EXPECT_EQ(wrapped[1] >> 24, 2u);
    EXPECT_EQ(wrapped[2] >> 24, 0u);
    for (auto& handoff : handoffs)
        EXPECT_TRUE(handoff->Wait());
}

TEST_F(CurlDriversTest, CancelFindsWhatRunsAndNothingElse)
{
    Start();
    // Right after issue: found, and its completion never comes.
    auto stalled = std::make_shared<Handoff<Response>>();
    const uint32_t id = mCurl->HTTPRequest(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/stall?after=10"), Into(stalled), nullptr);
    auto cancelled = std::make_shared<Handoff<bool>>();
    mCurl->CancelRequest(id, [cancelled](bool removed) { cancelled->Set(removed); });
    EXPECT_EQ(cancelled->Wait(), true);

    // After its completion: nothing to find.
    auto done = std::make_shared<Handoff<Response>>();
    const uint32_t finished =
        mCurl->HTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"), Into(done), nullptr);
    ASSERT_TRUE(done->Wait());
    auto late = std::make_shared<Handoff<bool>>();
    mCurl->CancelRequest(finished, [late](bool removed) { late->Set(removed); });
    EXPECT_EQ(late->Wait(), false);
    EXPECT_EQ(done->Count(), 1);
    EXPECT_EQ(stalled->Count(), 0);

    // After shutdown: nothing is called at all.
    Stop();
    auto afterShutdown = std::make_shared<Handoff<bool>>();
    Cloud_Curl client(1, Settings());
    client.Initialize();
    client.Shutdown();
    client.CancelRequest(1, [afterShutdown](bool removed) { afterShutdown->Set(removed); });
    EXPECT_FALSE(afterShutdown->Wait(std::chrono::milliseconds(200)));
    EXPECT_EQ(stalled->Count(), 0);
}

TEST_F(CurlDriversTest, ShutdownWithTransfersInFlightDropsThemCleanly)
{
    Start(2);
    std::vector<std::shared_ptr<Handoff<Response>>> handoffs;
    for (int i = 0; i < 6; ++i) {
        handoffs.push_back(std::make_shared<Handoff<Response>>());
        mCurl->HTTPRequest(IHTTP_Client::eHTTP_GET,
                           mFake.HttpsURL(i % 2 ? "/stall?after=100" : "/bytes/50000000"),
                           Into(handoffs.back()), nullptr);
    }
    // Let the transfers get under way, then stop in the middle of them.
    ASSERT_TRUE(RunMainUntil([&] { return LogLinesWith({"/stall"}).size() == 3; }));
    Stop();
    for (auto& handoff : handoffs)
        EXPECT_LE(handoff->Count(), 1);
}

// A request in flight at the shutdown, and one issued after it, are each
// answered once with the shutdown error: no caller is left waiting.
TEST_F(CurlDriversTest, EveryRequestIsAnsweredOnceAtShutdownToo)
{
    Start();
    auto inFlight = std::make_shared<Handoff<Response>>();
    mCurl->HTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/stall?after=100"), Into(inFlight),
                       nullptr);
    ASSERT_TRUE(RunMainUntil([&] { return LogLinesWith({"/stall"}).size() == 1; }));
    Stop();
    const std::optional<Response> dropped = inFlight->Wait();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, 0);
    EXPECT_EQ(dropped->error, IHTTP_Client::kShutDownError);
    EXPECT_EQ(inFlight->Count(), 1);

    Cloud_Curl client(1, Settings());
    client.Initialize();
    client.Shutdown();
    auto late = std::make_shared<Handoff<Response>>();
    EXPECT_EQ(
        client.HTTPRequest(IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"), Into(late), nullptr),
        0u);
    ASSERT_EQ(late->Count(), 1) << "answered at once";
    EXPECT_EQ(late->Wait()->error, IHTTP_Client::kShutDownError);
}

// Whether a thread of this process bears the name.
bool ThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

// A cancel's answer runs on the driver thread, which holds the driver
// meanwhile; a shutdown then must still end the thread and let the driver go
// before it returns, not leave it to that thread to tear down libcurl's and
// the TLS library's state after the client has gone.
TEST_F(CurlDriversTest, ShutdownEndsTheDriverThreadsWhileTheyHoldTheirDriver)
{
    Start(1);
    struct Answer {
        Handoff<bool> entered;
        std::atomic<bool> released{false};
        std::atomic<bool> returned{false};
    };
    auto answer = std::make_shared<Answer>();
    mCurl->CancelRequest(12345, [answer](bool) {
        answer->entered.Set(true);
        answer->released.wait(false);
        answer->returned = true;
    });
    ASSERT_TRUE(answer->entered.Wait());
    std::thread releaser([answer] {
        answer->released = true;
        answer->released.notify_all();
    });
    Stop();
    EXPECT_TRUE(answer->returned);
    EXPECT_FALSE(ThreadNamed("Cloud_Curl"));
    releaser.join();
}

TEST_F(CurlDriversTest, BlockingModeRunsRequestsOneByOne)
{
    Ntwk_CurlSettings settings = Settings();
    settings.mBlocking = true;
    Start(1, settings);
    auto order = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto record = [order, mutex](std::string name) {
        std::lock_guard lock(*mutex);
        order->push_back(std::move(name));
    };
    auto slow = std::make_shared<HTTP_Options>();
    slow->mTimeout = 1;
    auto first = std::make_shared<Handoff<Response>>();
    auto second = std::make_shared<Handoff<Response>>();
    mCurl->HTTPRequest(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/stall?after=10"),
        [first, record](int32_t status, const std::string& error, ZovCharStreamPtr body) {
            record("stall");
            first->Set(Response{status, error, body});
        },
        slow);
    mCurl->HTTPRequest(
        IHTTP_Client::eHTTP_GET, mFake.HttpsURL("/json"),
        [second, record](int32_t status, const std::string& error, ZovCharStreamPtr body) {
            record("json");
            second->Set(Response{status, error, body});
        },
        nullptr);
    ASSERT_TRUE(second->Wait());
    ASSERT_TRUE(first->Wait());
    EXPECT_EQ(second->Wait()->status, 200);
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*order, (std::vector<std::string>{"stall", "json"}));
}

TEST_F(CurlDriversTest, ATimeOutReachesEveryListenerOnceOnTheMainThread)
{
    auto recorded = std::make_shared<std::vector<std::pair<int, long>>>();
    auto mutex = std::make_shared<std::mutex>();
    Ntwk_CurlSettings settings = Settings();
    settings.mOptionRecorder = [recorded, mutex](uint32_t, int option, long value) {
        std::lock_guard lock(*mutex);
        recorded->emplace_back(option, value);
    };
    Start(1, settings);
    TimeOutListener one;
    TimeOutListener two;
    mCurl->AddListener(&one);
    mCurl->AddListener(&two);

    auto options = std::make_shared<HTTP_Options>();
    options->mTimeout = 1;
    const std::string url = mFake.HttpsURL("/stall?after=10");
    const Response response = Get(url, options);
    EXPECT_EQ(response.status, 0);
    EXPECT_NE(response.error.find("imed out"), std::string::npos) << response.error;
    ASSERT_TRUE(RunMainUntil([&] { return one.mURLs.size() == 1 && two.mURLs.size() == 1; }));
    // A notice is posted to the main context before its transfer's
    // completion: once the completion ran, running what is queued shows all.
    DrainMainLoop();
    EXPECT_EQ(one.mURLs, std::vector<std::string>{url});
    EXPECT_EQ(two.mURLs, std::vector<std::string>{url});
    EXPECT_TRUE(one.mOnMain && two.mOnMain);

    // Other failures are not time-outs.
    Get("https://nothing.invalid/");
    DrainMainLoop();
    EXPECT_EQ(one.mURLs.size(), 1u);

    // Every transfer carries the low-speed limit: under 10 B/s for 60 s.
    std::lock_guard lock(*mutex);
    std::map<int, long> options_;
    for (const auto& [option, value] : *recorded)
        options_[option] = value;
    EXPECT_EQ(options_[CURLOPT_LOW_SPEED_LIMIT], 10);
    EXPECT_EQ(options_[CURLOPT_LOW_SPEED_TIME], 60);
    EXPECT_EQ(options_[CURLOPT_TIMEOUT], 1);
    EXPECT_EQ(options_.count(CURLOPT_SSL_VERIFYPEER), 0u) << "verification stays on";
    mCurl->RemoveListener(&one);
    mCurl->RemoveListener(&two);
}

// A time-out is told to the listeners of the client that sent the request,
// not to those of the process's client.
TEST_F(CurlDriversTest, ATimeOutReachesTheListenersOfTheClientThatSentIt)
{
    Start();
    TimeOutListener process;
    mCurl->AddListener(&process);
    const auto own = std::make_shared<Cloud_Curl>(1, Settings());
    own->Initialize();
    TimeOutListener mine;
    own->AddListener(&mine);

    auto options = std::make_shared<HTTP_Options>();
    options->mTimeout = 1;
    const std::string url = mFake.HttpsURL("/stall?after=10");
    auto handoff = std::make_shared<Handoff<Response>>();
    own->HTTPRequest(IHTTP_Client::eHTTP_GET, url, Into(handoff), options);
    ASSERT_TRUE(handoff->Wait());
    ASSERT_TRUE(RunMainUntil([&] { return mine.mURLs.size() == 1; }));
    DrainMainLoop();
    EXPECT_EQ(mine.mURLs, std::vector<std::string>{url});
    EXPECT_TRUE(process.mURLs.empty());

    own->RemoveListener(&mine);
    own->Shutdown();
    mCurl->RemoveListener(&process);
}

TEST_F(CurlDriversTest, TheDebugLogShowsNoSecretHeaderOrBody)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Start();
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders = {"Authorization: Bearer sEcReT-tOkEn", "X-Api-Key: kEy-VaLuE",
                         "Cookie: session=cOoKiE", "X-Visible: shown-value"};
    options->mPostData = R"({"email":"me@example.com","password":"pAsSwOrD","name":"Ann"})";
    EXPECT_EQ(Get(mFake.HttpsURL("/headers"), options, IHTTP_Client::eHTTP_POST).status, 200);
    Stop();
    bool sawHeaders = false;
    bool sawBody = false;
    for (const std::string& text : log.Texts()) {
        for (const char* secret :
             {"sEcReT-tOkEn", "kEy-VaLuE", "cOoKiE", "pAsSwOrD", "me@example.com"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        sawHeaders = sawHeaders || text.find("shown-value") != std::string::npos;
        sawBody = sawBody || text.find("<password>") != std::string::npos;
    }
    EXPECT_TRUE(sawHeaders);
    EXPECT_TRUE(sawBody);
    EXPECT_TRUE(log.Contains("Authorization:"));
}

// A URL carrying a key (the cloud-log intake's) is shown by its log name in
// every line of the client, in time-out notices and in the usage count.
TEST_F(CurlDriversTest, ALogNameStandsForAKeyedURLInLinesTimeOutsAndCounts)
{
    constexpr const char* kKey = "k3yInThePath0123456789abcdef";
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    Start();
    // The client's start-up applied the built-in switch (off); turn it on.
    struct UsageOn {
        UsageOn() { Cloud_HttpApiUsage::Instance().Configure(true, 300); }
        ~UsageOn() { Cloud_HttpApiUsage::Instance().Shutdown(); }
    } usage;
    TimeOutListener listener;
    mCurl->AddListener(&listener);
    const std::string shown = mFake.HttpsURL("") + "/{key}";
    auto keyed = [&shown] {
        auto options = std::make_shared<HTTP_Options>();
        options->mLogName = shown;
        options->mPostData = "[]";
        return options;
    };

    auto posted = std::make_shared<Handoff<int32_t>>();
    mCurl->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, mFake.HttpsURL("/headers?key=") + kKey,
        [posted](int32_t status, const std::string&, ZovJsonDocumentPtr) { posted->Set(status); },
        keyed());
    EXPECT_EQ(posted->Wait(), std::optional<int32_t>(200));
    auto slow = keyed();
    slow->mTimeout = 1;
    EXPECT_EQ(Get(mFake.HttpsURL("/stall?after=10&key=") + kKey, slow).status, 0);
    ASSERT_TRUE(RunMainUntil([&] { return listener.mURLs.size() == 1; }));
    DrainMainLoop();
    EXPECT_EQ(listener.mURLs, std::vector<std::string>{shown});
    mCurl->RemoveListener(&listener);
    Stop();

    for (const std::string& text : log.Texts())
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_TRUE(log.Contains("HTTPRequestVar(request):"));
    EXPECT_TRUE(log.Contains(shown));
    uint64_t counted = 0;
    for (const auto& host : Cloud_HttpApiUsage::Instance().Snapshot()) {
        EXPECT_EQ(host.mHost.find(kKey), std::string::npos) << host.mHost;
        if (host.mHost == shown)
            for (const auto& endpoint : host.mEndpoints)
                counted += endpoint.mSuccesses + endpoint.mFailures;
    }
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(Cloud_HttpApiUsage::Instance().BuildReport().find(kKey), std::string::npos);
}

} // namespace
