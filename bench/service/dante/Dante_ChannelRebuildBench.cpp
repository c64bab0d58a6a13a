// Main-context time of one transmit and one receive rebuild of a device with
// 64 transmit and 64 receive channels and 32 transmit flows (two channels
// each, to 32 devices), over the simulated kit with the Dante service
// running. The peer, in the same run: a bare pass over the same arrays that
// the sim was given, building the same channel names, destination sets and
// subscriptions in a map kept from pass to pass.

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "tree/ZovSrv_Root.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using Sim = Dante_KitSim;

// The bare passes keep one bit per channel in a uint64_t, so 64 is the most this can be: channel
// index 63 takes the top bit, and a shift by 64 would be undefined.
constexpr int kChannels = 64;
// Each flow carries two channels, so 32 flows cover all 64 transmit channels exactly once; keep
// this at half of kChannels or less so that no slot passes the last channel.
constexpr int kFlows = 32;

Sim::DeviceModel BigDevice()
{
    Sim::DeviceModel model;
    model.state = Dante_Device::kStateActive;
    model.txChannels = kChannels;
    model.rxChannels = kChannels;
    for (int i = 0; i < kChannels; ++i) {
        model.tx.push_back({"Output " + std::to_string(i + 1)});
        // Subscriptions cycle over eight devices: for i = 9, "Input 10" takes "Output 10" of
        // "Stagebox-1".
        Sim::Channel rx{"Input " + std::to_string(i + 1)};
        rx.subscribedDevice = "Stagebox-" + std::to_string(i % 8);
        rx.subscribedChannel = "Output " + std::to_string(i + 1);
        rx.status = 9;
        model.rx.push_back(rx);
    }
    // Slots count from 0, as the channel indexes do: flow 3 sends slots 6 and 7 to "Amp-3", and
    // flow 31 ends at slot 63.
    for (int f = 0; f < kFlows; ++f)
        model.txFlows.push_back(
            {"flow-" + std::to_string(f), "Amp-" + std::to_string(f), {2 * f, 2 * f + 1}});
    return model;
}

// The service over the sim in real time, with the big device ACTIVE and its
// channel objects built once.
struct Running {
    Running()
    {
        Sim::ConfigurationService service;
        service.interfaces = {{u"en0", {2, 0, 0, 0, 0, 1}, true}};
        service.current = {u"en0"};
        service.answerDelay = std::chrono::microseconds(0);
        sim->SetConfigurationService(service);
        sim->AddNetworkDevice({"Big"});
        dispatch = ZovDispatch::CreateInstance();
        dante = Dante_Service::CreateInstance(sim, dispatch);
        dante->SetRoot(root);
        // One deadline serves both waits below, 20 seconds in all. Running out of time raises no
        // error here; the benchmarks find the device or its last channel missing and skip.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The main run loop has to be run by hand while waiting, since nothing else on this thread
        // would do it.
        while (!Device() && std::chrono::steady_clock::now() < deadline)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(5), true);
        // The device is first found under its bare name; only then does its whole model replace
        // the sim's, with flags naming the parts that changed.
        sim->ChangeDevice(
            "Big", [&](Sim::DeviceModel& m) { m = model; },
            Dante_Device::kChangeState | Dante_Device::kChangeTxChannels |
                Dante_Device::kChangeRxChannels);
        // The last receive channel stands for the full set. Transmit channels are not waited for,
        // so the transmit benchmark checks its own.
        while (Device() && !Device()->GetRXChannel(kChannels - 1) &&
               std::chrono::steady_clock::now() < deadline)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(5), true);
    }
    ~Running()
    {
        // This reference goes before the service instance is deleted, and the service goes before
        // the dispatcher it was created with.
        dante.reset();
        Dante_Service::DeleteInstance();
        ZovDispatch::DeleteInstance();
        dispatch.reset();
    }

    std::shared_ptr<Dante_Device> Device() const
    {
        // Looked up afresh on each call and null until the folder and the device exist, which is
        // what lets the constructor poll it.
        const std::shared_ptr<Dante_Devices> devices = dante ? dante->GetDevicesFolder() : nullptr;
        return devices ? devices->GetDevice("Big") : nullptr;
    }

    Sim::DeviceModel model = BigDevice();
    std::shared_ptr<Sim> sim = std::make_shared<Sim>();
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovDispatch> dispatch;
    std::shared_ptr<Dante_Service> dante;
};

void BM_TransmitRebuild(benchmark::State& state)
{
    Running running;
    // Declared after running, so this reference is released before the service is torn down.
    const std::shared_ptr<Dante_Device> device = running.Device();
    if (!device || !device->GetTXChannel(kChannels - 1)) {
        state.SkipWithError("the device did not come up");
        return;
    }
    for (auto _ : state)
        device->UpdateTXChannels();
}
BENCHMARK(BM_TransmitRebuild)->Unit(benchmark::kMicrosecond);

struct BareChannel {
    std::string name;
    std::set<std::string> destinations;
    std::string device;
    std::string channel;
};

void BM_BarePassOverTheTransmitArrays(benchmark::State& state)
{
    const Sim::DeviceModel model = BigDevice();
    std::map<int, BareChannel> channels;
    for (auto _ : state) {
        // Made anew in each pass, unlike channels: turning flows into a set of destinations per
        // channel is part of the measured work.
        std::map<int, std::set<std::string>> destinations;
        for (const Sim::Flow& flow : model.txFlows)
            for (const int slot : flow.slots)
                destinations[slot].insert(flow.destination);
        uint64_t bitmap = 0;
        for (int i = 0; i < model.txChannels; ++i) {
            BareChannel& channel = channels[i];
            channel.name = model.tx[static_cast<size_t>(i)].name;
            channel.destinations = destinations[i];
            // With the flows above every channel has one destination, so all 64 bits end up set.
            if (!channel.destinations.empty())
                bitmap |= uint64_t{1} << i;
        }
        benchmark::DoNotOptimize(bitmap);
    }
}
BENCHMARK(BM_BarePassOverTheTransmitArrays)->Unit(benchmark::kMicrosecond);

void BM_ReceiveRebuild(benchmark::State& state)
{
    Running running;
    const std::shared_ptr<Dante_Device> device = running.Device();
    if (!device || !device->GetRXChannel(kChannels - 1)) {
        state.SkipWithError("the device did not come up");
        return;
    }
    for (auto _ : state)
        device->UpdateRXChannels();
}
BENCHMARK(BM_ReceiveRebuild)->Unit(benchmark::kMicrosecond);

void BM_BarePassOverTheReceiveArrays(benchmark::State& state)
{
    const Sim::DeviceModel model = BigDevice();
    std::map<int, BareChannel> channels;
    for (auto _ : state) {
        uint64_t bitmap = 0;
        for (int i = 0; i < model.rxChannels; ++i) {
            const Sim::Channel& rx = model.rx[static_cast<size_t>(i)];
            BareChannel& channel = channels[i];
            channel.name = rx.name;
            // A subscription to "." means the device itself and is replaced by its name; this
            // model has none, so only the comparison costs time.
            channel.device = rx.subscribedDevice == "." ? "Big" : rx.subscribedDevice;
            channel.channel = rx.subscribedChannel;
            if (!channel.channel.empty())
                bitmap |= uint64_t{1} << i;
        }
        benchmark::DoNotOptimize(bitmap);
    }
}
BENCHMARK(BM_BarePassOverTheReceiveArrays)->Unit(benchmark::kMicrosecond);

} // namespace
