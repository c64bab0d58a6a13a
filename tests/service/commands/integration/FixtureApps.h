#pragma once
// Fixture applications as real processes: bundles "Name.app/Contents/MacOS/
// <exe>" under the test's home, with the identifiers of the name map, run as
// children and seen through the Linux workspace. The workspace reads a
// process folder that links only this test's processes (those whose
// executable lies under the home) to their /proc entries, so that an
// application of the same identifier elsewhere on the machine is neither seen
// nor signalled.

#include "platform/ZovWorkspaceLinux.h"
#include "runtime/system/ZovSystemUtils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace commandstest {

class FixtureApps {
public:
    explicit FixtureApps(std::filesystem::path home)
        : mHome(std::move(home)), mView(mHome / "proc-view"), mRoots{mHome.string() + "/"}
    {
        std::filesystem::create_directories(mView);
        ZovWorkspace::SetShared(std::make_shared<ZovWorkspaceLinux>(mView.string()));
    }
    ~FixtureApps()
    {
        Refresh();
        for (const int32_t pid : Pids())
            ::kill(pid, SIGKILL);
        ZovWorkspace::SetShared(nullptr);
    }
    FixtureApps(const FixtureApps&) = delete;
    FixtureApps& operator=(const FixtureApps&) = delete;

    // folder/<name>.app with the identifier and a copy of program as its
    // executable; the bundle's path.
    std::string MakeBundle(const std::filesystem::path& folder, const std::string& name,
                           const std::string& id, const std::string& program)
    {
        const std::filesystem::path bundle = folder / (name + ".app");
        std::filesystem::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleIdentifier</key><string>" << id
            << "</string><key>CFBundleExecutable</key><string>" << name
            << "</string></dict></plist>";
        std::filesystem::copy_file(program, bundle / "Contents" / "MacOS" / name,
                                   std::filesystem::copy_options::overwrite_existing);
        return bundle.string();
    }

    // Runs the bundle's executable (reaped as soon as it ends) and waits until
    // the workspace sees it; its pid, 0 when it did not start.
    int64_t Start(const std::string& bundle, const std::vector<std::string>& args)
    {
        int64_t pid = 0;
        EXPECT_TRUE(ZovSystemUtils::LaunchProcess(bundle, args, &pid)) << bundle;
        for (int i = 0; i < 500 && pid > 0; ++i) {
            Refresh();
            if (ZovWorkspace::Shared()->RunningApplication(static_cast<int32_t>(pid)))
                return pid;
            ::usleep(10000);
        }
        ADD_FAILURE() << "never ran: " << bundle;
        return 0;
    }
    // A shell that ignores SIGTERM (the bundle's program must be a copy of
    // /bin/sh); returns once the trap is set.
    int64_t StartTermTrapper(const std::string& bundle)
    {
        const std::filesystem::path marker = mHome / ("trapped-" + std::to_string(mTrappers++));
        const int64_t pid = Start(bundle, {"-c", "trap '' TERM; : > '" + marker.string() +
                                                     "'; while :; do sleep 0.1; done"});
        for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
            ::usleep(10000);
        EXPECT_TRUE(std::filesystem::exists(marker));
        return pid;
    }

    // Processes whose executable lies under folder are this test's too.
    void AddRoot(const std::filesystem::path& folder) { mRoots.push_back(folder.string() + "/"); }

    // Links every process of the home into the workspace's folder (also
    // those the service started) and drops links to processes that ended.
    void Refresh()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (!IsOurs(Executable("/proc/" + pid)))
                continue;
            std::error_code ignored;
            std::filesystem::create_directory_symlink("/proc/" + pid, mView / pid, ignored);
        }
        for (const auto& entry : std::filesystem::directory_iterator(mView, error))
            if (!IsOurs(Executable(entry.path().string()))) {
                std::error_code ignored;
                std::filesystem::remove(entry.path(), ignored);
            }
    }
    bool Running(const std::string& bundleId)
    {
        Refresh();
        return ZovSystemUtils::IsAppWithBundleIdentifierRunning(bundleId);
    }

private:
    bool IsOurs(const std::string& executable) const
    {
        for (const std::string& root : mRoots)
            if (executable.rfind(root, 0) == 0)
                return true;
        return false;
    }
    static std::string Executable(const std::string& procEntry)
    {
        std::error_code error;
        const std::filesystem::path exe = std::filesystem::read_symlink(procEntry + "/exe", error);
        return error ? std::string() : exe.string();
    }
    std::vector<int32_t> Pids() const
    {
        std::vector<int32_t> pids;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(mView, error))
            pids.push_back(std::stoi(entry.path().filename().string()));
        return pids;
    }

    std::filesystem::path mHome;
    std::filesystem::path mView;
    std::vector<std::string> mRoots;
    int mTrappers = 0;
};

} // namespace commandstest
