// The command line's saved sign-in on disk: where it lives, what a load
// accepts (and what it says when it refuses), and how a save writes it:
// owner-only from the first byte, never through a link planted at its path.

#include "app/AuthApp_SavedCredentials.h"
#include "cloud/Cloud_Envelope.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace creds = AuthApp_SavedCredentials;

using zovtest::ReadFile;

// Reads the mode of the name itself, without following a link, and keeps the set-id and sticky
// bits so that a stray one fails the comparison. A path that cannot be examined gives 0, which
// matches no mode expected here.
mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AuthAppSavedCredentials, TheFolderIsTheVariablesWhenSetAndNotEmptyElseTheHomes)
{
    zovtest::TempHome home;
    const std::string fallback = (home.Path() / ".zovchcli").string();
    // An empty variable has to count as unset; taken literally it would put the file at the root,
    // as /credentials.json.
    const struct {
        std::optional<std::string> value;
        std::string folder;
    } cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"/srv/cli config", "/srv/cli config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", c.value);
        EXPECT_EQ(creds::GetConfigDir(), c.folder);
        EXPECT_EQ(creds::GetPath(), c.folder + "/credentials.json");
    }
}

TEST(AuthAppSavedCredentials, ASaveIsOwnerOnlyAndLoadsBack)
{
    zovtest::TempHome home;
    const fs::path folder = home.Path() / "cli";
    zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", folder.string());
    std::string error;
    ASSERT_TRUE(creds::Save("Alice@Example.COM", "", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / "credentials.json"), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    const std::string text = ReadFile(folder / "credentials.json");
    const size_t version = text.find("\"version\": 1");
    const size_t user = text.find("\"username\": \"Alice@Example.COM\"");
    const size_t type = text.find("\"credential_type\": \"password\"");
    const size_t credential = text.find("\"credential\": \"");
    // Only the last position needs this check: npos is the largest size_t, so a missing earlier
    // field breaks one of the comparisons below, while a missing last one would pass them.
    ASSERT_NE(credential, std::string::npos) << text;
    EXPECT_TRUE(version < user && user < type && type < credential) << text;

    creds::SavedCredentials saved;
    std::string warning;
    ASSERT_TRUE(creds::Load(saved, warning));
    // The file keeps the name as it was typed; the lower case appears on load.
    EXPECT_EQ(saved.username, "alice@example.com");
    // An empty password is a 64-byte envelope: 88 characters of base64.
    EXPECT_EQ(saved.credential.size(), 88u);
    EXPECT_EQ(DecryptStringFromBase64(saved.credential), "");
    EXPECT_EQ(warning, "");
    // The load hands back the stored text unchanged and still encrypted, so decrypting is left to
    // the caller.
    EXPECT_EQ(text.find("\"credential\": \"" + saved.credential + "\""), credential);

    // A second save replaces the first.
    ASSERT_TRUE(creds::Save("bob", "hunter2", error));
    ASSERT_TRUE(creds::Load(saved, warning));
    EXPECT_EQ(saved.username, "bob");
    EXPECT_EQ(DecryptStringFromBase64(saved.credential), "hunter2");
    EXPECT_EQ(ReadFile(folder / "credentials.json").find("hunter2"), std::string::npos);
}

TEST(AuthAppSavedCredentials, ASaveReplacesALinkAtItsPathAndLeavesItsTargetAlone)
{
    zovtest::TempHome home;
    const fs::path folder = home.Path() / "cli";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path target = home.Path() / "elsewhere.txt";
    std::ofstream(target) << "keep me";
    // Writing through this link would overwrite the target, so the save has to put a new file
    // under the name and not open what is there.
    fs::create_symlink(target, folder / "credentials.json");
    zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", folder.string());
    std::string error;
    ASSERT_TRUE(creds::Save("u", "p", error)) << error;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "credentials.json")));
    EXPECT_EQ(ModeOf(folder / "credentials.json"), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u); // an existing folder is restricted too
    EXPECT_EQ(ReadFile(target), "keep me");
}

TEST(AuthAppSavedCredentials, ASaveWhoseFolderCannotBeMadeSaysWhich)
{
    zovtest::TempHome home;
    // The parent is absent too, and the save does not create missing parents, so it fails and
    // leaves nothing behind.
    const fs::path folder = home.Path() / "missing" / "cli";
    zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", folder.string());
    std::string error;
    EXPECT_FALSE(creds::Save("u", "p", error));
    EXPECT_EQ(error, "could not create directory " + folder.string());
    EXPECT_FALSE(fs::exists(folder));
}

