// The download items: components and their segments, the join, the
// dependency aggregator, the items' folders and the archive manifest.

#include "DownloadRoomFixture.h"

#include "service/core/Auth_FileIO.h"
#include "service/downloads/Auth_ArchiveManifest.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "support/HelperToolClientFake.h"
#include "support/ImmutableFile.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

// A value of -1 in lastStart and lastEnd stands for a component that was not split: its one
// segment carries no byte range and takes the whole size.
struct SplitCase {
    const char* name;
    uint64_t size;
    size_t segments;
    uint64_t lastSize;
    int64_t lastStart;
    int64_t lastEnd;
};

class DownloadMgrComponentSplitTest : public ::testing::TestWithParam<SplitCase> {};

// The limit itself is not split: 1073741824 bytes stay one segment. One byte more gives ten
// segments of 104857600 bytes, together 1048576000, and an eleventh with the remaining 25165825.
// Range ends are inclusive, so that last one runs from 1048576000 to 1073741824, which is the
// component's size less one.
TEST_P(DownloadMgrComponentSplitTest, ASizeAboveOneGibibyteIsCutIntoHundredMebibyteRanges)
{
    Auth_Component component("big.bin", "https://files.test/big.bin");
    component.mVersion = "1.0";
    component.mPluginID = "p1";
    component.mSize = GetParam().size;
    // The name, version and size have to be set before this call, because the segments' hashed
    // names and ranges are worked out from them here.
    component.CreateSegments("/tmp/segments");
    ASSERT_EQ(component.mSegments.size(), GetParam().segments);
    // The last segment holds the remainder, so a wrong start, end or count shows up in it first.
    // The loop below checks what the segments have in common.
    const auto& last = *component.mSegments.back();
    EXPECT_EQ(last.mSize, GetParam().lastSize);
    EXPECT_EQ(last.mRangeStart, GetParam().lastStart);
    EXPECT_EQ(last.mRangeEnd, GetParam().lastEnd);
    uint64_t total = 0;
    for (size_t i = 0; i < component.mSegments.size(); ++i) {
        const auto& segment = *component.mSegments[i];
        total += segment.mSize;
        // The suffix counts from 1 while the offset counts from 0: the segment with suffix 3
        // starts at 2 * 104857600 = 209715200. A component in one piece keeps its plain name.
        const std::string name =
            GetParam().segments == 1 ? "big.bin" : "big.bin.zovsplit_" + std::to_string(i + 1);
        EXPECT_EQ(segment.mName, name);
        // Every segment goes in place into one file, named by the component's
        // hashed name at its version, at the segment's own offset.
        EXPECT_EQ(segment.mFilePath,
                  "/tmp/segments/" + Auth_FileIO::GetHashedName("big.bin", "1.0").ToDashedString());
        EXPECT_EQ(segment.mFileOffset, GetParam().segments == 1 ? 0u : i * 104857600ull);
        // The identifier is hashed from the segment's own name, not the component's. The pieces of
        // a split component share one file path, so the path could not tell them apart; for an
        // unsplit component both hashes are the same.
        EXPECT_EQ(segment.mUID, Auth_FileIO::GetHashedName(name, "1.0"));
        EXPECT_EQ(segment.mRetriesLeft, 3);
    }
    // Together with the offsets checked above, the sum shows that the ranges cover the component
    // without a gap or an overlap: 10 * 104857600 + 25165825 = 1073741825.
    EXPECT_EQ(total, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadMgrComponentSplitTest,
                         ::testing::Values(SplitCase{"exactly_one_gibibyte", 1073741824ull, 1,
                                                     1073741824ull, -1, -1},
                                           SplitCase{"one_byte_more", 1073741825ull, 11,
                                                     25165825ull, 1048576000, 1073741824},
                                           SplitCase{"small", 10, 1, 10, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Replaces a file that is already there, since the stream truncates on opening. The stream is a
// temporary that closes at the end of the statement, so the text is in the file when the function
// returns.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one has to ask fs::exists.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const Auth_Component::Joiner kJoin = [](std::deque<std::string>& sources,
                                        const std::string& destination) {
    return Auth_FileIO::JoinPathsToFile(sources, destination);
};

// segmentsStay tells whether the join was skipped: an untouched set of segments means that the
// existing file was accepted as the finished component.
struct JoinCase {
    const char* name;
    const char* existing; // null: no file at the component's path
    bool segmentsStay;
};

class DownloadMgrComponentJoinTest : public ::testing::TestWithParam<JoinCase> {
protected:
    zovtest::TempDir mDir;
};

// Join decides by size alone. An existing file of exactly mSize bytes is kept whatever it
// contains, and the segments are left in place; with no file, or one of another size, the segments
// are joined afresh and their files removed.
TEST_P(DownloadMgrComponentJoinTest, OnlyAFileOfExactlyTheSizeCountsAsJoined)
{
    Auth_Component component("c.bin", "https://files.test/c.bin");
    // Two parts of three bytes each make six, so "ABCDE" is one short and "ABCDEFG" one too long.
    component.mSize = 6;
    component.mFilePath = (mDir.Path() / "joined").string();
    for (const char* part : {"abc", "def"}) {
        auto segment = std::make_shared<Auth_Segment>();
        segment->mFilePath = (mDir.Path() / part).string();
        Write(segment->mFilePath, part);
        component.mSegments.push_back(segment);
    }
    if (GetParam().existing)
        Write(component.mFilePath, GetParam().existing);
    EXPECT_EQ(component.Join(kJoin), nullptr);
    // Upper case marks the old file and lower case the joined one, so the text shows which of them
    // was kept. In the longer case a join that overwrote without truncating would leave "abcdefG"
    // behind.
    EXPECT_EQ(Read(component.mFilePath),
              GetParam().existing && GetParam().segmentsStay ? GetParam().existing : "abcdef");
    EXPECT_EQ(fs::exists(mDir.Path() / "abc"), GetParam().segmentsStay);
}

INSTANTIATE_TEST_SUITE_P(Existing, DownloadMgrComponentJoinTest,
                         ::testing::Values(JoinCase{"none", nullptr, false},
                                           JoinCase{"exact_size", "ABCDEF", true},
                                           JoinCase{"one_short", "ABCDE", false},
                                           JoinCase{"longer", "ABCDEFG", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second segment points to a path where nothing was written, so the join fails after a good
// first part. The failure must not leave a partial file at the component's path, where a later
// join would look for a finished one.
TEST(DownloadMgrComponentJoin, AMissingSegmentFileGivesTheFileKeyAndNoComponentFile)
{
    zovtest::TempDir dir;
    Auth_Component component("c.bin", "https://files.test/c.bin");
    component.mSize = 6;
    component.mFilePath = (dir.Path() / "joined").string();
    for (const char* part : {"abc", "missing"}) {
        auto segment = std::make_shared<Auth_Segment>();
        segment->mFilePath = (dir.Path() / part).string();
        component.mSegments.push_back(segment);
    }
    Write(component.mSegments[0]->mFilePath, "abc");
    EXPECT_STREQ(component.Join(kJoin), "auth.file_io_error");
    EXPECT_FALSE(fs::exists(component.mFilePath));
}

// Each child counts by its weight in the total: 50 percent of "a" is 50 * 100 / 400 = 12.5. A null
// child adds no weight; had its 1000 been counted, the total would be 1400 and the progress about
// 3.57.
TEST(DownloadMgrAggregator, CombinesByWeightAndPassesEveryErrorKeepingTheFirst)
{
    std::vector<double> progress;
    std::vector<std::string> errors;
    Auth_DependencyProgressAggregator aggregator([&](double p) { progress.push_back(p); },
                                                 [&](const char* e) { errors.emplace_back(e); });
    auto a = Auth_Plugin::CreateFromArchive("a", "1", "native", "A");
    auto b = Auth_Plugin::CreateFromArchive("b", "1", "native", "B");
    aggregator.RegisterChild(a, 100);
    aggregator.RegisterChild(b, 300);
    aggregator.RegisterChild(nullptr, 1000);
    aggregator.SetChildProgress("a", 50);
    // An unregistered id changes nothing in the sum, yet the callback still runs and repeats the
    // old value. That is why the expected list holds 12.5 twice.
    aggregator.SetChildProgress("unknown", 99);
    EXPECT_EQ(progress, (std::vector<double>{12.5, 12.5}));
    EXPECT_EQ(aggregator.GetTotalSize(), 400u);

    aggregator.ReportChildError("a", "auth.file_io_error");
    // A null error is no error: it reaches neither the callback nor the stored first error, so the
    // list below has two entries for three reports.
    aggregator.ReportChildError("b", nullptr);
    aggregator.ReportChildError("b", "auth.remote_data_error");
    EXPECT_EQ(errors, (std::vector<std::string>{"auth.file_io_error", "auth.remote_data_error"}));
    EXPECT_STREQ(aggregator.GetFirstError(), "auth.file_io_error");

    // With a total weight of zero there is nothing to divide by, and the progress is reported as 0
    // instead of 80. Both aggregators write to the same list, whose last entry was 12.5, so a 0 at
    // its end must come from this one.
    Auth_DependencyProgressAggregator empty([&](double p) { progress.push_back(p); }, {});
    empty.RegisterNamedChild("x", 0);
    empty.SetChildProgress("x", 80);
    EXPECT_EQ(progress.back(), 0);
}

// The aggregator belongs to the parent, and the child holds it without keeping it alive. An error
// the child reports goes through it into the parent's mError; once the parent is gone, the child
// finds no aggregator, and its reports have to be harmless.
TEST(DownloadMgrAggregator, AParentTakesItsChildsErrorThroughItsOwnAggregator)
{
    auto parent = Auth_Plugin::CreateFromArchive("parent", "1", "native", "P");
    auto child = Auth_Plugin::CreateFromArchive("child", "1", "native", "C");
    parent->CreateDependencyAggregator();
    // Two separate links are made here: this one gives the child somewhere to report to, and the
    // registration below gives its progress a weight in the parent's total.
    child->SetDependencyAggregator(parent->mDependencyAggregator);
    parent->mDependencyAggregator->RegisterChild(child, 10);
    EXPECT_TRUE(child->HasDependencyAggregator());
    child->ReportErrorToAggregator("auth.remote_data_error");
    EXPECT_STREQ(parent->mError, "auth.remote_data_error");
    parent.reset();
    EXPECT_FALSE(child->HasDependencyAggregator());
    child->SetAggregatorProgress(10); // nothing to report into: no effect
}

TEST(DownloadMgrPluginFolders, WithoutADataVolumeBothSetsAreEqualAndCleanupRemovesTheTwoFolders)
{
    zovtest::TempHome home;
    auto item = Auth_Plugin::CreateFromArchive("p1", "1", "native", "P");
    item->SetupTempFolders(nullptr, nullptr);
    item->SetupTempFolders(nullptr, nullptr); // once only
    ASSERT_EQ(item->mTempFolders.size(), 2u);
    EXPECT_EQ(item->mDataPaths.segments, item->mPluginPaths.segments);
    EXPECT_EQ(item->mPluginPaths.segments.filename(), "segments");
    EXPECT_EQ(item->mPluginPaths.segments.parent_path().filename(), "p1");
    // The final staging tree lies in the shared temporary folder.
    EXPECT_NE(item->mPluginPaths.finalStaging.parent_path(),
              item->mPluginPaths.segments.parent_path());
    // A subfolder in each makes the trees non-empty, so the cleanup has to remove them
    // recursively.
    for (const auto& folder : item->mTempFolders)
        fs::create_directories(folder / "p1");
    // The copy keeps the paths for the checks after the cleanup, whatever the cleanup does to the
    // item's own list.
    const auto folders = item->mTempFolders;
    int calls = 0;
    // Starts as a text that is no error key, so that a null afterwards can only have come from the
    // completion and not from a callback that never ran.
    const char* result = "unset";
    item->CleanupTempFolders([&](const char* error) {
        ++calls;
        result = error;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, nullptr);
    for (const auto& folder : folders)
        EXPECT_FALSE(fs::exists(folder));
    item->CleanupTempFolders([&](const char*) { ++calls; });
    EXPECT_EQ(calls, 2) << "a second cleanup completes at once";
}

using zovtest::SetImmutable;

class DownloadMgrPluginFoldersHelperTest : public zovtest::VirtualTimeFixture {};

// An immutable file makes the plain removal of its folder fail. With a helper client handed over
// at setup, the cleanup then asks that client and takes its answer as the result; without one, the
// completion gets an error and no request is made.
TEST_F(DownloadMgrPluginFoldersHelperTest, AFolderThePlainRemovalCannotTakeGoesToTheItemsHelper)
{
    struct Case {
        const char* name;
        bool handed;
    };
    for (const Case& c : {Case{"the client handed with the folders", true},
                          Case{"none handed: as for a lost connection", false}}) {
        SCOPED_TRACE(c.name);
        zovtest::TempHome home;
        const auto fake = std::make_shared<zovtest::HelperToolClientFake>();
        auto item = Auth_Plugin::CreateFromArchive("p1", "1", "native", "P");
        item->SetupTempFolders(nullptr, c.handed ? fake : nullptr);
        for (const auto& folder : item->mTempFolders)
            fs::create_directories(folder / "p1");
        const auto folders = item->mTempFolders;
        // One folder alone is locked. The other goes by the plain removal, which is why exactly
        // one request is expected below, and why it names this folder.
        const fs::path first = *folders.begin();
        const fs::path locked = first / "p1" / "locked";
        std::ofstream(locked) << "x";
        // Setting the flag needs both a file system that supports it and the right to use it.
        // Without either, the removal would simply succeed and the test would prove nothing, so it
        // is skipped.
        if (!SetImmutable(locked, true))
            GTEST_SKIP() << "the file system refuses the immutable flag here";
        // Three outcomes have to be told apart: no value means the completion has not run yet, an
        // empty text means it ran with null, and any other text is the error key.
        std::optional<std::string> result;
        item->CleanupTempFolders([&](const char* error) { result = error ? error : ""; });
        const bool finished = AdvanceUntil([&] { return result.has_value(); });
        // The flag has to go before the folders do, because remove_all throws on a file it may not
        // delete. Both steps stand ahead of the assertions, so that a failing one does not leave a
        // locked file behind.
        SetImmutable(locked, false);
        for (const auto& folder : folders) // the fake tool removed nothing
            fs::remove_all(folder);
        ASSERT_TRUE(finished);
        if (c.handed) {
            EXPECT_EQ(*result, "") << "the tool answered the removal";
            ASSERT_EQ(fake->Requests().size(), 1u);
            EXPECT_EQ(fake->Requests()[0].mCommand, "remove");
            EXPECT_EQ(fake->Requests()[0].mArgs.front(), first.string());
        } else {
            EXPECT_NE(*result, "");
            EXPECT_TRUE(fake->Requests().empty());
        }
    }
}

struct PathCase {
    const char* text;
    bool element;
    bool relative;
};

// An id has to be a single path element, while a component name may contain folders: "a/b.zip"
// passes as a relative path but not as an element. Absolute paths, empty parts and "." or ".." are
// refused by both checks, even where the path would resolve inside its folder, as "a/../b" does.
TEST(DownloadMgrPluginPaths, IdsAreOneElementAndNamesPlainRelativePaths)
{
    const PathCase cases[] = {
        {"plug", true, true},    {"a/b.zip", false, true}, {"/abs", false, false},
        {"../up", false, false}, {"a/../b", false, false}, {"a//b", false, false},
        {"", false, false},      {".", false, false},      {"..", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Auth_Plugin::IsSafePathElement(c.text), c.element) << c.text;
        EXPECT_EQ(Auth_Plugin::IsSafeRelativePath(c.text), c.relative) << c.text;
    }
    // The explicit length keeps the zero byte and what follows it. Built from the literal alone,
    // the string would end at "a" and pass both checks.
    const std::string withNul("a\0b", 3);
    EXPECT_FALSE(Auth_Plugin::IsSafePathElement(withNul));
    EXPECT_FALSE(Auth_Plugin::IsSafeRelativePath(withNul));
}

// Writes the manifest of an item with three components and parses it again. The component files
// themselves are never created, so the writing depends on the recorded values alone: a component's
// version comes back as its hash, and its path is reduced to the file name.
TEST(DownloadMgrArchiveManifest, APluginManifestReadsBackWhatWasWritten)
{
    zovtest::TempDir dir;
    auto item = Auth_Plugin::CreateFromArchive("p1", "1.2.3.45", "native", "Plug One");
    // The manifest is written into this folder, so it has to be set before WriteComponentsJson and
    // match the path read below.
    item->mPluginPaths.components = dir.Path();
    auto add = [&](const char* name, Auth_Component::EComponentType type, uint64_t size,
                   bool relocatable, const char* version) {
        auto component = std::make_shared<Auth_Component>(name, "https://files.test/x");
        component->mType = type;
        component->mSize = size;
        component->mRelocatable = relocatable;
        component->mVersion = version;
        component->mFilePath = (dir.Path() / (std::string(name) + ".file")).string();
        item->mComponents->push_back(component);
    };
    add("bundle.zip", Auth_Component::eComponentTypeArchive, 1234, false, "");
    add("data/a.wav", Auth_Component::eComponentTypeFile, 99, true, "cafe");
    // 42 is passed as a kind the writer does not know. It must not make the writing fail, and it
    // reads back as 0.
    add("other", static_cast<Auth_Component::EComponentType>(42), 0, false, "");
    ASSERT_TRUE(Auth_ArchiveManifest::WriteComponentsJson(*item));

    const std::string path = (dir.Path() / "archive_manifest.json").string();
    PluginArchiveManifest manifest;
    ASSERT_TRUE(Auth_ArchiveManifest::ParsePluginManifest(path, manifest));
    EXPECT_EQ(Auth_ArchiveManifest::ReadManifestCategory(path), "plugin");
    EXPECT_EQ(manifest.name, "p1");
    EXPECT_EQ(manifest.version, "1.2.3.45");
    EXPECT_EQ(manifest.displayName, "Plug One");
    ASSERT_EQ(manifest.components.size(), 3u);
    EXPECT_EQ(manifest.components[0].kind, Auth_Component::eComponentTypeArchive);
    EXPECT_EQ(manifest.components[0].file, "bundle.zip.file");
    EXPECT_EQ(manifest.components[0].size, 1234u);
    EXPECT_EQ(manifest.components[0].hash, "");
    EXPECT_EQ(manifest.components[1].hash, "cafe");
    EXPECT_TRUE(manifest.components[1].relocatable);
    EXPECT_EQ(manifest.components[2].kind, 0) << "an unknown kind is written as \"unknown\"";
    EXPECT_EQ(Auth_ArchiveManifest::FolderName("p1", "1.2.3.45"), "p1_1.2.3");
}

// size and relocatable describe the first component and are compared only when the manifest is
// accepted and has one; in the other rows they are mere fillers.
struct ManifestCase {
    const char* name;
    const char* text;
    bool accepted;
    uint64_t size;
    bool relocatable;
};

class DownloadMgrArchiveManifestReadTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(DownloadMgrArchiveManifestReadTest, ReadsLenientlyAndRefusesWhatCannotBeInstalled)
{
    zovtest::TempDir dir;
    const std::string path = (dir.Path() / "archive_manifest.json").string();
    Write(path, GetParam().text);
    PluginArchiveManifest manifest;
    ASSERT_EQ(Auth_ArchiveManifest::ParsePluginManifest(path, manifest), GetParam().accepted);
    if (!GetParam().accepted || manifest.components.empty())
        return;
    EXPECT_EQ(manifest.components[0].size, GetParam().size);
    EXPECT_EQ(manifest.components[0].relocatable, GetParam().relocatable);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DownloadMgrArchiveManifestReadTest,
    ::testing::Values(
        ManifestCase{"negative_size", R"({"name":"p","components":[{"size":-1}]})", true, 0, false},
        ManifestCase{"fraction_size", R"({"name":"p","components":[{"size":1.5}]})", true, 0,
                     false},
        ManifestCase{"numeric_relocatable",
                     R"({"name":"p","components":[{"size":7,"relocatable":1}]})", true, 7, false},
        ManifestCase{"true_relocatable",
                     R"({"name":"p","components":[{"size":7,"relocatable":true}]})", true, 7, true},
        ManifestCase{"empty_components", R"({"name":"p","components":[]})", true, 0, false},
        ManifestCase{"no_name", R"({"components":[]})", false, 0, false},
        ManifestCase{"no_components_array", R"({"name":"p","components":{}})", false, 0, false},
        ManifestCase{"no_object", R"([1,2])", false, 0, false},
        ManifestCase{"broken", R"({"name":)", false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Of the three bundled entries one survives: the second has no name and the third an empty one,
// and both are dropped without failing the manifest. A missing "file", in contrast, refuses it.
TEST(DownloadMgrArchiveManifest, AnAppManifestNeedsItsFileAndDropsNamelessBundledPlugins)
{
    zovtest::TempDir dir;
    const std::string path = (dir.Path() / "archive_manifest.json").string();
    Write(path, R"({"category":"app","name":"Orlen","file":"Orlen.zip",
                    "bundledPlugins":[{"name":"a","version":"1"},{"version":"2"},{"name":""}]})");
    AppArchiveManifest app;
    ASSERT_TRUE(Auth_ArchiveManifest::ParseAppManifest(path, app));
    ASSERT_EQ(app.bundledPlugins.size(), 1u);
    EXPECT_EQ(app.bundledPlugins[0].name, "a");
    Write(path, R"({"category":"app","name":"Orlen"})");
    EXPECT_FALSE(Auth_ArchiveManifest::ParseAppManifest(path, app));
    // A manifest that does not exist gives an empty category, not an error, so callers can compare
    // the result directly.
    EXPECT_EQ(Auth_ArchiveManifest::ReadManifestCategory((dir.Path() / "none.json").string()), "");
}

} // namespace
