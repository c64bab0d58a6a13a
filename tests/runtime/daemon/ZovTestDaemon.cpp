// A small daemon for the tests of the daemon base. It holds the
// single-instance UDP port named by ZOV_TEST_DAEMON_PORT (none when unset),
// prints "ready" with its test mode and argument count once initialised, and
// then runs as ZOV_TEST_DAEMON_MODE asks:
//   (unset) ZovDaemon::Run until a signal stops it, printing "running" once
//           the loop runs (and so takes the signals);
//   "throw" ZovDaemon::Run with work on the main loop that throws;
//   "loop"  its own main loop, stopped by the housekeeping timer.
// ZOV_TEST_DAEMON_OVERRIDES, when set, is a JSON object of feature-key
// overrides set once initialised.
// It prints "run returned N" and exits with N (2 when Initialize refused).

#include "foundation/ZovVar.h"
#include "platform/ZovRunLoop.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class TestDaemon : public ZovDaemon {
public:
    TestDaemon() : ZovDaemon(1) {}
    std::string GetDaemonName() override { return "ZovTestDaemon"; }
    bool GetSingleInstancePort(uint16_t& port) override
    {
        const char* text = std::getenv("ZOV_TEST_DAEMON_PORT");
        port = text ? static_cast<uint16_t>(std::atoi(text)) : 0;
        return port == 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const char* modeText = std::getenv("ZOV_TEST_DAEMON_MODE");
    const std::string mode = modeText ? modeText : "";

    auto daemon = std::make_shared<TestDaemon>();
    ZovDaemon::SetCurrent(daemon);
    if (!daemon->Initialize(argc, argv)) {
        ZovDaemon::SetCurrent(nullptr);
        return 2;
    }
    if (const char* overrides = std::getenv("ZOV_TEST_DAEMON_OVERRIDES")) {
        ZovJsonDocument doc;
        if (ZovVar::ParseJSON(doc, overrides))
            daemon->SetConfigOverride(doc);
        ZovFeatureKeys::ClearValueCache();
    }
    std::printf("ready test=%d args=%zu port=%d\n", ZovDaemon::IsTestMode() ? 1 : 0,
                daemon->GetArguments().size(), daemon->HoldsSingleInstancePort() ? 1 : 0);
    std::fflush(stdout);

    int result = 0;
    if (mode == "loop") {
        ZovRunLoop::GetMain().RunInMode(std::chrono::hours(1), false);
    } else {
        ZovRunLoop::GetMain().PerformBlock([] {
            std::printf("running\n");
            std::fflush(stdout);
        });
        if (mode == "throw")
            ZovRunLoop::GetMain().PerformBlock([] { throw std::runtime_error("boom on main"); });
        result = daemon->Run();
    }
    std::printf("run returned %d\n", result);
    std::fflush(stdout);
    daemon->Shutdown();
    ZovDaemon::SetCurrent(nullptr);
    return result;
}
