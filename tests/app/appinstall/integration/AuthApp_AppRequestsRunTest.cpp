// Application requests as a client of the real program meets them: the
// service started with --test against scripts/fake-cloud, signed in, the
// user's applications installed from fixture archives the fake serves.
// - the port keeps answering other connections while an application's
//   "download" waits on a slow reply of the web API;
// - an absolute archive_path outside the home and the served volumes is
//   refused, and nothing is written there;
// - an application's declared dependency is fetched and placed before it,
//   and one that cannot be installed fails it with its key;
// - obtain_all holds an application until its (slow) install ends: busy
//   meanwhile, a second request merged into the batch;
// - a download killed with the service (kill -9) lies in a private folder
//   of the service's own, which the next start removes;
// - an application of the DSP platform whose plug-ins are installed first
//   and one of which fails is installed, and its object names the failed
//   plug-in.

#include "app/appinstall/integration/RunningService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using appruntest::App;
using appruntest::RunningService;

const App kAssistant{40, "Zov_Assistant", "Zov Assistant", "zov_assistant_app", "2.0.1"};

TEST(AppRequestsRun, OtherConnectionsAreAnsweredWhileADownloadWaitsOnTheWebApi)
{
    RunningService service;
    ASSERT_TRUE(service.Start({kAssistant}));
    // The versions query of the install answers after 4 s (with no record).
    service.Script("/apps/40/versions", 200, 4000, "[]");

    std::atomic<bool> answered{false};
    std::string download;
    std::thread client([&] {
        download = service.Post(RunningService::AppPath(40) + "/download", "{}");
        answered = true;
    });
    // The service is waiting on the fake.
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return !service.RequestLines("/apps/40/versions").empty();
    })) << service.Out();
    // Gets of other connections are answered while the command is still
    // pending.
    const std::string object = appruntest::QuickGet(service.Port(), RunningService::AppPath(40));
    const std::string root = appruntest::QuickGet(service.Port(), "/auth");
    const bool pending = !answered;
    EXPECT_TRUE(pending) << "the download answered before the gets: " << download;
    EXPECT_NE(object.find("200 OK"), std::string::npos) << object;
    EXPECT_EQ(appruntest::Property(object, "version"), "2.0.1") << object;
    EXPECT_NE(root.find("200 OK"), std::string::npos) << root;
    client.join();
    EXPECT_NE(download.find("auth.version_not_found"), std::string::npos) << download;
}

TEST(AppRequestsRun, AnArchivePathInASystemFolderIsRefusedAndNothingIsWritten)
{
    RunningService service;
    ASSERT_TRUE(service.Start({kAssistant}));
    // The service runs as whoever runs the tests, root included: the
    // confinement is the service's own, not the file system's.
    const fs::path outside = fs::path("/etc") / ("zov-archive-" + std::to_string(::getpid()));
    for (const std::string& where : {std::string("/etc"), outside.string()}) {
        const std::string answer = service.Post(RunningService::AppPath(40) + "/download",
                                                R"({"archive_path":")" + where + "\"}");
        EXPECT_NE(answer.find("zovsrv.invalid_value"), std::string::npos) << where << answer;
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(service.RequestLines("/apps/40/versions").empty()) << "nothing was asked for";
    // Inside the home the archive lands where it was asked to.
    const fs::path inside = service.Home() / "Archives";
    const std::string answer = service.Post(RunningService::AppPath(40) + "/download",
                                            R"({"archive_path":")" + inside.string() + "\"}");
    EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return fs::exists(inside) && !fs::is_empty(inside);
    })) << service.Out();
}

// The assistant declares the MCP application a required install dependency.
const std::string kNeedsMcp =
    R"({"install_dependencies":{"apps":[{"name":"Zov_MCP","required":true}]}})";

struct DependencyCase {
    const char* name;
    bool dependencyInstalls;
    std::string answer; // the download's error key; "" for none
};

class AppDependenciesRun : public ::testing::TestWithParam<DependencyCase> {};

