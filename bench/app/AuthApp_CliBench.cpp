// zovchcli --get-user-role (start, the sign-in, the user record, exit) against
// curl making the same two requests of the same fake web API in one
// invocation (--next). Each iteration runs both as children, one after the
// other; the iteration's time is zovchcli's, and the counters give curl's
// time and the ratio. The fake runs over HTTPS with its test CA under a
// temporary home made for the run.

#include "support/FakeWebApi/FakeWebApiProcess.h"

#include "../RunProgram.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the program with its output thrown away; its exit code, -1 when it
// did not exit normally.
int RunQuietly(std::vector<std::string> args)
{
    return zovbench::RunProgram(std::move(args), zovbench::Quiet::kAll);
}

struct World {
    World()
    {
        char folder[] = "/tmp/zovclibenchXXXXXX";
        home = ::mkdtemp(folder);
        for (const auto& [name, sub] :
             {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "/data"},
              std::pair{"XDG_STATE_HOME", "/state"}, std::pair{"XDG_CONFIG_HOME", "/config"},
              std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"ZOVCHCLI_CONFIG_DIR", "/cli"}})
            ::setenv(name, (home + sub).c_str(), 1);
        fake = std::make_unique<fakeweb::FakeWebApiProcess>(ZOV_FAKE_WEB_API);
        const fs::path settings = home + "/data/Zovra/workspace/zovchcli.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << "{\"cloud_server\": \"" << fake->CloudServer()
                                << "\", \"cloud_ca_bundle\": \"" << fake->CABundle() << "\"}\n";
    }
    ~World()
    {
        fake.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    std::string home;
    std::unique_ptr<fakeweb::FakeWebApiProcess> fake;
};

void BM_ZovchcliGetUserRoleAgainstCurl(benchmark::State& state)
{
    World world;
    if (!world.fake->Started()) {
        state.SkipWithError(world.fake->Problem().c_str());
        return;
    }
    const std::string base =
        "https://" + std::string(fakeweb::kApiHost) + ":" + std::to_string(world.fake->HttpsPort());
    const std::vector<std::string> cli = {ZOV_ZOVCHCLI,        "--get-user-role", "--username",
                                          "bench@example.com", "--password",      "secret"};
    const std::vector<std::string> curl = {
        "curl",
        "-sf",
        "--cacert",
        world.fake->CABundle(),
        "-X",
        "POST",
        "-H",
        "Content-Type: application/json",
        "--data",
        R"({"username":"bench@example.com","password":"secret"})",
        base + "/user/tokens",
        "--next",
        "-sf",
        "--cacert",
        world.fake->CABundle(),
        "-H",
        "Authorization: Bearer token",
        base + "/user"};
    double cliSeconds = 0;
    double curlSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (RunQuietly(cli) != 0) {
            state.SkipWithError("zovchcli --get-user-role failed");
            return;
        }
        const auto middle = Clock::now();
        if (RunQuietly(curl) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const auto end = Clock::now();
        const double one = std::chrono::duration<double>(middle - start).count();
        cliSeconds += one;
        curlSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(one);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["zovchcli_ms"] = cliSeconds / n * 1e3;
    state.counters["curl_ms"] = curlSeconds / n * 1e3;
    state.counters["ratio"] = curlSeconds > 0 ? cliSeconds / curlSeconds : 0;
}
BENCHMARK(BM_ZovchcliGetUserRoleAgainstCurl)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
