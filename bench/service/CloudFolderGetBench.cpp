// A get with every property of a cloud folder of 2,000 plug-ins against
// rapidjson's Writer writing the same values, in the same run: the served
// objects' property lookup and the tree's reply should stay within twice the
// bare writer.

#include "foundation/ZovThread.h"
#include "net/Ntwk_Command.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_Root.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPlugins = 2000;

class DiscardingServer : public ZovSrv_GetRequest {
public:
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        benchmark::DoNotOptimize(command->GetData());
        return true;
    }
    std::shared_ptr<ZovSrv_Root> mRoot;
};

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
    for (auto _ : state)
        catalogue.server.ReceiveGet(command, nullptr);
    state.SetItemsProcessed(state.iterations() * kPlugins);
}
BENCHMARK(BM_GetCloudFolderWithAllProperties);

// The peer: the same names and values, gathered once, through rapidjson's
// Writer.
void BM_RapidjsonWriterOfTheSameValues(benchmark::State& state)
{
    Catalogue catalogue;
    ZovJsonDocument values(ZovJson::kArrayType);
    auto& allocator = values.GetAllocator();
    for (const auto& plugin : catalogue.plugins) {
        std::vector<std::string> names;
        plugin->GetPropertyNames(names);
        ZovJsonValue properties(ZovJson::kObjectType);
        for (const std::string& name : names) {
            ZovJsonValue value;
            if (plugin->GetPropertyValue(name, value, allocator))
                properties.AddMember(ZovJsonValue(name, allocator), value, allocator);
        }
        ZovJsonValue child(ZovJson::kObjectType);
        child.AddMember("name", ZovJsonValue(plugin->GetName(), allocator), allocator);
        child.AddMember("properties", properties, allocator);
        values.PushBack(child, allocator);
    }
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        values.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    state.SetItemsProcessed(state.iterations() * kPlugins);
}
BENCHMARK(BM_RapidjsonWriterOfTheSameValues);

} // namespace
