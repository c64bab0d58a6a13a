// Decoding one helper-tool frame of a dictionary with many keys: the cost
// grows with n log n of the keys (the duplicate check sorts once), where a
// look-up per key made 160,000 keys cost tens of seconds.

#include "ZovHelperMessage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string ManyKeysFrame(std::int64_t count)
{
    ZovHelper::Dictionary members;
    members.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        members.emplace_back("key" + std::to_string(i), ZovHelper::Value::Bool(false));
    }
    return ZovHelper::EncodeFrame(ZovHelper::Value::MakeDictionary(std::move(members)));
}

void BM_DecodeDictionaryOfManyKeys(benchmark::State& state)
{
    const std::string frame = ManyKeysFrame(state.range(0));
    for (auto _ : state) {
        ZovHelper::Value out;
        std::size_t used = 0;
        benchmark::DoNotOptimize(ZovHelper::DecodeFrame(frame, out, used));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(frame.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeDictionaryOfManyKeys)
    ->RangeMultiplier(4)
    ->Range(2500, 160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

} // namespace
