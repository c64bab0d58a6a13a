// The digest check of an installed plug-in's data folder: 2 GiB in 1,000
// files listed in its manifest, checked by VerifyHashes on the background
// context, set against one sha384sum run over the same files. The folder
// lives in a temporary folder removed at exit.

#include "service/served/Auth_SrvDiskPlugin.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovSha384.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Times one VerifyHashes pass against one sha384sum process over the same files. Both benchmarks
// reach the folder through Folder(), which builds it on the first call and keeps it until exit, so
// writing it falls outside the timed loops. The constructor hashes each file's bytes while it
// writes them and puts the digests in the manifest that VerifyHashes is checked against. An empty
// Data() means the build stopped early, and both benchmarks then skip.
constexpr size_t kFiles = 1000;
constexpr size_t kFileSize = size_t{2} << 20; // 2 MiB, 2 GiB in all
// 1,000 files of 2,097,152 bytes make 2,097,152,000 bytes for each iteration.
constexpr size_t kTotal = kFiles * kFileSize;

class DataFolder {
public:
    DataFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zov-verify-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        // mkdtemp has replaced the X's in place, so pattern now holds the real path. Keeping it
        // before anything is written lets the destructor remove a half-built folder too.
        mRoot = pattern;
        const std::string data = mRoot + "/Data";
        std::filesystem::create_directories(data);
        std::vector<uint8_t> chunk(kFileSize);
        // A fixed non-zero seed gives the same bytes on every run; from zero the shifts below
        // would yield only zeros. The state carries on from file to file.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::string manifest = R"({"version_hash": "", "files": {)";
        for (size_t i = 0; i < kFiles; ++i) {
            for (uint8_t& b : chunk) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = static_cast<uint8_t>(x);
            }
            const std::string name = "f" + std::to_string(i) + ".bin";
            const std::string path = data + "/" + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // A short write, as on a full disk, counts as a failure just like a failed open.
            if (fd < 0 ||
                ::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ::close(fd);
            ZovSha384 sha;
            static_cast<void>(sha.Update(chunk.data(), chunk.size()));
            sha.Finish();
            // Every entry but the first gets a leading comma, so the list grows as "f0.bin":
            // {...},"f1.bin": {...}; the "}}" written after the loop closes both open objects.
            manifest += (i ? "," : "") + std::string("\"") + name + R"(": {"hash": ")" +
                        sha.ToHexString() + "\"}";
            mPaths.push_back(path);
        }
        std::ofstream(data + "/manifest.json") << manifest << "}}";
        // Set only after the last file, so any earlier return leaves it empty.
        mData = data;
    }
    ~DataFolder()
    {
        if (!mRoot.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(mRoot, ec);
        }
    }
    const std::string& Data() const { return mData; }
    const std::vector<std::string>& Paths() const { return mPaths; }

private:
    std::string mRoot;
    std::string mData;
    std::vector<std::string> mPaths;
};

const DataFolder& Folder()
{
    static DataFolder folder;
    return folder;
}

void BM_VerifyHashes(benchmark::State& state)
{
    const DataFolder& folder = Folder();
    if (folder.Data().empty()) {
        state.SkipWithError("could not write the 2 GiB data folder");
        return;
    }
    const auto dispatch = ZovDispatch::CreateInstance();
    dispatch->CreateContext(1, 2);
    const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>("bench");
    plugin->SetDataFolderPath(folder.Data());
    for (auto _ : state) {
        bool done = false;
        bool ok = false;
        // The callback writes to this iteration's locals by reference, so the wait below must not
        // end before it has run.
        plugin->VerifyHashes([&](bool matched) {
            ok = matched;
            done = true;
        });
        while (!done)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        if (!ok) {
            state.SkipWithError("a digest did not match");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    ZovDispatch::DeleteInstance();
}
// Real time is used because hashing on another thread would not show in the main thread's CPU
// time.
BENCHMARK(BM_VerifyHashes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sha384sum(benchmark::State& state)
{
    const DataFolder& folder = Folder();
    const std::string program = ZovChildProcess::FindProgram("sha384sum");
    if (program.empty() || folder.Data().empty()) {
        state.SkipWithError("sha384sum or the data folder is missing");
        return;
    }
    ZovChildProcess::Options options;
    options.discardOutput = true;
    for (auto _ : state) {
        if (ZovChildProcess::Run(program, folder.Paths(), options) != 0) {
            state.SkipWithError("sha384sum failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Sha384sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
