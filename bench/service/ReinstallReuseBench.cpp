// The reinstall of a plug-in whose installed data file of 1 GiB matches the
// catalogue's digest, from the request to Complete: the file is reused (moved
// into staging and back into place, never transferred), the small data
// manifest is answered by an in-process HTTP stub, and the install verifies
// the data by digest. Set against one `sha384sum` of the same file in the
// same run, alternating. Counters: both wall times and their ratio.

#include "ScratchPrefix.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovSha384.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/rooms/downloads/DownloadHostFake.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "tree/ZovSrv_Root.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A whole multiple of WriteData's 8 MiB chunk (2^30 / 2^23 = 128 writes). That loop counts in
// whole chunks, so a size that is not a multiple would leave the file longer than kSize and fail
// the size check after each run.
constexpr uint64_t kSize = uint64_t{1} << 30;
// Names the bundle folder, the installed plug-in, its key in the host and the requested download;
// these have to agree for the request to meet the copy on disk.
constexpr const char* kID = "rebench";

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

// Writes kSize pattern bytes and returns their digest; empty on failure.
std::string WriteData(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    std::vector<uint8_t> chunk(size_t{8} << 20);
    // A fixed non-zero seed gives the same bytes and digest in every run; xorshift would stay at
    // zero if started there. The state carries over from chunk to chunk, so the chunks differ.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    ZovSha384 sha;
    bool ok = true;
    for (uint64_t written = 0; ok && written < kSize; written += chunk.size()) {
        for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(chunk.data() + i, &x, 8);
        }
        // A short write counts as failure, and a chunk is hashed only once it is fully written, so
        // a returned digest describes exactly what is in the file.
        ok = ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()) &&
             sha.Update(chunk.data(), chunk.size());
    }
    ::close(fd);
    if (!ok)
        return {};
    sha.Finish();
    return sha.ToHexString();
}

// Answers each open request with the manifest's bytes.
void AnswerOpen(dltest::ScriptedHTTP& http, const std::string& manifest)
{
    // The URL is not looked at: a request for big.bin would get the manifest's bytes too, and only
    // the request count checked after the run tells the two apart.
    for (auto* request : http.Open()) {
        request->answered = true;
        dltest::ScriptedHTTP::WriteBody(*request->options, manifest);
        // Called after the body, as it ends the request. A range start of 0 or more gets 206
        // (partial content), a negative one 200.
        request->done(request->options->mRangeStart >= 0 ? 206 : 200, "", nullptr);
    }
}

