// A newcomer's first install and uninstall in the real program: the service
// started with --test against scripts/fake-cloud, signed in, installs the
// assistant application from a fixture archive the fake serves ("download"
// posted on the application's object: the service's install request, the
// versions query, the version record, the download queue's item fetching,
// unpacking and placing the bundle) and then uninstalls it ("delete"), while
// the test reads /auth/apps/user/40: complete after the install, install
// (nothing installed) after the uninstall. (Not the recording application:
// whether it may be replaced depends on a process of its name running
// anywhere on the machine, which other tests start.)

#include "app/appinstall/integration/RunningService.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "support/FakeCloudChild.h"
#include "support/FileText.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using appruntest::kService;
using appruntest::kSource;
using appruntest::QuickGet;
using Child = zovtest::ProcessGroupChild;
using nettest::Shell;
using zovtest::ReadFile;

std::string InstallState(const std::string& object)
{
    std::smatch state;
    return std::regex_search(
               object, state,
               std::regex(R"rx("install_state":\{"read_only":true,"value":"([a-z_]*)")rx"))
               ? state[1].str()
               : "";
}

TEST(AppInstallRun, ANewcomerInstallsAndUninstallsAnApplication)
{
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);

    // The fixture bundle of the published version, zipped as the web API's
    // archive would hold it.
    const fs::path source = work / "src" / "Zov Assistant.app" / "Contents";
    fs::create_directories(source / "MacOS");
    std::ofstream(source / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Zov Assistant</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>2.0.1</string>\n"
           "</dict>\n</plist>\n";
    std::ofstream(source / "MacOS" / "Zov Assistant") << "#!/bin/sh\nexit 0\n";
    const fs::path archive = work / "Assistant.zip";
    ASSERT_EQ(std::system(("bsdtar --format zip -cf '" + archive.string() + "' -C '" +
                           (work / "src").string() + "' .")
                              .c_str()),
              0);

    // scripts/fake-cloud with the sync's fixture catalogue, whose user has
    // only the assistant application (app 40, version 2.0.1); its settings
    // in the home.
    const fs::path catalogue = work / "catalogue";
    fs::copy(kSource / "tests/service/sync/integration/catalogue", catalogue,
             fs::copy_options::recursive);
    std::ofstream(catalogue / "user_apps.json", std::ios::trunc)
        << R"([{"id": 901, "app_id": 40, "name": "Zov_Assistant", "type": "zov_assistant_app",)"
           R"( "description": "Zov Assistant"}])";
    std::string apps = ReadFile(catalogue / "apps.json");
    apps.insert(apps.find('[') + 1,
                R"({"id": 40, "name": "Zov_Assistant", "type": "zov_assistant_app",)"
                R"( "description": "Zov Assistant", "platforms": {"mac": {"id": 4001,)"
                R"( "version": "2.0.1", "platform": "mac", "phase": "final"}}},)");
    std::ofstream(catalogue / "apps.json", std::ios::trunc) << apps;
    const std::unique_ptr<Child> cloud = zovtest::StartFakeCloud(home.Path(), work, catalogue);
    ASSERT_TRUE(cloud);
    std::string httpsPort;
    std::string httpPort;
    ASSERT_TRUE(zovtest::FakeCloudPorts(*cloud, httpsPort, httpPort));
    // The version records of app 40: the archive on the files host.
    const std::string table =
        R"({"plugins":{},"apps":{"40":[{"id":4001,"version":"2.0.1","platform":"mac",)"
        R"("phase":"final","update_url":"https://files.localhost:)" +
        httpsPort +
        R"(/files/Assistant.zip?sig=first"}]},"files":{"/files/Assistant.zip":)"
        R"({"path":")" +
        archive.string() + R"("}}})";
    std::ofstream(work / "table.json") << table;
    ASSERT_EQ(Shell("curl -sf -o /dev/null -w '%{http_code}' -X POST --data @'" +
                    (work / "table.json").string() + "' http://127.0.0.1:" + httpPort +
                    "/_fake/versions"),
              "200");

    const uint16_t port = zovtest::FreeLoopbackPort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Child service({kService.string(), "--port", std::to_string(port), "--test"}, work, "service");
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        return service.Out().find("\nserving on 127.0.0.1:" + std::to_string(port) + "\n") !=
               std::string::npos;
    })) << service.Out();
    const std::string signIn =
        Shell("curl -s --max-time 20 -X POST --data "
              "'{\"username\":\"user@example.com\",\"password\":\"secret\"}' " +
              base + "/auth/sign_in");
    ASSERT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
    const std::string appPath = "/auth/apps/user/40";
    std::string app;
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        app = Shell("curl -s --max-time 20 " + base + appPath);
        return app.find("\"version\":{\"read_only\":true,\"value\":\"2.0.1\"}") !=
               std::string::npos;
    })) << app;

    // Every state the object shows while the install runs.
    std::atomic<bool> watching{true};
    std::mutex seenMutex;
    std::vector<std::string> seen;
    std::thread watcher([&] {
        while (watching) {
            const std::string state = InstallState(QuickGet(port, appPath));
            std::lock_guard lock(seenMutex);
            if (!state.empty() && (seen.empty() || seen.back() != state))
                seen.push_back(state);
        }
    });
    const std::string installed =
        Shell("curl -s --max-time 60 -X POST --data '{}' " + base + appPath + "/download");
    EXPECT_EQ(installed.find("\"error\""), std::string::npos) << installed;
    const auto saw = [&](const std::string& state) {
        std::lock_guard lock(seenMutex);
        return std::find(seen.begin(), seen.end(), state) != seen.end();
    };
    EXPECT_TRUE(zovtest::WaitForProcesses([&] { return saw("complete"); })) << service.Out();
    // The settled state of an installed copy of the published version.
    EXPECT_TRUE(zovtest::WaitForProcesses(
        [&] { return InstallState(Shell("curl -s --max-time 20 " + base + appPath)) == "none"; }));
    watching = false;
    watcher.join();
    // The bundle is where the object says, inside the test's home.
    app = Shell("curl -s --max-time 20 " + base + appPath);
    std::smatch location;
    ASSERT_TRUE(std::regex_search(
        app, location, std::regex(R"rx("location":\{"read_only":true,"value":"([^"]+)")rx")))
        << app;
    const fs::path bundle = location[1].str();
    EXPECT_EQ(bundle.filename(), "Zov Assistant.app");
    EXPECT_EQ(bundle.string().rfind(home.Path().string() + "/", 0), 0u) << bundle;
    EXPECT_TRUE(fs::exists(bundle / "Contents" / "Info.plist"));
    {
        std::lock_guard lock(seenMutex);
        std::string joined;
        for (const std::string& state : seen)
            joined += state + " ";
        EXPECT_NE(joined.find("downloading"), std::string::npos) << joined;
        EXPECT_LT(joined.find("downloading"), joined.find("complete")) << joined;
    }
    // The archive came from the files host, its signature kept in the URL
    // but out of the log.
    const std::string requests = ReadFile(work / "fake" / "requests.log");
    EXPECT_NE(requests.find("\"path\":\"/apps/40/versions\""), std::string::npos);
    EXPECT_NE(requests.find("\"path\":\"/apps/40/versions/4001\""), std::string::npos);
    EXPECT_NE(requests.find("\"path\":\"/files/Assistant.zip\""), std::string::npos);

    const std::string removed =
        Shell("curl -s --max-time 60 -X POST --data '{}' " + base + appPath + "/delete");
    EXPECT_EQ(removed.find("\"error\""), std::string::npos) << removed;
    app = Shell("curl -s --max-time 20 " + base + appPath);
    EXPECT_EQ(InstallState(app), "install") << app;
    EXPECT_FALSE(fs::exists(bundle));

    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud->Stop(SIGTERM), 0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(home.Path() / ".local/state/Zovra"))
        if (entry.path().extension() == ".txt")
            log += ReadFile(entry.path());
    EXPECT_EQ(log.find("sig=first"), std::string::npos);
}

} // namespace
