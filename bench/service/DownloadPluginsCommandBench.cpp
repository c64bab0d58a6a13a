// "download_plugins" with 2,000 catalogue ids posted through curl to the real
// object-tree server, over the real service, its plug-in install requests
// and its download manager: from the POST to its answer, which comes once
// every item is queued and the first slots are filled. Against a get of the
// same folder with its 2,000 plug-in objects through curl, alternating in one
// run. Counters: the mean wall times and ratio (the POST over the get; at
// most 2 is the target). Between POSTs the queue is emptied, untimed.

#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_DownloadPlugins.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/orchestration/Auth_PluginInstaller.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "support/ChildWithOutputPipe.h"
#include "support/ScopedEnv.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include "ScratchPrefix.h"
#include "ServiceBenchSupport.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Served builds a complete service in this process: an object tree of 2,000 plug-ins, the
// catalogue holding the same objects, the command on their folder and a server over the tree. The
// benchmark then alternates a POST that queues every plug-in with a get of their folder, both sent
// by a curl child process. Because the server shares this process, RunCurl keeps the main loop
// running while curl waits for its answer. Drain must empty the queue after each POST, as the next
// round again expects exactly 2,000 queued items.
constexpr int kPlugins = 2000;
using Clock = std::chrono::steady_clock;

// Runs curl to its end while the main loop serves; what it printed.
std::string RunCurl(std::vector<std::string> arguments, bool& ok)
{
    arguments.insert(arguments.begin(), "/usr/bin/curl");
    int out = -1;
    const pid_t pid = zovtest::SpawnWithOutputPipe(std::move(arguments), out);
    ok = pid > 0;
    std::string printed;
    if (!ok)
        return printed;
    int status = 0;
    for (;;) {
        // Blocking in waitpid here would stop the main loop that serves curl's request. The loop
        // therefore runs in slices of at most 200 microseconds, with a WNOHANG check for curl's
        // exit after each one.
        ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(200), true);
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
    }
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(out, buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<size_t>(got));
    ::close(out);
    // Until here ok only told that curl was started; now it tells that curl exited by itself with
    // code 0.
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return printed;
}

// Holds what one benchmark run needs, built in the constructor and taken down in a set order by
// the destructor. The members' own order matters too, since later ones are initialised from
// earlier ones.
struct Served {
    Served()
    {
        Auth_Service::SetCliMode(true);
        dispatch->CreateContext(1, 2);
        service = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // The installer is built from parts of the service and then handed back to it, so the
        // service has to exist first.
        requests = std::make_shared<Auth_PluginInstaller>(
            Auth_PluginInstaller::Doors{.catalogue = service->CatalogueQueries(),
                                        .folders = service->ServedFolders(),
                                        .downloads = service->WeakDownloads(),
                                        .errors = service->WeakPluginErrorSink(),
                                        .dependencies = nullptr});
        service->SetPluginRequests(requests);
        auto host = std::make_shared<Auth_ServiceCommandHost>(service);
        // The chain auth, plugins, cloud, all gives the path /auth/plugins/cloud/all that both
        // requests use.
        root->AddChild(auth.get());
        auth->AddChild(plugins.get());
        plugins->AddChild(cloud.get());
        cloud->AddChild(all.get());
        all->AddCommand(std::make_shared<Auth_DownloadPlugins>(host));
        const auto& items = service->CatalogueQueries().GetAllItems();
        // The body is built in the same loop as the plug-ins, so its ids match the catalogue:
        // {"plugin_id":["plugin_0","plugin_1", and so on up to "plugin_1999"]}.
        std::string body = R"({"plugin_id":[)";
        for (int i = 0; i < kPlugins; ++i) {
            const std::string id = "plugin_" + std::to_string(i);
            const auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>(id);
            plugin->SetPluginName("Plug-in " + std::to_string(i));
            // The last part of the version runs from 0 to 9, so plugin_1999 gets 1.4.9.
            plugin->SetPluginVersion("1.4." + std::to_string(i % 10));
            plugin->SetPluginType("plugin");
            plugin->SetBundleSize(2000000 + static_cast<uint64_t>(i));
            plugin->SetDownloadAvailable(true);
            plugin->SetCanCancelInstall(true);
            all->AddChild(plugin.get());
            (*items)[id] = plugin;
            // The folder is given only a raw pointer; this list holds a shared reference until the
            // destructor has emptied the root.
            objects.push_back(plugin);
            body += (i ? ",\"" : "\"") + id + "\"";
        }
        body += "]}";
        std::ofstream(home.Path() / "body.json") << body;
        // The server is made last, once the tree and the request body are complete.
        server = std::make_shared<ZovSrv_Server>("_zovbench._tcp.", "bench_server", "bench", 0,
                                                 "This is a Zovra Zorir Server.", false, root);
        started = server->StartServer() && server->Start();
    }
    ~Served()
    {
        // The server goes first, so that no request meets a tree being taken apart. The root then
        // lets go of its children before the plug-ins are released, and the dispatcher instance is
        // deleted after the service that was built on it.
        if (server)
            server->Shutdown();
        server.reset();
        root->RemoveAllChildren();
        requests.reset();
        service.reset();
        objects.clear();
        Auth_Service::SetCliMode(false);
        ZovDispatch::DeleteInstance();
    }
    std::string URL(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server->GetPort()) + path;
    }
    // Empties the queue and lets the posted steps of the first slots run.
    void Drain()
    {
        // The first call empties the queue, the loop gives steps already posted up to 20 times 500
        // microseconds, 10 ms in all, and the second call removes whatever they left queued.
        service->GetDownloadMgr()->NotifyQueuedPluginsCancelled();
        for (int i = 0; i < 20; ++i)
            ZovRunLoop::GetMain().RunInMode(std::chrono::microseconds(500), false);
        service->GetDownloadMgr()->NotifyQueuedPluginsCancelled();
    }

    servicebench::ScratchFolder home{"zovdlpbench", true};
    // Declared right after the scratch folder and before the service's parts, so HOME already
    // points there when they are built.
    zovtest::ScopedEnv homeVariable{"HOME", home.Path().string()};
    std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::CreateInstance();
    servicebench::NoFeatureKeys keys;
    std::shared_ptr<ZovSrv_Root> root = std::make_shared<ZovSrv_Root>(false, false, false);
    // Built from the dispatcher, the keys and the root, which must therefore stay declared above
    // it.
    Auth_ServiceContext context{*dispatch, keys, *root, ZovClock::Process()};
    std::shared_ptr<Auth_Service> service;
    std::shared_ptr<Auth_PluginInstaller> requests;
    std::shared_ptr<ZovSrv_Folder> auth = std::make_shared<ZovSrv_Folder>("auth", "auth_folder");
    std::shared_ptr<ZovSrv_Folder> plugins = std::make_shared<ZovSrv_Folder>("plugins", "folder");
    std::shared_ptr<ZovSrv_Folder> cloud = std::make_shared<ZovSrv_Folder>("cloud", "folder");
    std::shared_ptr<Auth_SrvCloudFolder> all = std::make_shared<Auth_SrvCloudFolder>("all");
    std::vector<std::shared_ptr<Auth_SrvCloudPlugin>> objects;
    std::shared_ptr<ZovSrv_Server> server;
    bool started = false;
};

