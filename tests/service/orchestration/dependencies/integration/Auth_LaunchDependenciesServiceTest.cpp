// The launch dependencies as a newcomer meets them: the service program in
// --test against the fake web API (scripts/fake-cloud), its configuration
// file turning the gate on, a catalogue whose ORLEN declares a launch list.
// curl posts "install_launch_dependencies" to the launch folder and reads
// the application's object it made; the MCP client calls the same tool.

#include "net/Ntwk_HTTPPeerRun.h"
#include "support/FileText.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/ServiceHosts.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kService = fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";
const fs::path kSource = ZOV_SOURCE_DIR;
const fs::path kPeerDir = ZOV_MCP_PEER_DIR;

using nettest::Shell;
using zovtest::ReadFile;
using Child = zovtest::ProcessGroupChild;

// The sync's fixture catalogue, its ORLEN declaring a plug-in for its launch
// that the catalogue does not hold.
fs::path WriteCatalogue(const fs::path& work)
{
    const fs::path catalogue = work / "catalogue";
    fs::copy(kSource / "tests/service/sync/integration/catalogue", catalogue,
             fs::copy_options::recursive);
    std::string apps = ReadFile(catalogue / "apps.json");
    const std::string anchor = "\"description\": \"ORLEN app\",";
    const size_t at = apps.find(anchor);
    if (at == std::string::npos)
        return {};
    apps.insert(at + anchor.size(),
                R"( "app_data": {"install_dependencies": {"schema_version": 1,
                    "launch_plugins": [{"name": "orlen_companion"}]}},)");
    std::ofstream(catalogue / "apps.json", std::ios::trunc) << apps;
    return catalogue;
}

bool McpPeerInstalled()
{
    return ::access("/usr/bin/node", X_OK) == 0 &&
           fs::exists(kPeerDir / "node_modules/@modelcontextprotocol/sdk");
}

TEST(LaunchDependenciesService, CurlAndTheMcpClientAskAndTheAppsObjectShowsTheRun)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    zovtest::TempHome home;
    const fs::path work = home.Path() / "work";
    fs::create_directories(work);
    const fs::path catalogue = WriteCatalogue(work);
    ASSERT_FALSE(catalogue.empty());

    ::setenv("FAKE_WEB_API", ZOV_FAKE_WEB_API, 1);
    Child cloud({"/bin/bash", (kSource / "scripts/fake-cloud").string(), "--dir",
                 (work / "fake").string(), "--write-settings", home.Path().string(), "--catalogue",
                 catalogue.string()},
                work, "fake-cloud");
    ::unsetenv("FAKE_WEB_API");
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        return cloud.Out().find("serving until Ctrl-C") != std::string::npos;
    })) << cloud.Out();
    zovtest::PointServiceHosts(home.Path(), "");
    // The gate is off in test mode unless the configuration turns it on.
    const fs::path settings = zovtest::ServiceSettingsFile(home.Path());
    std::string text = ReadFile(settings);
    ASSERT_EQ(text.rfind("{", 0), 0u) << text;
    std::ofstream(settings, std::ios::trunc)
        << text.insert(1, "\n  \"install_dependencies\": true,");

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
    EXPECT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        return Shell("curl -s --max-time 20 " + base + "/auth/apps/all/10")
                   .find("orlen_companion") != std::string::npos;
    })) << Shell("curl -s --max-time 20 " + base + "/auth/apps/all/10");

    const std::string asked =
        Shell("curl -s --max-time 20 -X POST " + base +
              "/auth/launch_dependencies/install_launch_dependencies -d '{\"name\":\"ORLEN\"}'");
    EXPECT_NE(asked.find(R"({"enabled":true,"state":"done","app":"ORLEN","foreground_count":0,)"
                         R"("background_count":0,"total_size":0,"orlen_private_helper":false})"),
              std::string::npos)
        << asked;
    const std::string object =
        Shell("curl -s --max-time 20 " + base + "/auth/launch_dependencies/ORLEN");
    for (const char* part : {"\"app_launch_dependencies\"", "\"state\"", "\"done\"",
                             "\"percent_complete\"", "\"foreground_count\""})
        EXPECT_NE(object.find(part), std::string::npos) << part << " in " << object;
    const std::string unknown =
        Shell("curl -s --max-time 20 -X POST " + base +
              "/auth/launch_dependencies/install_launch_dependencies -d '{\"name\":\"Nobody\"}'");
    EXPECT_NE(unknown.find("auth.invlalid_app"), std::string::npos) << unknown;

    if (McpPeerInstalled()) { // scripts/setup --test installs it
        const std::string session = Shell(
            "/usr/bin/node '" + (kPeerDir / "client.js").string() + "' " + std::to_string(port) +
            " install_launch_dependencies '{\"name\":\"ORLEN\"," + "\"updates\":false}'");
        EXPECT_NE(session.find("install_launch_dependencies"), std::string::npos) << session;
        EXPECT_NE(session.find("\\\"app\\\":\\\"ORLEN\\\""), std::string::npos) << session;
    }

    EXPECT_EQ(service.Stop(SIGTERM), 0);
    EXPECT_EQ(cloud.Stop(SIGTERM), 0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(home.Path() / ".local/state/Zovra"))
        if (entry.path().extension() == ".txt")
            log += ReadFile(entry.path());
    EXPECT_NE(log.find("Auth_InstallDependencies: plugin dependency 'orlen_companion' of 'ORLEN' "
                       "not found in cloud catalog."),
              std::string::npos);
}

} // namespace
