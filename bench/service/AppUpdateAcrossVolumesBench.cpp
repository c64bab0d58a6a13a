// An application update whose unpacked bundle lies on another file system
// than the installed one: the installer's placement across volumes
// (Auth_FileIO::HelperToolSmartMove, as the installer runs it: the new
// bundle copied to a free name beside the installed one off the main
// context, the two exchanged, then the old bundle and the unpacked source
// removed) against `cp -a` of the same bundle between the same two volumes,
// alternating in one run. The bundle: 1 GiB of random bytes in 1,024 files
// of 1 MiB below Contents/. Counters: both wall times and their ratio
// (target: at most 1.3).
//
// The two volumes are tmpfs mounts of the bench's own, in a mount namespace
// of its own where the process may make one (as root), else in the current
// one; without the right to mount the bench is skipped. As a user:
//
//     unshare -rm build/release/bench/service/service_bench --benchmark_filter=AppUpdate

#include "../RunProgram.h"
#include "TmpfsVolumes.h"

#include "platform/ZovRunLoop.h"
#include "service/core/Auth_FileIO.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1024;
constexpr size_t kFileSize = size_t{1} << 20; // 1 GiB in all
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

// 1 GiB of random bytes in kFiles files, as an application bundle.
void MakeBundle(const fs::path& bundle)
{
    std::mt19937_64 random(11);
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<plist version=\"1.0\"><dict/></plist>\n";
    for (int i = 0; i < kFiles; ++i)
        servicebench::WriteRandomFile(bundle / "Contents" / "Resources" /
                                          ("dir-" + std::to_string(i / 64)) /
                                          ("part-" + std::to_string(i)),
                                      kFileSize, random);
}

uint64_t SizeOf(const fs::path& folder)
{
    uint64_t size = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error))
            size += it->file_size(error);
    return size;
}

void BM_AppUpdateAcrossVolumesVersusCpA(benchmark::State& state)
{
    // The temporary folder the update is unpacked into, and the prefix the
    // installed application lies below.
    static servicebench::TmpfsVolumes volumes("zov-app-update-bench", "temp", "prefix");
    if (!volumes.Problem().empty()) {
        state.SkipWithError(volumes.Problem().c_str());
        return;
    }
    const fs::path unpacked = volumes.First() / "unpacked" / "Foo.app";
    const fs::path installed = volumes.Second() / "Applications" / "Foo.app";
    const fs::path copied = volumes.Second() / "cp" / "Foo.app";
    MakeBundle(unpacked);
    const uint64_t size = SizeOf(unpacked);
    // The version the update replaces.
    fs::create_directories(installed.parent_path());
    if (zovbench::RunProgram({"cp", "-a", unpacked.string(), installed.parent_path().string()},
                             zovbench::Quiet::kAll) != 0) {
        state.SkipWithError("cp -a of the old version failed");
        return;
    }
    double ours = 0;
    double plain = 0;
    for (auto _ : state) {
        // The update takes the unpacked bundle's place at the target.
        std::optional<const char*> ended;
        const auto start = Clock::now();
        Auth_FileIO::HelperToolSmartMove(nullptr, unpacked.string(), installed.string(), false, {},
                                         [&ended](const char* error) { ended = error; });
        while (!ended)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        ours += Seconds(Clock::now() - start);
        if (*ended || SizeOf(installed) != size || fs::exists(unpacked)) {
            state.SkipWithError(
                ("the update was not placed whole: " + std::string(*ended ? *ended : "")).c_str());
            return;
        }
        for (const auto& entry : fs::directory_iterator(installed.parent_path()))
            if (entry.path() != installed) {
                state.SkipWithError("the old version or a staged copy was left");
                return;
            }

        // cp -a of the same bundle between the same volumes.
        fs::create_directories(copied.parent_path());
        const auto begin = Clock::now();
        const int code = zovbench::RunProgram(
            {"cp", "-a", installed.string(), copied.parent_path().string()}, zovbench::Quiet::kAll);
        plain += Seconds(Clock::now() - begin);
        if (code != 0 || SizeOf(copied) != size) {
            state.SkipWithError("cp -a failed");
            return;
        }

        // Untimed: the next update's unpacked bundle (the same bytes).
        state.PauseTiming();
        fs::remove_all(copied);
        fs::create_directories(unpacked.parent_path());
        const bool ready =
            zovbench::RunProgram({"cp", "-a", installed.string(), unpacked.parent_path().string()},
                                 zovbench::Quiet::kAll) == 0;
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("cp -a of the next update failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["ours_s"] = ours / n;
        state.counters["cp_a_s"] = plain / n;
        state.counters["ratio_to_cp_a"] = plain > 0 ? ours / plain : 0;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_AppUpdateAcrossVolumesVersusCpA)
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
