#pragma once
// The root of the Dante client: the served folder "dante" under the tree
// root. The composition root holds it as a counted process-wide singleton;
// nothing in the Dante client looks it up: every object it makes is handed
// the service (weakly) or the parts it needs. It owns the kit's globals and the
// kit hosts (select loop, browser, ConMon, configuration service), holds the
// devices folder, publishes the adapter, collection, preset and version
// properties, follows the adapter chosen in the configuration service, drops
// browsing on sleep and rebuilds it on wake, and watches the install folders
// of Audinate's ConMon bundle and Dante Controller. Everything runs on the
// main context.

#include "foundation/ZovSingleton.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_KnownModels.h"
#include "service/dante/Dante_NodeSettings.h"
#include "tree/ZovSrv_Folder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Dante_BrowserHost;
class Dante_ConMonHost;
class Dante_ConMonMgrHost;
class Dante_Devices;
class Dante_SelectHandlerHost;
class ZovDispatch;
class ZovFlatDirMonitor;
class ZovSrv_Root;

class Dante_Service : public ZovSrv_Folder, public ZovSingleton<Dante_Service> {
public:
    static constexpr const char* kPrimaryNetworkAdapter = "primary_network_adapter";
    static constexpr const char* kAvailableNetworkAdapters = "available_network_adapters";
    static constexpr const char* kAvailableCollections = "available_collections";
    static constexpr const char* kCurrentCollection = "current_collection";
    static constexpr const char* kAvailablePresets = "available_presets";
    static constexpr const char* kConMonVersion = "conmon_version";
    static constexpr const char* kDanteControllerVersion = "dante_controller_version";
    // The wait that gathers a burst of directory events into one check.
    static constexpr std::chrono::microseconds kVersionCheckDelay{500'000};

    // The kit it and every object it makes call (null: the absent kit), and
    // the dispatcher its posts, the select loop's context and the version
    // checks use, handed in by whoever makes the service.
    Dante_Service(std::shared_ptr<Dante_Kit> kit, std::weak_ptr<ZovDispatch> dispatch);
    ~Dante_Service() override;

    void Initialize() override;
    void Shutdown() override;
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root);

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    void HandleAdapterChange(const std::string& adapterName);
    void SetAdapterInfoFromCMM(const std::string& adapterName,
                               const std::map<std::string, std::string>& adapters);
    void WillSleep();
    void DidWakeUp();
    void CheckVersions();
    [[nodiscard]] bool IsDanteInstalled(bool refresh);
    // Initialize found no runtime (the product's absent kit): the commands
    // that would reach the kit answer an error key.
    [[nodiscard]] bool IsDisabled() const { return mDisabled; }
    void DirMonitorCallback(const std::shared_ptr<ZovFlatDirMonitor>& monitor,
                            const std::string& folder);
    void CheckDirAndStartMonitor(const std::shared_ptr<ZovFlatDirMonitor>& monitor,
                                 const std::string& folder);
    void StartConMonHost();
    void Rediscover();

    // ---- collections (in memory) and presets (one JSON file each)
    void NewCollection(const std::string& name);
    void DeleteCollection(const std::string& name);
    void AddNodeToCollection(const std::string& device, const std::string& collection);
    void RemoveNodeFromCollection(const std::string& device, const std::string& collection);
    void NewPreset(const std::string& name);
    void DeletePreset(const std::string& name);
    void RecallPreset(const std::string& name);
    void WritePresetFile(const std::string& name,
                         const std::map<std::string, Dante_NodeSettings>& settings);
    void ReadPresetFile(const std::string& name,
                        std::map<std::string, Dante_NodeSettings>& settings);
    void RefreshPresets();
    // A preset name that can be a file name in the presets folder: not
    // empty, no "/" or NUL, not "." or "..".
    [[nodiscard]] static bool IsPresetName(const std::string& name);
    // The known models the next browser host classifies by (the build's
    // table by default).
    void SetKnownModels(Dante_KnownModels models) { mKnownModels = std::move(models); }

    // This service's parts: the globals (null before Initialize and after
    // Shutdown) and the hosts and devices folder (null while not running).
    // The objects it makes are handed the service (weakly) and read its
    // parts here. Read on the main context (the select host also on the
    // select context, by the loop's wait step, which its stop waits for);
    // the globals from any thread through ShareGlobals, whose share keeps
    // them while a stop on the main context drops them.
    std::shared_ptr<Dante_Globals> ShareGlobals() const;
    // The kit handed in, from any thread.
    Dante_Kit& Kit() const { return *mKit; }
    const std::shared_ptr<Dante_Kit>& ShareKit() const { return mKit; }
    // Posts fn to the main context of the dispatcher handed in (after a
    // delay, on the clock), or to another of its contexts; nothing once that
    // dispatcher has gone. From any thread.
    void PostOnMain(std::function<void()> fn) const;
    void PostOnMainAfter(std::chrono::microseconds delay, std::function<void()> fn) const;
    void PostOn(uint32_t contextID, std::function<void()> fn) const;
    Dante_Globals* GetGlobals() const { return ShareGlobals().get(); }
    Dante_BrowserHost* GetBrowserHost() const { return mBrowserHost.get(); }
    Dante_SelectHandlerHost* GetSelectHandlerHost() const { return mSelectHost.get(); }
    Dante_ConMonHost* GetConMonHost() const { return mConMonHost.get(); }
    std::shared_ptr<Dante_Devices> GetDevicesFolder() const { return mDevices; }
    Dante_ConMonMgrHost* GetConMonMgrHost() const { return mConMonMgrHost.get(); }
    const std::string& GetPrimaryAdapter() const { return mPrimaryAdapter; }
    const std::map<std::string, std::string>& GetAvailableAdapters() const
    {
        return mAvailableAdapters;
    }
    // The identifier of this service's sleep and wake listener, -1 for none.
    int64_t GetSleepListenerID() const { return mSleepListenerID; }

private:
    std::string AvailableAdaptersJSON() const;
    // A version key of the bundle, or empty.
    static std::string ReadSortableVersion(const std::string& bundlePath);

    // Collection name → its nodes (MAC address, device name); filled by the
    // collection commands.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> mCollections;
    std::string mCurrentCollection;
    Dante_KnownModels mKnownModels = Dante_BuildKnownModels();
    std::weak_ptr<ZovSrv_Root> mRoot;
    std::shared_ptr<Dante_Kit> mKit;
    std::weak_ptr<ZovDispatch> mDispatch;
    mutable std::mutex mGlobalsMutex;
    std::shared_ptr<Dante_Globals> mGlobals; // under mGlobalsMutex
    std::unique_ptr<Dante_BrowserHost> mBrowserHost;
    std::unique_ptr<Dante_SelectHandlerHost> mSelectHost;
    std::unique_ptr<Dante_ConMonHost> mConMonHost;
    std::unique_ptr<Dante_ConMonMgrHost> mConMonMgrHost;
    std::shared_ptr<Dante_Devices> mDevices;
    std::string mPrimaryAdapter;
    std::map<std::string, std::string> mAvailableAdapters;
    std::set<std::string> mPresetNames;
    std::string mDanteControllerVersion;
    std::string mConMonVersion;
    std::shared_ptr<ZovFlatDirMonitor> mConMonMonitor;
    std::shared_ptr<ZovFlatDirMonitor> mDanteControllerMonitor;
    std::shared_ptr<std::atomic<uint32_t>> mPendingVersionChecks;
    // Each service registers its own: one service's stop leaves another's
    // listening.
    int64_t mSleepListenerID = -1;
    bool mDisabled = false;
};
