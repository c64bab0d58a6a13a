// The account preferences file: what start-up reads and migrates, what is
// written and how (a private file replaced whole), the campaign's expiry,
// and the start-up state without credentials.

#include "cloud/integration/CloudServiceTestSupport.h"

#include "cloud/Cloud_Envelope.h"
#include "foundation/ZovBase64.h"
#include "support/LogCapture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace cloudtest;

namespace {

// Tests lay down a preferences file, start the service, and compare its state and the file left on
// disk with what went in. The fixture switches automatic sign-in off, so loaded values can be read
// before a sign-in replaces them. Where a test needs the service to write, it calls ApplySignIn
// directly, with a token of its own and no request to the fake server. The helpers serve both
// directions: NowSeconds and LegacyEnvelope make values to put in the file, and Parse reads back
// what was written.
int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds the password form expected in a file with no version member: the legacy encryption, then
// Base64 so that it fits in a JSON string.
std::string LegacyEnvelope(const std::string& plain)
{
    const Cloud_Bytes sealed = EncryptLegacyBlob(plain.data(), plain.size());
    return Base64Encode(sealed->Data(), sealed->Size());
}

ZovJsonDocumentPtr Parse(const std::string& text)
{
    auto document = ZovVar::ParseJSONShared(text);
    // ASSERT can't be used in a function that returns a value, so a failure is recorded here along
    // with the offending text.
    EXPECT_TRUE(document && document->IsObject()) << text;
    return document;
}

class CloudPrefsTest : public CloudServiceTest {
protected:
    void SetUp() override
    {
        CloudServiceTest::SetUp();
        // These tests read what start-up loads, without the sign-in.
        Cloud_Service::SetAutoSignIn(false);
    }
};

TEST_F(CloudPrefsTest, StartWithoutCredentialsIsNotSignedInWithoutNotifications)
{
    // Undoes the fixture's setting, so it is the missing credentials that keep this start signed
    // out.
    Cloud_Service::SetAutoSignIn(true);
    mService = std::make_shared<Cloud_Service>();
    // A service that is constructed but not started has a state of its own, distinct from
    // not_signed_in.
    EXPECT_STREQ(mService->GetSignedInState(), "uninitialized");
    mService.reset();

    Start();
    EXPECT_STREQ(mService->GetSignedInState(), "not_signed_in");
    EXPECT_TRUE(mListener.mUsers.empty());
    EXPECT_EQ(mNotified.Total(), 0);
    EXPECT_TRUE(mFake.LogLines().empty());
    // The switch turned on at the top of the test reads false by now.
    EXPECT_FALSE(Cloud_Service::IsAutoSignInEnabled());
}

TEST_F(CloudPrefsTest, FirstGenerationPasswordIsMigratedAndRewritten)
{
    // The missing version member marks the file as first generation.
    WritePrefsFile("{\"username\": \"Alice@Example.com\", \"password\": \"" +
                   LegacyEnvelope("s3cret") + "\"}");
    Start();
    EXPECT_EQ(mService->GetUsername(), "alice@example.com");
    // The password in memory is an envelope as well, and now opens with the current decryption
    // instead of the legacy one.
    EXPECT_EQ(DecryptStringFromBase64(mService->GetPassword()), "s3cret");
    EXPECT_TRUE(mService->GetStoreCredentials());

    const auto written = Parse(ReadPrefsFile());
    EXPECT_EQ(ZovVar::GetMember(*written, "version").GetInt(), 2);
    EXPECT_EQ(JsonGetString(ZovVar::GetMember(*written, "username")), "alice@example.com");
    EXPECT_EQ(DecryptStringFromBase64(JsonGetString(ZovVar::GetMember(*written, "password"))),
              "s3cret");
    struct stat info {};
    ASSERT_EQ(::stat(PrefsPath().c_str(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CloudPrefsTest, CurrentGenerationKeepsAPlainPasswordAndTheFile)
{
    const std::string text = "{\"version\": 2, \"username\": \"bob\", \"password\": \"plain\"}";
    WritePrefsFile(text);
    Start();
    EXPECT_EQ(mService->GetPassword(), "plain");
    // Unlike the migrated file, a plain password leaves this flag off.
    EXPECT_FALSE(mService->GetStoreCredentials());
    // Served only as an envelope, the same text at every read.
    ZovJsonDocument served;
    ASSERT_TRUE(mCloud->GetPropertyValue("password", served, served.GetAllocator()));
    EXPECT_EQ(DecryptStringFromBase64(JsonGetString(served)), "plain");
    ZovJsonDocument again;
    ASSERT_TRUE(mCloud->GetPropertyValue("password", again, again.GetAllocator()));
    EXPECT_EQ(JsonGetString(again), JsonGetString(served));
    // Neither loading nor serving the password may rewrite the file, so it is compared byte for
    // byte.
    EXPECT_EQ(ReadPrefsFile(), text);
}

TEST_F(CloudPrefsTest, UnreadableFilesChangeNothing)
{
    // Three ways to be unusable: text that isn't JSON, JSON that isn't an object, and an object
    // whose members have the wrong types.
    for (const char* text : {"not json", "[1, 2]", "{\"username\": 7, \"password\": []}"}) {
        SCOPED_TRACE(text);
        WritePrefsFile(text);
        Start();
        EXPECT_EQ(mService->GetUsername(), "");
        EXPECT_EQ(mService->GetPassword(), "");
        EXPECT_EQ(ReadPrefsFile(), text);
        Stop();
    }
}

// No preferences file is this large: it is set aside unread, with one
// warning, and the account starts without stored credentials. One at the
// limit is still read.
TEST_F(CloudPrefsTest, AFileOverTheSizeLimitIsSetAsideUnread)
{
    const std::string head = "{\"version\": 2, \"username\": \"bob\", \"password\": \"plain\"}";
    // Spaces after the closing brace keep the JSON valid while setting the exact size: head has 54
    // characters, so a size of 100 adds 46 spaces. The size must not be below head's, because the
    // subtraction is unsigned.
    const auto padded = [&](uint64_t size) { return head + std::string(size - head.size(), ' '); };
    WritePrefsFile(padded(Cloud_Service::kMaxPrefsFileBytes));
    Start();
    EXPECT_EQ(mService->GetUsername(), "bob");
    Stop();

    // The capture's own home holds the file this time.
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WritePrefsFile(padded(Cloud_Service::kMaxPrefsFileBytes + 1));
    Start();
    EXPECT_EQ(mService->GetUsername(), "");
    EXPECT_EQ(mService->GetPassword(), "");
    EXPECT_EQ(log.Count("prefs file of"), 1);
    EXPECT_FALSE(std::filesystem::exists(PrefsPath()));
    // The full size under the .bak name shows that the file was moved whole, not cut to the limit.
    EXPECT_EQ(std::filesystem::file_size(PrefsPath() + ".bak"),
              Cloud_Service::kMaxPrefsFileBytes + 1);
}

TEST_F(CloudPrefsTest, CampaignIsLoadedUntilItsExpiry)
{
    // loaded and braze are separate because a campaign can load without switching the flag on, as
    // it does when brazeEnabled is the string "true".
    struct Case {
        const char* name;
        std::string campaign;
        int64_t expiry;
        bool loaded;
        bool braze;
    };
    const std::string braze = "{\"brazeEnabled\": true, \"id\": 1}";
    const std::string textual = "{\"brazeEnabled\": \"true\"}";
    // An expiry equal to the current second already counts as past: with 1000 in the file, the
    // campaign loads at 999 but not at 1000. The 600 seconds of margin keep the valid cases valid
    // on a slow run.
    const Case cases[] = {
        {"valid", EncryptStringToBase64(braze), NowSeconds() + 600, true, true},
        {"string flag", EncryptStringToBase64(textual), NowSeconds() + 600, true, false},
        {"expires now", EncryptStringToBase64(braze), NowSeconds(), false, false},
        {"expired", EncryptStringToBase64(braze), NowSeconds() - 1, false, false},
        {"not an envelope", "bm90IGFuIGVudmVsb3Bl", NowSeconds() + 600, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePrefsFile("{\"version\": 2, \"username\": \"carol\", \"password\": \"p\", "
                       "\"campaign\": \"" +
                       c.campaign + "\", \"campaign_expiry\": " + std::to_string(c.expiry) + "}");
        Start();
        EXPECT_EQ(!mService->GetCampaign().empty(), c.loaded);
        EXPECT_EQ(mService->IsBrazeEnabled(), c.braze);
        Stop();
    }
}

TEST_F(CloudPrefsTest, WrittenCampaignExpiresOneDayAfterTheWrite)
{
    WritePrefsFile("{\"version\": 2, \"username\": \"dave\", \"password\": \"p\"}");
    Start();
    mService->ApplySignIn("dave", "p", true, true, "token", 3600);
    // The clock is read on both sides of the write because the exact second isn't known. With
    // readings of 1000 and 1001, the expiry must lie between 87400 and 87401.
    const int64_t before = NowSeconds();
    mService->SetCampaign("{\"brazeEnabled\": true}");
    const int64_t after = NowSeconds();
    const auto written = Parse(ReadPrefsFile());
    const int64_t expiry = ZovVar::GetMember(*written, "campaign_expiry").GetInt64();
    EXPECT_GE(expiry, before + 86400);
    EXPECT_LE(expiry, after + 86400);
    EXPECT_EQ(DecryptStringFromBase64(JsonGetString(ZovVar::GetMember(*written, "campaign"))),
              "{\"brazeEnabled\": true}");
    EXPECT_EQ(mNotified.Count("campaign"), 1);
}

TEST_F(CloudPrefsTest, NoUserNameWritesNothingAndClearLeavesAnEmptyObject)
{
    Start();
    // With no user name there is no account to store, so not even an empty file appears.
    mService->WritePrefs();
    EXPECT_FALSE(std::filesystem::exists(PrefsPath()));

    mService->ApplySignIn("erin", "p", true, true, "token", 3600);
    EXPECT_TRUE(std::filesystem::exists(PrefsPath()));
    mService->ClearPrefs();
    // Clearing keeps the file and empties it, and the private mode must hold for this write too.
    EXPECT_EQ(ReadPrefsFile(), "{}");
    struct stat info {};
    ASSERT_EQ(::stat(PrefsPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CloudPrefsTest, FailedWriteLeavesTheOldFileWhole)
{
    const std::string text = "{\"version\": 2, \"username\": \"frank\", \"password\": \"p\"}";
    WritePrefsFile(text);
    Start();
    // The envelope key exists before files are limited.
    ASSERT_FALSE(EncryptStringToBase64("warm-up").empty());
    // Files may not grow past 8 bytes: every write stops half-way.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would
    // end the test process.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again afterwards.
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    mService->ApplySignIn("frank", "other", true, true, "token", 3600);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lifted before the signal's old handling returns, so no write can meet the limit
    // with the default action in force.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadPrefsFile(), text);
    const std::filesystem::path folder = std::filesystem::path(PrefsPath()).parent_path();
    // The failed write must also remove its temporary file, recognised by .tmp- in its name.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST_F(CloudPrefsTest, WriteReplacesASymlinkInsteadOfFollowingIt)
{
    Start();
    const std::filesystem::path target = mHome.Path() / "elsewhere.json";
    std::ofstream(target) << "untouched";
    // The link is made after Start, so only the write meets it. Renaming a finished file over the
    // path replaces the link itself, while opening the path for writing would have changed the
    // target.
    std::filesystem::create_symlink(target, PrefsPath());
    mService->ApplySignIn("gina", "p", true, true, "token", 3600);
    EXPECT_FALSE(std::filesystem::is_symlink(PrefsPath()));
    std::ifstream in(target);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "untouched");
}

} // namespace
