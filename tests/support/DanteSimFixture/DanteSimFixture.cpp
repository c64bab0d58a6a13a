// dante_sim_fixture: serves the built-in tree and the folder "dante" over the
// simulated Dante kit, until SIGINT or SIGTERM.
//
//     dante_sim_fixture --scenario FILE [--port N]
//
// FILE is a scenario of the simulated kit (tests/service/dante/scenarios):
//
//     {"configuration_service": {"interfaces": [{"name": "en0"}, {"name": "en5"}],
//                                "current": ["en0"], "answer_ms": 2}}
//
// "configuration_service" also takes "present" (false: a service that never
// answers), "refuses", "holds_requests", "max_dante_networks" and
// "pending_ms"; without it there is no configuration service. The port is 0
// (any free one) unless --port names another. Once it listens it prints one
// line, "listening on 127.0.0.1:PORT". It runs in test mode under a temporary
// home that is removed when it exits.
//
//     curl http://127.0.0.1:PORT/dante
//     curl -X POST http://127.0.0.1:PORT/dante/are_dependencies_installed -d '{}'

#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr const char* kName = "dante_sim_fixture";

class FixtureDaemon : public ZovDaemon {
public:
    FixtureDaemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return kName; }
    bool GetSingleInstancePort(uint16_t&) override { return true; }
};

int Usage()
{
    std::fprintf(stderr, "usage: %s --scenario FILE [--port N]\n", kName);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string scenario;
    int32_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end || value < 0 || value > 65535)
                return Usage();
            port = static_cast<int32_t>(value);
        } else {
            return Usage();
        }
    }
    if (scenario.empty())
        return Usage();
    Dante_KitSim::ConfigurationService service;
    std::string error;
    if (!Dante_KitSim::LoadScenario(scenario, service, error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return 2;
    }

    std::optional<zovtest::TempHome> home;
    home.emplace();
    ZovDaemon::SetTestMode(true);
    auto daemon = std::make_shared<FixtureDaemon>();
    ZovDaemon::SetCurrent(daemon);
    int exitCode = 1;
    if (daemon->Initialize(argc, argv)) {
        auto sim = std::make_shared<Dante_KitSim>();
        sim->SetConfigurationService(service);
        Dante_Kit::Install(sim);
        auto server = std::make_shared<ZovSrv_Server>("_zovauthd._tcp.", kName, kName, port,
                                                      "The Dante folder over a simulated kit.",
                                                      false, nullptr);
        server->StartServer();
        std::shared_ptr<Dante_Service> dante = Dante_Service::CreateInstance();
        if (dante && server->GetRoot())
            dante->SetRoot(server->GetRoot());
        if (server->Start()) {
            const int bound = server->GetPort();
            ZovDispatch::PostOnMain([bound] {
                std::printf("listening on 127.0.0.1:%d\n", bound);
                std::fflush(stdout);
            });
            exitCode = daemon->Run();
        } else {
            std::fprintf(stderr, "%s: no port could be bound\n", kName);
        }
        dante.reset();
        Dante_Service::DeleteInstance();
        server->Shutdown();
        server.reset();
        Dante_Kit::Install(nullptr);
        daemon->Shutdown();
    }
    ZovDaemon::SetCurrent(nullptr);
    return exitCode;
}
