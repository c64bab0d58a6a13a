// An application placed across file systems: the service's temporary folder
// and the install prefix on two tmpfs mounts of a private mount namespace
// (the test runs again inside one), so no rename can place the bundle. A
// first install and an update both end with the new bundle in place, copied
// beside the target and swapped in, nothing staged left over, and the
// download in a private folder of the service's own.

#include "service/orchestration/appinstall/AppInstallerFixture.h"

#include "support/RerunInMountNamespace.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

using namespace appinsttest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMountsVariable = "ZOV_APP_ACROSS_VOLUMES";

std::string MountTmpfs(const fs::path& where)
{
    fs::create_directories(where);
    if (::mount("zovapps", where.c_str(), "tmpfs", 0, "size=16m") != 0)
        return std::string("mount tmpfs on ") + where.string() + ": " + std::strerror(errno);
    return {};
}

dev_t DeviceOf(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

struct Case {
    const char* name;
    bool update; // an older bundle stands at the target
};

class AppInstallerAcrossVolumes : public AppInstallerFixture,
                                  public ::testing::WithParamInterface<Case> {
protected:
    zovtest::TempDir mMounts;
};

TEST_P(AppInstallerAcrossVolumes, TheBundleIsCopiedBesideTheTargetAndSwappedIn)
{
    const char* inside = std::getenv(kMountsVariable);
    if (!inside) {
        std::string refused;
        if (!zovtest::RerunInMountNamespace(kMountsVariable, mMounts.Path(), refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }
    const fs::path temp = fs::path(inside) / "temp";
    const fs::path prefix = fs::path(inside) / "prefix";
    for (const fs::path& mount : {temp, prefix}) {
        const std::string problem = MountTmpfs(mount);
        ASSERT_TRUE(problem.empty()) << problem;
    }
    // The system's temporary folder and the service's home on the first
    // mount, the application's target on the second.
    ::setenv("TMPDIR", temp.c_str(), 1);
    std::optional<zovtest::TempHome> home(std::in_place);
    const fs::path target = prefix / "Applications/Foo.app";
    if (GetParam().update)
        MakeBundle(target, "1.0");
    const fs::path work = home->Path() / "work";
    MakeBundle(work / "src/Foo.app", "2.0");
    ASSERT_EQ(std::system(("bsdtar --format zip -cf '" + (work / "Foo.zip").string() + "' -C '" +
                           (work / "src").string() + "' .")
                              .c_str()),
              0);
    ASSERT_NE(DeviceOf(work), DeviceOf(prefix));

    Make(Zov::eInstallItemType_Bundle, "https://c.test/Foo.zip", target.string());
    const fs::path folder = mInstaller->GetDownloadFolder();
    // A folder of the service's own, the user's alone; not the shared one.
    EXPECT_NE(folder.parent_path(), temp);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    StartWithLength(static_cast<int64_t>(fs::file_size(work / "Foo.zip")));
    ASSERT_EQ(mHttp->Gets().size(), 1u);
    mHttp->AnswerGetFrom(0, (work / "Foo.zip").string());
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents.back(), "completed:yes");
    EXPECT_NE(Read(target / "Contents/Info.plist").find("2.0"), std::string::npos);
    EXPECT_EQ(fs::status(target / "Contents/MacOS/Foo").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // Nothing but the bundle beside it: no staged copy, no old version.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Foo.app"});
    EXPECT_TRUE(mHelper->Requests().empty()) << "the user's rights sufficed";
    mInstaller.reset();
    EXPECT_FALSE(fs::exists(folder));
    home.reset();

    if (!::testing::Test::HasFailure())
        std::ofstream(fs::path(inside) / "passed") << "ok";
}

INSTANTIATE_TEST_SUITE_P(Cases, AppInstallerAcrossVolumes,
                         ::testing::Values(Case{"first_install", false}, Case{"update", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
