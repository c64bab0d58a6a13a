// The installed-software pass over 2,000 generated component bundles (20
// files each, with data folders), 50 outside installers' manifests and 500
// VST3 bundles: the first pass, which makes every served object, and a pass
// that finds nothing changed (which should publish nothing), set against a
// plain walk of the same tree in the same run (recursive_directory_iterator,
// a stat per entry and a rapidjson parse of every manifest). The tree lives
// in a temporary folder removed at exit.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/sync/Auth_DiskScan.h"

#include "platform/ZovRunLoop.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_Root.h"

#include "ScratchPrefix.h"
#include "ServiceBenchSupport.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Generates one tree of fake installed software on first use and times service passes over it,
// with a plain directory walk as the yardstick. The tree redirects the scan folders to itself, so
// a bench has to touch it before it runs a pass. Each pass object owns a service with its own
// dispatcher, root and notification counter, so dropping it drops what the service had found. The
// first-pass bench builds a new one per iteration, while the no-change bench keeps one and
// attaches listeners after a warm-up run.
constexpr int kBundles = 2000;
constexpr int kDataFiles = 12; // with 8 other files, 20 per bundle
constexpr int kExternal = 50;
constexpr int kVst3 = 500;

// Creates the parent folders on each call, which does nothing when they exist. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void Write(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class Tree {
public:
    Tree()
    {
        if (mRoot.empty())
            return;
        // The paths set here all lie under the scratch root, but only the Plug-Ins, vst3 and
        // ExternalPlugins folders get files; the constructor creates none of the others.
        mFolders.mCompanyPlugIns = mRoot / "Plug-Ins";
        mFolders.mManifest = mRoot / "Manifest";
        mFolders.mKeltoChargedPlugIns = mRoot / "Kelto-2 Charged Plug-Ins";
        mFolders.mPlugInIcons = mRoot / "Plug-In Icons";
        mFolders.mExternalPlugins = mRoot / "ExternalPlugins";
        mFolders.mContent = mRoot / "content";
        mFolders.mPluginReceipts = mRoot / "receipts";
        mFolders.mVst = mRoot / "vst";
        mFolders.mVst3 = mRoot / "vst3";
        mFolders.mAu = mRoot / "au";
        mFolders.mAax = mRoot / "aax";
        // The first 20 bytes of an ELF header, as far as the machine field at offset 18: 64-bit,
        // little-endian, x86-64. The rest of the file is left out.
        std::string elf(20, '\0');
        elf[0] = 0x7f, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
        elf[18] = 0x3E;
        const std::string data(512, 'd');
        for (int i = 0; i < kBundles; ++i) {
            const std::string id = "plugin_" + std::to_string(i);
            const fs::path bundle = mFolders.mCompanyPlugIns / (id + ".orlencomponent");
            const fs::path algo = bundle / "algo.bundle/Contents";
            Write(algo / "Info.plist", "<plist><dict><key>CFBundleExecutable</key><string>x"
                                       "</string></dict></plist>");
            Write(algo / "MacOS/x", elf);
            Write(algo / "Resources/manifest.json",
                  R"({"name": "Plugin )" + std::to_string(i) +
                      R"(", "version": "1.2.3", "build_number": 7, "author": "Zovra",
                      "effect_type": "eq", "dependencies": ["engine_a"],
                      "plain_data": {}, "data_version_hash": "abc"})");
            const fs::path html = bundle / "gui.bundle/Contents/Resources/html";
            Write(html / "manifest.json", R"({"icon": "images/icon.png"})");
            Write(html / "images/icon.png", "png");
            Write(html / "index.html", "<html/>");
            Write(html / "app.js", "var x;");
            Write(bundle / "Contents/Info.plist", "<plist/>");
            for (int f = 0; f < kDataFiles; ++f)
                Write(bundle / "data" / ("d" + std::to_string(f) + ".bin"), data);
        }
        // Spread over ten vendor folders of 50 bundles each, so the bundles sit one level below
        // the VST3 folder.
        for (int i = 0; i < kVst3; ++i)
            Write(mFolders.mVst3 / ("Vendor" + std::to_string(i % 10)) /
                      ("Bundle " + std::to_string(i) + ".vst3") / "Contents/x",
                  "x");
        // Each name matches a VST3 bundle made above: i = 49 gives "Bundle 490", found as
        // Vendor0/Bundle 490.vst3. With kVst3 at 500, a kExternal above 50 would produce names
        // that have no bundle.
        for (int i = 0; i < kExternal; ++i)
            Write(mFolders.mExternalPlugins / ("ext" + std::to_string(i)) / "manifest.json",
                  R"({"plugin_id": "ext_)" + std::to_string(i) + R"(", "name": "Bundle )" +
                      std::to_string(i * 10) + "\"}");
        Auth_ServiceUtils::SetScanFoldersForTesting(mFolders);
    }
    ~Tree() { Auth_ServiceUtils::SetScanFoldersForTesting(std::nullopt); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Declaration order matters: mRoot is read from mScratch, and mScratch is destroyed last,
    // after the destructor body has withdrawn the folder override.
    servicebench::ScratchFolder mScratch{"zov-diskpass"};
    fs::path mRoot = mScratch.Path();
    Auth_ServiceUtils::ScanFolders mFolders;
};

