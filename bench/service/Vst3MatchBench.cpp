// The outside installers' plug-ins against the VST3 folder: 50 plug-in
// names matched against 500 bundles in 25 vendor folders, each bundle with
// a few files inside that the walk must not enter. Walking the tree once
// per name (HasMatchingVst3Bundle) against walking it once and matching
// every name against the collected names, and a bare walk of the same tree
// in the same run: the once-walked match should stay close to the walk.

#include "service/sync/Auth_Vst3Match.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kVendors = 25;
constexpr int kBundlesPerVendor = 20;
constexpr int kNames = 50;

struct Vst3Tree {
    Vst3Tree()
    {
        root = fs::temp_directory_path() / ("vst3-bench-" + std::to_string(::getpid()));
        for (int v = 0; v < kVendors; ++v)
            for (int b = 0; b < kBundlesPerVendor; ++b) {
                const fs::path contents = root / ("Vendor " + std::to_string(v)) /
                                          ("Product" + std::to_string(v * 100 + b) + " x64.vst3") /
                                          "Contents";
                fs::create_directories(contents / "x86_64-linux");
                std::ofstream(contents / "Info.plist") << "x";
                std::ofstream(contents / "x86_64-linux" / "plugin.so") << "x";
            }
        // Half the names are installed, half are not.
        for (int n = 0; n < kNames; ++n)
            names.push_back("Product" + std::to_string(n % 2 == 0 ? n * 10 : 90000 + n) +
                            " Deluxe");
    }
    ~Vst3Tree()
    {
        std::error_code error;
        fs::remove_all(root, error);
    }

    fs::path root;
    std::vector<std::string> names;
};

Vst3Tree& Tree()
{
    static Vst3Tree tree;
    return tree;
}

void BM_PlainWalk(benchmark::State& state)
{
    const fs::path& root = Tree().root;
    for (auto _ : state) {
        size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            std::error_code error;
            benchmark::DoNotOptimize(it->status(error));
            ++entries;
        }
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

void BM_WalkPerName(benchmark::State& state)
{
    for (auto _ : state) {
        int installed = 0;
        for (const std::string& name : Tree().names)
            installed += Auth_Vst3Match::HasMatchingVst3Bundle(name, Tree().root) ? 1 : 0;
        benchmark::DoNotOptimize(installed);
    }
}
BENCHMARK(BM_WalkPerName)->Unit(benchmark::kMillisecond);

void BM_WalkOnceMatchAll(benchmark::State& state)
{
    for (auto _ : state) {
        const std::vector<std::string> bundles = Auth_Vst3Match::CollectBundleNames(Tree().root);
        int installed = 0;
        for (const std::string& name : Tree().names)
            installed += Auth_Vst3Match::Matches(name, bundles) ? 1 : 0;
        benchmark::DoNotOptimize(installed);
    }
}
BENCHMARK(BM_WalkOnceMatchAll)->Unit(benchmark::kMillisecond);

} // namespace
