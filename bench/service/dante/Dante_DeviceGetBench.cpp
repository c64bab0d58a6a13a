// A get of every property of one Dante device among 200 (its 25 values,
// the interface status and the supported rates as the pretty JSON texts the
// device makes) and a get of the folder's device_list, each through the
// tree's get request with the reply written out as the text a client is
// sent. The peer, in the same run: the same values gathered from the same
// object and written with rapidjson's Writer in the reply's shape. The
// device keeps each text it made until the value changes. Counter:
// reply_bytes.

#include "foundation/ZovThread.h"
#include "net/Ntwk_Command.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/testing/Dante_KitSim.h"
#include "tree/ZovSrv_Root.h"

#include "../ServiceBenchSupport.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

using servicebench::DiscardingServer;

namespace {

constexpr int kDevices = 200;

// 200 devices in the folder, each told its versions, two interfaces and
// four rates by monitoring messages of the simulated kit.
struct Network {
    Network()
    {
        ZovThread::SetMainThread();
        dispatch = ZovDispatch::CreateInstance();
        server.mRoot = root;
        root->AddChild(devices.get());
        using Sim = Dante_KitSim;
        for (int i = 0; i < kDevices; ++i) {
            Dante_DeviceInfo info;
            info.name = "Device-" + std::to_string(1000 + i);
            info.interfaceAddress = "192.168.1.10";
            devices->AddDevice(info);
            const std::shared_ptr<Dante_Device> device = devices->GetDevice(info.name);
            const Sim::Bytes head = Sim::Head(0, {});
            for (const Sim::Bytes& body :
                 {Sim::ManfVersionsBody(4, 2, 13, static_cast<uint32_t>(i), "Acme Audio",
                                        "Stagebox 16"),
                  Sim::InterfaceStatusBody(
                      1, {{1, 0x0A01A8C0U + (static_cast<uint32_t>(i) << 24), {2, 0, 0, 0, 1, 2}},
                          {3, 0x0A02A8C0U + (static_cast<uint32_t>(i) << 24), {2, 0, 0, 0, 1, 3}}}),
                  Sim::SampleRateBody(48000, {44100, 48000, 88200, 96000})})
                device->HandleConMonMessage(Dante_Device::kStatusChannel, 0, head.data(),
                                            head.size(), body.data(), body.size());
        }
    }
    ~Network()
    {
        devices->RemoveAllChildren();
        root->RemoveBuiltInChildren();
        devices.reset();
        ZovDispatch::DeleteInstance();
    }

    std::shared_ptr<Dante_KitSim> sim = std::make_shared<Dante_KitSim>();
    std::shared_ptr<ZovDispatch> dispatch;
    DiscardingServer server;
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    // No Dante service: the devices read no kit handles, and call the
    // simulated kit handed to their folder.
    std::shared_ptr<Dante_Devices> devices =
        std::make_shared<Dante_Devices>(std::weak_ptr<Dante_Service>(), sim);
};

ZovSrv_Object& FirstDevice(Network& network)
{
    return *network.devices->GetDevice("Device-1000");
}

ZovSrv_Object& Folder(Network& network)
{
    return *network.devices;
}

constexpr const char* kDeviceQuery = "?levels=0&propinfo=0&commands=0";

// The object's path: "/devices", or a device by its id (ids rise over the
// process, so each run's devices have new ones).
std::string PathOf(ZovSrv_Object& object)
{
    return object.GetName() == "devices" ? "/devices" : "/devices/" + object.GetName();
}

void RunGet(benchmark::State& state, ZovSrv_Object& (*pick)(Network&))
{
    Network network;
    const std::string path = PathOf(pick(network));
    const auto command = std::make_shared<Ntwk_GetCommand>(Ntwk_URL(path + kDeviceQuery, true));
    for (auto _ : state)
        network.server.ReceiveGet(command, nullptr);
    state.counters["reply_bytes"] = static_cast<double>(network.server.mReplyBytes);
}

// The same job by hand: each get gathers every value from the same object
// and writes it with rapidjson's Writer in the reply's shape.
void RunPeer(benchmark::State& state, ZovSrv_Object& (*pick)(Network&))
{
    Network network;
    ZovSrv_Object& object = pick(network);
    const std::string path = PathOf(object);
    std::vector<std::string> names;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ZovJsonDocument scratch;
        names.clear();
        object.GetPropertyNames(names);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("path");
        writer.String(path.data(), static_cast<rapidjson::SizeType>(path.size()));
        writer.Key("parameters");
        writer.StartObject();
        for (const char* option : {"commands", "levels", "propinfo"}) {
            writer.Key(option);
            writer.Int(0);
        }
        writer.EndObject();
        writer.Key("data");
        writer.StartObject();
        writer.Key("properties");
        writer.StartObject();
        for (const std::string& name : names) {
            ZovJsonValue value;
            if (!object.GetPropertyValue(name, value, scratch.GetAllocator()))
                continue;
            writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            writer.StartObject();
            writer.Key("value");
            value.Accept(writer);
            writer.EndObject();
        }
        writer.EndObject();
        writer.EndObject();
        writer.EndObject();
        buffer.Put('\0');
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_GetEveryPropertyOfOneDevice(benchmark::State& state)
{
    RunGet(state, &FirstDevice);
}
BENCHMARK(BM_GetEveryPropertyOfOneDevice)->Unit(benchmark::kMicrosecond);

void BM_RapidjsonWriterOfOneDevicesValues(benchmark::State& state)
{
    RunPeer(state, &FirstDevice);
}
BENCHMARK(BM_RapidjsonWriterOfOneDevicesValues)->Unit(benchmark::kMicrosecond);

void BM_GetDeviceList(benchmark::State& state)
{
    RunGet(state, &Folder);
}
BENCHMARK(BM_GetDeviceList)->Unit(benchmark::kMicrosecond);

void BM_RapidjsonWriterOfTheDeviceList(benchmark::State& state)
{
    RunPeer(state, &Folder);
}
BENCHMARK(BM_RapidjsonWriterOfTheDeviceList)->Unit(benchmark::kMicrosecond);

} // namespace