void BM_DownloadPluginsVersusFolderGet(benchmark::State& state)
{
    Served served;
    if (!served.started) {
        state.SkipWithError("the server did not start");
        return;
    }
    // The leading @ makes curl read the request body from the file, and --data-binary sends it
    // unchanged.
    std::string body = "@";
    body += (served.home.Path() / "body.json").string();
    double post = 0, get = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        bool ok = false;
        auto start = Clock::now();
        const std::string answer =
            RunCurl({"-s", "-m", "60", "-X", "POST",
                     served.URL("/auth/plugins/cloud/all/download_plugins"), "--data-binary", body},
                    ok);
        post += std::chrono::duration<double>(Clock::now() - start).count();
        // The queue is counted after the clock is read. Any number but 2,000 ends the run, since a
        // POST that queued less would have done less work than the one being measured.
        const size_t queued = served.service->GetDownloadMgr()->GetQueue().size();
        if (!ok || queued != static_cast<size_t>(kPlugins)) {
            state.SkipWithError(
                ("the POST queued " + std::to_string(queued) + ": " + answer).c_str());
            break;
        }
        // Pausing keeps the draining out of the library's own time; the two sums are clocked
        // separately and do not include it either.
        state.PauseTiming();
        served.Drain();
        state.ResumeTiming();
        start = Clock::now();
        // The body goes to /dev/null, so the get's time does not include collecting it here.
        const std::string got = RunCurl(
            {"-s", "-m", "60", "-o", "/dev/null", served.URL("/auth/plugins/cloud/all?levels=2")},
            ok);
        get += std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the get failed");
            break;
        }
        ++runs;
    }
    // Without one full round there is nothing to average, and the divisions below would have a
    // zero divisor.
    if (runs == 0)
        return;
    state.counters["post_ms"] = 1000 * post / static_cast<double>(runs);
    state.counters["get_ms"] = 1000 * get / static_cast<double>(runs);
    // Both sums cover the same rounds, so their quotient equals the ratio of the means: 0.6 s over
    // 0.4 s gives 1.5.
    state.counters["post_over_get"] = post / get;
}
BENCHMARK(BM_DownloadPluginsVersusFolderGet)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
