// Lookups in the served tree: finding a child by name in a large folder (named
// children and children named by their index), resolving a path level by
// level as the server does, and the subscription lookup for a change.

#include "foundation/ZovThread.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_PathCallbacks.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kChildren = 10000;

// root > big (kChildren folders "item_N") and plain (kChildren objects named
// by index).
struct Tree {
    Tree()
    {
        ZovThread::SetMainThread();
        root->AddChild(big.get());
        root->AddChild(plain.get());
        for (int i = 0; i < kChildren; ++i) {
            children.push_back(std::make_shared<ZovSrv_Folder>("item_" + std::to_string(i), false));
            big->AddChild(children.back().get());
            children.push_back(std::make_shared<ZovSrv_Object>());
            plain->AddChild(children.back().get());
        }
    }
    std::shared_ptr<ZovSrv_Folder> root = std::make_shared<ZovSrv_Folder>("", false);
    std::shared_ptr<ZovSrv_Folder> big = std::make_shared<ZovSrv_Folder>("big", false);
    std::shared_ptr<ZovSrv_Folder> plain = std::make_shared<ZovSrv_Folder>("plain", false);
    std::vector<std::shared_ptr<ZovSrv_Object>> children;
};

Tree& SharedTree()
{
    static Tree tree;
    return tree;
}

// The object at a path, one FindChild per component.
ZovSrv_Object* PathToObject(ZovSrv_Object* root, const std::string& path)
{
    ZovSrv_Object* object = root;
    size_t start = 1;
    while (object && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        object = object->FindChild(path.substr(start, end - start));
        start = end + 1;
    }
    return object;
}

void BM_FindLastNamedChild(benchmark::State& state)
{
    Tree& tree = SharedTree();
    const std::string name = "item_" + std::to_string(kChildren - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.big->FindChild(name));
}
BENCHMARK(BM_FindLastNamedChild);

void BM_FindLastIndexNamedChild(benchmark::State& state)
{
    Tree& tree = SharedTree();
    const std::string name = std::to_string(kChildren - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.plain->FindChild(name));
}
BENCHMARK(BM_FindLastIndexNamedChild);

void BM_PathToObject(benchmark::State& state)
{
    Tree& tree = SharedTree();
    const std::string named = "/big/item_" + std::to_string(kChildren / 2);
    const std::string indexed = "/plain/" + std::to_string(kChildren / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PathToObject(tree.root.get(), named));
        benchmark::DoNotOptimize(PathToObject(tree.root.get(), indexed));
    }
}
BENCHMARK(BM_PathToObject);

// A path of a child named by its index after the first child went: every
// later sibling's name moved down by one.
void BM_IndexNameAfterRemoval(benchmark::State& state)
{
    Tree& tree = SharedTree();
    ZovSrv_Object* last = tree.plain->GetChild(kChildren - 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto first = tree.plain->GetChildShared(0);
        tree.plain->RemoveChildAt(0);
        tree.plain->AddChild(first.get());
        state.ResumeTiming();
        benchmark::DoNotOptimize(last->GetCachedPath());
    }
}
BENCHMARK(BM_IndexNameAfterRemoval);

void BM_FindSubscribers(benchmark::State& state)
{
    ZovSrv_PathCallbacks registry;
    std::vector<std::shared_ptr<int>> owners;
    for (int i = 0; i < 1000; ++i) {
        owners.push_back(std::make_shared<int>(i));
        auto socket = ZovSrv_PathCallbacks::SocketPtr(
            owners.back(), reinterpret_cast<Ntwk_Socket*>(owners.back().get()));
        registry.Add("/auth/apps/app_" + std::to_string(i), socket, false, nullptr);
        if (i % 100 == 0)
            registry.Add("/auth", socket, true, nullptr);
    }
    Ntwk_PathComponents components;
    Ntwk::SplitHashedPath("/auth/apps/app_500", components);
    for (auto _ : state) {
        ZovSrv_PathCallbacks::SocketSet out;
        registry.FindSubscribers(components, "progress", nullptr, out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_FindSubscribers);

} // namespace

namespace {

// Counts what it is told.
class CountingListener : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string&, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        ++mCount;
    }
    int64_t mCount = 0;
};

// A property change six levels down, heard by a recursive listener at the
// root: the path and components come from the cache.
void BM_NotifyPropertyChangedDeep(benchmark::State& state)
{
    ZovThread::SetMainThread();
    auto root = std::make_shared<ZovSrv_Folder>("", false);
    std::vector<std::shared_ptr<ZovSrv_Folder>> chain;
    ZovSrv_Object* parent = root.get();
    for (int i = 0; i < 6; ++i) {
        chain.push_back(std::make_shared<ZovSrv_Folder>("level_" + std::to_string(i), false));
        parent->AddChild(chain.back().get());
        parent = chain.back().get();
    }
    CountingListener listener;
    root->AddPropertyListener(ZovSrv_Object::kAllRecursiveProperties, &listener);
    for (auto _ : state)
        parent->NotifyPropertyChanged("gain", std::string(), 0, nullptr);
    root->RemovePropertyListener(ZovSrv_Object::kAllProperties, &listener);
    benchmark::DoNotOptimize(listener.mCount);
}
BENCHMARK(BM_NotifyPropertyChangedDeep);

} // namespace
