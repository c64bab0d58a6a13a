/*
 * Checks how anonymous analytics identifiers are created, kept and renewed, with one JSON record
 * per product in a folder. The fixture installs a process-wide store on a temporary folder, and
 * the static calls under test then work through it. GetAnonymousId comes first, as it makes the
 * record; RecordIdentified then ties a user to that identifier, and RotateAll replaces it. Results
 * are checked twice where it matters, in what the calls return and in the file itself.
 */
#include "cloud/Cloud_AnalyticsIDs.h"

#include "foundation/ZovUID.h"
#include "foundation/ZovVar.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The store belongs to the process, not to the fixture. TearDown removes it so that the next user
// doesn't inherit a folder that is deleted along with mDir.
class CloudAnalyticsIDsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cloud_AnalyticsIDs::Use(std::make_shared<Cloud_AnalyticsIDs::Store>(Folder()));
    }
    void TearDown() override { Cloud_AnalyticsIDs::Use(nullptr); }

    fs::path Folder() const { return mDir.Path() / "analytics_ids"; }

    static void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream is flushed and closed at the end of the statement, so the text is
        // on disk before the next call reads it.
        std::ofstream(path) << text;
    }
    static std::string Member(const fs::path& path, const char* name)
    {
        ZovJsonDocument record;
        if (!ZovVar::FromFile(record, path.string()) || !record.IsObject())
            return "<unreadable>";
        const ZovJsonValue& value = ZovVar::GetMember(record, name);
        return value.IsString() ? value.GetString() : std::string("<none>");
    }

    zovtest::TempDir mDir;
};

