// The real program asked for the volumes' free space 1,000 times at once by
// one WebSocket client (the npm ws peer) while a second client asks for a
// get: the free-space queries run off the main context, so the bystander's
// get is answered while the burst is still being answered, and the burst's
// answers come in the order asked.

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "support/LoopbackPort.h"
#include "support/ProcessGroupChild.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kFreeSpaceBurstService =
    fs::path(ZOV_BUNDLE_CONTENTS) / "MacOS" / "Zov Cloud Helper";
const fs::path kPeer = fs::path(ZOV_SOURCE_DIR) / "tests/peers/ws";

TEST(FreeSpaceBurst, ABystandersGetIsAnsweredWhileOneClientsThousandRefreshesRunInOrder)
{
    if (std::system("node --version > /dev/null 2>&1") != 0 ||
        !fs::exists(kPeer / "node_modules/ws"))
        GTEST_SKIP() << "the WebSocket peer is not installed: run scripts/setup --test";
    zovtest::TempHome home;
    // No web API answers: the service serves its tree signed out.
    const fs::path settings = home.Path() / ".local/share/Zovra/Zov Vadazid/Zov Vadazid.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"cloud_server": "zov.localhost:9"})";
    const uint16_t port = zovtest::FreeLoopbackPort();
    zovtest::ProcessGroupChild service(
        {kFreeSpaceBurstService.string(), "--port", std::to_string(port), "--test"}, home.Path(),
        "service");
    ASSERT_TRUE(zovtest::WaitForProcesses([&] {
        return service.Out().find("serving on 127.0.0.1:" + std::to_string(port) + "\n") !=
               std::string::npos;
    })) << service.Out();

    constexpr int kRefreshes = 1000;
    const nettest::PeerRun run =
        nettest::SpawnPeer("node '" + (kPeer / "ws-burst.js").string() + "' 'ws://127.0.0.1:" +
                           std::to_string(port) + "/' " + std::to_string(kRefreshes) +
                           " /auth/disk_volumes/update_volumes_free_space "
                           "'get /auth/disk_volumes/default_volume?func_id=1' 120000")
            .get();
    ASSERT_EQ(run.status, 0) << run.output;
    const ZovJsonDocumentPtr report = ZovVar::ParseJSONShared(run.output);
    ASSERT_TRUE(report && report->IsObject()) << run.output;
    EXPECT_TRUE((*report)["order"].IsTrue()) << "answered out of order: " << run.output;
    EXPECT_EQ((*report)["errors"].Size(), 0u) << run.output;
    EXPECT_NE(std::string((*report)["bystander"].GetString()).find("\"func_id\":1"),
              std::string::npos)
        << run.output;
    // The bystander asked once the first refresh was answered; its get came
    // back before the last of them.
    EXPECT_LT((*report)["bystander_after"].GetInt(), kRefreshes) << run.output;
    EXPECT_EQ(service.Stop(SIGTERM), 0) << service.Out();
}

} // namespace
