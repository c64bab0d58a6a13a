// The install engine's bulk file work against the tools a user would reach
// for, in one run (interleave them with
// --benchmark_enable_random_interleaving=true):
// - ExtractTo of a package archive of about 1 GiB (20,000 files of 4 to
//   64 KiB and four of 200 MiB, as tar.gz and as zip) against
//   `bsdtar -x -f` of the same archive, each into a fresh folder;
// - the install's staged placement of the same tar.gz (unpacked beside the
//   target, then renamed into place) against the same `bsdtar -x -f`;
// - JoinPathsToFile of 11 segments of 100 MiB against `cat` of the same
//   files into one.
// ZOV_BENCH_EXTRACT_FILES and ZOV_BENCH_EXTRACT_BIG_MIB scale the archive
// down (the file count, the size of each large file). The fixtures live in
// one temporary folder removed at exit.

#include "service/core/Auth_FileIO.h"
#include "service/install/Auth_StagedPlacement.h"

#include "ScratchPrefix.h"
#include "platform/ZovChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

size_t FromEnvironment(const char* name, size_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? static_cast<size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

// Letters drawn by a xorshift: about as compressible as text-like payloads.
void Fill(std::string& bytes, uint64_t& x)
{
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>('a' + (x >> 59) + ((x >> 40) & 7));
    }
}