// Every refusal leaves the file as it was; the parse, version and type
// refusals say why in the log, the others say nothing.
TEST(AuthAppSavedCredentials, ALoadRefusesWhatItCannotUse)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    zovtest::TempHome home;
    const fs::path folder = home.Path() / "cli";
    fs::create_directories(folder);
    zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", folder.string());
    const std::string path = (folder / "credentials.json").string();
    // Holds three fields without braces, so the rows can put a version in front of them or leave
    // the closing brace off.
    const std::string good =
        R"("username": "u", "credential_type": "password", "credential": "abc")";
    // A version that is missing or not a number reads as 0, and a type that is not a string reads
    // as empty text, so both end in the ordinary refusals. The username column is what the result
    // holds after the call, even a refused one: the row with the empty credential still yields u,
    // so callers must go by the return value and not by a filled name.
    const struct {
        std::string text;
        bool loads;
        std::string logged; // "" when nothing may be logged
        std::string username;
    } cases[] = {
        {"{\"version\": 1, " + good + "}", true, "", "u"},
        {R"({"version": 1, "username": "Ann.O'Neil@EXAMPLE.com", "credential_type": "password", "credential": "c"})",
         true, "", "ann.o'neil@example.com"},
        {"{\"version\": 1, " + good, false, "Load: could not parse " + path + ": ", ""},
        {"[1, 2]", false, "Load: could not parse " + path + ": ", ""},
        {"{\"version\": 2, " + good + "}", false, "Load: unsupported version 2 in " + path, ""},
        {"{\"version\": \"1\", " + good + "}", false, "Load: unsupported version 0 in " + path, ""},
        {"{" + good + "}", false, "Load: unsupported version 0 in " + path, ""},
        {R"({"version": 1, "username": "u", "credential_type": "token", "credential": "c"})", false,
         "Load: unsupported credential type 'token' in " + path, ""},
        {R"({"version": 1, "username": "u", "credential_type": 7, "credential": "c"})", false,
         "Load: unsupported credential type '' in " + path, ""},
        {R"({"version": 1, "username": 5, "credential_type": "password", "credential": "c"})",
         false, "", ""},
        {R"({"version": 1, "username": "u", "credential_type": "password", "credential": ""})",
         false, "", "u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream closes at the end of the statement, so the load sees the whole
        // text. The mode is set afterwards because a new file takes its mode from the umask, and
        // 0644 would bring the warning.
        std::ofstream(path, std::ios::trunc) << c.text;
        ::chmod(path.c_str(), 0600);
        log.Clear();
        creds::SavedCredentials saved;
        // Starts with old text to show that a load clears the warning, also when it refuses.
        std::string warning = "stale";
        EXPECT_EQ(creds::Load(saved, warning), c.loads);
        EXPECT_EQ(warning, "");
        EXPECT_EQ(saved.username, c.username);
        // Where no message is expected, the check is for the absence of the prefix, so log lines
        // from other code do not disturb it.
        if (c.logged.empty())
            EXPECT_FALSE(log.Contains("Load: ")) << log.Texts().front();
        else
            EXPECT_TRUE(log.Contains(c.logged)) << (log.Texts().empty() ? "" : log.Texts()[0]);
        EXPECT_EQ(ReadFile(path), c.text);
    }

    // Open to others: it loads, with the warning.
    std::ofstream(path, std::ios::trunc) << "{\"version\": 1, " + good + "}";
    ::chmod(path.c_str(), 0644);
    creds::SavedCredentials saved;
    std::string warning;
    EXPECT_TRUE(creds::Load(saved, warning));
    // The path is quoted in the suggested command because a folder name may hold a space, as
    // /srv/cli config does above.
    EXPECT_EQ(warning, "Warning: " + path + " is accessible to other users; run: chmod 600 \"" +
                           path + "\"");
}

TEST(AuthAppSavedCredentials, RemoveSaysWhetherThereWasAFile)
{
    zovtest::TempHome home;
    zovtest::ScopedEnv env("ZOVCHCLI_CONFIG_DIR", (home.Path() / "cli").string());
    // Starts as the opposite of the expected answer, so a Remove that never wrote to it would be
    // caught.
    bool existed = true;
    // Having nothing to remove still counts as success; existed is what tells the two outcomes
    // apart.
    EXPECT_TRUE(creds::Remove(existed));
    EXPECT_FALSE(existed);
    std::string error;
    ASSERT_TRUE(creds::Save("u", "p", error));
    EXPECT_TRUE(creds::Remove(existed));
    EXPECT_TRUE(existed);
    EXPECT_FALSE(fs::exists(creds::GetPath()));
}

} // namespace
