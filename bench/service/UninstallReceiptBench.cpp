// The uninstall from a receipt against the tools a user would reach for, in
// one run: UninstallFromReceipt of a receipt listing 5,000 copied files in
// 500 folders (which then empty and are cleaned up, the receipt's folder
// last) against `xargs rm -f` of the same list followed by `rmdir` of the
// folders, each on a fresh copy made outside the timing. The ratio of the two
// wall times is the figure (target: at most 1.5).

#include "service/core/Auth_FileIO.h"

#include "ScratchPrefix.h"
#include "foundation/ZovVar.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_Uninstall.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 10;

class Fixture {
public:
    Fixture()
    {
        if (mRoot.empty())
            return;
        mTree = mRoot / "system" / "share" / "Zovra" / "Bench";
        for (int folder = 0; folder < kFolders; ++folder)
            for (int file = 0; file < kFilesPerFolder; ++file)
                mFiles.push_back((mTree / ("folder-" + std::to_string(folder)) /
                                  ("file-" + std::to_string(file) + ".bin"))
                                     .string());
        mReceipt = fs::path(Auth_InstallExecutor::GetReceiptsFolder()) / "plugins" / "bench" /
                   "receipt.json";
        std::string actions;
        for (const std::string& file : mFiles)
            actions += std::string(actions.empty() ? "" : ",") + R"({"type": "copy", "path": ")" +
                       file + R"("})";
        mReceiptText = R"({"uninstallPreflight": [], "actions": [)" + actions + "]}";
        mList = mRoot / "list.txt";
        std::ofstream list(mList);
        for (const std::string& file : mFiles)
            list << file << "\n";
        mXargs = ZovChildProcess::FindProgram("xargs");
        mRmdir = ZovChildProcess::FindProgram("rmdir");
    }
    bool Ready() const { return !mRoot.empty() && !mXargs.empty() && !mRmdir.empty(); }

    // A fresh copy of the installed files and the receipt.
    void Place() const
    {
        for (int folder = 0; folder < kFolders; ++folder)
            fs::create_directories(mTree / ("folder-" + std::to_string(folder)));
        for (const std::string& file : mFiles) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                static_cast<void>(::write(fd, "bench", 5)); // a short file is enough
                ::close(fd);
            }
        }
        fs::create_directories(mReceipt.parent_path());
        std::ofstream(mReceipt) << mReceiptText;
    }

    servicebench::ScratchFolder mScratch{"zov-uninstall-bench", true};
    servicebench::InstallThreads mThreads{true};
    fs::path mRoot = mScratch.Path();
    fs::path mTree;
    fs::path mReceipt;
    fs::path mList;
    std::string mReceiptText;
    std::vector<std::string> mFiles;
    std::string mXargs;
    std::string mRmdir;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_UninstallFromReceipt(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder, xargs or rmdir");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Place();
        state.ResumeTiming();
        std::optional<std::string> result;
        // No helper tool: every path is the user's to remove.
        Auth_Uninstall::UninstallFromReceipt(
            nullptr, f.mReceipt.string(), "bench",
            [&result](const char* error) { result = error ? error : ""; }, nullptr);
        while (!result)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        if (!result->empty() || fs::exists(f.mTree / "folder-0")) {
            state.SkipWithError(("the uninstall failed: " + *result).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.mFiles.size()));
}
BENCHMARK(BM_UninstallFromReceipt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XargsRmThenRmdir(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder, xargs or rmdir");
        return;
    }
    std::vector<std::string> rmdir = {"-p", "--ignore-fail-on-non-empty"};
    for (int folder = 0; folder < kFolders; ++folder)
        rmdir.push_back((f.mTree / ("folder-" + std::to_string(folder))).string());
    ZovChildProcess::Options options;
    options.discardOutput = true;
    for (auto _ : state) {
        state.PauseTiming();
        f.Place();
        state.ResumeTiming();
        const int removed =
            ZovChildProcess::Run(f.mXargs, {"-a", f.mList.string(), "rm", "-f"}, options);
        const int cleaned = ZovChildProcess::Run(f.mRmdir, rmdir, options);
        if (removed != 0 || fs::exists(f.mTree / "folder-0")) {
            state.SkipWithError("xargs rm or rmdir failed");
            return;
        }
        static_cast<void>(cleaned); // -p stops at the first folder it may not remove
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.mFiles.size()));
}
BENCHMARK(BM_XargsRmThenRmdir)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
