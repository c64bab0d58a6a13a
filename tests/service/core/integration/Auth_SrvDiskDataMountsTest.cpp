// The relink of a missing data folder across real mounts: two tmpfs file
// systems in a private mount namespace, listed by the system's own volume
// list, one holding the installed plug-in, the other a copy of its data. The
// copy is linked in place of the missing folder and its files verify through
// the link.
//
// The test runs itself again under "unshare -rm" (a user and a mount
// namespace of its own, so that it may mount without being root): the inner
// run, told by the environment where to mount, does the work with a main
// loop of its own and leaves a mark when it passed.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovVolumeSource.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovSha384.h"
#include "service/core/ServedTreeTestSupport.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/RerunInMountNamespace.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Set in the inner run: the folder to mount in.
constexpr const char* kMountsVariable = "ZOV_TEST_DISK_DATA_MOUNTS";

void WriteDiskDataMounts(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string Digest(const fs::path& path)
{
    ZovSha384 sha;
    EXPECT_TRUE(sha.UpdateFromFile(path.string()));
    sha.Finish();
    return sha.ToHexString();
}

std::string MountTmpfs(const fs::path& where)
{
    fs::create_directories(where);
    if (::mount("zovdata", where.c_str(), "tmpfs", 0, "size=4m") != 0)
        return std::string("mount tmpfs on ") + where.string() + ": " + std::strerror(errno);
    return {};
}

class DiskDataMountsTest : public zovtest::MainLoopFixture {
protected:
    // Runs this test again in namespaces of its own; false (with the reason)
    // when they are refused here.
    bool RunInside(std::string& refused)
    {
        return zovtest::RerunInMountNamespace(kMountsVariable, mMounts.Path(), refused);
    }

    zovtest::TempDir mMounts;
};

} // namespace

TEST_F(DiskDataMountsTest, ACopyOnAnotherMountIsLinkedInPlaceOfTheMissingDataFolder)
{
    const char* inside = std::getenv(kMountsVariable);
    if (!inside) {
        std::string refused;
        if (!RunInside(refused))
            GTEST_SKIP() << "private mount namespaces are refused here: " << refused;
        return;
    }

    const fs::path mounts(inside);
    const fs::path installed = mounts / "Installed";
    const fs::path second = mounts / "Second";
    for (const fs::path& where : {installed, second}) {
        const std::string problem = MountTmpfs(where);
        ASSERT_TRUE(problem.empty()) << problem;
    }
    const fs::path bundle = installed / "Zovra" / "Plug-Ins" / "Synth.bundle";
    const fs::path data = bundle / "Data";
    const fs::path copy = second / "Zovra" / "Plug-Ins" / "Synth.bundle" / "Data";
    WriteDiskDataMounts(copy / "a.txt", "alpha");
    WriteDiskDataMounts(copy / "sub" / "b.bin", std::string(70'000, 'b'));
    WriteDiskDataMounts(copy / "manifest.json",
                        R"({"version_hash": "v1", "files": {"a.txt": {"hash": ")" +
                            Digest(copy / "a.txt") +
                            R"("}, "sub": {"is_dir": true, "b.bin": {"hash": ")" +
                            Digest(copy / "sub" / "b.bin") + R"("}}}})");
    fs::create_directories(bundle);

    zovtest::TempHome home;
    zovtest::LogCapture log{eZovLog_Severity_Info};
    zovtest::AssertRecorder asserts;
    servedtest::EmptyFeatureKeyStore keys;
    mDispatch->CreateContext(1, 2);
    ZovVolumeSource::Set(nullptr); // the system's own volume list
    const auto root = std::make_shared<Auth_Root>();
    Auth_ServiceContext context{*mDispatch, keys, *root, FixtureClock()};
    context.isSignedIn = [] { return false; };
    auto service = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
    service->SetRoot(root, false);

    std::vector<std::string> volumes;
    service->GetVolumePaths(volumes, true);
    for (const fs::path& where : {installed, second})
        ASSERT_NE(std::find(volumes.begin(), volumes.end(), where.string()), volumes.end())
            << where << " is not listed as a volume of its own";

    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(
        "synth", service->WeakPluginErrorSink());
    plugin->SetPluginName("Synth");
    plugin->LoadFromPath(bundle.string());
    plugin->SetDataFolderPath(data.string());
    plugin->SetAlgoVersionHash("v1");
    (*service->GetDiskObjects())["synth"] = plugin;
    plugin->SetErrorCode("auth.data_folder_is_missing", "");

    std::optional<std::string> relinked;
    plugin->RelinkDataFolder([&](const char* key) { relinked = key ? key : "null"; });
    ASSERT_TRUE(RunMainUntil([&] { return relinked.has_value(); }));
    EXPECT_EQ(relinked, "null");
    EXPECT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(fs::canonical(data), fs::canonical(copy));
    EXPECT_TRUE(plugin->IsErrorFree());
    EXPECT_EQ(plugin->GetDataFolderSize(), Auth_FileIO::GetPathSize(copy.string()));
    EXPECT_TRUE(log.Contains("Synth data folder relinked"));

    // The files on the other mount verify through the link.
    std::optional<bool> matched;
    plugin->VerifyHashes([&](bool ok) { matched = ok; });
    ASSERT_TRUE(RunMainUntil([&] { return matched.has_value(); }));
    EXPECT_EQ(matched, true);
    EXPECT_TRUE(asserts.Empty());

    service->GetDiskObjects()->clear();
    service.reset();
    root->RemoveAllChildren();
    if (!HasFailure())
        std::ofstream(mounts / "passed") << "passed";
}
