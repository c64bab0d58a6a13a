// The memory a reply over the body limit costs: one 64 MiB + 1 byte JSON
// reply from the fake web API, refused at the default limit by the HTTP
// client in a child process of its own, against `curl -s -o /dev/null` of
// the same reply in the same run. Counters: the resident peak of each child
// (MiB) and their ratio (ours / curl). "Announced" is the reply with its
// Content-Length, refused before any of it is held; "Unannounced" sends no
// length, so the client holds the body up to the limit before it stops.

#include "cloud/Cloud_Curl.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

fakeweb::FakeWebApiProcess& Fake()
{
    static fakeweb::FakeWebApiProcess fake(ZOV_FAKE_WEB_API);
    return fake;
}

// The resident peak of a finished child in MiB; negative when it failed.
double PeakOf(pid_t pid)
{
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB
}

// One JSON request by the client in a fresh child: exits 0 when the reply
// was refused at the limit.
double OursPeak(const std::string& url)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto client = std::make_shared<Cloud_Curl>(1, Ntwk_CurlSettings{});
        client->Initialize();
        std::promise<bool> refused;
        client->HTTPRequestVar(
            IHTTP_Client::eHTTP_GET, url,
            [&refused](int32_t status, const std::string& error, ZovJsonDocumentPtr document) {
                refused.set_value(status == 200 && IHTTP_Client::IsBodyOverLimit(error) &&
                                  !document);
            },
            std::make_shared<HTTP_Options>());
        const bool ok = refused.get_future().get();
        client->Shutdown();
        ::_exit(ok ? 0 : 1);
    }
    return PeakOf(pid);
}

double CurlPeak(const std::string& url)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), nullptr);
        ::_exit(127);
    }
    return PeakOf(pid);
}

void RefusedReply(benchmark::State& state, const char* route)
{
    if (!Fake().Started()) {
        state.SkipWithError(Fake().Problem().c_str());
        return;
    }
    const std::string url =
        Fake().HttpURL(std::string(route) + std::to_string(HTTP_Options::kDefaultMaxBodyBytes + 1));
    double ours = 0;
    double curl = 0;
    for (auto _ : state) {
        ours = OursPeak(url);
        curl = CurlPeak(url);
        if (ours < 0 || curl < 0) {
            state.SkipWithError(ours < 0 ? "the reply was not refused" : "curl failed");
            return;
        }
    }
    state.counters["ours_peak_mib"] = ours;
    state.counters["curl_peak_mib"] = curl;
    state.counters["ratio"] = ours / curl;
}

void BM_RefusedReplyAnnounced(benchmark::State& state)
{
    RefusedReply(state, "/bytes/");
}
BENCHMARK(BM_RefusedReplyAnnounced)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RefusedReplyUnannounced(benchmark::State& state)
{
    RefusedReply(state, "/unsized/");
}
BENCHMARK(BM_RefusedReplyUnannounced)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
