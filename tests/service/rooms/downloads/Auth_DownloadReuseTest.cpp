// The reuse of installed data files whose recorded digest matches the
// catalogue's.

#include "DownloadRoomFixture.h"

#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "support/FeatureKeyValues.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace dltest;

namespace {

// An installed plug-in whose data folder and recorded digests the test sets.
class InstalledWithData : public Auth_SrvDiskPluginBase {
public:
    std::string GetType() const override { return "disk_plugin"; }
    // Hands back the digests the test recorded without looking at the disk, so a case can claim
    // any digest for the same file.
    bool ListFiles(FileHashes& files) override
    {
        files = mFiles;
        return true;
    }
    // Completes before it returns, with the inherited result; an empty completion is accepted.
    void Verify(VerifyCompletion completion) override
    {
        if (completion)
            completion(passed);
    }
    // Accepts every version, so an incompatible data folder is never the reason for a fetch.
    bool CheckDataCompatibility(const std::string&) override { return true; }
    std::string GetManifestPath() override { return {}; }

    // Maps a path relative to the data folder to its recorded digest.
    FileHashes mFiles;

protected:
    explicit InstalledWithData(std::string id) : Auth_SrvDiskPluginBase(std::move(id)) {}
};

// The recorded digest is set against the catalogue's digest-1; gets is the number of requests
// expected, where 0 means the installed file is reused.
struct ReuseCase {
    const char* name;
    const char* recorded;
    bool noReuseKey;
    bool archive;
    size_t gets;
};

class DownloadMgrReuseTest : public DownloadRoomFixture,
                             public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(DownloadMgrReuseTest, AnEqualDigestMakesNoRequest)
{
    const auto& c = GetParam();
    // Optional because the key is set in one case only, yet must then stay set until the test
    // ends.
    std::optional<zovtest::ScopedKeyValue<ZovFeatureKey_Bool, bool>> noReuse;
    if (c.noReuseKey)
        noReuse.emplace(ConfigKey_14419180831976346713, true);
    const auto data = mHome.Path() / "installed-data";
    std::filesystem::create_directories(data);
    // Five bytes, the size the catalogue entry below gives for the file.
    std::ofstream(data / "a.wav") << "sound";
    auto installed = Auth_SrvPluginBase::CreateInstance<InstalledWithData>("p1");
    installed->SetDataFolderPath(data.string());
    installed->mFiles[ZovFileUtils::Path("a.wav")] = c.recorded;
    mHost.mInstalled["p1"] = installed;
    auto plugin =
        AddPlugin("p1", {{"p1.orlencomponent/data/a.wav", 5, "https://files.test/a", "digest-1"}});
    plugin->SetPluginType("orlencomponent");
    DownloadPluginProps request = Request("p1");
    if (c.archive)
        request.archivePath = (mHome.Path() / "archive").string();
    ASSERT_EQ(mManager->DownloadPlugin(request), nullptr);
    const auto item = Queued("p1");
    ASSERT_NE(item, nullptr);
    Settle();
    EXPECT_EQ(mHTTP.mRequests.size(), c.gets);
    ASSERT_EQ(item->mComponents->size(), 1u);
    const auto& component = item->mComponents->front();
    // A reused component points at the installed file itself; a fetched one leaves the path empty.
    EXPECT_EQ(component->mExistingPath, c.gets == 0 ? (data / "a.wav").string() : "");
    // Has nothing to answer in the reuse case, which must complete without a transfer.
    AnswerAll(5);
    WaitGone("p1");
    EXPECT_EQ(mDone, (decltype(mDone){{"p1", ""}}));
}

// Each row after the first changes one thing from it, so a request can be put down to that change
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadMgrReuseTest,
                         ::testing::Values(ReuseCase{"equal_digest", "digest-1", false, false, 0},
                                           ReuseCase{"other_digest", "digest-2", false, false, 1},
                                           ReuseCase{"no_reuse_key", "digest-1", true, false, 1},
                                           ReuseCase{"archive_mode", "digest-1", false, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
