#include "net/Ntwk_NetworkID.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ExpectedFile(const ZovUID& id)
{
    return "{\n    \"network_id\": \"" + id.ToDashedString() + "\"\n}";
}

// Files beside the identity file: none is left behind by the write.
size_t EntriesIn(const fs::path& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

class NetworkIDTest : public ::testing::Test {
protected:
    zovtest::TempDir mDir;
    fs::path mFolder = mDir.Path() / "Preferences" / "Zovra";
    Ntwk_NetworkID mFile{mFolder};
};

TEST_F(NetworkIDTest, NoFileGivesANewIdThatIsWrittenAndKeptAcrossRuns)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    const ZovUID id = mFile.LoadOrCreate();
    ASSERT_FALSE(id.IsNil());
    // A first start is no fault: nothing is warned about.
    EXPECT_FALSE(log.Contains("network id"));
    EXPECT_EQ(mFile.GetFilePath(), mFolder / "nework_uid.json");
    EXPECT_EQ(ReadText(mFile.GetFilePath()), ExpectedFile(id));
    EXPECT_EQ(EntriesIn(mFolder), 1u);

    // The next run reads the same id and leaves the file as it is.
    const Ntwk_NetworkID nextRun(mFolder);
    EXPECT_EQ(nextRun.LoadOrCreate(), id);
    EXPECT_EQ(ReadText(mFile.GetFilePath()), ExpectedFile(id));
}

TEST_F(NetworkIDTest, AValidFileIsReadAsItStands)
{
    const std::string stored = "6f1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6";
    const std::string text =
        "{\"other\": [1, 2], \"network_id\": \"" + stored + "\", \"note\": \"kept\"}";
    WriteText(mFile.GetFilePath(), text);
    EXPECT_EQ(mFile.LoadOrCreate(), ZovUID::FromString(stored));
    // Further members stay while the id is good.
    EXPECT_EQ(ReadText(mFile.GetFilePath()), text);

    // The compact form of an id is read too.
    WriteText(mFile.GetFilePath(), "{\"network_id\": \"6F1C2A7E0B3D4C5E8F90A1B2C3D4E5F6\"}");
    EXPECT_EQ(mFile.LoadOrCreate(), ZovUID::FromString(stored));
}

TEST_F(NetworkIDTest, ABadFileIsReplacedWithANewId)
{
    const char* const badFiles[] = {
        "",                                                           // empty
        "{\"network_id\": ",                                          // truncated JSON
        "not json at all",                                            // no JSON
        "[\"6f1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6\"]",                 // root is an array
        "{\"network_id\": 42, \"other\": true}",                      // not a string
        "{\"network_id\": \"6f1c2a7e-0b3d-4c5e-8f90\"}",              // too short
        "{\"network_id\": \"zz1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6\"}", // not hex
        "{\"network_id\": \"00000000-0000-0000-0000-000000000000\"}", // nil
        "{\"id\": \"6f1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6\"}",         // no member
        "\xff\xfe{\x00",                                              // bytes
    };
    for (const char* bad : badFiles) {
        SCOPED_TRACE(bad);
        WriteText(mFile.GetFilePath(), bad);
        zovtest::LogCapture log(eZovLog_Severity_Warn);
        const ZovUID id = mFile.LoadOrCreate();
        EXPECT_EQ(log.Count("LoadOrCreate - no valid network id in '"), 1);
        ASSERT_FALSE(id.IsNil());
        EXPECT_NE(id, ZovUID::FromString("6f1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6"));
        // The new file holds only the new id, and reads back as it.
        EXPECT_EQ(ReadText(mFile.GetFilePath()), ExpectedFile(id));
        EXPECT_EQ(Ntwk_NetworkID(mFolder).LoadOrCreate(), id);
        EXPECT_EQ(EntriesIn(mFolder), 1u);
    }
}

// No identity file is this large: it is not read (a start would pay its
// size in time and memory) but set aside whole, with one warning, and a new
// id takes its place. One at the limit is still read.
TEST_F(NetworkIDTest, AFileOverTheSizeLimitIsSetAsideUnread)
{
    const std::string stored = "6f1c2a7e-0b3d-4c5e-8f90-a1b2c3d4e5f6";
    const std::string head = "{\"network_id\": \"" + stored + "\"}";
    const auto padded = [&](uint64_t size) { return head + std::string(size - head.size(), ' '); };
    WriteText(mFile.GetFilePath(), padded(Ntwk_NetworkID::kMaxFileBytes));
    EXPECT_EQ(mFile.LoadOrCreate(), ZovUID::FromString(stored));

    WriteText(mFolder / "nework_uid.json.bak", "an older backup");
    WriteText(mFile.GetFilePath(), padded(Ntwk_NetworkID::kMaxFileBytes + 1));
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    const ZovUID id = mFile.LoadOrCreate();
    ASSERT_FALSE(id.IsNil());
    EXPECT_NE(id, ZovUID::FromString(stored));
    EXPECT_EQ(log.Count("network id"), 1);
    EXPECT_TRUE(log.Contains("is too large"));
    EXPECT_EQ(ReadText(mFile.GetFilePath()), ExpectedFile(id));
    EXPECT_EQ(fs::file_size(mFolder / "nework_uid.json.bak"), Ntwk_NetworkID::kMaxFileBytes + 1);
    EXPECT_EQ(ReadText(mFolder / "nework_uid.json.bak.1"), "an older backup");
}

TEST_F(NetworkIDTest, AnUnwritableFolderStillGivesAnIdForThisRun)
{
    // A plain file where the folder should be: neither the folder nor the
    // identity file can be made.
    WriteText(mDir.Path() / "Preferences" / "Zovra", "in the way");
    const ZovUID first = mFile.LoadOrCreate();
    const ZovUID second = mFile.LoadOrCreate();
    EXPECT_FALSE(first.IsNil());
    EXPECT_FALSE(second.IsNil());
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadText(mFolder), "in the way");
}

// The process-wide id is set once a process: the case runs in a fresh process
// of this test program, where no other test has set it first.
TEST(NetworkIDProcessWide, IsReadFromThePreferencesFolderOnceAndKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto firstRun = [] {
        zovtest::TempHome home;
        const Ntwk_NetworkID file(ZovFileUtils::GetUserPreferencesFolder());
        const std::string stored = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
        WriteText(file.GetFilePath(), "{\"network_id\": \"" + stored + "\"}");
        int failures = 0;
        Ntwk_NetworkID::LoadOrCreateNetworkID();
        failures += Ntwk_NetworkID::GetNetworkID() != ZovUID::FromString(stored);
        // Once set, the id no longer depends on the file.
        fs::remove(file.GetFilePath());
        failures += Ntwk_NetworkID::GetNetworkID() != ZovUID::FromString(stored);
        Ntwk_NetworkID::LoadOrCreateNetworkID();
        failures += fs::exists(file.GetFilePath()) ? 1 : 0;
        std::exit(failures);
    };
    EXPECT_EXIT(firstRun(), ::testing::ExitedWithCode(0), "");
}

} // namespace
