// The reboot statuses kept across service restarts within one boot of the
// machine: recorded with the boot session, read back while it lasts, dropped
// once the boot session changed.

#include "service/orchestration/Auth_PendingReboots.h"

#include "foundation/ZovVar.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs Auth_PendingReboots over a boot id file in a temporary home, so a test "restarts the
// machine" just by rewriting that file. A boot id has to be in place before a status is recorded,
// or nothing is stored. The results are checked through the returned status, the log and the
// records file, read either raw or as a list of member names. The last two tests do without the
// fixture: one compares pairs of sessions, the other reads the machine's own boot id.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A boot id file of the test's own, and the records over it.
class PendingRebootsTest : public ::testing::Test {
protected:
    // Truncates, so a second call replaces the id. The newline must not show up in the session
    // read back.
    void Boot(const std::string& id) { std::ofstream(mBootId, std::ios::trunc) << id << "\n"; }
    fs::path File() const { return Auth_PendingReboots::GetFilePath(); }
    // The members of the file's object, in order.
    std::string Names() const
    {
        // A file that does not parse gives a marker instead of a failure. Each name is followed by
        // a space, hence "ORLEN " in the expectations.
        ZovJsonDocument document;
        if (!ZovVar::FromFile(document, File().string()) || !document.IsObject())
            return "(unreadable)";
        std::string names;
        for (const auto& member : document.GetObject())
            names += std::string(member.name.GetString()) + " ";
        return names;
    }

    // Members are built in this order: mBootId needs mHome's path and mReboots needs mBootId, so
    // keep them so.
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    fs::path mBootId = mHome.Path() / "boot_id";
    Auth_PendingReboots mReboots{mBootId};
};

TEST_F(PendingRebootsTest, ARecordComesBackInTheSameBootAndLeavesTheFileAsItWas)
{
    Boot("1f0c6a4e-7a53-4c1e-9d0e-2b5a8d7c9e10");
    EXPECT_EQ(mReboots.GetBootSessionID(), "1f0c6a4e-7a53-4c1e-9d0e-2b5a8d7c9e10");
    mReboots.Record("Kelto2", "reboot_required_kext");
    EXPECT_TRUE(mLog.Contains("Auth_PendingReboots::Record - Kelto2: reboot_required_kext (boot "
                              "1f0c6a4e-7a53-4c1e-9d0e-2b5a8d7c9e10)"));
    const std::string written = ReadText(File());
    std::string session;
    EXPECT_EQ(mReboots.Restore("Kelto2", &session), "reboot_required_kext");
    EXPECT_EQ(session, "1f0c6a4e-7a53-4c1e-9d0e-2b5a8d7c9e10");
    EXPECT_EQ(mReboots.Restore("Kelto2"), "reboot_required_kext"); // again, every restart
    // Compared as raw text: a restore that matches must not rewrite the file.
    EXPECT_EQ(ReadText(File()), written);
    EXPECT_EQ(mReboots.Restore("ORLEN"), "");
}

TEST_F(PendingRebootsTest, AnotherBootDropsTheEntryAndTheLastOneTakesTheFile)
{
    Boot("boot:1000");
    mReboots.Record("Kelto2", "reboot_required");
    mReboots.Record("ORLEN", "reboot_required_dext");
    // The same mReboots object must notice the new id, so an id cached from the first call would
    // fail here.
    Boot("boot:2000");
    EXPECT_EQ(mReboots.Restore("Kelto2"), "");
    EXPECT_TRUE(mLog.Contains("Auth_PendingReboots::Restore - Kelto2: dropping 'reboot_required' "
                              "from boot boot:1000 (now boot:2000)"));
    // Only the entry asked for is dropped; ORLEN is just as stale but stays until its own restore.
    EXPECT_EQ(Names(), "ORLEN ");
    EXPECT_EQ(mReboots.Restore("ORLEN"), "");
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(PendingRebootsTest, RecordingAgainKeepsOneEntryWithTheLaterStatusAsTheLast)
{
    Boot("boot:7");
    mReboots.Record("Kelto2", "reboot_required");
    mReboots.Record("ORLEN", "reboot_required");
    mReboots.Record("Kelto2", "reboot_required_dext");
    // Recording again moves the entry to the end rather than updating it in place.
    EXPECT_EQ(Names(), "ORLEN Kelto2 ");
    EXPECT_EQ(mReboots.Restore("Kelto2"), "reboot_required_dext");
}

TEST_F(PendingRebootsTest, BadEntriesAndFilesAndAMissingBootIdAsSpecified)
{
    // No boot id: nothing is written.
    mReboots.Record("Kelto2", "reboot_required");
    EXPECT_FALSE(fs::exists(File()));

    Boot("boot:5");
    // An unreadable file: left alone by a restore, replaced by a record.
    std::ofstream(File()) << "{not json";
    EXPECT_EQ(mReboots.Restore("Kelto2"), "");
    EXPECT_EQ(ReadText(File()), "{not json");
    mReboots.Record("Kelto2", "reboot_required");
    EXPECT_EQ(Names(), "Kelto2 ");

    // Entries whose status is empty or no text are dropped on restore.
    std::ofstream(File(), std::ios::trunc) << R"({"a": {"status": "", "boot_session": "boot:5"},
               "b": {"status": 3, "boot_session": "boot:5"},
               "c": "reboot_required",
               "d": {"status": "reboot_required", "boot_session": "boot:5"}})";
    // "a" and "b" carry the current boot, so their status alone gets them dropped; "c" is not even
    // an object.
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(mReboots.Restore(name), "") << name;
    EXPECT_EQ(Names(), "d ");

    // The boot id unreadable by then: every entry is stale.
    fs::remove(mBootId);
    // "d" was valid under boot:5, but a missing id matches no session. As the last entry, it takes
    // the file along.
    EXPECT_EQ(mReboots.Restore("d"), "");
    EXPECT_FALSE(fs::exists(File()));
}

TEST(PendingRebootSessions, BootNumbersMatchWithinThirtyAndAnEmptyIdNever)
{
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // Numbers 30 apart match in either order, 31 do not. "boot:12x" counts as 12, which is 28 from
    // 40; read as 0 it would be 40 away and fail.
    const Case cases[] = {
        {"boot:1000", "boot:1030", true},
        {"boot:1030", "boot:1000", true},
        {"boot:1000", "boot:1031", false},
        {"uuid-1", "uuid-1", true},
        {"uuid-1", "uuid-2", false},
        {"boot:12x", "boot:40", true},
        {"", "", false},
        {"", "boot:1", false},
        {"boot:1", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Auth_PendingReboots::SessionsMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(PendingRebootSessions, TheKernelsBootIdIsReadWithoutItsNewline)
{
    const std::string id = Auth_PendingReboots().GetBootSessionID();
    if (!fs::exists(Auth_PendingReboots::kBootIdFile))
        GTEST_SKIP() << "no " << Auth_PendingReboots::kBootIdFile << " here";
    // A UUID as text: 32 hex digits and 4 hyphens, so a kept newline would make it 37.
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id.find('\n'), std::string::npos);
}

} // namespace
