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
// "pending_ms"; without it there is no configuration service. "devices" lists
// the Dante devices on the network:
//
//     "devices": [{"name": "R4Q-1", "manufacturer": "Zovra", "model": "Tarvik R4q",
//                  "tx_channels": 4, "rx_channels": 2, "leaves_after_s": 30}]
//
// Each is on the network from the start, becomes ACTIVE half a second later,
// answers the property requests once monitoring is ready (its versions,
// interface, clocking, sample-rate and lock status) and, with
// "leaves_after_s", leaves the network that long after the start. The port is 0
// (any free one) unless --port names another. Once it listens it prints one
// line, "listening on 127.0.0.1:PORT". It runs in test mode under a temporary
// home that is removed when it exits.
//
//     curl http://127.0.0.1:PORT/dante
//     curl -X POST http://127.0.0.1:PORT/dante/are_dependencies_installed -d '{}'

#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "service/dante/Dante_ConMon.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "dante_sim_fixture";

class FixtureDaemon : public ZovDaemon {
public:
    FixtureDaemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return kName; }
    bool GetSingleInstancePort(uint16_t&) override { return true; }
};

using Sim = Dante_KitSim;
using namespace std::chrono_literals;

// The scenario's devices join before the service browses; what each device
// does later is posted on the main context.
void PlayScenario(const std::shared_ptr<Sim>& sim, const std::vector<Sim::ScenarioDevice>& devices)
{
    uint8_t next = 1;
    for (const Sim::ScenarioDevice& d : devices) {
        Sim::NetworkDevice record = d.device;
        const Sim::Id64 instance = {0x0D, 0, 0, 0, 0, 0, 0, next};
        record.instanceId = instance;
        sim->AddNetworkDevice(record);
        sim->SetInstanceName(instance, d.device.name);
        const uint8_t host = next++;
        ZovDispatch::PostOnMainAfter(500ms, [sim, d, host] {
            sim->ChangeDevice(
                d.device.name,
                [&](Sim::DeviceModel& model) {
                    model.state = Dante_Device::kStateActive;
                    model.txChannels = d.txChannels;
                    model.rxChannels = d.rxChannels;
                    model.addresses = {{htonl(0x0A000000U | host), 4440}};
                },
                Dante_Device::kChangeState | Dante_Device::kChangeTxChannels |
                    Dante_Device::kChangeRxChannels | Dante_Device::kChangeAddresses);
        });
        // The answers to the property requests, once monitoring is ready.
        ZovDispatch::PostOnMainAfter(
            Dante_ConMonHost::kReadyDelay + 1500ms, [sim, d, instance, host] {
                const Sim::StatusInterface port{
                    1, 0x0000000AU | uint32_t{host} << 24, {0x02, 0x0D, 0, 0, 0, host}};
                for (const Sim::Bytes& body :
                     {Sim::ManfVersionsBody(4, 2, 13, 705, d.manufacturer, d.model),
                      Sim::InterfaceStatusBody(0, {port}), Sim::ClockingBody({{1, 9, 0}}),
                      Sim::SampleRateBody(48000, {44100, 48000, 96000}), Sim::LockStatusBody(0)})
                    sim->SendMonitoringMessage(
                        Dante_Device::kStatusChannel, 0,
                        Sim::Head(0, {}, instance, 0, static_cast<uint16_t>(body.size())), body);
            });
        if (d.leavesAfter)
            ZovDispatch::PostOnMainAfter(
                *d.leavesAfter, [sim, name = d.device.name] { sim->RemoveNetworkDevice(name); });
    }
    if (devices.empty())
        return;
    ZovDispatch::PostOnMainAfter(500ms, [sim] {
        sim->SetConMonState(Dante_ConMon::kConnected);
        sim->EmitConMonEvent(0x10, true, false);
    });
}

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
    Dante_KitSim::Scenario loaded;
    std::string error;
    if (!Dante_KitSim::LoadScenario(scenario, loaded, error)) {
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
        sim->SetConfigurationService(loaded.service);
        PlayScenario(sim, loaded.devices);
        auto server = std::make_shared<ZovSrv_Server>("_zovauthd._tcp.", kName, kName, port,
                                                      "The Dante folder over a simulated kit.",
                                                      false, nullptr);
        server->StartServer();
        // The program's own service, not a process instance: the Dante
        // objects reach it through what they were handed.
        auto dante = std::make_shared<Dante_Service>(sim, ZovDispatch::Instance());
        dante->Initialize();
        if (server->GetRoot())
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
        dante->Shutdown();
        dante.reset();
        server->Shutdown();
        server.reset();
        daemon->Shutdown();
    }
    ZovDaemon::SetCurrent(nullptr);
    return exitCode;
}