// Built on the first call and shared by the benches, so the 40,550 files are written once. Callers
// fetch it before their timed loop to keep that cost out of the result.
Tree& TheTree()
{
    static Tree tree;
    return tree;
}

using servicebench::NoFeatureKeys;
using Counter = servicebench::NotificationCounter;

struct Pass {
    Pass()
    {
        Auth_ServiceContext context{*dispatch, keys, root, ZovClock::Process()};
        context.isSignedIn = [] { return false; };
        service = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        Auth_ServiceUtils::InstallDiskPass(*service);
    }
    // The listeners come off first because counter is the last member and so the first destroyed,
    // while the objects hold its address. The service then goes while the dispatcher, keys and
    // root it was given still exist.
    ~Pass()
    {
        for (const auto& [id, object] : *service->GetDiskObjects())
            object->RemovePropertyListener(ZovSrv_Object::kAllProperties, &counter);
        service.reset();
    }
    void Run()
    {
        // The main-loop turns below belong to the pass and are timed with it. They are a fixed
        // three with no waiting, not a wait for a completion signal.
        service->SyncDiskPlugins("bench");
        // The data-folder checks finish on the main loop.
        for (int i = 0; i < 3; ++i)
            ZovRunLoop::GetMain().RunInMode(std::chrono::milliseconds(0), false);
    }
    // Reaches only the objects that exist now, so it has to follow a Run; on a new Pass there
    // would be nothing to listen to.
    void Listen()
    {
        for (const auto& [id, object] : *service->GetDiskObjects())
            object->AddPropertyListener(ZovSrv_Object::kAllProperties, &counter);
    }

    std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::CreateInstance();
    NoFeatureKeys keys;
    ZovSrv_Root root{false, false, false};
    std::shared_ptr<Auth_Service> service;
    Counter counter;
};

void BM_DiskPassFirst(benchmark::State& state)
{
    TheTree();
    for (auto _ : state) {
        state.PauseTiming();
        // A new service has no objects yet, so each iteration pays for making them all. Building
        // and destroying it happen with the timer paused.
        auto pass = std::make_unique<Pass>();
        state.ResumeTiming();
        pass->Run();
        state.PauseTiming();
        benchmark::DoNotOptimize(pass->service->GetDiskObjects()->size());
        pass.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DiskPassFirst)->Unit(benchmark::kMillisecond);

void BM_DiskPassNoChange(benchmark::State& state)
{
    TheTree();
    Pass pass;
    pass.Run();
    // Attached after the warm-up pass, so the notifications from creating the objects are not
    // counted.
    pass.Listen();
    for (auto _ : state)
        pass.Run();
    state.counters["objects"] = static_cast<double>(pass.service->GetDiskObjects()->size());
    // A total over all iterations, not a rate: one stray notification per pass over 40 iterations
    // would show as 40.
    state.counters["notifications"] = static_cast<double>(pass.counter.mCount);
}
BENCHMARK(BM_DiskPassNoChange)->Unit(benchmark::kMillisecond);

// The peer: a walk of the same tree, a stat of every entry and a rapidjson
// parse of every manifest.
void BM_PlainWalk(benchmark::State& state)
{
    const fs::path root = TheTree().mRoot;
    for (auto _ : state) {
        int64_t parsed = 0;
        std::error_code error;
        // The error code overloads keep a failed step from throwing; the loop ends instead. An
        // entry whose stat fails is skipped, and the walk still advances.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            struct stat info {};
            if (::stat(it->path().c_str(), &info) != 0)
                continue;
            // Matches both manifests of each bundle and those of the outside installers: 2 * 2000
            // + 50 = 4050 parses per walk.
            if (it->path().filename() == "manifest.json") {
                std::ifstream in(it->path(), std::ios::binary);
                const std::string text{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
                rapidjson::Document document;
                document.Parse(text.c_str());
                parsed += document.IsObject() ? 1 : 0;
            }
        }
        // Keeps the compiler from dropping the parse results as unused.
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);

} // namespace
