// Folders the service makes for itself are 0700 and files it writes 0600
// under the usual umask 022: the XDG folders of a fresh account, the
// workspace and its folders, the settings file, the network id and a log
// file. A folder that exists already keeps its mode.

#include "foundation/ZovPrivatePaths.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_NetworkID.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_Settings.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : mOld(::umask(mask)) {}
    ~UmaskScope() { ::umask(mOld); }

private:
    mode_t mOld;
};

TEST(AuthFileModesTest, TheServicesFoldersAndFilesArePrivateUnderUmask022)
{
    zovtest::TempHome home;
    const UmaskScope umask(022);
    // A folder of the user's that exists already keeps its mode.
    const fs::path existing = home.Path() / "existing";
    fs::create_directories(existing);
    fs::permissions(existing, fs::perms(0755));

    // Which folders between the home and the workspace are still missing.
    const fs::path workspace = ZovFileUtils::GetWorkspaceFolder(false);
    std::vector<fs::path> missing;
    for (fs::path folder = workspace; folder != home.Path() && folder.has_parent_path();
         folder = folder.parent_path())
        if (!fs::exists(folder))
            missing.push_back(folder);
    ASSERT_FALSE(missing.empty());
    ASSERT_EQ(ZovFileUtils::GetWorkspaceFolder(true), workspace);
    for (const fs::path& folder : missing)
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    EXPECT_EQ(ModeOf(ZovFileUtils::GetPreferencesFolder(true)), 0700u);
    EXPECT_EQ(ModeOf(ZovFileUtils::GetAppTempFolder(true)), 0700u);

    // The settings file.
    auto settings = Auth_Settings::CreateInstance();
    settings->SetProductAnalytics(false);
    EXPECT_EQ(ModeOf(settings->GetSettingsPath()), 0600u);
    settings.reset();
    Auth_Settings::DeleteInstance();

    // The network id, in a folder of its own.
    const fs::path idFolder = home.Path() / "ids" / "inner";
    EXPECT_FALSE(Ntwk_NetworkID(idFolder).LoadOrCreate().IsNil());
    EXPECT_EQ(ModeOf(idFolder), 0700u);
    EXPECT_EQ(ModeOf(home.Path() / "ids"), 0700u);
    for (const auto& entry : fs::directory_iterator(idFolder))
        EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();

    // Any document written new; an existing folder given again.
    ZovJsonDocument document(ZovJson::kObjectType);
    ASSERT_TRUE(ZovVar::ToFile(document, (existing / "doc.json").string()));
    EXPECT_EQ(ModeOf(existing / "doc.json"), 0600u);
    std::error_code error;
    EXPECT_TRUE(ZovPrivatePaths::CreateDirectories(existing / "a" / "b", error));
    EXPECT_EQ(ModeOf(existing), 0755u);
    EXPECT_EQ(ModeOf(existing / "a"), 0700u);
    EXPECT_EQ(ModeOf(existing / "a" / "b"), 0700u);

    // A stream the log would open.
    std::FILE* log = ZovPrivatePaths::OpenStream((existing / "x.log").c_str(), "wbx");
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    EXPECT_EQ(ModeOf(existing / "x.log"), 0600u);
    EXPECT_EQ(ZovPrivatePaths::OpenStream((existing / "x.log").c_str(), "wbx"), nullptr);
}

} // namespace