TEST_F(CloudAnalyticsIDsTest, ProductNamesMapToSanitisedRecordFiles)
{
    // Replacement works byte by byte: the two bytes of the accented letter give two underscores.
    // Slashes are replaced but dots stay, so "../x" names a file inside the folder. Different
    // names can share a record, as the first three do.
    const struct {
        const char* product;
        const char* file;
    } rows[] = {
        {"Zov Vadazid", "Zov_Vadazid.json"},
        {"Zov:Vadazid", "Zov_Vadazid.json"},
        {"Zov_Vadazid", "Zov_Vadazid.json"},
        {"a-b.c_d", "a-b.c_d.json"},
        {"../x", ".._x.json"},
        {"caf\xc3\xa9", "caf__.json"},
        {"", ".json"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Cloud_AnalyticsIDs::GetRecordPath(row.product), Folder() / row.file)
            << row.product;
}

TEST_F(CloudAnalyticsIDsTest, AMissingOrUnusableRecordGetsANewIdentifier)
{
    const fs::path path = Folder() / "Zov_Vadazid.json";
    const struct {
        const char* content; // null: no file
    } rows[] = {{nullptr}, {""}, {"[1, 2]"}, {"{\"anonymous_id\": 5}"}, {"{not json"}};
    for (const auto& row : rows) {
        // Each row starts without the record the previous one left, so the null row really has no
        // file.
        fs::remove(path);
        if (row.content)
            Write(path, row.content);
        const std::string id = Cloud_AnalyticsIDs::GetAnonymousId("Zov Vadazid");
        // 36 characters is the dashed form of a UID: 32 hex digits and 4 dashes.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_FALSE(ZovUID::FromString(id).ToDashedString().empty());
        EXPECT_EQ(Member(path, "anonymous_id"), id) << (row.content ? row.content : "none");
        // The other spelling maps to the same file, so it must return the identifier just saved
        // and not make a new one.
        EXPECT_EQ(Cloud_AnalyticsIDs::GetAnonymousId("Zov:Vadazid"), id) << "stable";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST_F(CloudAnalyticsIDsTest, IdentificationIsRecordedOnlyForTheCurrentIdentifier)
{
    EXPECT_FALSE(Cloud_AnalyticsIDs::CanWriteRecord("ORLEN")) << "no record yet";
    const std::string id = Cloud_AnalyticsIDs::GetAnonymousId("ORLEN");
    EXPECT_TRUE(Cloud_AnalyticsIDs::CanWriteRecord("ORLEN"));
    EXPECT_EQ(Cloud_AnalyticsIDs::GetIdentifiedUser("ORLEN", id), "");

    EXPECT_FALSE(Cloud_AnalyticsIDs::RecordIdentified("ORLEN", "", "42"));
    const fs::path path = Folder() / "ORLEN.json";
    // The write time shows that a refused call leaves the file alone altogether, which comparing
    // contents would not reveal.
    const auto before = fs::last_write_time(path);
    EXPECT_FALSE(Cloud_AnalyticsIDs::RecordIdentified("ORLEN", "stale-id", "42"));
    EXPECT_EQ(Member(path, "identified_user"), "<none>");
    EXPECT_EQ(fs::last_write_time(path), before) << "a stale identifier writes nothing";

    EXPECT_TRUE(Cloud_AnalyticsIDs::RecordIdentified("ORLEN", id, "42"));
    EXPECT_EQ(Cloud_AnalyticsIDs::GetIdentifiedUser("ORLEN", id), "42");
    // The user is reported only together with the identifier it was recorded for; another
    // identifier gets an empty string although 42 is saved.
    EXPECT_EQ(Cloud_AnalyticsIDs::GetIdentifiedUser("ORLEN", "other"), "");
    EXPECT_EQ(Member(path, "anonymous_id"), id);
}

TEST_F(CloudAnalyticsIDsTest, RotateAllRenewsEveryRecordAndSparesOtherFiles)
{
    const std::string a = Cloud_AnalyticsIDs::GetAnonymousId("A");
    const std::string b = Cloud_AnalyticsIDs::GetAnonymousId("B");
    ASSERT_TRUE(Cloud_AnalyticsIDs::RecordIdentified("A", a, "7"));
    Write(Folder() / "notes.txt", "keep me");
    // Valid JSON but not an object. Rotation goes by the .json files, so this one ends up with a
    // fresh identifier, while notes.txt keeps its text.
    Write(Folder() / "broken.json", "[]");

    Cloud_AnalyticsIDs::RotateAll();

    EXPECT_NE(Cloud_AnalyticsIDs::GetAnonymousId("A"), a);
    EXPECT_NE(Cloud_AnalyticsIDs::GetAnonymousId("B"), b);
    // The user was tied to the old identifier, so rotation drops it too.
    EXPECT_EQ(Member(Folder() / "A.json", "identified_user"), "<none>");
    EXPECT_EQ(Member(Folder() / "broken.json", "anonymous_id").size(), 36u);
    std::ifstream notes(Folder() / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "keep me");
}

// The process's store names the folder; none is the default one. The record
// belongs to the folder, not to the store object.
TEST_F(CloudAnalyticsIDsTest, TheProcessStoreNamesTheFolderAndNoneMeansTheDefault)
{
    EXPECT_EQ(Cloud_AnalyticsIDs::GetFolder(), Folder());
    const std::string id = Cloud_AnalyticsIDs::GetAnonymousId("ORLEN");
    Cloud_AnalyticsIDs::Use(nullptr);
    EXPECT_EQ(Cloud_AnalyticsIDs::GetFolder(), Cloud_AnalyticsIDs::GetDefaultFolder());
    EXPECT_EQ(Cloud_AnalyticsIDs::GetDefaultFolder().filename(), "analytics_ids");
    // A second store object on the same folder finds the earlier identifier, so it was read from
    // the record and not from the first store's memory.
    Cloud_AnalyticsIDs::Use(std::make_shared<Cloud_AnalyticsIDs::Store>(Folder()));
    EXPECT_EQ(Cloud_AnalyticsIDs::GetAnonymousId("ORLEN"), id);
}

TEST_F(CloudAnalyticsIDsTest, AnUnwritableFolderGivesOneProcessIdentifierAndOneWarning)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    // A regular file where a directory is needed makes creating the folder fail whatever rights
    // the test runs with.
    Write(mDir.Path() / "blocker", "a file where the folder's parent should be");
    Cloud_AnalyticsIDs::Use(
        std::make_shared<Cloud_AnalyticsIDs::Store>(mDir.Path() / "blocker" / "analytics_ids"));
    const std::string first = Cloud_AnalyticsIDs::GetAnonymousId("Zov_Vadazid");
    EXPECT_EQ(first.size(), 36u);
    // Nothing could be saved, so the same answer has to come from memory. It is held per product,
    // and the second call adds no further warning.
    EXPECT_EQ(Cloud_AnalyticsIDs::GetAnonymousId("Zov_Vadazid"), first);
    EXPECT_NE(Cloud_AnalyticsIDs::GetAnonymousId("ORLEN"), first);
    EXPECT_FALSE(Cloud_AnalyticsIDs::CanWriteRecord("Zov_Vadazid"));
    EXPECT_EQ(log.Count("can't save the anonymousId for Zov_Vadazid"), 1);

    Cloud_AnalyticsIDs::RotateAll();
    EXPECT_NE(Cloud_AnalyticsIDs::GetAnonymousId("Zov_Vadazid"), first)
        << "signing out forgets the process identifier too";
}

} // namespace
