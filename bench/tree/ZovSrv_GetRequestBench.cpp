// Get requests and tool lists: a page of a large folder (the cost should
// follow the page, not the folder), a whole listing for comparison, the MCP
// tool list of a tree with many commands, and the main thread's own part of
// the round trip of the server benchmark (a property's value answered and
// written out as its message, without the socket).

#include "foundation/ZovThread.h"
#include "net/Ntwk_Command.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ToolInfo.h"
#include "tree/ZovSrv_Tools.h"

#include "GainObject.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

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

// Writes each reply out as a socket in the text format would.
class StreamingServer : public DiscardingServer {
public:
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        const Ntwk_StreamPtr stream = command->StreamOut(nullptr, Ntwk_Command::eFormat_Text, 0);
        benchmark::DoNotOptimize(stream ? stream->GetLength() : 0);
        return true;
    }
};

using treebench::Gain;

class DescribedCommand : public ZovSrv_Command {
public:
    using ZovSrv_Command::ZovSrv_Command;
    void Describe(ZovSrv_ToolInfo& info) override
    {
        info.SetNameAndDescription(GetName(), "A command of the benchmark.");
        info.AddStringParameter("host_name", true, "The host.");
        info.AddIntParameter("count", false, "How many.");
    }
};

// root > big with `children` folders.
struct Tree {
    explicit Tree(int children, int commandsPerChild = 0)
    {
        ZovThread::SetMainThread();
        server.mRoot = root;
        root->AddChild(big.get());
        for (int i = 0; i < children; ++i) {
            auto child = std::make_shared<ZovSrv_Folder>("item_" + std::to_string(i), false);
            for (int c = 0; c < commandsPerChild; ++c)
                child->AddCommand(std::make_shared<DescribedCommand>(
                    "cmd_" + std::to_string(i) + "_" + std::to_string(c)));
            big->AddChild(child.get());
            items.push_back(std::move(child));
        }
    }
    ~Tree() { root->RemoveBuiltInChildren(); }

    DiscardingServer server;
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> big = std::make_shared<ZovSrv_Folder>("big", false);
    std::vector<std::shared_ptr<ZovSrv_Folder>> items;
};

void BM_GetPageOfLargeFolder(benchmark::State& state)
{
    const int children = static_cast<int>(state.range(0));
    Tree tree(children);
    const auto command = std::make_shared<Ntwk_GetCommand>(
        Ntwk_URL("/big?limit=50&offset=" + std::to_string(children / 2), true));
    for (auto _ : state)
        tree.server.ReceiveGet(command, nullptr);
}
BENCHMARK(BM_GetPageOfLargeFolder)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_GetWholeFolder(benchmark::State& state)
{
    Tree tree(static_cast<int>(state.range(0)));
    const auto command = std::make_shared<Ntwk_GetCommand>(Ntwk_URL("/big", true));
    for (auto _ : state)
        tree.server.ReceiveGet(command, nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetWholeFolder)->Arg(1000)->Arg(10000);

void BM_McpToolList(benchmark::State& state)
{
    Tree tree(static_cast<int>(state.range(0)), 2);
    for (auto _ : state) {
        ZovJsonDocument tools(ZovJson::kArrayType);
        ZovSrv_Tools::BuildToolList(tree.root.get(), Zov::eToolFormat_MCP, tools,
                                    tools.GetAllocator(), std::string());
        benchmark::DoNotOptimize(tools.Size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_McpToolList)->Arg(10)->Arg(100)->Arg(1000);

// The get of BM_ServerGet: /a/b/gain/value with one query parameter, freshly
// parsed each time as a received request is.
void BM_GetOfPropertyValue(benchmark::State& state)
{
    ZovThread::SetMainThread();
    StreamingServer server;
    server.mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    const auto a = std::make_shared<Gain>("a");
    const auto b = std::make_shared<Gain>("b");
    server.mRoot->AddChild(a.get());
    a->AddChild(b.get());
    const std::string request = std::string("get /a/b/gain/value?func_id=7") + '\0';
    for (auto _ : state) {
        auto command = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
        command->StreamIn(request.data(), request.size(), 0);
        server.ReceiveGet(command, nullptr);
    }
    a->RemoveChild(b.get());
    server.mRoot->RemoveChild(a.get());
    server.mRoot->RemoveBuiltInChildren();
}
BENCHMARK(BM_GetOfPropertyValue);

} // namespace
