/*
 * Tests the settings store that keeps a default volume per user and one product analytics choice
 * for all users in a JSON file. The tests write a starting file, create the store, load a user
 * with UserChanged and call the setters, then compare the notification codes, the values in memory
 * and the file on disk. The order matters: the choice is read and damaged files are moved away
 * when the store is created, while a user's entry is read only by UserChanged. Setters notify and
 * write at once unless a DeferredWriter is alive, and a write that fails leaves the store dirty
 * until a later change succeeds.
 */
#include "service/core/Auth_Settings.h"

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Collects the codes in order of arrival and can answer a notification by changing the settings
// again.
class RecordingListener : public Auth_SettingsListener {
public:
    void SettingsChanged(uint32_t what, Auth_Settings& settings) override
    {
        mCodes.push_back(what);
        // Runs after the code is stored, so a change made by the reaction lands behind the one
        // that caused it, as in 2 followed by 5.
        if (mReaction)
            mReaction(what, settings);
    }
    std::vector<uint32_t> mCodes;
    std::function<void(uint32_t, Auth_Settings&)> mReaction;
};

// No value means that the file cannot be opened, which keeps a missing file apart from an empty
// one.
std::optional<std::string> ReadText(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // Tests write before the store exists, so the folder may not be there yet.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The file's inode: every write replaces the file, so a new inode is a write.
ino_t Inode(const fs::path& path)
{
    struct stat info {};
    // A missing file gives 0, so its first creation also counts as a change.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Deep comparison of the file's JSON with the expected text.
::testing::AssertionResult FileHolds(const fs::path& path, const std::string& expected)
{
    const auto text = ReadText(path);
    if (!text)
        return ::testing::AssertionFailure() << path << " is missing";
    ZovJsonDocument actual;
    ZovJsonDocument wanted;
    if (!ZovVar::ParseJSON(actual, *text))
        return ::testing::AssertionFailure() << "unparsable: " << *text;
    // Reported apart from a bad file, so that a typing error in a test's expected text is not
    // blamed on the store.
    if (!ZovVar::ParseJSON(wanted, expected))
        return ::testing::AssertionFailure() << "bad expectation: " << expected;
    if (!ZovVar::Equals(actual, wanted))
        return ::testing::AssertionFailure() << "file holds " << *text << ", expected " << expected;
    return ::testing::AssertionSuccess();
}

class AuthSettingsTest : public ::testing::Test {
protected:
    // The store is made after the test has written the file it starts from.
    std::shared_ptr<Auth_Settings> Start()
    {
        mSettings = Auth_Settings::CreateInstance();
        // The listener joins before any user is loaded, so the codes of the first UserChanged are
        // recorded too.
        mSettings->AddListener(&mListener);
        return mSettings;
    }
    void TearDown() override
    {
        // Does nothing when the store was never started or is already gone. That allows a test to
        // call TearDown itself between rounds and let the framework call it again.
        if (mSettings) {
            // The store holds a plain pointer to the listener, so it is taken off before the
            // instance is deleted.
            mSettings->RemoveListener(&mListener);
            mSettings.reset();
            Auth_Settings::DeleteInstance();
        }
    }
    fs::path SettingsPath() const
    {
        return mSettings ? fs::path(mSettings->GetSettingsPath()) : fs::path();
    }
    // Where the store will look, known before it starts.
    static fs::path ExpectedPath();

    // Declared first and so destroyed last: the temporary home outlasts the store that writes into
    // it.
    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    RecordingListener mListener;
    std::shared_ptr<Auth_Settings> mSettings;
};

fs::path AuthSettingsTest::ExpectedPath()
{
    return ZovFileUtils::GetWorkspaceFolder(true) / "auth_state.json";
}

// One starting file and what loading alice makes of it. Code 1 comes with each user change; 0
// follows only when a file in a supported format was loaded.
struct ConversionCase {
    const char* name;
    std::optional<std::string> content;   // nullopt: no file
    std::vector<uint32_t> codes;          // after UserChanged("alice")
    std::optional<std::string> fileAfter; // nullopt: no file; "=" the same text
    std::string volume;
};

class AuthSettingsConversionTest : public AuthSettingsTest,
                                   public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(AuthSettingsConversionTest, LoadingForAUserConvertsTheFileAndNotifies)
{
    const ConversionCase& row = GetParam();
    // Must come before Start, because damaged files are dealt with when the store is created.
    if (row.content)
        WriteText(ExpectedPath(), *row.content);
    Start()->UserChanged("alice");

    EXPECT_EQ(mListener.mCodes, row.codes);
    EXPECT_EQ(mSettings->GetDefaultVolumeUUID(), row.volume);
    if (!row.fileAfter)
        EXPECT_FALSE(fs::exists(SettingsPath()));
    else if (std::string(*row.fileAfter) == "=")
        EXPECT_EQ(ReadText(SettingsPath()), row.content);
    else
        EXPECT_TRUE(FileHolds(SettingsPath(), *row.fileAfter));
}

// In v1_flat the volume moves from the top level into alice's entry, the choice stays at the top,
// "old" is dropped and the version becomes 3. A volume that is not text is dropped. Version 2 is
// read as it stands and keeps its number on disk. Version 4 and a version given as text are not
// loaded, so only code 1 arrives and the file stays untouched.
INSTANTIATE_TEST_SUITE_P(
    Formats, AuthSettingsConversionTest,
    ::testing::Values(
        ConversionCase{"missing", std::nullopt, {1}, std::nullopt, ""},
        ConversionCase{"empty_object", "{}", {1, 0}, R"({"version":3})", ""},
        ConversionCase{
            "v1_flat",
            R"({"default_volume_uuid":"U1","product_analytics":true,"old":1})",
            {1, 0},
            R"({"alice":{"default_volume_uuid":"U1"},"version":3,"product_analytics":true})",
            "U1"},
        ConversionCase{"v1_volume_not_text",
                       R"({"version":1,"default_volume_uuid":7})",
                       {1, 0},
                       R"({"version":3})",
                       ""},
        ConversionCase{"v2",
                       R"({"version":2,"alice":{"default_volume_uuid":"U2"},"bob":{}})",
                       {1, 0},
                       "=",
                       "U2"},
        ConversionCase{
            "v3", R"({"version":3,"alice":{"default_volume_uuid":"U3"}})", {1, 0}, "=", "U3"},
        ConversionCase{"v4", R"({"version":4,"alice":{"default_volume_uuid":"U4"}})", {1}, "=", ""},
        ConversionCase{"version_text", R"({"version":"3","alice":{}})", {1}, "=", ""},
        // Damaged files are set aside at start (see DamagedFilesAreSetAsideAtStart).
        ConversionCase{"not_an_object", "[1,2]", {1}, std::nullopt, ""},
        ConversionCase{"unparsable", "{not json", {1}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthSettingsTest, AnUnsupportedVersionIsLoggedAndNeverOverwritten)
{
    const std::string content = R"({"version":4,"alice":{"default_volume_uuid":"U4"}})";
    WriteText(ExpectedPath(), content);
    Start()->UserChanged("alice");
    EXPECT_TRUE(mLog.Contains("ParseSettingsFile: unsupported version '4'"));

    // Both setters try to write and both must leave the newer file alone.
    mSettings->SetDefaultVolumeUUID("X");
    mSettings->SetProductAnalytics(false);
    EXPECT_EQ(ReadText(SettingsPath()), content);
    // The change lives in memory, with one warning for both attempts.
    EXPECT_EQ(mSettings->GetDefaultVolumeUUID(), "X");
    EXPECT_TRUE(mSettings->IsDirty());
    int warnings = 0;
    // Each matching log line adds 1, so a second warning would make the sum 2.
    for (const std::string& text : mLog.Texts())
        warnings += text.find("unsupported version 4, file kept") != std::string::npos;
    EXPECT_EQ(warnings, 1) << ::testing::PrintToString(mLog.Texts());
}

TEST_F(AuthSettingsTest, AnUnparsableFileIsKeptAsBackupBeforeTheFirstWrite)
{
    WriteText(ExpectedPath(), "{not json");
    Start()->UserChanged("alice");
    mSettings->SetDefaultVolumeUUID("X");

    // The damaged text survives unchanged in the backup while the settings path gets a new, valid
    // file.
    EXPECT_EQ(ReadText(SettingsPath().string() + ".bak"), "{not json");
    EXPECT_TRUE(FileHolds(SettingsPath(), R"({"alice":{"default_volume_uuid":"X"},"version":3})"));
}

TEST_F(AuthSettingsTest, AWriteThatCannotHappenKeepsTheStoreDirtyUntilItCan)
{
    WriteText(ExpectedPath(), "{not json");
    // A non-empty folder where the backup would go: the file cannot be kept.
    const fs::path blocker = ExpectedPath().string() + ".bak";
    WriteText(blocker / "inside", "x");
    Start()->UserChanged("alice");

    mSettings->SetDefaultVolumeUUID("X");
    EXPECT_EQ(ReadText(SettingsPath()), "{not json");
    EXPECT_TRUE(mSettings->IsDirty());
    EXPECT_TRUE(mLog.Contains("unreadable file kept, no backup"));

    fs::remove_all(blocker);
    // Another setter is enough to retry. The write carries the whole state, so the volume "X" from
    // the failed attempt reaches the file together with the choice.
    mSettings->SetProductAnalytics(true);
    EXPECT_FALSE(mSettings->IsDirty());
    EXPECT_TRUE(
        FileHolds(SettingsPath(),
                  R"({"alice":{"default_volume_uuid":"X"},"version":3,"product_analytics":true})"));
}

TEST_F(AuthSettingsTest, StoringAVolumeKeepsOtherUsersAndTheSameValueTwiceWritesOnce)
{
    WriteText(
        ExpectedPath(),
        R"({"version":3,"bob":{"default_volume_uuid":"B"},"alice":{"default_volume_uuid":"A"}})");
    Start()->UserChanged("alice");
    // Taken after loading, so that only the writes of the setters are measured.
    const ino_t before = Inode(SettingsPath());

    mSettings->SetDefaultVolumeUUID("A2");
    const ino_t first = Inode(SettingsPath());
    mSettings->SetDefaultVolumeUUID("A2");

    EXPECT_NE(first, before);
    EXPECT_EQ(Inode(SettingsPath()), first);
    // A single 2 for two calls: storing the same value again neither notifies nor writes.
    EXPECT_EQ(mListener.mCodes, (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_TRUE(FileHolds(
        SettingsPath(),
        R"({"version":3,"bob":{"default_volume_uuid":"B"},"alice":{"default_volume_uuid":"A2"}})"));
}

TEST_F(AuthSettingsTest, ABatchWritesOnceAfterEveryNotificationIncludingListenersReactions)
{
    Start()->UserChanged("alice");
    // A listener that reacts to the volume with a choice joins the batch.
    mListener.mReaction = [](uint32_t what, Auth_Settings& settings) {
        // Without this test the reaction would also answer the notification 5 that it causes
        // itself.
        if (what == Auth_SettingsListener::eChange_DefaultVolume)
            settings.SetProductAnalytics(true);
    };
    {
        // Holds back the write until the end of the block. Listeners are still told at once, so
        // inside the block the codes 1, 2 and 5 have arrived while no file exists.
        const Auth_Settings::DeferredWriter batch(*mSettings);
        mSettings->SetDefaultVolumeUUID("V");
        EXPECT_FALSE(fs::exists(SettingsPath()));
        EXPECT_EQ(mListener.mCodes, (std::vector<uint32_t>{1, 2, 5}));
    }
    EXPECT_TRUE(
        FileHolds(SettingsPath(),
                  R"({"alice":{"default_volume_uuid":"V"},"version":3,"product_analytics":true})"));
}

TEST_F(AuthSettingsTest, WithoutAUserOnlyTheChoiceIsStoredAndTheFileKeepsItsMembers)
{
    WriteText(ExpectedPath(), R"({"version":3,"bob":{"default_volume_uuid":"B"}})");
    Start();
    // A volume belongs to a user. With none loaded the call notifies nobody and leaves no trace in
    // the file written below.
    mSettings->SetDefaultVolumeUUID("V");
    EXPECT_EQ(mListener.mCodes, std::vector<uint32_t>{});

    mSettings->SetProductAnalytics(false);
    EXPECT_EQ(mListener.mCodes, std::vector<uint32_t>{5});
    EXPECT_TRUE(
        FileHolds(SettingsPath(),
                  R"({"version":3,"bob":{"default_volume_uuid":"B"},"product_analytics":false})"));
}

TEST_F(AuthSettingsTest, WithoutAUserOrAFileTheChoiceMakesAFileOfItsOwn)
{
    Start()->SetProductAnalytics(true);
    // No user was loaded, so the new file has neither a user entry nor a version.
    EXPECT_TRUE(FileHolds(SettingsPath(), R"({"product_analytics":true})"));
}

TEST_F(AuthSettingsTest, TheChoiceIsReadAtStartAndLoadingAUserLeavesIt)
{
    WriteText(ExpectedPath(), R"({"version":3,"product_analytics":false})");
    Start();
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
    EXPECT_TRUE(mLog.Contains("ReadProductAnalytics: saved product analytics 'false'"));
    // Another process changes the file; loading does not reread the choice.
    WriteText(ExpectedPath(), R"({"version":3,"product_analytics":true})");
    // Loads alice from the changed file, yet the choice in memory keeps the value read at
    // creation.
    mSettings->UserChanged("alice");
    EXPECT_EQ(mSettings->GetProductAnalytics(), std::optional<bool>(false));
}

TEST_F(AuthSettingsTest, UserChangesEmptyTheDocumentAndTheSameNameReloads)
{
    WriteText(ExpectedPath(), R"({"version":3,"alice":{"default_volume_uuid":"A"}})");
    Start()->UserChanged("alice");
    mSettings->UserChanged("alice");
    // Naming the same user again is a full reload: the document is emptied (1) and loaded (0) a
    // second time.
    EXPECT_EQ(mListener.mCodes, (std::vector<uint32_t>{1, 0, 1, 0}));

    mListener.mCodes.clear();
    mSettings->UserChanged("");
    EXPECT_EQ(mListener.mCodes, std::vector<uint32_t>{1});
    EXPECT_FALSE(mSettings->HasUser());
    EXPECT_EQ(mSettings->GetDefaultVolumeUUID(), "");
}

TEST_F(AuthSettingsTest, AUsersEntryThatIsNotAnObjectReadsEmptyAndIsReplacedWhenStored)
{
    WriteText(ExpectedPath(), R"({"version":3,"alice":"broken"})");
    Start()->UserChanged("alice");
    // The text "broken" is read as an entry without a volume; the first store then replaces it
    // with an object.
    EXPECT_EQ(mSettings->GetDefaultVolumeUUID(), "");
    mSettings->SetDefaultVolumeUUID("V");
    EXPECT_TRUE(FileHolds(SettingsPath(), R"({"version":3,"alice":{"default_volume_uuid":"V"}})"));
}

TEST_F(AuthSettingsTest, DamagedFilesAreSetAsideAtStartAndTheChoiceCountsAsNo)
{
    // Valid JSON on purpose, so only its size can condemn it. The padding alone has kMaxFileBytes
    // characters, and the members around it push the file over the limit.
    std::string huge = R"({"version":3,"product_analytics":true,"pad":")";
    huge.append(Auth_Settings::kMaxFileBytes, ' ');
    huge += "\"}";
    const struct {
        const char* name;
        // A std::string with an explicit length, because the binary row begins with a zero byte
        // and would read as empty through a const char*.
        std::string content;
        bool olderBackup;
    } cases[] = {
        {"truncated opt-out", R"({"version":3,"product_analytics":fal)", false},
        {"binary", std::string("\x00\xff\x13garbage", 10), true},
        {"not an object", "[false]", false},
        {"over the size limit", huge, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Backups of the last round would otherwise be taken for older ones and moved along.
        fs::remove(ExpectedPath().string() + ".bak");
        fs::remove(ExpectedPath().string() + ".bak.1");
        WriteText(ExpectedPath(), c.content);
        if (c.olderBackup)
            WriteText(ExpectedPath().string() + ".bak", "older");
        mLog.Clear();
        Start();
        EXPECT_FALSE(fs::exists(ExpectedPath()));
        EXPECT_EQ(ReadText(ExpectedPath().string() + ".bak"), c.content);
        // An older backup is not lost: it moves on to ".bak.1" when the damaged file takes the
        // name ".bak".
        EXPECT_EQ(ReadText(ExpectedPath().string() + ".bak.1"),
                  c.olderBackup ? std::optional<std::string>("older") : std::nullopt);
        EXPECT_EQ(mLog.Count("damaged settings file"), 1);
        EXPECT_EQ(mLog.SeverityOf("damaged settings file"), eZovLog_Severity_Warn);
        EXPECT_FALSE(mSettings->GetProductAnalytics().has_value());
        EXPECT_TRUE(mSettings->ChoiceLost());
        // An answer ends it.
        mSettings->SetProductAnalytics(true);
        EXPECT_FALSE(mSettings->ChoiceLost());
        EXPECT_TRUE(FileHolds(ExpectedPath(), R"({"product_analytics":true})"));
        // Deletes the instance, so the next round's Start creates a store that reads the next
        // file.
        TearDown();
        fs::remove(ExpectedPath());
    }
}

TEST_F(AuthSettingsTest, AFailedWriteIsReportedKeptAndWrittenByTheNextChange)
{
    WriteText(ExpectedPath(), R"({"version":3,"product_analytics":true})");
    Start()->UserChanged("alice");
    // The folder turns into a file: nothing can be written into it.
    const fs::path folder = ExpectedPath().parent_path();
    const fs::path aside = folder.string() + ".aside";
    // The real file moves away with its folder and keeps the old choice, true, for the comparison
    // after the failure.
    fs::rename(folder, aside);
    WriteText(folder.parent_path() / "placeholder", "x");
    fs::rename(folder.parent_path() / "placeholder", folder);

    mSettings->SetProductAnalytics(false);
    EXPECT_TRUE(mSettings->LastWriteFailed());
    EXPECT_TRUE(mSettings->IsDirty());
    EXPECT_EQ(mSettings->GetProductAnalytics(), false);
    // The setting in memory is already false, while the stored value tells what the last good file
    // holds.
    EXPECT_EQ(mSettings->GetStoredProductAnalytics(), true) << "the stored value shows";

    fs::remove(folder);
    fs::rename(aside, folder);
    // Changes only the volume, but the choice that failed to be written goes out with it.
    mSettings->SetDefaultVolumeUUID("X");
    EXPECT_FALSE(mSettings->LastWriteFailed());
    EXPECT_FALSE(mSettings->IsDirty());
    EXPECT_EQ(mSettings->GetStoredProductAnalytics(), false);
    EXPECT_TRUE(FileHolds(ExpectedPath(), R"({"alice":{"default_volume_uuid":"X"},"version":3,)"
                                          R"("product_analytics":false})"));
}

} // namespace
