// Multi messages: writing a batch of change updates in the compact and in the
// array form, and reading a received compact batch back entry by entry.

#include "net/Ntwk_Command.h"
#include "net/Ntwk_Timing.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// A batch as the server queues it: the values of `count` objects, eight
// properties each, under a few folders.
std::shared_ptr<Ntwk_UpdateCommand> MakeBatch(int count)
{
    auto multi = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL("multi", false));
    for (int i = 0; i < count; ++i) {
        const std::string path = "/auth/plugins/folder" + std::to_string(i / 64) + "/plugin" +
                                 std::to_string(i / 8) + "/property" + std::to_string(i % 8);
        ZovJsonValue value(i);
        multi->AddMultiCommand(std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path, false), value));
    }
    return multi;
}

std::string Bytes(const Ntwk_Stream& stream)
{
    std::string out;
    stream.ForEachChunk(0, stream.GetLength(),
                        [&out](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}

void BM_WriteMulti(benchmark::State& state)
{
    const auto multi = MakeBatch(static_cast<int>(state.range(0)));
    const int32_t encoding = static_cast<int32_t>(state.range(1)); // 0 compact, 2 array
    uint64_t bytes = 0;
    for (auto _ : state) {
        const Ntwk_StreamPtr stream =
            multi->StreamOut(nullptr, Ntwk_Command::eFormat_JSONFrame, encoding);
        bytes = stream->GetLength();
        benchmark::DoNotOptimize(stream);
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteMulti)->ArgsProduct({{16, 1024}, {0, 2}})->ArgNames({"entries", "encoding"});

void BM_ReadCompactMulti(benchmark::State& state)
{
    const std::string bytes = Bytes(*MakeBatch(static_cast<int>(state.range(0)))
                                         ->StreamOut(nullptr, Ntwk_Command::eFormat_JSONFrame, 0));
    for (auto _ : state) {
        Ntwk_Command received(Ntwk_Command::eCmd_Unknown);
        received.StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed);
        std::string path;
        int32_t operation = 0;
        for (std::size_t i = 0; i < received.GetNumMultiEntries(); ++i)
            benchmark::DoNotOptimize(received.GetMultiEntry(i, path, operation));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCompactMulti)->Arg(16)->Arg(1024)->ArgName("entries");

} // namespace