bool WriteFile(const fs::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

int Run(const std::string& program, const std::vector<std::string>& args)
{
    ZovChildProcess::Options options;
    options.discardOutput = true;
    return ZovChildProcess::Run(program, args, options);
}

class Fixture {
public:
    Fixture()
    {
        mBsdtar = ZovChildProcess::FindProgram("bsdtar");
        mCat = ZovChildProcess::FindProgram("cat");
    }
    const std::string& Bsdtar() const { return mBsdtar; }
    const std::string& Cat() const { return mCat; }
    const fs::path& Root() const { return mRoot; }

    // The package archives, made once: "pkg.tar.gz" and "pkg.zip".
    bool Archives()
    {
        if (mArchivesMade)
            return mArchivesOk;
        mArchivesMade = true;
        if (mRoot.empty() || mBsdtar.empty())
            return false;
        const size_t files = FromEnvironment("ZOV_BENCH_EXTRACT_FILES", 20000);
        const size_t bigBytes = FromEnvironment("ZOV_BENCH_EXTRACT_BIG_MIB", 200) << 20;
        const fs::path content = mRoot / "content";
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::string bytes;
        for (size_t i = 0; i < files; ++i) {
            const fs::path folder = content / "Pkg" / ("d" + std::to_string(i / 500));
            if (i % 500 == 0)
                fs::create_directories(folder);
            bytes.resize(4096 + (x % (60 * 1024)));
            Fill(bytes, x);
            if (!WriteFile(folder / ("f" + std::to_string(i) + ".dat"), bytes))
                return false;
        }
        bytes.resize(bigBytes);
        for (int i = 0; i < 4; ++i) {
            Fill(bytes, x);
            if (!WriteFile(content / "Pkg" / ("big" + std::to_string(i) + ".bin"), bytes))
                return false;
        }
        for (const char* name : {"pkg.tar.gz", "pkg.zip"})
            if (Run(mBsdtar, {"-a", "-c", "-f", (mRoot / name).string(), "-C", content.string(),
                              "Pkg"}) != 0)
                return false;
        std::error_code ignored;
        fs::remove_all(content, ignored);
        mArchivesOk = true;
        return true;
    }

    // The 11 segments of 100 MiB, made once.
    const std::vector<std::string>& Segments()
    {
        if (!mSegments.empty() || mRoot.empty())
            return mSegments;
        fs::create_directories(mRoot / "segments");
        uint64_t x = 0x2545F4914F6CDD1Dull;
        std::string bytes(size_t(100) << 20, '\0');
        for (int i = 0; i < 11; ++i) {
            Fill(bytes, x);
            const fs::path path = mRoot / "segments" / ("seg" + std::to_string(i));
            if (!WriteFile(path, bytes)) {
                mSegments.clear();
                break;
            }
            mSegments.push_back(path.string());
        }
        return mSegments;
    }

private:
    servicebench::ScratchFolder mScratch{"zov-install-bench"};
    fs::path mRoot = mScratch.Path();
    std::string mBsdtar;
    std::string mCat;
    bool mArchivesMade = false;
    bool mArchivesOk = false;
    std::vector<std::string> mSegments;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void RemoveTimed(benchmark::State& state, const fs::path& path)
{
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(path, ignored);
    state.ResumeTiming();
}

// state.range(0): 0 tar.gz, 1 zip.
const char* ArchiveName(const benchmark::State& state)
{
    return state.range(0) == 0 ? "pkg.tar.gz" : "pkg.zip";
}

// Each run extracts the archive of state.range(0) into the fresh folder out
// (removed untimed after it); the bytes are the archive's. extract says
// whether it worked.
void RunExtractions(
    benchmark::State& state, const char* failure,
    const std::function<bool(const fs::path& archive, const fs::path& out)>& extract)
{
    Fixture& fixture = TheFixture();
    if (!fixture.Archives()) {
        state.SkipWithError("bsdtar is missing or the archives could not be made");
        return;
    }
    const fs::path archive = fixture.Root() / ArchiveName(state);
    const fs::path out = fixture.Root() / "out";
    for (auto _ : state) {
        if (!extract(archive, out)) {
            state.SkipWithError(failure);
            break;
        }
        RemoveTimed(state, out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(archive)));
}

void BM_ExtractTo(benchmark::State& state)
{
    RunExtractions(state, "ExtractTo failed", [](const fs::path& archive, const fs::path& out) {
        return Auth_FileIO::ExtractTo(archive.string(), out.string(), true).has_value();
    });
}
BENCHMARK(BM_ExtractTo)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_BsdtarExtract(benchmark::State& state)
{
    RunExtractions(state, "bsdtar failed", [](const fs::path& archive, const fs::path& out) {
        fs::create_directories(out);
        return Run(TheFixture().Bsdtar(), {"-x", "-f", archive.string(), "-C", out.string()}) == 0;
    });
}
BENCHMARK(BM_BsdtarExtract)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The install's way: the archive unpacked into a staging folder beside the
// target and renamed into place with its journal written, against the
// same BM_BsdtarExtract into the folder (tar.gz only).
void BM_StagedInstall(benchmark::State& state)
{
    RunExtractions(
        state, "the staged install failed", [](const fs::path& archive, const fs::path& out) {
            Auth_StagedPlacement placement("bench", TheFixture().Root() / "journals");
            const std::string staged = placement.Stage(out.string());
            if (staged.empty() || !Auth_FileIO::ExtractTo(archive.string(), staged, true) ||
                placement.Commit(out.string()) != nullptr)
                return false;
            placement.RemoveReplaced();
            return true;
        });
}
BENCHMARK(BM_StagedInstall)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The join consumes its sources: each run joins hard links of the kept
// segments, made before the clock starts.
std::deque<std::string> LinkSegments(const std::vector<std::string>& segments, const fs::path& at)
{
    std::deque<std::string> links;
    fs::create_directories(at);
    for (size_t i = 0; i < segments.size(); ++i) {
        const fs::path link = at / ("part" + std::to_string(i));
        std::error_code error;
        fs::create_hard_link(segments[i], link, error);
        links.push_back(link.string());
    }
    return links;
}

// Each run joins hard links of the 11 kept segments, made untimed before
// it, into work/joined (the folder removed untimed after it). join says
// whether it worked.
void RunJoins(
    benchmark::State& state, const char* failure,
    const std::function<bool(std::deque<std::string>& sources, const fs::path& joined)>& join)
{
    Fixture& fixture = TheFixture();
    const std::vector<std::string>& segments = fixture.Segments();
    if (segments.size() != 11) {
        state.SkipWithError("the segments could not be written");
        return;
    }
    const fs::path work = fixture.Root() / "join";
    for (auto _ : state) {
        state.PauseTiming();
        std::deque<std::string> sources = LinkSegments(segments, work);
        state.ResumeTiming();
        if (!join(sources, work / "joined")) {
            state.SkipWithError(failure);
            break;
        }
        RemoveTimed(state, work);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 11 * (int64_t(100) << 20)));
}

void BM_JoinPathsToFile(benchmark::State& state)
{
    RunJoins(state, "JoinPathsToFile failed",
             [](std::deque<std::string>& sources, const fs::path& joined) {
                 return Auth_FileIO::JoinPathsToFile(sources, joined.string()) == nullptr;
             });
}
BENCHMARK(BM_JoinPathsToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Cat(benchmark::State& state)
{
    if (TheFixture().Cat().empty()) {
        state.SkipWithError("cat is missing");
        return;
    }
    RunJoins(state, "cat failed", [](std::deque<std::string>& sources, const fs::path& joined) {
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" > \"$JOINED\"", TheFixture().Cat()};
        args.insert(args.end(), sources.begin(), sources.end());
        ::setenv("JOINED", joined.c_str(), 1);
        return Run("/bin/sh", args) == 0;
    });
}
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
