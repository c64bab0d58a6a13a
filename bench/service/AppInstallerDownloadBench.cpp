// The application installer's segmented download of 1 GiB (ten segments of
// 100 MiB and one of 24 MiB, ten at a time) with its join, from the fake web
// API over loopback HTTPS into a tmpfs folder, against `curl -o` of the same
// file from the same server into the same folder, alternating in one run.
// The installer stops after the join (the file is no archive); the time is
// from Start to the end of the join. Counters: both wall times and their
// ratio.

#include "../RunProgram.h"

#include "BigFileDownload.h"
#include "DownloadBenchRun.h"
#include "cloud/Cloud_Curl.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSize = 1073741824ull;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

void BM_AppInstallerSegmentsVersusCurl(benchmark::State& state)
{
    servicebench::BigFileDownload download;
    if (!download.Prepare(state, "/files/App.pkg", kSize, "zovappbench"))
        return;
    const std::string& url = download.URL();
    const fs::path& folder = download.Folder();
    // The stage folders follow TMPDIR too.
    ::setenv("TMPDIR", folder.c_str(), 1);
    fs::create_directories(folder / "home");

    servicebench::DownloadClient client(download.CABundle());
    const std::shared_ptr<Cloud_Curl>& curl = client.Curl();

    VolumeData volume;
    volume.mPath = "/";
    volume.mUUID = "BENCH";
    volume.mIsSystem = true;
    volume.mFreeSpace = 1ull << 50;

    double ours = 0;
    double plain = 0;
    for (auto _ : state) {
        ZovJsonDocument data;
        data.SetObject();
        auto installer = Auth_AppInstaller::Create(
            Zov::eInstallItemType_Installer, url, (folder / "App.pkg").string(), "bench", "Bench",
            "1", false, 0, 2, data, "",
            {.http = curl, .helper = nullptr, .dispatch = client.Dispatch().WeakFromThis()});
        Auth_AppInstaller::Tuning tuning;
        tuning.listVolumes = [&volume](std::vector<VolumeData>& volumes) { volumes = {volume}; };
        installer->SetTuning(tuning);
        servicebench::InstallerDownloadEnded ended;
        installer->AddListener(&ended);
        const auto start = Clock::now();
        installer->Start();
        while (!ended.mDone)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
        ours += Seconds(Clock::now() - start);
        if (!ended.mError.empty() || fs::file_size(installer->GetDownloadPath()) != kSize) {
            state.SkipWithError(("the download failed: " + ended.mError).c_str());
            break;
        }
        installer->Cancel();
        installer.reset();

        const fs::path target = folder / "peer.bin";
        fs::remove(target);
        const auto begin = Clock::now();
        const int code = zovbench::RunProgram(
            {"curl", "-s", "--cacert", download.CABundle(), "-o", target.string(), url},
            zovbench::Quiet::kAll);
        plain += Seconds(Clock::now() - begin);
        if (code != 0 || fs::file_size(target) != kSize) {
            state.SkipWithError("curl failed");
            break;
        }
        fs::remove(target);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["ours_s"] = ours / n;
        state.counters["curl_s"] = plain / n;
        state.counters["ratio_to_curl"] = plain > 0 ? ours / plain : 0;
    }
}

BENCHMARK(BM_AppInstallerSegmentsVersusCurl)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
