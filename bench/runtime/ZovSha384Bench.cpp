// SHA-384 of a large file, as the plug-in checks compute it for installed
// files, set against the system's own tools on the same file in the same run
// (sha384sum from coreutils, openssl dgst), and against its two parts alone:
// hashing bytes already in memory, and reading the file without hashing.
// The file (256 MiB) lives in a temporary folder removed at exit.

#include "runtime/files/ZovSha384.h"

#include "platform/ZovChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

class BigFile {
public:
    BigFile()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zov-sha384-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        mFolder = pattern;
        mPath = mFolder + "/big.bin";
        const int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        std::vector<uint8_t> chunk(1 << 20);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        bool ok = true;
        for (size_t written = 0; ok && written < kFileSize; written += chunk.size()) {
            for (uint8_t& b : chunk) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = static_cast<uint8_t>(x);
            }
            ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        }
        ok = ::close(fd) == 0 && ok;
        if (!ok)
            mPath.clear();
    }
    ~BigFile()
    {
        if (!mFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(mFolder, ec);
        }
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mFolder;
    std::string mPath;
};

const std::string& FilePath()
{
    static BigFile file;
    return file.Path();
}

void BM_Sha384File(benchmark::State& state)
{
    const std::string& path = FilePath();
    if (path.empty()) {
        state.SkipWithError("could not write the 256 MiB file");
        return;
    }
    for (auto _ : state) {
        ZovSha384 sha;
        if (!sha.UpdateFromFile(path)) {
            state.SkipWithError("reading the file failed");
            return;
        }
        sha.Finish();
        benchmark::DoNotOptimize(sha.ToHexString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha384File)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hash alone: the same amount from a buffer in memory.
void BM_Sha384Memory(benchmark::State& state)
{
    const std::vector<uint8_t> block(ZovSha384::kReadBlockSize, 0x5A);
    const size_t blocks = kFileSize / block.size();
    for (auto _ : state) {
        ZovSha384 sha;
        for (size_t i = 0; i < blocks; ++i)
            sha.Update(block.data(), block.size());
        sha.Finish();
        benchmark::DoNotOptimize(sha.GetDigest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * block.size()));
}
BENCHMARK(BM_Sha384Memory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading alone, in blocks of the given size.
void BM_ReadFile(benchmark::State& state)
{
    const std::string& path = FilePath();
    if (path.empty()) {
        state.SkipWithError("could not write the 256 MiB file");
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t total = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<size_t>(got);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ReadFile)->Arg(6144)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

// A system tool on the same file; skipped when it is not installed.
void RunTool(benchmark::State& state, const char* tool, std::vector<std::string> args)
{
    const std::string& path = FilePath();
    const std::string program = ZovChildProcess::FindProgram(tool);
    if (program.empty()) {
        state.SkipWithError((std::string(tool) + " is not installed").c_str());
        return;
    }
    if (path.empty()) {
        state.SkipWithError("could not write the 256 MiB file");
        return;
    }
    args.push_back(path);
    ZovChildProcess::Options options;
    options.discardOutput = true;
    for (auto _ : state) {
        if (ZovChildProcess::Run(program, args, options) != 0) {
            state.SkipWithError((std::string(tool) + " failed").c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Sha384sum(benchmark::State& state)
{
    RunTool(state, "sha384sum", {});
}
BENCHMARK(BM_Sha384sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgstSha384(benchmark::State& state)
{
    RunTool(state, "openssl", {"dgst", "-sha384"});
}
BENCHMARK(BM_OpensslDgstSha384)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
