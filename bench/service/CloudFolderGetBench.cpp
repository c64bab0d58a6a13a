// A get with every property of a cloud folder of 2,000 plug-ins, the whole
// job (the reply built and written out as the text message a client is
// sent), against the same job done by hand in the same run: every value
// gathered from the same objects and written with rapidjson's Writer in the
// reply's own shape, the same bytes. Timing the reply without writing it,
// against a peer that only wrote values gathered beforehand (1.81 MB where
// the reply is 2.47 MB), the pair could not lose. Counters: reply_bytes, and
// cpu_us (processor time of the process per get).

#include "foundation/ZovThread.h"
#include "net/Ntwk_Command.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "tree/ZovSrv_Root.h"

#include "../ProcessCpu.h"

#include "ServiceBenchSupport.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

using servicebench::DiscardingServer;

namespace {

constexpr int kPlugins = 2000;

struct Catalogue {
    Catalogue()
    {
        ZovThread::SetMainThread();
        server.mRoot = root;
        root->AddChild(folder.get());
        for (int i = 0; i < kPlugins; ++i) {
            const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(
                "plugin_" + std::to_string(i));
            plugin->SetPluginName("Plug-in " + std::to_string(i));
            plugin->SetPluginAuthor("Zovra");
            plugin->SetPluginVersion("1.4." + std::to_string(i % 10));
            plugin->SetPluginBuildNumber(i);
            plugin->SetPluginIcon("https://cdn.zovra.invalid/icons/" + std::to_string(i) + ".png");
            plugin->SetPlatform("mac");
            plugin->SetPluginType("plugin");
            plugin->SetDependencies({"engine_a", "engine_b"});
            plugin->SetDataFolderSize(1000000 + static_cast<uint64_t>(i));
            plugin->SetBundleSize(2000000 + static_cast<uint64_t>(i));
            plugin->SetDownloadAvailable(i % 2 == 0);
            plugin->SetDescription("A plug-in of the benchmark");
            folder->AddChild(plugin.get());
            plugins.push_back(plugin);
        }
    }
    ~Catalogue() { root->RemoveBuiltInChildren(); }

    DiscardingServer server;
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<Auth_SrvCloudFolder> folder = std::make_shared<Auth_SrvCloudFolder>("all");
    std::vector<std::shared_ptr<Auth_SrvCloudPlugin>> plugins;
};

void BM_GetCloudFolderWithAllProperties(benchmark::State& state)
{
    Catalogue catalogue;
    const auto command =
        std::make_shared<Ntwk_GetCommand>(Ntwk_URL("/all?levels=2&propinfo=0&commands=0", true));
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state)
        catalogue.server.ReceiveGet(command, nullptr);
    cpu.Report(state, state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(catalogue.server.mReplyBytes);
    state.SetItemsProcessed(state.iterations() * kPlugins);
}
BENCHMARK(BM_GetCloudFolderWithAllProperties)->Unit(benchmark::kMillisecond);

// Writes an object's properties as the reply has them: each name with an
// object holding its value.
template <class Writer>
void WriteProperties(ZovSrv_Object& object, Writer& writer, ZovJsonDocument& scratch,
                     std::vector<std::string>& names)
{
    names.clear();
    object.GetPropertyNames(names);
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
}

// The peer: the same job by hand. Each get gathers every value from the same
// objects and writes the reply's bytes with rapidjson's Writer, ended by the
// message's NUL.
void BM_RapidjsonWriterOfTheSameValues(benchmark::State& state)
{
    Catalogue catalogue;
    std::size_t bytes = 0;
    std::vector<std::string> names;
    const benchcpu::ProcessCpuMeter cpu;
    for (auto _ : state) {
        ZovJsonDocument scratch;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("path");
        writer.String("/all");
        writer.Key("parameters");
        writer.StartObject();
        writer.Key("commands");
        writer.Int(0);
        writer.Key("levels");
        writer.Int(2);
        writer.Key("propinfo");
        writer.Int(0);
        writer.EndObject();
        writer.Key("data");
        writer.StartObject();
        WriteProperties(*catalogue.folder, writer, scratch, names);
        writer.Key("children");
        writer.StartArray();
        for (const auto& plugin : catalogue.plugins) {
            writer.StartObject();
            writer.Key("path");
            const std::string& name = plugin->GetName();
            writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
            WriteProperties(*plugin, writer, scratch, names);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
        writer.EndObject();
        buffer.Put('\0');
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    cpu.Report(state, state.iterations());
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kPlugins);
}
BENCHMARK(BM_RapidjsonWriterOfTheSameValues)->Unit(benchmark::kMillisecond);

} // namespace
