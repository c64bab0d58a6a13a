// The volume listing is made again on every mount change and whenever a
// client asks for fresh free space; the lookup of a path's volume runs before
// downloads and installs.

#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovVolumeLookup.h"

#include "foundation/ZovProcessMode.h"
#include "platform/ZovMountTable.h"
#include "platform/ZovVolumeSource.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string MountTableText(int mounts)
{
    std::string text = "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n";
    for (int i = 0; i < mounts; ++i)
        text += std::to_string(100 + i) + " 27 0:" + std::to_string(50 + i) +
                " / /mnt/volume\\040" + std::to_string(i) +
                " rw,nosuid,nodev,relatime shared:" + std::to_string(i + 2) +
                " - tmpfs tmpfs rw,size=1024k,mode=755\n";
    return text;
}

void BM_MountTableParse(benchmark::State& state)
{
    const std::string text = MountTableText(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZovMountTable::Parse(text));
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_MountTableParse)->Arg(10)->Arg(100);

void BM_VolumeForPathInList(benchmark::State& state)
{
    std::vector<VolumeData> volumes;
    VolumeData root;
    root.mName = "Root";
    root.mPath = "/";
    root.mIsSystem = true;
    root.mUUID = "R";
    volumes.push_back(root);
    for (int i = 0; i < state.range(0); ++i) {
        VolumeData v;
        v.mName = "Volume " + std::to_string(i);
        v.mPath = "/mnt/Volume" + std::to_string(i);
        v.mUUID = std::to_string(i);
        volumes.push_back(v);
    }
    Zov::SetRunningUnderUnitTest(true); // no existence checks: the lookup alone
    const std::string path =
        "/mnt/Volume" + std::to_string(state.range(0) / 2) + "/Plug-Ins/a/b.vst3";
    for (auto _ : state)
        benchmark::DoNotOptimize(GetVolumeDataForPath(path, volumes));
    Zov::SetRunningUnderUnitTest(false);
}
BENCHMARK(BM_VolumeForPathInList)->Arg(4)->Arg(32);

// The whole listing over this machine's mount table (system calls included).
void BM_GetAllVolumesDataLinux(benchmark::State& state)
{
    ZovVolumeSource::Set(nullptr);
    for (auto _ : state) {
        std::vector<VolumeData> volumes;
        ZovDiskChangeNotifier::GetAllVolumesData(volumes);
        benchmark::DoNotOptimize(volumes);
    }
}
BENCHMARK(BM_GetAllVolumesDataLinux)->Unit(benchmark::kMicrosecond);

} // namespace
