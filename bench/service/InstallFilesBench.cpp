// Placing a package by install plan against the tool a user would reach for,
// in one run (interleave them with --benchmark_enable_random_interleaving=true):
// InstallFiles of a plan of 5,000 file entries, through the staging folder to
// their destinations, all on one volume (so every move is a rename), against
// one `mv` of the same 5,000 entries into the destination folder. Target: at
// most 3 times the wall time of `mv`.

#include "service/downloads/Auth_DownloadUtils.h"

#include "../RunProgram.h"
#include "ScratchPrefix.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 5000;

class Fixture {
public:
    Fixture()
    {
        if (mRoot.empty())
            return;
        mItem = std::make_shared<Auth_Plugin>();
        mItem->mID = "zovra_bench";
        mItem->mPluginPaths.staging = mRoot / "extract";
        mItem->mPluginPaths.finalStaging = mRoot / "stage";
        mItem->mDataPaths = mItem->mPluginPaths;
        mDest = ZovFileUtils::GetCompanyPlugInsFolder() / "Bench";
        const fs::path source = Source();
        fs::create_directories(source);
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "f" + std::to_string(10000 + i);
            std::ofstream(source / name) << name;
            static_cast<void>(
                mSpec.AddFile(static_cast<uint32_t>(i), false, source / name, mDest / name, false));
            mMoveArgs.push_back((source / name).string());
        }
        fs::create_directories(mDest.parent_path());
    }
    fs::path Source() const { return mRoot / "extract" / "Pkg"; }
    // Puts the placed entries back where the package left them.
    bool Reset()
    {
        std::error_code error;
        fs::remove_all(mRoot / "stage", error);
        fs::remove(Source(), error);
        fs::rename(mDest, Source(), error);
        return !error;
    }

    // The install roots follow the system prefix: the destinations lie
    // below the maker's shared folder there.
    servicebench::ScratchFolder mScratch{"zov-placing-bench", true};
    servicebench::InstallThreads mThreads{false};
    fs::path mRoot = mScratch.Path();
    fs::path mDest;
    Auth_PluginPtr mItem;
    Auth_DownloadTypes::InstallSpec mSpec;
    std::vector<std::string> mMoveArgs;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_InstallFiles(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (f.mRoot.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : state) {
        bool done = false;
        const char* result = "not run";
        Auth_DownloadUtils::InstallFiles(
            nullptr, f.mItem, f.mSpec,
            [](const Auth_PluginPtr&, const fs::path&, const fs::path&,
               const Auth_DownloadUtils::Completion& completion) { completion(nullptr); },
            [&](const char* error) {
                result = error;
                done = true;
            });
        while (!done)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        state.PauseTiming();
        if (result != nullptr || !fs::exists(f.mDest / "f14999"))
            state.SkipWithError("the install did not place every entry");
        if (!f.Reset())
            state.SkipWithError("the entries could not be put back");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_InstallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mv(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (f.mRoot.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::string> args = {"mv"};
    args.insert(args.end(), f.mMoveArgs.begin(), f.mMoveArgs.end());
    args.push_back(f.mDest.string());
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(f.mDest);
        state.ResumeTiming();
        const int rc = zovbench::RunProgram(args, zovbench::Quiet::kAll);
        state.PauseTiming();
        if (rc != 0 || !fs::exists(f.mDest / "f14999"))
            state.SkipWithError("mv did not move every entry");
        if (!f.Reset())
            state.SkipWithError("the entries could not be put back");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Mv)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
