// One signed-in cloud plug-in pass over 5,000 plug-ins (the account's list,
// the platform-independent list and 50 pages of the main list, each record
// with its latest version and root component inline), answered from memory,
// against rapidjson parsing the same texts plus one deep copy of each, in the
// same run. The first pass creates every served object; a pass that finds
// nothing changed should stay within three times the plain parse and
// publish no property. The same two passes run over loopback HTTPS against
// the fake web API serving that catalogue, through the real HTTP client.

#include "app/AuthApp_ServiceRooms.h"
#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/sync/Auth_CatalogueSyncPasses.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_Root.h"
#include "webapi/Auth_CloudLink.h"

#include "ServiceBenchSupport.h"

#if defined(ZOV_FAKE_WEB_API)
#include "cloud/Cloud_Curl.h"
#include "support/CurlCloudLink.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"

#include <fstream>
#endif

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kPlugins = 5000;
constexpr int kPerPage = 100;
constexpr int kPages = kPlugins / kPerPage;

// One record as the list serves it, or (forCatalogue) as the fake web API's
// catalogue holds it: its latest version under "platforms", by platform.
std::string Record(int i, bool forCatalogue = false)
{
    const std::string n = std::to_string(i);
    const std::string record =
        R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"plugin_)" + n +
        R"(","description":"Plug-in )" + n +
        R"(","author":"Zovra","type":"plugin","plugin_data":{"tier":"pro","rank":)" + n +
        (forCatalogue ? R"(},"platforms":{"mac":{"phase":"final","id":)"
                      : R"(},"latest_version":{"id":)") +
        std::to_string(500000 + i) + R"(,"version":"1.4.)" + std::to_string(i % 10) +
        R"(.118","platform":"mac","published":true,"plugin_meta":{"version":2,)"
        R"("icon_url":"https://cdn.zovra.invalid/icons/)" +
        n + R"(.png","data_size":1000000,"algo_size":2000000,"algo_manifest":{"name":"Plug-in )" +
        n + R"(","engine":"engine_a","content_owner":"Zovra","data_version_hash":"h)" + n +
        R"("}}}})";
    return forCatalogue ? record + "}" : record;
}

// The replies: page N of the main list under "page=N", the other lists by
// their version_platform.
struct Replies {
    Replies()
    {
        user = "[";
        for (int i = 0; i < kPlugins; i += 10)
            user += std::string(user.size() > 1 ? "," : "") + R"({"name":"plugin_)" +
                    std::to_string(i) + R"(","plugin_id":)" + std::to_string(1000 + i) + "}";
        user += "]";
        for (int page = 0; page < kPages; ++page) {
            std::string text = "[";
            for (int i = page * kPerPage; i < (page + 1) * kPerPage; ++i)
                text += (text.size() > 1 ? "," : "") + Record(i);
            pages.push_back(text + "]");
        }
    }
    std::string user;
    std::string independent = "[]";
    std::vector<std::string> pages;
};

const Replies& TheReplies()
{
    static const Replies replies;
    return replies;
}

std::string QueryValue(const std::string& url, const std::string& key)
{
    size_t at = url.find('?');
    while (at != std::string::npos && url.compare(at + 1, key.size() + 1, key + "=") != 0)
        at = url.find('&', at + 1);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size() + 2;
    return url.substr(start, url.find('&', start) - start);
}

