// Property notifications per second on an object N levels below the root,
// with no listener anywhere and with one subscriber (a listener on the
// property's name, as the server registers for a subscription). The peer, in
// the same run: a bare pass that does what any notification must, walking
// the same N weak parent links and, with a subscriber, making the one call
// to the listener with a path and components held aside.

#include "foundation/ZovThread.h"
#include "tree/ZovSrv_Folder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts what it is told.
class Subscriber : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object*, const std::string& path,
                                     const Ntwk_PathComponents&, const std::string&,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        mCount += static_cast<int64_t>(path.size());
    }
    int64_t mCount = 0;
};

// root > level_0 > ... > level_(depth-1), each a folder with a name longer
// than a short string holds.
struct Chain {
    explicit Chain(int64_t depth)
    {
        ZovThread::SetMainThread();
        ZovSrv_Object* parent = root.get();
        for (int64_t i = 0; i < depth; ++i) {
            levels.push_back(
                std::make_shared<ZovSrv_Folder>("channel_level_" + std::to_string(i), false));
            parent->AddChild(levels.back().get());
            parent = levels.back().get();
        }
        leaf = parent;
    }
    std::shared_ptr<ZovSrv_Folder> root = std::make_shared<ZovSrv_Folder>("", false);
    std::vector<std::shared_ptr<ZovSrv_Folder>> levels;
    ZovSrv_Object* leaf = nullptr;
};

void DepthsAndSubscriber(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"depth", "subscribed"});
    for (const int64_t depth : {1, 4, 8, 16})
        for (const int64_t subscribed : {0, 1})
            bench->Args({depth, subscribed});
}

void BM_NotifyPropertyChanged(benchmark::State& state)
{
    Chain chain(state.range(0));
    const bool subscribed = state.range(1) != 0;
    Subscriber subscriber;
    if (subscribed)
        chain.leaf->AddPropertyListener("channel_status", &subscriber);
    const std::string name = "channel_status";
    for (auto _ : state)
        chain.leaf->NotifyPropertyChanged(name, std::string(), 0, nullptr);
    if (subscribed)
        chain.leaf->RemovePropertyListener(ZovSrv_Object::kAllProperties, &subscriber);
    benchmark::DoNotOptimize(subscriber.mCount);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifyPropertyChanged)->Apply(DepthsAndSubscriber);

void BM_BareParentWalk(benchmark::State& state)
{
    Chain chain(state.range(0));
    const bool subscribed = state.range(1) != 0;
    Subscriber subscriber;
    const std::string name = "channel_status";
    const std::string path = chain.leaf->GetCachedPath();
    const Ntwk_PathComponents components = chain.leaf->GetPathComponents();
    // Held as the object holds its listeners.
    ZovSrv_Object::ListenerSet listeners;
    if (subscribed)
        listeners.insert(&subscriber);
    for (auto _ : state) {
        int levels = 0;
        for (auto up = chain.leaf->GetParent(); up; up = up->GetParent())
            ++levels;
        benchmark::DoNotOptimize(levels);
        for (ZovSrv_PropertyListener* listener : listeners)
            listener->PropertyChangedNotification(chain.leaf, path, components, name, 0, nullptr);
    }
    benchmark::DoNotOptimize(subscriber.mCount);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareParentWalk)->Apply(DepthsAndSubscriber);

} // namespace