// The setup runs once per call and the iterations share it: each install leaves the data file in
// place for sha384sum and for the next reinstall. Both contenders run inside the timed loop, so
// the benchmark's own time is their sum; the counters tell them apart.
void BM_ReinstallReusedDataVersusSha384sum(benchmark::State& state)
{
    const std::string sha384sum = ZovChildProcess::FindProgram("sha384sum");
    if (sha384sum.empty()) {
        state.SkipWithError("no sha384sum");
        return;
    }
    // One file system for the home, the system prefix and the temporary
    // folders, so the reused file is moved, never copied.
    servicebench::ScratchFolder scratch("zovreinstall", true);
    if (scratch.Path().empty()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ::setenv("HOME", (scratch.Path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch.Path() / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch.Path() / "home/.cache").c_str(), 1);
    const fs::path bundle =
        ZovFileUtils::GetCompanyPlugInsFolder() / (std::string(kID) + ".orlencomponent");
    const fs::path data = bundle / "data" / "big.bin";
    const std::string digest = WriteData(data);
    if (digest.empty()) {
        state.SkipWithError("could not write the 1 GiB data file");
        return;
    }
    // Carries the data file's real digest, and the same "v1" that the installed plug-in is given
    // below.
    const std::string manifest =
        R"({"version_hash": "v1", "files": {"big.bin": {"hash": ")" + digest + R"("}}})";
    std::ofstream(bundle / "data" / "manifest.json") << manifest;

    // As in command-line mode: the free-space check is not what is measured.
    Auth_Service::SetCliMode(true);
    auto dispatch = ZovDispatch::CreateInstance();
    dispatch->CreateContext(1, 2);
    dltest::NoKeys keys;
    dltest::ScriptedHTTP http;
    ZovSrv_Root root(false, false, false);
    Auth_ServiceContext context{*dispatch, keys, root, ZovClock::Process()};
    context.httpClient = &http;
    dltest::FakeHost host;
    auto installed = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(kID);
    installed->SetPluginType("orlencomponent");
    installed->LoadFromPath(bundle.string());
    installed->SetDataFolderPath((bundle / "data").string());
    installed->SetAlgoVersionHash("v1");
    host.mInstalled[kID] = installed;
    const std::string prefix = std::string(kID) + ".orlencomponent/data/";
    // The catalogue's side: big.bin is listed with the digest of the file already on disk, which
    // is what allows its reuse.
    auto plugin = dltest::MakePlugin(
        host, kID,
        {{prefix + "big.bin", kSize, "https://files.test/big.bin", digest},
         {prefix + "manifest.json", manifest.size(), "https://files.test/manifest.json", "m1"}},
        {});
    plugin->SetPluginType("orlencomponent");

    double ours = 0, peer = 0;
    ZovChildProcess::Options quiet;
    quiet.discardOutput = true;
    for (auto _ : state) {
        auto manager = std::make_shared<Auth_DownloadMgr>(context, host);
        bool done = false;
        std::string error;
        DownloadPluginProps request;
        request.pluginID = kID;
        request.onComplete = [&done, &error](const char* key) {
            done = true;
            error = key ? key : "";
        };
        // The stub lives across iterations and its request list keeps growing, so each run is
        // judged by the difference.
        const size_t before = http.mRequests.size();
        const auto start = Clock::now();
        if (manager->DownloadPlugin(request) != nullptr) {
            state.SkipWithError("the request was refused");
            break;
        }
        // The stub answers only when polled, so requests are served between short turns of the
        // main run loop until onComplete sets done.
        while (!done) {
            AnswerOpen(http, manifest);
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        }
        // Taken at completion; waiting for the manager to drop the plug-in from its queue is left
        // out.
        ours += Seconds(Clock::now() - start);
        while (manager->FindQueuedPlugin(kID))
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(1), true);
        if (!error.empty() || plugin->GetPluginState() != Zov::eInstallState_Complete ||
            installed->GetVerifyState() != Auth_SrvDiskPluginBase::passed) {
            state.SkipWithError(("the reinstall failed: " + error).c_str());
            break;
        }
        // Exactly one new request, the manifest's: a second would mean the data was transferred.
        // The size shows the file is back in place.
        if (http.mRequests.size() != before + 1 || fs::file_size(data) != kSize) {
            state.SkipWithError("the data file was fetched or lost");
            break;
        }
        manager.reset();

        const auto peerStart = Clock::now();
        if (ZovChildProcess::Run(sha384sum, {data.string()}, quiet) != 0) {
            state.SkipWithError("sha384sum failed");
            break;
        }
        peer += Seconds(Clock::now() - peerStart);
    }
    // Nothing is reported if the first iteration failed before sha384sum finished, which also
    // avoids dividing by zero. With 6 s against 3 s over three iterations, the counters read 2, 1
    // and a ratio of 2.
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && peer > 0) {
        state.counters["reinstall_s"] = ours / n;
        state.counters["sha384sum_s"] = peer / n;
        state.counters["ratio"] = ours / peer;
    }
    // Failures inside the loop break instead of returning so that they still get here.
    ZovDispatch::DeleteInstance();
}
// A fixed count keeps the library from calling the function again with growing counts, each call
// writing the 1 GiB file anew. Real time is used because sha384sum works in a child process,
// outside this thread's CPU time.
BENCHMARK(BM_ReinstallReusedDataVersusSha384sum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
