// The free-space check before a plug-in install, for 1,000 data folders on
// the machine's volumes (their mount points in turn), set against one
// `df -B1 --output=avail` of the same 1,000 paths in the same run: the check
// lists the volumes at each call, as it must to see a volume mounted or
// unmounted since the last one; df lists them once.

#include "service/core/Auth_Utils.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovVolumeSource.h"

#include "../RunProgram.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kPaths = 1000;

const std::vector<std::string>& Paths()
{
    static const std::vector<std::string> paths = [] {
        const std::vector<std::string> mounts = ZovVolumeSource::Get()->MountedVolumePaths();
        std::vector<std::string> out;
        for (size_t i = 0; i < kPaths && !mounts.empty(); ++i)
            out.push_back(mounts[i % mounts.size()]);
        return out;
    }();
    return paths;
}

void BM_CheckIfInstallationPossible(benchmark::State& state)
{
    const std::vector<std::string>& paths = Paths();
    if (paths.empty()) {
        state.SkipWithError("no volumes listed");
        return;
    }
    size_t refused = 0;
    for (auto _ : state)
        for (const std::string& path : paths)
            refused += Auth_Utils::CheckIfInstallationPossible(path, true, 1, 1).IsError() ? 1 : 0;
    benchmark::DoNotOptimize(refused);
    state.counters["volumes"] =
        static_cast<double>(ZovVolumeSource::Get()->MountedVolumePaths().size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_CheckIfInstallationPossible)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DfAvail(benchmark::State& state)
{
    const std::string df = ZovChildProcess::FindProgram("df");
    if (df.empty() || Paths().empty()) {
        state.SkipWithError("df is not installed, or no volumes listed");
        return;
    }
    std::vector<std::string> args = {df, "-B1", "--output=avail"};
    args.insert(args.end(), Paths().begin(), Paths().end());
    for (auto _ : state)
        if (zovbench::RunProgram(args, zovbench::Quiet::kAll) != 0) {
            state.SkipWithError("df failed");
            return;
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Paths().size()));
}
BENCHMARK(BM_DfAvail)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
