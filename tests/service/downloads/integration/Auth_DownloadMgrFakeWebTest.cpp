// The download manager's transfers against the fake web API as its own
// process over HTTPS, through the real HTTP client: ranges, parallel
// segments, faults and their retries, and the joined file's digest.

#include "service/rooms/downloads/DownloadRoomFixture.h"

#include "cloud/Cloud_Curl.h"
#include "foundation/ZovVar.h"
#include "runtime/files/ZovSha384.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <gtest/gtest.h>

using namespace dltest;
using namespace Auth_DownloadSteps;

namespace {

constexpr uint64_t kGiB = 1073741824ull;

// The digest of the fake's pattern bytes ("A".."Z" repeated) of a length.
std::string PatternDigest(uint64_t length)
{
    std::string block(26 * 4096, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('A' + i % 26);
    ZovSha384 sha;
    for (uint64_t left = length; left > 0;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        EXPECT_TRUE(sha.Update(block.data(), step));
        left -= step;
    }
    sha.Finish();
    return sha.ToHexString();
}

class DownloadMgrFakeWebTest : public DownloadRoomFixture {
protected:
    DownloadMgrFakeWebTest() : DownloadRoomFixture(Time::eReal) {}

    void SetUp() override
    {
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        Ntwk_CurlSettings settings;
        settings.mCABundle = mFake.CABundle();
        mCurl = std::make_shared<Cloud_Curl>(1, settings);
        mCurl->Initialize();
        DownloadRoomFixture::SetUp();
        // Real time: retries wait a little only. The files are written
        // whole, so their blocks are reserved as in the service.
        mManager->SetTransferLimits({std::chrono::milliseconds(10), 1024, 60, true});
        // The install steps record the digest of every joined component.
        mManager->SetInstallStep([this](uint32_t step, const Auth_PluginPtr& item,
                                        std::function<void(const char*)> done) {
            if (step == eStartInstallation)
                for (const auto& component : *item->mComponents) {
                    ZovSha384 sha;
                    EXPECT_TRUE(sha.UpdateFromFile(component->mFilePath));
                    sha.Finish();
                    mDigests[component->GetName()] = sha.ToHexString();
                }
            done(nullptr);
        });
    }
    void TearDown() override
    {
        DownloadRoomFixture::TearDown();
        mCurl->Shutdown();
        mCurl.reset();
    }
    IHTTP_Client* HTTPClient() override { return mCurl.get(); }

    std::string FileURL(const std::string& name) const
    {
        return mFake.HttpsURL("/files/" + name, fakeweb::kFilesHost);
    }
    // The version table's files: name to its entry's JSON text.
    void Serve(const std::map<std::string, std::string>& files)
    {
        std::string table = R"({"plugins":{},"files":{)";
        bool first = true;
        for (const auto& [name, entry] : files) {
            table += (first ? "\"/files/" : ",\"/files/") + name + "\":" + entry;
            first = false;
        }
        ASSERT_TRUE(mFake.LoadVersionTable(table + "}}"));
    }
    void Download(const std::string& id, const std::string& name, uint64_t size)
    {
        AddPlugin(id, {{name, size, FileURL(name)}});
        ASSERT_EQ(mManager->DownloadPlugin(Request(id)), nullptr);
    }
    bool WaitDone(size_t count)
    {
        return RunMainUntil([&] { return mDone.size() >= count; }, std::chrono::seconds(240));
    }
    // The fake's log lines of GETs of a file.
    std::vector<ZovJsonDocument> Gets(const std::string& name) const
    {
        std::vector<ZovJsonDocument> gets;
        for (const auto& line : mFake.LogLines()) {
            ZovJsonDocument document;
            if (!ZovVar::ParseJSON(document, line))
                continue;
            const ZovJsonValue& path = ZovVar::GetMember(document, "path");
            const ZovJsonValue& method = ZovVar::GetMember(document, "method");
            if (path.IsString() && path.GetString() == "/files/" + name && method.IsString() &&
                std::string(method.GetString()) == "GET")
                gets.push_back(std::move(document));
        }
        return gets;
    }
    static std::string Header(const ZovJsonValue& get, const char* name, const char* lower)
    {
        const ZovJsonValue& headers = ZovVar::GetMember(get, "headers");
        for (const char* key : {name, lower}) {
            const ZovJsonValue& value = ZovVar::GetMember(headers, key);
            if (value.IsString())
                return value.GetString();
        }
        return {};
    }
    static std::string Range(const ZovJsonValue& get) { return Header(get, "Range", "range"); }
    static std::vector<std::string> Ranges(const std::vector<ZovJsonDocument>& gets)
    {
        std::vector<std::string> ranges;
        for (const auto& get : gets)
            ranges.push_back(Range(get));
        return ranges;
    }
    Auth_SegmentPtr FirstSegment(const std::string& id)
    {
        const auto item = Queued(id);
        if (!item || !item->mComponents || item->mComponents->empty() ||
            item->mComponents->front()->mSegments.empty())
            return nullptr;
        return item->mComponents->front()->mSegments.front();
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Curl> mCurl;
    std::map<std::string, std::string> mDigests;
};

TEST_F(DownloadMgrFakeWebTest, OneByteOverAGibibyteIsFetchedInElevenRangesTenAtATime)
{
    const uint64_t size = kGiB + 1;
    Serve({{"big.bin", R"({"size":)" + std::to_string(size) + "}"}});
    Download("big", "big.bin", size);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0], (std::pair<std::string, std::string>{"big", ""}));
    const auto gets = Gets("big.bin");
    ASSERT_EQ(gets.size(), 11u);
    std::set<std::string> ranges;
    int64_t mostInFlight = 0;
    for (const auto& get : gets) {
        ranges.insert(Range(get));
        mostInFlight = std::max(mostInFlight, ZovVar::ToInt64(ZovVar::GetMember(get, "in_flight")));
    }
    EXPECT_EQ(ranges.count("bytes=0-104857599"), 1u);
    EXPECT_EQ(ranges.count("bytes=1048576000-1073741824"), 1u);
    EXPECT_EQ(ranges.size(), 11u);
    EXPECT_LE(mostInFlight, 10);
    EXPECT_EQ(mDigests["big.bin"], PatternDigest(size));
}

TEST_F(DownloadMgrFakeWebTest, ExactlyAGibibyteIsOneGetWithoutARange)
{
    Serve({{"one.bin", R"({"size":)" + std::to_string(kGiB) + "}"}});
    Download("one", "one.bin", kGiB);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    const auto gets = Gets("one.bin");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(Range(gets[0]), "");
}

struct FaultCase {
    const char* name;
    const char* fault;
};

class DownloadMgrFakeWebFaultTest : public DownloadMgrFakeWebTest,
                                    public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadMgrFakeWebFaultTest, AFaultyAnswerIsRetriedAndTheFileArrivesWhole)
{
    Serve({{"c.bin", std::string(R"({"size":300000,"faults":[)") + GetParam().fault + "]}"}});
    Download("p1", "c.bin", 300000);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(Gets("c.bin").size(), 2u);
    EXPECT_EQ(mDigests["c.bin"], PatternDigest(300000));
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadMgrFakeWebFaultTest,
                         ::testing::Values(FaultCase{"status_500", R"({"status":500})"},
                                           FaultCase{"one_byte_short", R"({"short":true})"},
                                           FaultCase{"cut_off", R"({"cut":1000})"},
                                           FaultCase{"other_total", R"({"total":299999})"},
                                           FaultCase{"longer_than_announced",
                                                     R"({"total":30000000})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadMgrFakeWebTest, ThreeFaultsPauseTheItemWithTheReportOnTheServedObject)
{
    Serve({{"c.bin", R"({"size":5000,"faults":[{"status":500},{"status":503},{"short":true}]})"}});
    Download("p1", "c.bin", 5000);
    ASSERT_TRUE(
        RunMainUntil([&] { return Queued("p1")->mInstallState == Zov::eInstallState_Paused; },
                     std::chrono::seconds(60)));
    const auto& error = mHost.mCatalogue["p1"]->GetError();
    EXPECT_EQ(error.mCode, "auth.remote_server_error");
    EXPECT_NE(error.mMessage.find("Error saving segment: c.bin HTTP code: 200"), std::string::npos)
        << error.mMessage;
    // The short reply was refused by its announced length, before a byte of
    // it was written.
    EXPECT_NE(error.mMessage.find(std::string(IHTTP_Client::kWrongLengthError) +
                                  " expected size: 5000 actual size: 0 num retries: 0"),
              std::string::npos)
        << error.mMessage;
    ASSERT_TRUE(RunMainUntil([&] { return mHost.mTrackersMade == 1; }));
    EXPECT_EQ(Gets("c.bin").size(), 3u);
    EXPECT_TRUE(mDone.empty());

    // The network "returns": the item is fetched again and ends.
    mHost.mTracker->SetReachable(true);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(mDigests["c.bin"], PatternDigest(5000));
}

// A paused download keeps what it has: the resume asks for the rest with
// the server's validator, and the file arrives whole.
TEST_F(DownloadMgrFakeWebTest, APausedDownloadResumesWithARangeAndIfRange)
{
    constexpr uint64_t kSize = 3000000;
    Serve({{"r.bin", R"({"size":3000000,"etag":"\"r-1\"","faults":[{"rate":300000}]})"}});
    Download("p1", "r.bin", kSize);
    ASSERT_TRUE(RunMainUntil([&] {
        const auto segment = FirstSegment("p1");
        return segment && segment->mAttemptWritten && segment->BytesOnDisk() >= 300000;
    }));
    mManager->PauseDownload("p1");
    ASSERT_TRUE(
        RunMainUntil([&] { return Queued("p1")->mInstallState == Zov::eInstallState_Paused; }));
    const uint64_t kept = FirstSegment("p1")->BytesOnDisk();
    EXPECT_GE(kept, 300000u);
    EXPECT_LT(kept, kSize);
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    const auto gets = Gets("r.bin");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(Range(gets[0]), "");
    // At least what was kept at the pause (more may have landed meanwhile).
    const std::string resumed = Range(gets[1]);
    ASSERT_EQ(resumed.rfind("bytes=", 0), 0u) << resumed;
    EXPECT_GE(std::stoull(resumed.substr(6)), kept);
    EXPECT_EQ(resumed.back(), '-');
    EXPECT_EQ(Header(gets[1], "If-Range", "if-range"), "\"r-1\"");
    EXPECT_EQ(mDigests["r.bin"], PatternDigest(kSize));
}

struct StartOverCase {
    const char* name;
    const char* faults;
};

class DownloadMgrFakeWebStartOverTest : public DownloadMgrFakeWebTest,
                                        public ::testing::WithParamInterface<StartOverCase> {};

// A cut transfer resumes with a range; a reply to that range that is not
// exactly its bytes (a whole body, a changed resource, bytes from another
// offset) is refused before it is written and the segment starts over.
TEST_P(DownloadMgrFakeWebStartOverTest, AResumeAnsweredWithOtherBytesStartsTheSegmentOver)
{
    Serve({{"c.bin", std::string(R"({"size":300000,"faults":[{"cut":100000},)") +
                         GetParam().faults + "]}"}});
    Download("p1", "c.bin", 300000);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(Ranges(Gets("c.bin")), (std::vector<std::string>{"", "bytes=100000-", ""}));
    EXPECT_EQ(mDigests["c.bin"], PatternDigest(300000));
}

INSTANTIATE_TEST_SUITE_P(Replies, DownloadMgrFakeWebStartOverTest,
                         ::testing::Values(StartOverCase{"whole_body", R"({"whole":true})"},
                                           StartOverCase{"other_offset", R"({"shift":4096})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The changed resource: the cut reply named another validator, so the
// resume's If-Range does not match and the whole body comes back.
TEST_F(DownloadMgrFakeWebTest, AResumeSendsTheValidatorOfTheReplyItContinues)
{
    Serve({{"v.bin", R"({"size":300000,"faults":[{"cut":100000,"etag":"\"older\""}]})"}});
    Download("p1", "v.bin", 300000);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    const auto gets = Gets("v.bin");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(Header(gets[1], "If-Range", "if-range"), "\"older\"");
    EXPECT_EQ(Range(gets[2]), "") << "the segment started over";
    EXPECT_EQ(mDigests["v.bin"], PatternDigest(300000));
}

// A range of a split component whose reply carries the right length from
// another offset never reaches the joined file.
TEST_F(DownloadMgrFakeWebTest, ARangeFromAnotherOffsetIsRefusedAndFetchedAgain)
{
    const uint64_t size = kGiB + 1;
    Serve({{"big.bin", R"({"size":)" + std::to_string(size) + R"(,"faults":[{"shift":4096}]})"}});
    Download("big", "big.bin", size);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(Gets("big.bin").size(), 12u);
    EXPECT_EQ(mDigests["big.bin"], PatternDigest(size));
}

// Three faults pause the item; the resume gives the segment its retries
// again, so one more fault is retried instead of pausing it at once.
TEST_F(DownloadMgrFakeWebTest, AResumedDownloadHasItsRetriesAgain)
{
    Serve({{"c.bin", R"({"size":5000,"faults":[{"status":503},{"status":503},{"status":503},)"
                     R"({"status":503}]})"}});
    Download("p1", "c.bin", 5000);
    ASSERT_TRUE(
        RunMainUntil([&] { return Queued("p1")->mInstallState == Zov::eInstallState_Paused; }));
    ASSERT_EQ(mManager->DownloadPlugin(Request("p1")), nullptr);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(mDone[0].second, "");
    EXPECT_EQ(Gets("c.bin").size(), 5u);
    EXPECT_EQ(mDigests["c.bin"], PatternDigest(5000));
}

// A trickle below the floor fails as a stalled transfer and is retried; the
// retry asks for what the trickle did not bring.
TEST_F(DownloadMgrFakeWebTest, ATrickleBelowTheFloorIsRetried)
{
    mManager->SetTransferLimits({std::chrono::milliseconds(10), 1000, 1, true});
    Serve({{"t.bin", R"({"size":5000,"faults":[{"rate":20}]})"}});
    Download("p1", "t.bin", 5000);
    ASSERT_TRUE(RunMainUntil([&] { return !mDone.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(mDone[0].second, "");
    const auto gets = Gets("t.bin");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(mDigests["t.bin"], PatternDigest(5000));
}

} // namespace
