// Temporary files of writers killed mid-write: a child writing the settings
// file is killed with SIGKILL until it leaves its temporary file behind; the
// next start of the settings store removes it (and an old one of the
// preferences writer's pattern) but not the file of a writer that still
// runs, and the settings file still parses. A sign-out's sweep of the
// credential file's temporaries takes every one.

#include "foundation/ZovVar.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovTempLeftovers.h"
#include "service/core/Auth_Settings.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> TempsOf(const fs::path& folder, const std::string& name)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(name + ".tmp-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// A child that writes the document to path over and over until killed.
pid_t StartWriter(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ZovJsonDocument document(ZovJson::kObjectType);
        std::string big(4 << 20, 'x');
        document.AddMember("product_analytics", false, document.GetAllocator());
        document.AddMember("pad", ZovJsonValue(big, document.GetAllocator()),
                           document.GetAllocator());
        for (;;)
            static_cast<void>(ZovVar::ToFile(document, path, false, true));
    }
    return pid;
}

void Age(const fs::path& file)
{
    const time_t old = ::time(nullptr) - 3600;
    const utimbuf times{old, old};
    ::utime(file.c_str(), &times);
}

TEST(AuthTempLeftoversTest, AKilledWritersFileGoesAtTheNextStartALiveOnesStays)
{
    zovtest::TempHome home;
    const fs::path workspace = ZovFileUtils::GetWorkspaceFolder(true);
    const std::string name = "auth_state.json";
    const fs::path path = workspace / name;

    // Kill the writer until it is caught with its temporary file open.
    std::vector<fs::path> left;
    for (int attempt = 0; attempt < 50 && left.empty(); ++attempt) {
        const pid_t writer = StartWriter(path.string());
        ASSERT_GT(writer, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (TempsOf(workspace, name).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        left = TempsOf(workspace, name);
    }
    ASSERT_FALSE(left.empty()) << "the writer never left its temporary file";

    // A writer that still runs, and the preferences writer's pattern.
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const fs::path liveTemp = workspace / (name + ".tmp-" + std::to_string(live) + "-0");
    std::ofstream(liveTemp) << "{";
    const fs::path oldPrefsTemp = workspace / "cloud_prefs.json.tmp-0a1b2c3d";
    std::ofstream(oldPrefsTemp) << R"({"username":"u","password":"sealed"})";
    Age(oldPrefsTemp);
    const fs::path newPrefsTemp = workspace / "cloud_prefs.json.tmp-99aa99aa";
    std::ofstream(newPrefsTemp) << "{}";
    const fs::path unrelated = workspace / "notes.tmp-later";
    std::ofstream(unrelated) << "x";

    auto settings = Auth_Settings::CreateInstance();
    for (const fs::path& file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(liveTemp));
    EXPECT_FALSE(fs::exists(oldPrefsTemp));
    EXPECT_TRUE(fs::exists(newPrefsTemp)) << "newer than this process: maybe a live writer";
    EXPECT_TRUE(fs::exists(unrelated));
    if (fs::exists(path)) {
        ZovJsonDocument document;
        EXPECT_TRUE(ZovVar::FromFile(document, path.string())) << "the file always parses";
    }
    settings.reset();
    Auth_Settings::DeleteInstance();

    // The sign-out's sweep of the credential file's temporaries.
    EXPECT_EQ(ZovTempLeftovers::RemoveAll(workspace, "cloud_prefs.json"), 1u);
    EXPECT_FALSE(fs::exists(newPrefsTemp));
    EXPECT_TRUE(fs::exists(liveTemp));

    ::kill(live, SIGKILL);
    int status = 0;
    ::waitpid(live, &status, 0);
    // Once its writer is gone, the file counts as left over.
    EXPECT_TRUE(ZovTempLeftovers::IsLeftover(liveTemp, name));
}

} // namespace
