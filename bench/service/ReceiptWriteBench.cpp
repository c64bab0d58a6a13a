// Writing an install receipt against a plain JSON writer, in one run: the
// receipt of 10,000 copy records and 100 uninstall-preflight actions written
// with WriteReceipt through the plain tier (built, serialised, written under
// a temporary name in its folder, synced, renamed over the old file, the
// folder synced) against rapidjson's PrettyWriter of the same document into
// a file that is then synced with fsync. The target: at most 1.5 times the
// peer's wall time, so that crash safety (the rename and the folder sync)
// and building the document from the records stay cheap next to the write.

#include "ScratchPrefix.h"
#include "foundation/ZovVar.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallExecutor.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 10000;
constexpr int kPreflight = 100;

class Fixture {
public:
    Fixture()
    {
        if (mRoot.empty())
            return;
        Auth_InstallExecutor::Doors doors{mThreads.Helper()};
        mExecutor = std::make_shared<Auth_InstallExecutor>(doors);
        std::string script = R"({"package": {"name": "Bench", "version": "1.0.0", "type": "vst3"},
                                 "uninstall": {"preflight": [)";
        for (int i = 0; i < kPreflight; ++i)
            script +=
                std::string(i ? "," : "") +
                R"({"type": "run", "command": "/Library/Zovra/bin/stop", "args": ["--id", ")" +
                std::to_string(i) + R"("], "when": {"fileExists": "/Library/Zovra/on"}})";
        if (mExecutor->LoadFromVar(ZovVar::ParseJSONShared(script + "]}}")) != nullptr)
            return;
        std::vector<Auth_InstallExecutor::ReceiptAction> records(kCopies);
        for (int i = 0; i < kCopies; ++i) {
            records[i].type = "copy";
            records[i].path = "/Library/Audio/Plug-Ins/Components/Bench.component/Contents/"
                              "Resources/file-" +
                              std::to_string(i) + ".bin";
        }
        mExecutor->AppendReceiptActions(records.begin(), records.end());
        mReceipt = fs::path(Auth_InstallExecutor::GetReceiptsFolder()) / "plugins" / "bench" /
                   "receipt.json";
        // The peer writes the same document.
        ZovJsonDocument document;
        mExecutor->BuildReceipt(document);
        mPeerDocument.Parse(ZovVar::ToJSONString(document).c_str());
        mPeerPath = mRoot / "peer.json";
    }
    ~Fixture() { mExecutor.reset(); }
    bool Ready() const { return mExecutor && !mReceipt.empty() && mPeerDocument.IsObject(); }

    servicebench::ScratchFolder mScratch{"zov-receipt-bench", true};
    servicebench::InstallThreads mThreads{true};
    fs::path mRoot = mScratch.Path();
    std::shared_ptr<Auth_InstallExecutor> mExecutor;
    fs::path mReceipt;
    rapidjson::Document mPeerDocument;
    fs::path mPeerPath;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_WriteReceipt(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder or receipt");
        return;
    }
    for (auto _ : state) {
        std::optional<std::string> result;
        f.mExecutor->WriteReceipt(f.mReceipt.string(),
                                  [&result](const char* error) { result = error ? error : ""; });
        while (!result)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        if (!result->empty()) {
            state.SkipWithError(("the write failed: " + *result).c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.mReceipt)));
}
BENCHMARK(BM_WriteReceipt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RapidJsonPrettyWriterFsync(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.Ready()) {
        state.SkipWithError("no temporary folder or receipt");
        return;
    }
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 4);
        f.mPeerDocument.Accept(writer);
        const int fd = ::open(f.mPeerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const char* data = buffer.GetString();
        size_t left = buffer.GetSize();
        while (fd >= 0 && left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n <= 0)
                break;
            data += n;
            left -= static_cast<size_t>(n);
        }
        const bool ok = fd >= 0 && left == 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("the peer's write failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.mPeerPath)));
}
BENCHMARK(BM_RapidJsonPrettyWriterFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