class MemoryLink : public Auth_CloudLink {
public:
    std::string GetAPI2BaseURL() override { return "https://api2.bench.invalid"; }
    HTTP_OptionsPtr GetHTTPOptions() override { return std::make_shared<HTTP_Options>(); }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override
    {
        return std::make_shared<HTTP_Options>();
    }
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return nullptr; }
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType, const std::string& url, ReplyFn done,
                                  HTTP_OptionsPtr options) override
    {
        const Replies& replies = TheReplies();
        const std::string* body = &replies.independent;
        std::string headers;
        if (url.find("/user/plugins") != std::string::npos) {
            body = &replies.user;
        } else if (QueryValue(url, "version_platform") == "mac") {
            const std::string pageText = QueryValue(url, "page");
            const int page = pageText.empty() ? 1 : std::stoi(pageText);
            body = &replies.pages[static_cast<size_t>(page - 1)];
            if (page < kPages)
                headers = "HTTP/1.1 200 OK\r\nLink: </plugins?page=" + std::to_string(page + 1) +
                          "&per_page=" + std::to_string(kPerPage) + ">; rel=\"next\"\r\n\r\n";
        }
        if (options && options->mResponseHeaders && !headers.empty()) {
            auto& block = *options->mResponseHeaders;
            const uint64_t size = block.Size();
            block.Resize(static_cast<size_t>(size + headers.size()));
            std::memcpy(block.Data() + size, headers.data(), headers.size());
            block.SetSize(size + headers.size());
        }
        // By length, as the HTTP client parses a received body.
        auto reply = std::make_shared<ZovJsonDocument>();
        reply->Parse(body->data(), body->size());
        ZovDispatch::PostOnMain([done = std::move(done), reply] { done(200, "", reply); });
        return ++mNextID;
    }

private:
    uint32_t mNextID = 0;
};

using servicebench::NoFeatureKeys;
using Counter = servicebench::NotificationCounter;

struct Pass {
    Pass()
    {
        Auth_CloudLink::SetCurrent(std::make_shared<MemoryLink>());
        Auth_ServiceContext context{*dispatch, keys, root, ZovClock::Process()};
        context.isSignedIn = [] { return true; };
        service = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        service->SetSyncPasses(std::make_shared<Auth_CatalogueSyncPasses>());
        service->SetSyncFolders(user, all, userApps, allApps);
        all->AddPropertyListener(ZovSrv_Object::kAllProperties, &counter);
        user->AddPropertyListener(ZovSrv_Object::kAllProperties, &counter);
    }
    ~Pass()
    {
        service.reset();
        Auth_CloudLink::SetCurrent(nullptr);
    }
    void Run()
    {
        bool done = false;
        service->SyncCloudPlugins(
            "bench", [&done] { done = true; }, false);
        while (!done)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(10), true);
    }

    std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::CreateInstance();
    NoFeatureKeys keys;
    ZovSrv_Root root{false, false, false};
    std::shared_ptr<Auth_SrvCloudFolder> user = std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> all = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> userApps = std::make_shared<Auth_SrvCloudFolder>("ua");
    std::shared_ptr<Auth_SrvCloudFolder> allApps = std::make_shared<Auth_SrvCloudFolder>("aa");
    std::shared_ptr<Auth_Service> service;
    Counter counter;
};

