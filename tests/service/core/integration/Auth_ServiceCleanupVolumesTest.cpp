// The start-up cleanup on real file systems: tmpfs volumes mounted in a
// private mount namespace, listed by the system's own volume list. A
// writable volume loses the service's temporary folder and the legacy ones;
// a read-only one is never touched; a Kelto-2 cache that cannot be removed
// (a read-only mount) is logged and the start-up goes on.

#include "service/core/Auth_Service.h"

#include "app/AuthApp_ServiceRooms.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/PrivateNamespace.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;

// Answers false without calling the visitor, so the service under test finds no feature key,
// whatever it looks up.
class ServiceCleanupVolumesEmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// Members are destroyed in reverse order, so the root, key store and log capture go before the
// temporary folders. The service is a local of the test and is gone before any of them.
class AuthServiceCleanupVolumesTest : public zovtest::MainLoopFixture {
protected:
    zovtest::TempHome mHome;
    zovtest::TempDir mMounts;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    ServiceCleanupVolumesEmptyFeatureKeyStore mKeys;
    ZovSrv_Root mRoot{false, false, false};
};

// Fills a volume's "Temp" folder: the service's own folder and three
// candidates of which only the first has the legacy name.
void Populate(const fs::path& volume)
{
    // Passing true has the folder made: the stream on the next line creates a file but no
    // directories. The checks after the cleanup pass false, because asking must not bring a
    // deleted folder back.
    const fs::path appTemp = Auth_FileIO::GetTempFolder(volume.string(), true);
    std::ofstream(appTemp / "leftover") << "x";
    // The legacy name is four groups of four letters joined by hyphens, 19 characters. The next
    // candidate is one letter short (18) and the third has an underscore for its first hyphen, so
    // both must survive the cleanup.
    fs::create_directories(appTemp.parent_path() / "abcd-efgh-ijkl-mnop");
    fs::create_directories(appTemp.parent_path() / "abcd-efgh-ijkl-mno");
    fs::create_directories(appTemp.parent_path() / "abcd_efgh-ijkl-mnop");
}

// Returns an empty string on success, otherwise the failed step with its path and the system's
// error text. The fill callback runs between the two mount calls because nothing can be written
// once the volume is read-only.
std::string Mount(const fs::path& where, bool readOnlyAfterwards, const std::function<void()>& fill)
{
    fs::create_directories(where);
    if (::mount("zovtmp", where.c_str(), "tmpfs", 0, "size=1m") != 0)
        return std::string("mount ") + where.string() + ": " + std::strerror(errno);
    fill();
    // A remount changes only the flags, so the files written by the fill callback stay in place.
    if (readOnlyAfterwards &&
        ::mount("zovtmp", where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("remount ") + where.string() + ": " + std::strerror(errno);
    return {};
}

TEST_F(AuthServiceCleanupVolumesTest, WritableVolumesAreCleanedReadOnlyOnesAndFailuresAreNot)
{
    const fs::path external = mMounts.Path() / "External";
    const fs::path readOnly = mMounts.Path() / "ReadOnly";
    const fs::path cache = ZovFileUtils::GetWorkspaceFolder(true) / "kelto2cache";
    // Initialize is not called; the test runs only the cleanup step of the start-up, inside the
    // namespace below.
    auto service = std::make_shared<Auth_Service>(
        Auth_ServiceContext{*mDispatch, mKeys, mRoot, FixtureClock()},
        AuthApp_ServiceRooms::Standard());

    const zovtest::ChildResult child = zovtest::RunInPrivateMountNamespace([&]() -> std::string {
        // The braced list is built before the loop body runs, so all three mounts are attempted
        // and the first problem found is reported.
        for (const auto& problem :
             {Mount(external, false, [&] { Populate(external); }),
              Mount(readOnly, true, [&] { Populate(readOnly); }),
              Mount(cache, true, [&] { std::ofstream(cache / "plugin.bin") << "x"; })})
            if (!problem.empty())
                return "problem=" + problem;
        // Has to run inside this function, as the volumes are mounted only in the private
        // namespace.
        service->CleanupTempFolders();
        std::ostringstream out;
        for (const auto& [name, volume] : {std::pair{"ext", external}, {"ro", readOnly}}) {
            const fs::path appTemp = Auth_FileIO::GetTempFolder(volume.string(), false);
            const fs::path temp = appTemp.parent_path();
            out << name << "_app=" << fs::exists(appTemp) << "\n"
                << name << "_legacy=" << fs::exists(temp / "abcd-efgh-ijkl-mnop") << "\n"
                << name << "_18=" << fs::exists(temp / "abcd-efgh-ijkl-mno") << "\n"
                << name << "_underscore=" << fs::exists(temp / "abcd_efgh-ijkl-mnop") << "\n";
        }
        // The log is searched here, where the cleanup ran, and each answer goes out as text.
        // Booleans stream as 0 or 1, which is what the expected map holds.
        out << "cache=" << fs::exists(cache / "plugin.bin") << "\n"
            << "cache_failed_logged="
            << mLog.Contains("Auth_Service::Initialize - failed to delete legacy Kelto-2 plug-in "
                             "cache")
            << "\n"
            << "legacy_logged="
            << mLog.Contains("Auth_Service::Initialize - deleting legacy external temp folder")
            << "\n";
        return out.str();
    });
    // A refusal is a property of the machine, so it skips the test; a child that started but did
    // not finish fails it.
    if (child.mRefused)
        GTEST_SKIP() << "private mount namespaces are refused here: " << child.mText;
    ASSERT_TRUE(child.mFinished) << child.mText;

    std::map<std::string, std::string> got = zovtest::KeyValueLines(child.mText);
    // The streamed lookup runs only when the assertion fails. Otherwise it would insert an empty
    // "problem" entry and upset the comparison of the whole map below.
    ASSERT_EQ(got.count("problem"), 0u) << got["problem"];
    // Comparing whole maps makes a missing or additional line fail as well as a wrong value. Only
    // ext_app and ext_legacy are 0, the two folders the cleanup may delete.
    const std::map<std::string, std::string> expected = {
        {"ext_app", "0"},      {"ext_legacy", "0"},
        {"ext_18", "1"},       {"ext_underscore", "1"},
        {"ro_app", "1"},       {"ro_legacy", "1"},
        {"ro_18", "1"},        {"ro_underscore", "1"},
        {"cache", "1"},        {"cache_failed_logged", "1"},
        {"legacy_logged", "1"}};
    EXPECT_EQ(got, expected);
}

} // namespace