TEST_P(AppDependenciesRun, TheDeclaredDependencyComesFirstOrFailsTheApp)
{
    const DependencyCase& row = GetParam();
    App assistant = kAssistant;
    assistant.appData = kNeedsMcp;
    const App mcp{41, "Zov_MCP", "Zov MCP", "zov_mcp_app", "1.0.0"};
    RunningService service;
    ASSERT_TRUE(service.Start({assistant, mcp}, R"("install_dependencies": true)"));
    if (!row.dependencyInstalls)
        service.Script("/apps/41/versions", 200, 0, "[]"); // no such version

    const std::string answer = service.Post(RunningService::AppPath(40) + "/download");
    if (row.answer.empty()) {
        EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
        // Both end installed side by side, the dependency's archive fetched
        // first. (The dependency is installed through the catalogue's object
        // of the app, so its bundle is what shows it here.)
        std::string location;
        EXPECT_TRUE(zovtest::WaitForProcesses([&] {
            location = appruntest::Property(service.Get(RunningService::AppPath(40)), "location");
            return !location.empty() &&
                   fs::exists(fs::path(location).parent_path() / "Zov MCP.app/Contents/Info.plist");
        })) << service.Get(RunningService::AppPath(40))
            << "\n"
            << service.FakeLog();
        EXPECT_EQ(fs::path(location).filename(), "Zov Assistant.app");
        const auto dependency = service.RequestLines("/files/Zov_MCP.zip");
        const auto dependent = service.RequestLines("/files/Zov_Assistant.zip");
        ASSERT_FALSE(dependency.empty());
        ASSERT_FALSE(dependent.empty());
        EXPECT_LT(dependency.front(), dependent.front());
    } else {
        EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;
        // The app says why, and nothing of it was asked for.
        const std::string object = service.Get(RunningService::AppPath(40));
        EXPECT_NE(object.find("\"error_code\":{\"read_only\":true,\"value\":\"" + row.answer),
                  std::string::npos)
            << object;
        EXPECT_TRUE(service.RequestLines("/apps/40/versions").empty());
        EXPECT_TRUE(service.RequestLines("/files/Zov_Assistant.zip").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppDependenciesRun,
                         ::testing::Values(DependencyCase{"installed_first", true, ""},
                                           DependencyCase{"failing", false,
                                                          "auth.version_not_found"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppRequestsRun, ObtainAllHoldsAnApplicationUntilItsInstallEnds)
{
    const App assistant = kAssistant;
    RunningService service;
    ASSERT_TRUE(service.Start({assistant}));
    service.SlowArchive(assistant, 6000); // the archive comes after 6 s
    const std::string obtain = "/auth/plugins/cloud/all/obtain_all";
    const std::string first = service.Post(obtain, R"({"app_ids":[40]})");
    EXPECT_NE(first.find(R"("merged":false)"), std::string::npos) << first;
    EXPECT_NE(first.find(R"({"app_id":40,"action":"install"})"), std::string::npos) << first;
    // Busy while the archive downloads, before anything is installed.
    std::string object;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        object = service.Get(RunningService::AppPath(40));
        return appruntest::Flag(object, "is_busy") == 1;
    })) << object;
    EXPECT_EQ(appruntest::Property(object, "installed_version"), "") << object;
    // A second request meets the running batch.
    const std::string second = service.Post(obtain, R"({"app_ids":[40]})");
    EXPECT_NE(second.find(R"("merged":true)"), std::string::npos) << second;
    EXPECT_NE(second.find(R"({"app_id":40,"action":"duplicate"})"), std::string::npos) << second;
    // Installed, then let go.
    EXPECT_TRUE(zovtest::WaitForProcesses(
        [&] {
            object = service.Get(RunningService::AppPath(40));
            return appruntest::Property(object, "installed_version") == "2.0.1" &&
                   appruntest::Flag(object, "is_busy") == 0;
        },
        std::chrono::seconds(120)))
        << object;
    EXPECT_EQ(service.RequestLines("/apps/40/versions").size(), 1u) << "installed once";
}

TEST(AppRequestsRun, AKilledInstallsDownloadIsPrivateAndGoneAtTheNextStart)
{
    const App assistant = kAssistant;
    RunningService service;
    ASSERT_TRUE(service.Start({assistant}));
    service.SlowArchive(assistant, 20000); // the archive would come after 20 s
    std::thread client([&] { service.Post(RunningService::AppPath(40) + "/download"); });
    // The download folder: the service's, under the home, not the shared
    // temporary folder.
    fs::path folder;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        std::error_code error;
        for (fs::recursive_directory_iterator it(service.Home(), error), end; !error && it != end;
             it.increment(error))
            if (it->path().filename() == "installs" && it->is_directory() &&
                !fs::is_empty(it->path(), error)) {
                folder = fs::directory_iterator(it->path())->path();
                return true;
            }
        return false;
    })) << service.Out();
    client.join();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;

    ASSERT_TRUE(fs::exists(folder));
    ASSERT_TRUE(service.KillAndRestart());
    EXPECT_TRUE(zovtest::WaitForProcesses([&] { return !fs::exists(folder); }))
        << "what the killed install left stays: " << folder;
    EXPECT_TRUE(fs::exists(folder.parent_path().parent_path())) << "the service's folder stays";
}

