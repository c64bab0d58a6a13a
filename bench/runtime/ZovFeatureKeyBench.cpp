// Reads of feature keys per call: a cached boolean, and an integer and a
// string key whose member is the last of a configuration file of 800
// members, found through the layers' index; beside them the same member found
// by a plain member search of the three layers, as an unindexed store would.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

ZovFeatureKey_Bool ConfigKey_BenchBool("bench_bool", "", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Int ConfigKey_BenchInt("bench_int", "", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_String ConfigKey_BenchText("bench_text", "", eFeatureKeySource_Configurable, "");

namespace {

constexpr int kMembers = 800;

// The current store: a configuration file of kMembers members (the bench
// keys last), empty overrides and remote values.
class FileLayer {
public:
    FileLayer()
    {
        std::string json = "{";
        for (int i = 0; i < kMembers - 3; ++i)
            json +=
                "\"member_" + std::to_string(i) + "_of_the_settings\": " + std::to_string(i) + ",";
        json += R"("bench_bool": true, "bench_int": 42, "bench_text": "a text value"})";
        mFile.SetObject();
        ZovVar::ParseJSON(mFile, json);
        const auto path = std::filesystem::temp_directory_path() /
                          ("zov_bench_keys_" + std::to_string(::getpid()) + ".json");
        ZovVar::ToFile(mFile, path.string());
        std::string error;
        mLayers->LoadFile(path.string(), error);
        std::filesystem::remove(path);
        SetCurrentFeatureKeyStore(mLayers);
        ZovFeatureKeys::ClearValueCache();
    }
    ~FileLayer() { SetCurrentFeatureKeyStore(nullptr); }

    ZovJsonDocument mFile;
    ZovJsonDocument mEmpty[2];
    std::shared_ptr<ZovFeatureKeyLayers> mLayers = std::make_shared<ZovFeatureKeyLayers>();
};

void BM_CachedBool(benchmark::State& state)
{
    FileLayer layer;
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigKey_BenchBool.Get());
}
BENCHMARK(BM_CachedBool);

void BM_IntFromFileLayer800(benchmark::State& state)
{
    FileLayer layer;
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigKey_BenchInt.Get());
}
BENCHMARK(BM_IntFromFileLayer800);

void BM_StringFromFileLayer800(benchmark::State& state)
{
    FileLayer layer;
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigKey_BenchText.Get());
}
BENCHMARK(BM_StringFromFileLayer800);

// A key that no layer holds: one index probe, then the default.
void BM_AbsentIntFromFileLayer800(benchmark::State& state)
{
    FileLayer layer;
    static ZovFeatureKey_Int absent("bench_absent_int", "", eFeatureKeySource_Configurable, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(absent.Get());
}
BENCHMARK(BM_AbsentIntFromFileLayer800);

// The same integer found by searching the members of each layer in turn.
void BM_IntByMemberSearch800(benchmark::State& state)
{
    FileLayer layer;
    layer.mEmpty[0].SetObject();
    layer.mEmpty[1].SetObject();
    const std::string id = "bench_int";
    for (auto _ : state) {
        int64_t value = 0;
        for (const ZovJsonValue* doc : {static_cast<const ZovJsonValue*>(&layer.mFile),
                                        static_cast<const ZovJsonValue*>(&layer.mEmpty[0]),
                                        static_cast<const ZovJsonValue*>(&layer.mEmpty[1])}) {
            const ZovJsonValue& member = ZovVar::GetMember(*doc, id);
            if (!member.IsNull()) {
                value = ZovVar::ToInt64(member);
                break;
            }
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_IntByMemberSearch800);

} // namespace
