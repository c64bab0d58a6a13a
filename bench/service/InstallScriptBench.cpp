// An install script's run against the system call it stands for, in one run:
// a script of 10,000 mkdir actions (plain tier, one volume; each action
// expands ${DEST_ROOT}, tests a condition and reports progress) against
// `mkdir -p` of the same 10,000 folders in one call. Each iteration starts
// from an empty folder, made and removed outside the timing. The target:
// at most 3 times the peer's wall time, so that the run's own work per
// action (posting, expansion, conditions, progress) stays small next to the
// folder it makes.

#include "foundation/ZovVar.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallExecutor.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10000;

std::string FolderName(int i)
{
    return "folder-" + std::to_string(10000 + i);
}

class Fixture {
public:
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "zov-script-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            mRoot = pattern;
        mDispatch = ZovDispatch::CreateInstance();
        mHelper = HelperToolClient::CreateInstance();
        std::string script = R"({"steps": [)";
        for (int i = 0; i < kFolders; ++i) {
            if (i)
                script += ",";
            script += R"({"type": "mkdir", "path": "${DEST_ROOT}/)" + FolderName(i) +
                      R"(", "when": {"os": "macos"}})";
        }
        mScript = ZovVar::ParseJSONShared(script + "]}");
        mMkdir = ZovChildProcess::FindProgram("mkdir");
    }
    ~Fixture()
    {
        mHelper.reset();
        HelperToolClient::DeleteInstance();
        mDispatch.reset();
        ZovDispatch::DeleteInstance();
        std::error_code ignored;
        if (!mRoot.empty())
            fs::remove_all(mRoot, ignored);
    }

    fs::path Fresh()
    {
        std::error_code ignored;
        fs::remove_all(mRoot / "dest", ignored);
        fs::create_directories(mRoot / "dest");
        return mRoot / "dest";
    }

    fs::path mRoot;
    std::shared_ptr<ZovDispatch> mDispatch;
    std::shared_ptr<HelperToolClient> mHelper;
    ZovJsonDocumentPtr mScript;
    std::string mMkdir;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_ScriptMkdir(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (f.mRoot.empty() || !f.mScript) {
        state.SkipWithError("no temporary folder or script");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dest = f.Fresh();
        Auth_InstallExecutor::Doors doors{f.mHelper};
        const auto executor = std::make_shared<Auth_InstallExecutor>(doors);
        if (executor->LoadFromVar(f.mScript) != nullptr) {
            state.SkipWithError("the script did not load");
            return;
        }
        Auth_InstallExecutor::ExecutionContext context;
        context.destRoot = dest.string();
        context.elevate = false;
        bool done = false;
        const char* result = nullptr;
        int steps = 0;
        state.ResumeTiming();
        executor->Execute(
            context, [&steps](float, const std::string&, int, int) { ++steps; },
            [&](const char* error) {
                result = error;
                done = true;
            });
        while (!done)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        state.PauseTiming();
        if (result || steps != kFolders || !fs::exists(dest / FolderName(kFolders - 1)))
            state.SkipWithError("the run did not make every folder");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_ScriptMkdir)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MkdirP(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (f.mRoot.empty() || f.mMkdir.empty()) {
        state.SkipWithError("mkdir is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dest = f.Fresh();
        std::vector<std::string> args{"-p"};
        for (int i = 0; i < kFolders; ++i)
            args.push_back((dest / FolderName(i)).string());
        state.ResumeTiming();
        if (ZovChildProcess::Run(f.mMkdir, args) != 0)
            state.SkipWithError("mkdir -p failed");
    }
    state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_MkdirP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