TEST(AppRequestsRun, ADspApplicationWhosePluginFailedIsInstalledAndNamesThePlugin)
{
    App dsp = kAssistant;
    dsp.appMeta = R"({"plugin_manifest_dict":{"dsp_good":"1.1.0","dsp_broken":"1.1.0"}})";
    RunningService service;
    const fs::path good = appruntest::MakeScriptedPluginArchive(service.Home() / "plugin-archives",
                                                                "dsp_good", "1.1.0");
    ASSERT_TRUE(service.Start({dsp}, "",
                              {{50, "dsp_good", "1.1.0.100", "1.1.0", good},
                               {51, "dsp_broken", "1.1.0.100", "1.1.0", {}}}));

    const std::string answer = service.Post(RunningService::AppPath(40) + "/download");
    EXPECT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    // The application goes in after its plug-ins, into the platform's
    // plug-ins folder; its object then says which of them did not.
    std::string object;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        object = service.Get(RunningService::AppPath(40));
        return appruntest::Property(object, "install_state") == "none" &&
               !appruntest::Property(object, "error_code").empty();
    })) << object
        << "\n"
        << service.FakeLog();
    EXPECT_EQ(appruntest::Property(object, "error_code"), "auth.dependency_installation_error")
        << object;
    bool placed = false;
    std::error_code error;
    for (fs::recursive_directory_iterator it(service.Home(), error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename() == "Zov Assistant.app" &&
            it->path().parent_path().filename() == "ZOVC Kelto-2 Plugins")
            placed = fs::exists(it->path() / "Contents/Info.plist");
    EXPECT_TRUE(placed) << "the application is not in the platform's plug-ins folder";
    const std::string description = appruntest::Property(object, "error_description");
    EXPECT_EQ(description.rfind("DSP plug-ins not installed: dsp_broken (", 0), 0u) << object;
    EXPECT_EQ(description.find("dsp_good"), std::string::npos) << object;
    // Both plug-ins were fetched before the application's archive; the
    // good one is installed.
    const auto goodFile = service.RequestLines("/files/dsp_good-1.1.0.tar");
    const auto brokenFile = service.RequestLines("/files/dsp_broken-1.1.0.tar");
    const auto archive = service.RequestLines("/files/Zov_Assistant.zip");
    ASSERT_FALSE(goodFile.empty());
    ASSERT_FALSE(brokenFile.empty());
    ASSERT_FALSE(archive.empty());
    EXPECT_LT(goodFile.front(), archive.front());
    EXPECT_LT(brokenFile.front(), archive.front());
    const std::string plugin = service.Get("/auth/plugins/disk/dsp_good");
    EXPECT_NE(plugin.find("\"plugin_version\""), std::string::npos) << plugin;
}

} // namespace
