// Moves of an installed item's data folder by the installed-items folder (its
// two stages through staging, the link or the way back): 1 GiB of random
// bytes in 1,000 files between two tmpfs volumes, against `cp -a` then
// `rm -rf` of the same tree in the same run; and a move within one volume,
// where every stage is a rename, with the same gigabyte.
//
// The two volumes are tmpfs mounts of the bench's own, in a mount namespace
// of its own where the process may make one (as root), else in the current
// one; without the right to mount the benches are skipped. As a user:
//
//     unshare -rm build/release/bench/service/service_bench --benchmark_filter=DataMove
//
// Each bench runs an even number of iterations, there and back, so the data
// ends where it started.

#include "TmpfsVolumes.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovRunLoop.h"
#include "platform/ZovVolumeSource.h"
#include "service/core/Auth_FileIO.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;
constexpr size_t kFileSize = size_t{1} << 20; // 1 GiB in all

class Fixture {
public:
    Fixture()
    {
        mProblem = mVolumes.Problem();
        if (!mProblem.empty())
            return;
        // The shared temporary folder (the way back's staging) on the first
        // volume, so that moves within it are renames only.
        ::setenv("HOME", (mFirst / "home").c_str(), 1);
        ::setenv("ZOV_SYSTEM_PREFIX", (mFirst / "system").c_str(), 1);
        const fs::path data = mFirst / "Zovra" / "Plug-Ins" / "bench.bundle" / "Data";
        std::mt19937_64 random(7);
        for (int i = 0; i < kFiles; ++i)
            servicebench::WriteRandomFile(data / ("dir-" + std::to_string(i / 50)) /
                                              ("part-" + std::to_string(i) + ".bin"),
                                          kFileSize, random);
        mItem = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("bench", {});
        mItem->SetPluginType("orlencomponent");
        mItem->SetDataFolderPath(data.string());
        mSize = Auth_FileIO::GetPathSize(data.string());
        mItem->SetDataFolderSize(mSize);
        mCp = ZovChildProcess::FindProgram("cp");
        mRm = ZovChildProcess::FindProgram("rm");
        if (mCp.empty() || mRm.empty())
            mProblem = "no cp or rm";
    }
    ~Fixture()
    {
        mItem.reset();
        mFolder.reset();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // One move of the item's data: to destination, or back to its own data
    // folder path; false when it did not end with all bytes in place.
    bool Move(const fs::path& destination, bool back)
    {
        mFolder->MovePlugins({{"bench", mItem}}, destination.string(), back, mCancel);
        while (mFolder->IsMovingData())
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        return Auth_FileIO::GetPathSize(mItem->GetDataFolderRealPath()) == mSize;
    }
    [[nodiscard]] bool IsAway() const { return fs::is_symlink(mItem->GetDataFolderPath()); }

    servicebench::TmpfsVolumes mVolumes{"zov-move-bench", "First", "Second"};
    fs::path mFirst = mVolumes.First();
    fs::path mSecond = mVolumes.Second();
    std::string mProblem;
    std::shared_ptr<Auth_SrvDiskPlugin> mItem;
    std::shared_ptr<Auth_SrvDiskFolder> mFolder = std::make_shared<Auth_SrvDiskFolder>("disk");
    Auth_SrvDiskFolder::CancelFlag mCancel = std::make_shared<std::atomic<bool>>(false);
    uint64_t mSize = 0;
    std::string mCp;
    std::string mRm;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// There to the other volume and back, alternately.
void RunMoves(benchmark::State& state, const fs::path& volume)
{
    Fixture& f = TheFixture();
    if (!f.mProblem.empty()) {
        state.SkipWithError(f.mProblem.c_str());
        return;
    }
    for (auto _ : state) {
        const bool back = f.IsAway();
        if (!f.Move(back ? fs::path("/") : volume, back)) {
            state.SkipWithError("the move did not bring every byte");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.mSize));
}

void BM_DataMoveBetweenTmpfsVolumes(benchmark::State& state)
{
    RunMoves(state, TheFixture().mSecond);
}
BENCHMARK(BM_DataMoveBetweenTmpfsVolumes)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same tree with cp -a to the other volume, then rm -rf of the source.
void BM_DataMoveCpThenRm(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.mProblem.empty()) {
        state.SkipWithError(f.mProblem.c_str());
        return;
    }
    const fs::path home = f.mItem->GetDataFolderPath();
    const fs::path away = f.mSecond / "cp" / "Data";
    fs::create_directories(away.parent_path());
    ZovChildProcess::Options quiet;
    quiet.discardOutput = true;
    for (auto _ : state) {
        const bool back = fs::exists(away);
        const fs::path from = back ? away : home;
        const fs::path to = back ? home : away;
        if (ZovChildProcess::Run(f.mCp, {"-a", from.string(), to.string()}, quiet) != 0 ||
            ZovChildProcess::Run(f.mRm, {"-rf", from.string()}, quiet) != 0) {
            state.SkipWithError("cp or rm failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.mSize));
}
BENCHMARK(BM_DataMoveCpThenRm)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Within one volume every stage is a rename: the time does not grow with
// the gigabyte.
void BM_DataMoveWithinOneVolume(benchmark::State& state)
{
    RunMoves(state, TheFixture().mFirst);
}
BENCHMARK(BM_DataMoveWithinOneVolume)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
