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
    static std::string Range(const ZovJsonValue& get)
    {
        const ZovJsonValue& headers = ZovVar::GetMember(get, "headers");
        for (const char* name : {"Range", "range"}) {
            const ZovJsonValue& range = ZovVar::GetMember(headers, name);
            if (range.IsString())
                return range.GetString();
        }
        return {};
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
                                           FaultCase{"other_total", R"({"total":299999})"}),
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
    EXPECT_NE(error.mMessage.find(" expected size: 5000 actual size: 4999 num retries: 0"),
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

} // namespace
