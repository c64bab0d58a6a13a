// obtain_all as a newcomer meets it: the service program in --test, signed in
// against the fake web API that scripts/fake-cloud serves the sync's fixture
// catalogue from, with the real install road behind the command. curl posts
// it on the cloud all-plugins folder and reads the plug-in's is_busy; the MCP
// client lists the tool, calls it, and has mistyped arguments refused before
// anything runs.

#include "net/Ntwk_HTTPPeerRun.h"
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
using Child = zovtest::ProcessGroupChild;

class ObtainAllService : public ::testing::Test {
protected:
    void SetUp() override
    {
        mWork = mHome.Path() / "work";
        fs::create_directories(mWork);
        ::setenv("FAKE_WEB_API", ZOV_FAKE_WEB_API, 1);
        mCloud = std::make_unique<Child>(
            std::vector<std::string>{
                "/bin/bash", (kSource / "scripts/fake-cloud").string(), "--dir",
                (mWork / "fake").string(), "--write-settings", mHome.Path().string(), "--catalogue",
                (kSource / "tests/service/sync/integration/catalogue").string()},
            mWork, "fake-cloud");
        ::unsetenv("FAKE_WEB_API");
        ASSERT_TRUE(zovtest::WaitForProcesses([&] {
            return mCloud->Out().find("serving until Ctrl-C") != std::string::npos;
        })) << mCloud->Out();
        zovtest::PointServiceHosts(mHome.Path(), "");

        mPort = zovtest::FreeLoopbackPort();
        mBase = "http://127.0.0.1:" + std::to_string(mPort);
        mService = std::make_unique<Child>(
            std::vector<std::string>{kService.string(), "--port", std::to_string(mPort), "--test"},
            mWork, "service");
        ASSERT_TRUE(zovtest::WaitForProcesses([&] {
            return mService->Out().find("\nserving on 127.0.0.1:" + std::to_string(mPort) + "\n") !=
                   std::string::npos;
        })) << mService->Out();
        const std::string signIn =
            Post("/auth/sign_in", R"({"username":"user@example.com","password":"secret"})");
        ASSERT_NE(signIn.find("\"success\":true"), std::string::npos) << signIn;
        ASSERT_TRUE(zovtest::WaitForProcesses([&] {
            const std::string folder = Get("/auth/plugins/cloud/user");
            return folder.find(R"("sync_state":{"read_only":true,"value":"complete"})") !=
                       std::string::npos &&
                   folder.find("\"alpha\"") != std::string::npos;
        })) << Get("/auth/plugins/cloud/user");
    }
    void TearDown() override
    {
        if (mService) {
            EXPECT_EQ(mService->Stop(SIGTERM), 0) << mService->Out();
        }
        if (mCloud)
            mCloud->Stop(SIGTERM);
    }

    std::string Get(const std::string& path) const
    {
        return Shell("curl -s --max-time 20 " + mBase + path);
    }
    std::string Post(const std::string& path, const std::string& body) const
    {
        return Shell("curl -s --max-time 20 -X POST -d '" + body + "' " + mBase + path);
    }
    // The MCP client's session: tools/list and one call of obtain_all.
    std::string Mcp(const std::string& arguments) const
    {
        return Shell("/usr/bin/node '" + (kPeerDir / "client.js").string() + "' " +
                     std::to_string(mPort) + " obtain_all '" + arguments + "'");
    }

    zovtest::TempHome mHome;
    fs::path mWork;
    std::unique_ptr<Child> mCloud;
    std::unique_ptr<Child> mService;
    uint16_t mPort = 0;
    std::string mBase;
};

TEST_F(ObtainAllService, CurlOnTheCatalogueFolderAnswersEachIdAndThePluginShowsIsBusy)
{
    const std::string reply =
        Post("/auth/plugins/cloud/all/obtain_all", R"({"plugin_ids":["alpha","alpha","nope"]})");
    EXPECT_NE(reply.find(R"({"merged":false,"plugins":[{"plugin_id":"alpha","action":"install"},)"
                         R"({"plugin_id":"alpha","action":"duplicate"},)"
                         R"({"plugin_id":"nope","action":"unknown"}],"apps":[]})"),
              std::string::npos)
        << reply;
    // The plug-ins-only batch has handed alpha on and let it go.
    const std::string alpha = Get("/auth/plugins/cloud/all/alpha");
    EXPECT_NE(alpha.find(R"("is_busy":{"read_only":true,"value":false})"), std::string::npos)
        << alpha;

    // The user's application 10 (ORLEN) is not installed; 900 is its
    // catalogue record's id, which names no application of the user. Once
    // the application is handed on (or refused) it is not busy any more.
    const std::string apps =
        Post("/auth/plugins/cloud/all/obtain_all", R"({"app_ids":[10,900,0]})");
    EXPECT_NE(apps.find(R"({"merged":false,"plugins":[],"apps":[{"app_id":10,"action":"install"},)"
                        R"({"app_id":900,"action":"unknown"}]})"),
              std::string::npos)
        << apps;
    EXPECT_TRUE(zovtest::WaitForProcesses([&] {
        return Get("/auth/apps/user/10").find(R"("is_busy":{"read_only":true,"value":false})") !=
               std::string::npos;
    })) << Get("/auth/apps/user/10");

    // Anywhere else it refuses, and the user's folder is one of those places.
    const std::string elsewhere =
        Post("/auth/plugins/cloud/user/obtain_all", R"({"plugin_ids":["alpha"]})");
    EXPECT_NE(elsewhere.find(R"("error":"zovsrv.invalid_object")"), std::string::npos) << elsewhere;
}

TEST_F(ObtainAllService, TheToolIsListedCalledAndRefusedWrongKindsFirst)
{
    const std::string session = Mcp(R"({"plugin_ids":["nope"],"app_ids":[12]})");
    EXPECT_NE(session.find(R"("obtain_all":{"description":")"), std::string::npos) << session;
    for (const char* part : {
             "Answers on acceptance, not completion - follow the batch through is_busy",
             "Posted on the cloud all-plugins folder",
             R"("plugin_ids":{"type":"array","items":{"type":"string"})",
             R"("app_ids":{"type":"array","items":{"type":"integer"})",
             R"(\"plugin_id\":\"nope\",\"action\":\"unknown\")",
             R"(\"app_id\":12,\"action\":\"unknown\")",
         })
        EXPECT_NE(session.find(part), std::string::npos) << part << "\n" << session;
    // Neither parameter is required.
    const size_t schema = session.find(R"("obtain_all":{"description")");
    const size_t next = session.find("}}", session.find(R"("app_ids":{)", schema));
    ASSERT_NE(next, std::string::npos) << session;
    EXPECT_EQ(session.substr(schema, next - schema).find("\"required\":[\""), std::string::npos)
        << session;

    for (const char* arguments : {R"({"plugin_ids":"alpha"})", R"({"app_ids":["7"]})"}) {
        const std::string refused = Mcp(arguments);
        EXPECT_NE(refused.find("-32602"), std::string::npos) << arguments << "\n" << refused;
    }
}

} // namespace