void BM_PluginPassFirst(benchmark::State& state)
{
    TheReplies();
    for (auto _ : state) {
        state.PauseTiming();
        auto pass = std::make_unique<Pass>();
        state.ResumeTiming();
        pass->Run();
        state.PauseTiming();
        benchmark::DoNotOptimize(pass->service->GetAllItems()->size());
        pass.reset();
        state.ResumeTiming();
    }
    state.counters["us_per_plugin"] = benchmark::Counter(
        static_cast<double>(kPlugins),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluginPassFirst)->Unit(benchmark::kMillisecond);

// The catalogue a pass left, and its time per plug-in.
void ReportPass(benchmark::State& state, const Pass& pass)
{
    state.counters["plugins"] = static_cast<double>(pass.service->GetAllItems()->size());
    state.counters["us_per_plugin"] = benchmark::Counter(
        static_cast<double>(kPlugins),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Measures the passes after the first, which find nothing changed, and the
// notifications they raised (none is due).
void MeasureNoChange(benchmark::State& state, Pass& pass)
{
    pass.Run();
    pass.counter.mCount = 0;
    for (auto _ : state)
        pass.Run();
    ReportPass(state, pass);
    state.counters["notifications"] = static_cast<double>(pass.counter.mCount);
}

void BM_PluginPassNoChange(benchmark::State& state)
{
    TheReplies();
    Pass pass;
    MeasureNoChange(state, pass);
}
BENCHMARK(BM_PluginPassNoChange)->Unit(benchmark::kMillisecond);

#if defined(ZOV_FAKE_WEB_API)
// The fake web API, started once, serving the catalogue of a folder written
// from the same records: the account's list, and the main list paged by
// 100 (nothing platform-independent).
class LoopbackCatalogue {
public:
    static LoopbackCatalogue& Get()
    {
        static LoopbackCatalogue catalogue;
        return catalogue;
    }
    bool Ready() const { return mReady; }
    std::string Problem() const { return mFake.Problem(); }

    // Runs body with a pass whose requests go over the real HTTP client (the
    // fake's CA verified) to the fake.
    template <class Body> void WithPass(const Body& body)
    {
        Pass pass;
        // The HTTP client hands its transfers to the dispatcher's contexts.
        pass.dispatch->CreateContext(1, 2);
        Ntwk_CurlSettings settings;
        settings.mCABundle = mFake.CABundle();
        auto curl = std::make_shared<Cloud_Curl>(1, std::move(settings));
        curl->Initialize();
        Auth_CloudLink::SetCurrent(
            std::make_shared<zovtest::CurlCloudLink>(mFake.HttpsURL(""), curl));
        body(pass);
        curl->Shutdown();
    }

private:
    LoopbackCatalogue()
    {
        if (!mFake.Started())
            return;
        const std::string folder = mFake.Path("catalogue");
        std::string plugins = "[";
        for (int i = 0; i < kPlugins; ++i)
            plugins += (i ? "," : "") + Record(i, true);
        mReady =
            ::mkdir(folder.c_str(), 0700) == 0 && Write(folder + "/plugins.json", plugins + "]") &&
            Write(folder + "/user_plugins.json", TheReplies().user) &&
            Write(folder + "/per_page", std::to_string(kPerPage)) && mFake.LoadCatalogue(folder);
    }
    static bool Write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
        return static_cast<bool>(out.flush());
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    bool mReady = false;
};

void BM_PluginPassFirstLoopback(benchmark::State& state)
{
    LoopbackCatalogue& catalogue = LoopbackCatalogue::Get();
    if (!catalogue.Ready()) {
        state.SkipWithError(("the fake web API did not start: " + catalogue.Problem()).c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        catalogue.WithPass([&](Pass& pass) {
            state.ResumeTiming();
            pass.Run();
            state.PauseTiming();
            ReportPass(state, pass);
        });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PluginPassFirstLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PluginPassNoChangeLoopback(benchmark::State& state)
{
    LoopbackCatalogue& catalogue = LoopbackCatalogue::Get();
    if (!catalogue.Ready()) {
        state.SkipWithError(("the fake web API did not start: " + catalogue.Problem()).c_str());
        return;
    }
    catalogue.WithPass([&](Pass& pass) { MeasureNoChange(state, pass); });
}
BENCHMARK(BM_PluginPassNoChangeLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_RapidjsonParseAndCopy(benchmark::State& state)
{
    const Replies& replies = TheReplies();
    std::vector<const std::string*> texts = {&replies.user, &replies.independent};
    for (const std::string& page : replies.pages)
        texts.push_back(&page);
    for (auto _ : state)
        for (const std::string* text : texts) {
            rapidjson::Document parsed;
            parsed.Parse(text->c_str());
            rapidjson::Document copy;
            copy.CopyFrom(parsed, copy.GetAllocator());
            benchmark::DoNotOptimize(copy.IsArray());
        }
}
BENCHMARK(BM_RapidjsonParseAndCopy)->Unit(benchmark::kMillisecond);

} // namespace
