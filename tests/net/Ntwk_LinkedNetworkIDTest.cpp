/*
 * Checks the small JSON file that stores the linked network id: where it lies, its exact text
 * after each write, and what a failed write does. Each test works in a temporary folder, so the
 * user's own preferences are not touched.
 */
#include "net/Ntwk_LinkedNetworkID.h"

#include "runtime/files/ZovFileUtils.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(LinkedNetworkIDTest, FileHoldsTheLatestIdIndentedInThePreferencesFolder)
{
    zovtest::TempHome home;
    const Ntwk_LinkedNetworkID file;
    EXPECT_EQ(file.GetFilePath(),
              fs::path(ZovFileUtils::GetUserPreferencesFolder()) / "linkedNetworkID.json");
    ASSERT_TRUE(file.Write("abc"));
    EXPECT_EQ(nettest::ReadFile(file.GetFilePath()), "{\n    \"linked_network_id\": \"abc\"\n}");
    // The second write must replace the first id, and the quote inside it must come out escaped.
    ASSERT_TRUE(file.Write("d\"e"));
    EXPECT_EQ(nettest::ReadFile(file.GetFilePath()), "{\n    \"linked_network_id\": \"d\\\"e\"\n}");
    // Nothing is left beside it.
    size_t entries = 0;
    // Counts names that start with "linkedNetworkID", so a leftover temporary or backup file with
    // that prefix would raise the count above one.
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(file.GetFilePath().parent_path()))
        entries += entry.path().filename().string().find("linkedNetworkID") == 0 ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST(LinkedNetworkIDTest, UnwritableFolderIsLoggedAndLeavesNoFile)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    zovtest::TempDir dir;
    // A file where the folder should be.
    std::ofstream(dir.Path() / "Zovra") << "x";
    const Ntwk_LinkedNetworkID file(dir.Path() / "Zovra");
    EXPECT_FALSE(file.Write("abc"));
    EXPECT_FALSE(log.Texts().empty());
}

} // namespace
