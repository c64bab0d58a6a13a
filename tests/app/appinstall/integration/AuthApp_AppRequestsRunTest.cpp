// Application requests as a client of the real program meets them: the
// service started with --test against scripts/fake-cloud, signed in, the
// user's applications installed from fixture archives the fake serves.
// - the port keeps answering other connections while an application's
//   "download" waits on a slow reply of the web API;
// - an absolute archive_path outside the home and the served volumes is
//   refused, and nothing is written there.

#include "app/appinstall/integration/RunningService.h"

#include <gtest/gtest.h>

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

} // namespace
