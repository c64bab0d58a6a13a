// The removal of an installed plug-in's tree against `rm -rf` of an
// identical tree in the same run: a bundle of 10,000 small files in 200
// folders (the shape of a large plug-in's resources), removed by
// ZovTreeRemoval::Remove (what the plain tier of the uninstall's removals
// runs on the low-priority context), and by `rm -rf` started as a child. Each iteration removes a
// fresh copy made outside the timing, in the same temporary folder. The ratio of the two wall times
// is the figure (target: at most 1.5); on tmpfs (/dev/shm, where there is one) the file system's
// own cost is smallest and the removal's own shows most.

#include "runtime/files/ZovTreeRemoval.h"

#include "platform/ZovChildProcess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 50;

class Fixture {
public:
    Fixture()
    {
        std::error_code error;
        const fs::path shm = "/dev/shm";
        fs::path base = fs::is_directory(shm, error) ? shm : fs::temp_directory_path();
        std::string pattern = (base / "zov-tree-removal-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            mRoot = pattern;
        mRm = ZovChildProcess::FindProgram("rm");
    }
    ~Fixture()
    {
        std::error_code ignored;
        if (!mRoot.empty())
            fs::remove_all(mRoot, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    bool Ready() const { return !mRoot.empty() && !mRm.empty(); }

    // A fresh plug-in bundle of kFolders × kFilesPerFolder short files.
    fs::path Place(const std::string& name) const
    {
        const fs::path bundle = mRoot / name / "bench.orlencomponent";
        for (int folder = 0; folder < kFolders; ++folder) {
            const fs::path at =
                bundle / "Contents" / "Resources" / ("folder-" + std::to_string(folder));
            fs::create_directories(at);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const fs::path path = at / ("file-" + std::to_string(file) + ".bin");
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    static_cast<void>(::write(fd, "bench", 5));
                    ::close(fd);
                }
            }
        }
        return bundle;
    }

    fs::path mRoot;
    std::string mRm;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_TreeRemovalOurs(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder or rm");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path bundle = f.Place("ours");
        state.ResumeTiming();
        const int error = ZovTreeRemoval::Remove(bundle);
        if (error != 0 || fs::exists(bundle)) {
            state.SkipWithError(("the removal failed: " + std::to_string(error)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_TreeRemovalOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeRemovalRmRf(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder or rm");
        return;
    }
    ZovChildProcess::Options quiet;
    quiet.discardOutput = true;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path bundle = f.Place("rm");
        state.ResumeTiming();
        if (ZovChildProcess::Run(f.mRm, {"-rf", bundle.string()}, quiet) != 0 ||
            fs::exists(bundle)) {
            state.SkipWithError("rm -rf failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_TreeRemovalRmRf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
