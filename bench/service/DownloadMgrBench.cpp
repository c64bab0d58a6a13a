// The download manager's transfer of one component of 1,073,741,825 pattern
// bytes (eleven ranges) from the fake web API over loopback HTTPS, from the
// request to the joined file in a tmpfs folder, against aria2c
// (-x10 -s10 -k100M) and `curl -o` on the same URL and folder, alternating
// in one run. Counters: the wall times, the ratios to each peer, and the
// "percent_complete" publications a second that a subscriber hears.

#include "BigFileDownload.h"
#include "DownloadBenchRun.h"
#include "cloud/Cloud_Curl.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/rooms/downloads/DownloadHostFake.h"
#include "support/ChildWithOutputPipe.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_Root.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each round downloads the same file three times in turn: through a fresh download manager, with
// aria2c and with curl. The manager's turn is driven by running the main loop until its completion
// callback fires, while the peers run as child processes that RunTool waits for. The times add up
// over the rounds and become means and ratios only after the loop. The size is one byte more than
// 2^30, and each peer's file is checked against it.
constexpr uint64_t kSize = 1073741825ull;

using Clock = std::chrono::steady_clock;

// Runs a tool (found on PATH) to its end; false when it failed.
bool RunTool(std::vector<std::string> arguments)
{
    // /usr/bin is searched before PATH, and an unset PATH is treated as empty.
    const char* path = std::getenv("PATH");
    std::string found;
    for (const std::string& dir : {std::string("/usr/bin"), std::string(path ? path : "")})
        for (size_t start = 0; found.empty() && start <= dir.size();) {
            // At the last entry find returns npos, which min turns into the string's length. For
            // "/bin:/opt", 9 characters long, the entries are 0 to 4 and 5 to 9, then start
            // becomes 10 and the loop ends.
            const size_t end = std::min(dir.find(':', start), dir.size());
            const fs::path candidate = fs::path(dir.substr(start, end - start)) / arguments[0];
            if (::access(candidate.c_str(), X_OK) == 0)
                found = candidate.string();
            start = end + 1;
        }
    if (found.empty())
        return false;
    arguments[0] = found;
    int out = -1;
    const pid_t pid = zovtest::SpawnWithOutputPipe(std::move(arguments), out);
    if (pid < 0)
        return false;
    char buffer[4096];
    // Reading to the end of the output keeps the tool from blocking on a full pipe; the wait for
    // its exit comes after that.
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool killed by a signal fails as well as one with a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

// Counts the publications of one property.
class Publications : public ZovSrv_PropertyListener {
public:
    // The listener is registered for all properties, so the name has to be filtered here.
    void PropertyChangedNotification(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                                     const std::string& name, ZovSrv_Visibility,
                                     const ZovJsonDocumentPtr&) override
    {
        if (name == "percent_complete")
            ++mCount;
    }
    int mCount = 0;
};

void BM_DownloadMgrVersusPeers(benchmark::State& state)
{
    servicebench::BigFileDownload download;
    if (!download.Prepare(state, "/files/big.bin", kSize, "zovdlbench"))
        return;
    const std::string& url = download.URL();
    const fs::path& folder = download.Folder();

    // Declared after the download, so it is destroyed before it.
    servicebench::DownloadService service(download.CABundle());
    Auth_ServiceContext& context = service.Context();

    double ours = 0, aria = 0, plain = 0, published = 0;
    for (auto _ : state) {
        dltest::FakeHost host;
        auto plugin = dltest::MakePlugin(host, "big", {{"big.bin", kSize, url}}, {});
        Publications heard;
        plugin->AddPropertyListener(ZovSrv_Object::kAllProperties, &heard);
        auto manager = std::make_shared<Auth_DownloadMgr>(context, host);
        bool joined = false;
        // Each install step is answered at once with null, so no installation work enters the
        // time. Reaching eStartInstallation is taken as the sign that the file was joined, and the
        // "or" keeps that true through later steps.
        manager->SetInstallStep(
            [&joined](uint32_t step, const Auth_PluginPtr&, std::function<void(const char*)> done) {
                joined = joined || step == Auth_DownloadSteps::eStartInstallation;
                done(nullptr);
            });
        bool done = false;
        std::string error;
        DownloadPluginProps request;
        request.pluginID = "big";
        request.onComplete = [&done, &error](const char* key) {
            done = true;
            error = key ? key : "";
        };
        const auto start = Clock::now();
        if (manager->DownloadPlugin(request) != nullptr) {
            state.SkipWithError("the request was refused");
            break;
        }
        // The main loop runs in slices of at most 10 ms, with the flag tested again after each
        // one.
        while (!done)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        const double took = Seconds(Clock::now() - start);
        ours += took;
        // A rate is taken for each round and averaged later: 40 publications in 2 s add 20.
        published += heard.mCount / took;
        // heard is destroyed before plugin at the end of the round, so it must be unregistered
        // first.
        plugin->RemovePropertyListener(ZovSrv_Object::kAllProperties, &heard);
        if (!joined) {
            state.SkipWithError(("the download failed: " + error).c_str());
            break;
        }

        const fs::path target = folder / "peer.bin";
        auto timed = [&](const std::vector<std::string>& command, double& total) {
            // Removing the former file, before the clock starts, makes sure the size check below
            // sees this tool's own output.
            fs::remove(target);
            const auto begin = Clock::now();
            const bool ok = RunTool(command);
            total += Seconds(Clock::now() - begin);
            // The size is asked for only when the tool succeeded, since file_size throws on a
            // missing file.
            if (!ok || fs::file_size(target) != kSize)
                state.SkipWithError(("peer failed: " + command[0]).c_str());
        };
        timed({"aria2c", "-q", "-x10", "-s10", "-k100M", "--ca-certificate=" + download.CABundle(),
               "--allow-overwrite=true", "--file-allocation=none", "-d", folder.string(), "-o",
               "peer.bin", url},
              aria);
        timed({"curl", "-s", "--cacert", download.CABundle(), "-o", target.string(), url}, plain);
        // The file is removed so that it does not take up room in the folder during the next
        // round.
        fs::remove(target);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        // The ratios below divide the summed times, so a longer round weighs more: 3 s and 5 s
        // against 2 s and 2 s give 8 / 4 = 2.
        state.counters["ours_s"] = ours / n;
        state.counters["aria2c_s"] = aria / n;
        state.counters["curl_s"] = plain / n;
        state.counters["ratio_to_aria2c"] = aria > 0 ? ours / aria : 0;
        state.counters["ratio_to_curl"] = plain > 0 ? ours / plain : 0;
        state.counters["percent_complete_per_s"] = published / n;
    }
}

// The time the library reports covers all three transfers of a round; the counters tell them
// apart.
BENCHMARK(BM_DownloadMgrVersusPeers)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
