// The service's two big downloads against their peers, all from one nginx
// over loopback HTTPS (NginxPeer.h) into a tmpfs folder, in one run, the
// sides taking turns in every round: a plug-in component of 1,073,741,825
// bytes (eleven ranges, ten at a time) through the download manager from the
// request to the joined file, `aria2c -x10 -s10` and `curl -o` of the same
// URL, and the application installer's segmented download of the same file
// from Start to the end of its join. The resident size of this process (the
// service's side) is sampled while each of its downloads runs.
//
// Counters: the median seconds of each side, the medians of the per-round
// ratios with their lowest and highest (_lo, _hi), the largest growth of the
// resident size above its idle value in MiB, and the host's one-minute load
// average before and after.

#include "../RunProgram.h"
#include "../cloud/NginxPeer.h"
#include "DownloadBenchRun.h"

#include "platform/ZovRunLoop.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/orchestration/Auth_AppInstaller.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSize = 1073741825ull;
constexpr int kRounds = 10;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

double LoadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the main context until done, sampling the resident size; its
// largest value.
uint64_t RunUntil(const std::function<bool()>& done)
{
    uint64_t peak = ResidentBytes();
    while (!done()) {
        ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        peak = std::max(peak, ResidentBytes());
    }
    return peak;
}

void BM_DownloadsVersusPeersFromNginx(benchmark::State& state)
{
    NginxPeer nginx;
    if (!nginx.Start(kSize, 1)) {
        state.SkipWithError(nginx.Why().c_str());
        return;
    }
    for (const char* tool : {"/usr/bin/aria2c", "/usr/bin/curl"})
        if (::access(tool, X_OK) != 0) {
            state.SkipWithError((std::string(tool) + " is not installed (scripts/setup)").c_str());
            return;
        }
    std::string made = "/dev/shm/zovnginxdlXXXXXX";
    if (!::mkdtemp(made.data())) {
        state.SkipWithError("no tmpfs folder");
        return;
    }
    const fs::path folder = made;
    const fs::path home = folder / "home";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("TMPDIR", folder.c_str(), 1);
    const std::string url = nginx.BigURL();
    // The installer takes a package by its extension: the same bytes by
    // another name.
    std::error_code linked;
    fs::create_hard_link(nginx.Path("www/big.bin"), nginx.Path("www/App.pkg"), linked);
    if (linked) {
        state.SkipWithError("could not name the package");
        return;
    }
    const std::string appURL = nginx.URL("App.pkg");
    const std::string ca = nginx.CABundle();

    // The service ends before its folder goes.
    std::optional<servicebench::DownloadService> service(std::in_place, ca);
    Auth_ServiceContext& context = service->Context();
    const std::shared_ptr<Cloud_Curl>& curl = service->Curl();
    VolumeData volume;
    volume.mPath = "/";
    volume.mUUID = "BENCH";
    volume.mIsSystem = true;
    volume.mFreeSpace = 1ull << 50;

    const double loadBefore = LoadAverage();
    const uint64_t idle = ResidentBytes();
    uint64_t peak = idle;
    std::vector<double> plugin, aria, plain, app;
    const fs::path target = folder / "peer.bin";
    auto peer = [&](std::vector<std::string> command, std::vector<double>& times) {
        fs::remove(target);
        const auto begin = Clock::now();
        const int code = zovbench::RunProgram(std::move(command), zovbench::Quiet::kAll);
        times.push_back(Seconds(Clock::now() - begin));
        const bool ok = code == 0 && fs::exists(target) && fs::file_size(target) == kSize;
        fs::remove(target);
        return ok;
    };
    for (auto _ : state) {
        fs::create_directories(home);
        {
            dltest::FakeHost host;
            dltest::MakePlugin(host, "big", {{"big.bin", kSize, url}}, {});
            auto manager = std::make_shared<Auth_DownloadMgr>(context, host);
            bool joined = false;
            manager->SetInstallStep([&joined](uint32_t step, const Auth_PluginPtr&,
                                              std::function<void(const char*)> done) {
                joined = joined || step == Auth_DownloadSteps::eStartInstallation;
                done(nullptr);
            });
            bool done = false;
            DownloadPluginProps request;
            request.pluginID = "big";
            request.onComplete = [&done](const char*) { done = true; };
            const auto start = Clock::now();
            if (manager->DownloadPlugin(request) != nullptr) {
                state.SkipWithError("the request was refused");
                break;
            }
            peak = std::max(peak, RunUntil([&done] { return done; }));
            plugin.push_back(Seconds(Clock::now() - start));
            if (!joined) {
                state.SkipWithError("the plug-in download failed");
                break;
            }
        }
        // The manager removes its folders off the main context meanwhile.
        std::error_code ignored;
        fs::remove_all(home, ignored);
        fs::create_directories(home, ignored);

        if (!peer({"aria2c", "-q", "-x10", "-s10", "--ca-certificate=" + ca,
                   "--allow-overwrite=true", "-d", folder.string(), "-o", "peer.bin", url},
                  aria) ||
            !peer({"curl", "-s", "--cacert", ca, "-o", target.string(), url}, plain)) {
            state.SkipWithError("a peer failed");
            break;
        }

        {
            ZovJsonDocument data;
            data.SetObject();
            auto installer = Auth_AppInstaller::Create(
                Zov::eInstallItemType_Installer, appURL, (folder / "App.pkg").string(), "bench",
                "Bench", "1", false, 0, 2, data, "",
                {.http = curl,
                 .helper = nullptr,
                 .dispatch = service->Context().dispatch.WeakFromThis()});
            Auth_AppInstaller::Tuning tuning;
            tuning.listVolumes = [&volume](std::vector<VolumeData>& volumes) {
                volumes = {volume};
            };
            installer->SetTuning(tuning);
            servicebench::InstallerDownloadEnded ended;
            installer->AddListener(&ended);
            const auto start = Clock::now();
            installer->Start();
            peak = std::max(peak, RunUntil([&ended] { return ended.mDone; }));
            app.push_back(Seconds(Clock::now() - start));
            const std::string path = installer->GetDownloadPath();
            const bool whole = ended.mError.empty() && fs::file_size(path) == kSize;
            installer->Cancel();
            installer->RemoveListener(&ended);
            installer.reset();
            fs::remove(path);
            if (!whole) {
                state.SkipWithError(("the application download failed: " + ended.mError).c_str());
                break;
            }
        }
        fs::remove_all(home, ignored);
    }
    std::vector<double> toAria, toCurl, appToCurl;
    for (size_t i = 0; i < app.size(); ++i) {
        toAria.push_back(plugin[i] / aria[i]);
        toCurl.push_back(plugin[i] / plain[i]);
        appToCurl.push_back(app[i] / plain[i]);
    }
    auto ratio = [&state](const char* name, const std::vector<double>& values) {
        if (values.empty())
            return;
        state.counters[name] = Median(values);
        state.counters[std::string(name) + "_lo"] = *std::min_element(values.begin(), values.end());
        state.counters[std::string(name) + "_hi"] = *std::max_element(values.begin(), values.end());
    };
    state.counters["plugin_s"] = Median(plugin);
    state.counters["aria2c_s"] = Median(aria);
    state.counters["curl_s"] = Median(plain);
    state.counters["app_s"] = Median(app);
    ratio("plugin_to_aria2c", toAria);
    ratio("plugin_to_curl", toCurl);
    ratio("app_to_curl", appToCurl);
    state.counters["rss_above_idle_MiB"] = static_cast<double>(peak - idle) / 1048576.0;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = LoadAverage();
    service.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(BM_DownloadsVersusPeersFromNginx)
    ->Iterations(kRounds)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
