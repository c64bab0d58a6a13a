// The installer's volume checks on real mounts: a read-only bind mount in a
// private mount namespace refuses the install, and a translocated path on it
// is reported as translocated first.

#include "service/orchestration/Auth_AppInstaller.h"

#include "foundation/ZovVar.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

class FirstError : public Auth_AppInstallListener {
public:
    void InstallError(Auth_AppInstaller*, const char* error) override
    {
        if (mError.empty())
            mError = error ? error : "";
    }
    void InstallStarted(Auth_AppInstaller*) override {}
    void InstallCompleted(Auth_AppInstaller*, bool) override {}
    void InstallProgress(Auth_AppInstaller*, double) override {}
    void InstallMovingInPlace(Auth_AppInstaller*) override {}
    std::string mError;
};

std::string StartOn(const std::string& installPath)
{
    ZovJsonDocument data;
    data.SetObject();
    // No clients: the checks answer before any request.
    auto installer =
        Auth_AppInstaller::Create(Zov::eInstallItemType_Bundle, "https://cdn.test/Foo.zip",
                                  installPath, "foo", "Foo", "1", false, 0, 3, data, "", {});
    FirstError heard;
    installer->AddListener(&heard);
    installer->Start(); // the checks answer before any request
    installer->Cancel();
    return heard.mError.empty() ? "none" : heard.mError;
}

TEST(AppInstallerMounts, AReadOnlyVolumeRefusesAndTranslocationIsToldFirst)
{
    zovtest::TempHome home;
    const std::filesystem::path ro = home.Path() / "ro";
    std::filesystem::create_directories(ro / "AppTranslocation/X");
    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind: ") + std::strerror(errno);
        if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("read-only: ") + std::strerror(errno);
        std::ostringstream out;
        out << "ro=" << StartOn((ro / "Foo.app").string()) << "\n";
        out << "trans=" << StartOn((ro / "AppTranslocation/X/Foo.app").string()) << "\n";
        out << "rw=" << StartOn((home.Path() / "Foo.app").string()) << "\n";
        return out.str();
    });
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;
    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    ASSERT_EQ(got.size(), 3u) << child.mText;
    EXPECT_EQ(got["ro"], "auth.swupdate_read_only_volume_error");
    EXPECT_EQ(got["trans"], "auth.swupdate_app_translocated_error");
    // A writable target gets past the checks (no HTTP client answers here).
    EXPECT_NE(got["rw"], "auth.swupdate_read_only_volume_error");
}

} // namespace
