// zovchcli --get-user-role (start, the sign-in, the user record, exit) against
// curl making the same two requests of the same fake web API in one
// invocation (--next). Each iteration runs both as children, one after the
// other; the iteration's time is zovchcli's, and the counters give curl's
// time and the ratio. The fake runs over HTTPS with its test CA under a
// temporary home made for the run.
//
// zovchcli --package of a 256 MiB single-component plug-in against curl -o of
// the same file from the same fake, taking turns in the same way, both into
// a tmpfs home; once more with zovchcli's standard output a pseudo-terminal,
// counting the bytes its rows wrote there.

#include "support/FakeWebApi/FakeWebApiProcess.h"

#include "../RunProgram.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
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
    // The home under base: a tmpfs for the big file, so that both sides
    // write to memory and not to the shared disk.
    explicit World(const std::string& base = "/tmp")
    {
        std::string folder = base + "/zovclibenchXXXXXX";
        home = ::mkdtemp(folder.data());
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

constexpr uint64_t kPluginBytes = 256ull << 20;

// The catalogue of one plug-in "X" whose one component is kPluginBytes of
// the fake's pattern bytes.
bool ServePlugin(World& world)
{
    const fs::path folder = world.home + "/catalogue";
    fs::create_directories(folder);
    std::ofstream(folder / "plugins.json")
        << R"([{"id":77,"name":"X","description":"X","type":"native","platforms":{"mac":)"
        << R"({"id":771,"version":"1.3.17.3054","platform":"mac","phase":"final",)"
        << R"("published":true}}}])";
    std::ofstream(folder / "user_plugins.json")
        << R"([{"name":"X","plugin_id":77,"type":"native"}])";
    std::ofstream(folder / "apps.json") << "[]";
    std::ofstream(folder / "user_apps.json") << "[]";
    const std::string url = world.fake->HttpsURL("/files/X.bin", fakeweb::kFilesHost);
    return world.fake->LoadCatalogue(folder.string()) &&
           world.fake->LoadVersionTable(
               R"({"plugins":{"77":[{"id":771,"version":"1.3.17","platform":"mac",)"
               R"("phase":"final","published":true,"components":[{"name":"X.bin","url":")" +
               url + R"("}]}]},"files":{"/files/X.bin":{"size":)" + std::to_string(kPluginBytes) +
               "}}}");
}

// Runs the program with its standard output a pseudo-terminal of 100
// columns; its exit code, and the bytes it wrote there.
int RunOnTerminal(std::vector<std::string> args, uint64_t& written)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        const int none = ::open("/dev/null", O_RDWR);
        ::dup2(none, STDIN_FILENO);
        ::dup2(none, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the program closed the terminal
        written += static_cast<uint64_t>(got);
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PackageAgainstCurl(benchmark::State& state, bool terminal)
{
    World world("/dev/shm");
    if (!world.fake->Started() || !ServePlugin(world)) {
        state.SkipWithError(world.fake->Problem().c_str());
        return;
    }
    const std::string output = world.home + "/package";
    const std::string copy = world.home + "/curl-copy";
    const std::vector<std::string> cli = {
        ZOV_ZOVCHCLI, "--package",  "--plugin",          "X",          "--output",
        output,       "--username", "bench@example.com", "--password", "secret"};
    const std::vector<std::string> curl = {
        "curl",
        "-sf",
        "--cacert",
        world.fake->CABundle(),
        "-o",
        copy,
        world.fake->HttpsURL("/files/X.bin", fakeweb::kFilesHost)};
    double cliSeconds = 0;
    double curlSeconds = 0;
    uint64_t terminalBytes = 0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(output, ignored);
        fs::remove(copy, ignored);
        const auto start = Clock::now();
        const int code = terminal ? RunOnTerminal(cli, terminalBytes) : RunQuietly(cli);
        const auto middle = Clock::now();
        if (code != 0) {
            state.SkipWithError("zovchcli --package failed");
            return;
        }
        if (RunQuietly(curl) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const auto end = Clock::now();
        if (fs::file_size(copy) != kPluginBytes) {
            state.SkipWithError("curl's copy has the wrong size");
            return;
        }
        const double one = std::chrono::duration<double>(middle - start).count();
        cliSeconds += one;
        curlSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(one);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["zovchcli_ms"] = cliSeconds / n * 1e3;
    state.counters["curl_ms"] = curlSeconds / n * 1e3;
    state.counters["ratio"] = curlSeconds > 0 ? cliSeconds / curlSeconds : 0;
    if (terminal)
        state.counters["terminal_bytes"] = static_cast<double>(terminalBytes) / n;
}

void BM_ZovchcliPackageAgainstCurl(benchmark::State& state)
{
    PackageAgainstCurl(state, false);
}
BENCHMARK(BM_ZovchcliPackageAgainstCurl)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ZovchcliPackageOnATerminalAgainstCurl(benchmark::State& state)
{
    PackageAgainstCurl(state, true);
}
BENCHMARK(BM_ZovchcliPackageOnATerminalAgainstCurl)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
