/*
 * Runs the Dante folder of the service tree: it starts and stops the kit's runtime and the hosts
 * around it, and publishes adapters, collections, presets and installed versions as properties.
 * Initialize makes the globals first and ends there, disabled, if they have no runtime; the
 * methods therefore test each host before using it. Adapter reports arrive in
 * SetAdapterInfoFromCMM, and a new primary adapter rebuilds the browser host and clears the
 * devices. Sleep and wake take the browser down and bring it back in a similar way. Callbacks that
 * can outlive the service hold it weakly and do nothing once it is gone.
 */
#include "service/dante/Dante_Service.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovFlatDirMonitor.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSleepNotificationMgr.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/dante/Dante_BrowserHost.h"
#include "service/dante/Dante_CollectionCommands.h"
#include "service/dante/Dante_ConMonHost.h"
#include "service/dante/Dante_ConMonMgrHost.h"
#include "service/dante/Dante_DeviceCommands.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_SelectHandlerHost.h"
#include "service/dante/Dante_ServiceCommands.h"
#include "service/dante/kit/Dante_KitAbsent.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <filesystem>

namespace {

// Tests the level first, so nothing is formatted for a line that would not be shown.
void LogAuthlib(ZovLog_Severity severity, const char* function, const std::string& folder)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, severity, folder.c_str(),
                               "%s - starting DirMonitor -", function);
}

void SetText(ZovJsonValue& out, const std::string& text, ZovJsonAllocator& allocator)
{
    out.SetString(text, allocator);
}

} // namespace

// A missing kit is replaced by Dante_KitAbsent, so mKit is never null and users of the kit need no
// check. Nothing is started here: Initialize needs SharedFromThis, which cannot work until a
// shared pointer owns the object.
Dante_Service::Dante_Service(std::shared_ptr<Dante_Kit> kit, std::weak_ptr<ZovDispatch> dispatch)
    : ZovSrv_Folder("dante", false),
      mKit(kit ? std::move(kit) : std::make_shared<Dante_KitAbsent>()),
      mDispatch(std::move(dispatch)),
      mPendingVersionChecks(std::make_shared<std::atomic<uint32_t>>(0))
{
    // A parent's state does not include the Dante folder.
    SetInParentState(false);
}

Dante_Service::~Dante_Service() = default;

void Dante_Service::PostOnMain(std::function<void()> fn) const
{
    PostOn(0, std::move(fn));
}

void Dante_Service::PostOnMainAfter(std::chrono::microseconds delay, std::function<void()> fn) const
{
    // Once the dispatch is gone the function is dropped without a word, here and in PostOn.
    if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock())
        dispatch->Post(0, delay, std::move(fn));
}

void Dante_Service::PostOn(uint32_t contextID, std::function<void()> fn) const
{
    if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock())
        dispatch->Post(contextID, std::move(fn));
}

// Hands out a share taken under the mutex, so a reader on another thread can go on using the
// globals while Shutdown lets go of them. The result is null before Initialize and after Shutdown;
// callers must test it.
std::shared_ptr<Dante_Globals> Dante_Service::ShareGlobals() const
{
    const std::lock_guard lock(mGlobalsMutex);
    return mGlobals;
}

void Dante_Service::Initialize()
{
    // The globals are fully initialized before they are published under the lock, so ShareGlobals
    // never hands out a half-made set.
    const auto globals = std::make_shared<Dante_Globals>(mKit);
    globals->Initialize();
    {
        const std::lock_guard lock(mGlobalsMutex);
        mGlobals = globals;
    }
    if (!globals->GetRuntime()) {
        // The globals stay published, but no host, device folder, monitor or sleep listener is
        // made on this path.
        mDisabled = true;
        // Without a kit (the product) this is the expected state, said once
        // where the default levels show it: the general category at info.
        if (mKit->IsAbsent()) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Info))
                ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Info,
                                    "Dante_Service::Initialize: no Dante runtime, Dante disabled "
                                    "(no Dante kit is present)");
        } else {
            DANTE_ERROR("Dante_Service::Initialize: no Dante runtime, Dante disabled");
        }
        return;
    }
    mDisabled = false;

    // Hosts and callbacks get a weak pointer, since the service owns the hosts and a strong one
    // would keep both alive for good.
    const std::weak_ptr<Dante_Service> self = SharedFromThis<Dante_Service>();
    mSelectHost = std::make_unique<Dante_SelectHandlerHost>(self, mDispatch);
    mSelectHost->StartAsyncSelect();

    mConMonMgrHost = std::make_unique<Dante_ConMonMgrHost>(self);
    mConMonMgrHost->Initialize();

    mDevices = std::make_shared<Dante_Devices>(self);
    AddChild(mDevices.get());

    // With this key set neither folder is watched, but the versions are still read once by
    // CheckVersions below.
    if (!ConfigKey_11566247071846103090.Get()) {
        // The captured this is used only while Initialize runs. The monitor's callback lives on,
        // so it takes the weak pointer and its own copy of the folder, which it needs to check
        // that the monitor is on the right path.
        const auto watch = [this, self](std::shared_ptr<ZovFlatDirMonitor>& monitor,
                                        const std::string& folder) {
            monitor = std::make_shared<ZovFlatDirMonitor>(
                [weak = self, folder](const std::shared_ptr<ZovFlatDirMonitor>& changed) {
                    if (const std::shared_ptr<Dante_Service> service = weak.lock())
                        service->DirMonitorCallback(changed, folder);
                });
            CheckDirAndStartMonitor(monitor, folder);
        };
        watch(mConMonMonitor, ZovFileUtils::GetConMonBundlePath().string());
        watch(mDanteControllerMonitor, ZovFileUtils::GetDanteControllerPath().string());
    }

    // Comes after the manager host is made, because a newly found version restarts that host if it
    // has no connection.
    CheckVersions();

    // -1 means no listener is registered, so a second Initialize without a Shutdown between does
    // not add another one.
    if (mSleepListenerID == -1) {
        mSleepListenerID =
            ZovSleepNotificationMgr::AddListener([self](ZovSleepNotificationMgr::EEvent event) {
                const std::shared_ptr<Dante_Service> service = self.lock();
                if (!service)
                    return;
                if (event == ZovSleepNotificationMgr::eWillSleep)
                    service->WillSleep();
                else if (event == ZovSleepNotificationMgr::eDidWake)
                    service->DidWakeUp();
            });
    }
}

// Takes things down in order: the devices while the hosts still stand, then the ConMon, browser,
// select and manager hosts, and last the globals. Each pointer is tested, so this also works after
// an Initialize that ended early. The device folder object itself stays in mDevices.
void Dante_Service::Shutdown()
{
    if (mDevices)
        mDevices->ShutdownAllDevices();
    // Leaving the tree only matters while the root still lives; an expired root is passed over and
    // the hosts are stopped all the same.
    if (const std::shared_ptr<ZovSrv_Root> root = mRoot.lock()) {
        if (mDevices)
            RemoveChild(mDevices.get());
        root->RemoveChild(this);
    }
    if (mConMonHost) {
        mConMonHost->Stop();
        mConMonHost.reset();
    }
    if (mBrowserHost) {
        mBrowserHost->Stop();
        mBrowserHost.reset();
    }
    if (mSelectHost) {
        mSelectHost->StopAsyncSelect();
        mSelectHost.reset();
    }
    if (mConMonMgrHost) {
        mConMonMgrHost->Shutdown();
        mConMonMgrHost.reset();
    }
    {
        // A reader on another thread keeps its share until its read ends.
        std::shared_ptr<Dante_Globals> gone;
        // The lock is declared after gone and so released before it. If this was the last share,
        // the globals are destroyed outside the mutex and no reader waits for that.
        const std::lock_guard lock(mGlobalsMutex);
        gone.swap(mGlobals);
    }
    // The id is set back to -1 before the removal, so a repeated Shutdown removes nothing and a
    // later Initialize can register again.
    if (const int64_t id = std::exchange(mSleepListenerID, -1); id != -1)
        ZovSleepNotificationMgr::RemoveListener(id);
}

void Dante_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>& root)
{
    // Stored even if already expired; Shutdown locks it to leave the tree. The folder and its
    // commands are added only under a live root.
    mRoot = root;
    const std::shared_ptr<ZovSrv_Root> locked = root.lock();
    if (!locked)
        return;
    locked->AddChild(this);
    const std::weak_ptr<Dante_Service> self = SharedFromThis<Dante_Service>();
    AddCommand(std::make_shared<Dante_SendDeviceRequest>(self));
    AddCommand(std::make_shared<Dante_NewCollection>(self));
    AddCommand(std::make_shared<Dante_DeleteCollection>(self));
    AddCommand(std::make_shared<Dante_AddNodeToCollection>(self));
    AddCommand(std::make_shared<Dante_RemoveNodeFromCollection>(self));
    AddCommand(std::make_shared<Dante_ManagePresets>(self));
    AddCommand(std::make_shared<Dante_DeviceUpdateFirmware>(self));
    AddCommand(std::make_shared<Dante_AreDependenciesInstalled>(self));
    AddCommand(std::make_shared<Dante_Rediscover>(self));
}

void Dante_Service::GetPropertyNames(std::vector<std::string>& names)
{
    // Appends and leaves the names already in the list alone.
    names.insert(names.end(),
                 {kPrimaryNetworkAdapter, kAvailableNetworkAdapters, kAvailableCollections,
                  kCurrentCollection, kAvailablePresets, kConMonVersion, kDanteControllerVersion});
}

bool Dante_Service::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                     ZovJsonAllocator& allocator)
{
    if (name == kPrimaryNetworkAdapter) {
        SetText(out, mPrimaryAdapter, allocator);
    } else if (name == kAvailableNetworkAdapters) {
        SetText(out, AvailableAdaptersJSON(), allocator);
    } else if (name == kAvailableCollections) {
        // The value is a string holding JSON text, not a nested object. It is built in a document
        // of its own, and each node is a pair of MAC address and name, in that order.
        ZovJsonDocument doc(ZovJson::kObjectType);
        ZovJsonValue list(ZovJson::kArrayType);
        for (const auto& [collection, nodes] : mCollections) {
            ZovJsonValue entry(ZovJson::kObjectType);
            entry.AddMember("collection_name", ZovJsonValue(collection.c_str(), doc.GetAllocator()),
                            doc.GetAllocator());
            ZovJsonValue nodeList(ZovJson::kArrayType);
            for (const auto& [mac, node] : nodes) {
                ZovJsonValue n(ZovJson::kObjectType);
                n.AddMember("node_mac_address", ZovJsonValue(mac.c_str(), doc.GetAllocator()),
                            doc.GetAllocator());
                n.AddMember("node_name", ZovJsonValue(node.c_str(), doc.GetAllocator()),
                            doc.GetAllocator());
                nodeList.PushBack(n, doc.GetAllocator());
            }
            entry.AddMember("collection_nodes", nodeList, doc.GetAllocator());
            list.PushBack(entry, doc.GetAllocator());
        }
        doc.AddMember("collections", list, doc.GetAllocator());
        SetText(out, ZovVar::ToJSONString(doc, true), allocator);
    } else if (name == kCurrentCollection) {
        SetText(out, mCurrentCollection, allocator);
    } else if (name == kAvailablePresets) {
        // A plain array of names, for example ["a","b"], again handed over as text.
        ZovJsonDocument doc(ZovJson::kArrayType);
        for (const std::string& preset : mPresetNames)
            doc.PushBack(ZovJsonValue(preset.c_str(), doc.GetAllocator()), doc.GetAllocator());
        SetText(out, ZovVar::ToJSONString(doc, true), allocator);
    } else if (name == kConMonVersion) {
        SetText(out, mConMonVersion, allocator);
    } else if (name == kDanteControllerVersion) {
        SetText(out, mDanteControllerVersion, allocator);
    } else {
        // Other names are left to the base folder, whose result also tells whether the property
        // exists.
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }
    return true;
}

// Returns null for success or an error key. A name not handled here also gives null.
const char* Dante_Service::SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value)
{
    // A value that is not a string counts as empty text, so such a value clears the current
    // collection.
    const std::string text = value.IsString() ? JsonGetString(value) : std::string();
    if (name == kCurrentCollection) {
        // The name is not checked against mCollections, so it may name no collection;
        // NewCollection and NewPreset look it up before they use it.
        mCurrentCollection = text;
    } else if (name == kPrimaryNetworkAdapter) {
        DANTE_INFO("SetNetworkAdapter to %s", text.c_str());
        // The property follows the configuration service's next report.
        if (mConMonMgrHost &&
            mConMonMgrHost->SetNetworkAdapter(text) == Dante_ConMonMgr::kUnknownInterface)
            return ZovSrv_ErrorKeys::kInvalidValue;
    }
    return nullptr;
}

// Joins the reported adapters with the machine's network interfaces by name to find each one's
// address.
std::string Dante_Service::AvailableAdaptersJSON() const
{
    std::map<int, std::pair<std::string, std::string>> interfaces;
    // The interfaces are listed only if there is an adapter to look up; otherwise the result is an
    // empty array.
    if (!mAvailableAdapters.empty())
        Dante_ListNetworkInterfaces(interfaces, false);
    ZovJsonDocument doc(ZovJson::kArrayType);
    for (const auto& adapter : mAvailableAdapters) {
        std::string address;
        // The first interface of that name wins. An adapter without a match stays in the list with
        // an empty address.
        for (const auto& [index, entry] : interfaces)
            if (entry.first == adapter.first) {
                address = entry.second;
                break;
            }
        ZovJsonValue object(ZovJson::kObjectType);
        object.AddMember("adapter_name", ZovJsonValue(adapter.first.c_str(), doc.GetAllocator()),
                         doc.GetAllocator());
        object.AddMember("adapter_address", ZovJsonValue(address.c_str(), doc.GetAllocator()),
                         doc.GetAllocator());
        doc.PushBack(object, doc.GetAllocator());
    }
    return ZovVar::ToJSONString(doc, true);
}

// Moves discovery to another adapter. The timers stop first, while the browser host still stands,
// and the devices are removed once both hosts are gone, so nothing found on the old network is
// carried over. The ConMon host is not made again here; it stays null until StartConMonHost, and
// the senders send nothing meanwhile.
void Dante_Service::HandleAdapterChange(const std::string& adapterName)
{
    DANTE_INFO("HandleAdapterChange to %s", adapterName.c_str());
    if (mDevices)
        mDevices->StopDeviceTimers();
    if (mConMonHost) {
        mConMonHost->Stop();
        mConMonHost.reset();
    }
    if (mBrowserHost) {
        mBrowserHost->Stop();
        mBrowserHost.reset();
    }
    if (mDevices)
        mDevices->RemoveAllDevices();
    mBrowserHost =
        std::make_unique<Dante_BrowserHost>(SharedFromThis<Dante_Service>(), mKnownModels);
    mBrowserHost->Start(adapterName);
}

void Dante_Service::SetAdapterInfoFromCMM(const std::string& adapterName,
                                          const std::map<std::string, std::string>& adapters)
{
    // An empty name keeps the current adapter, and a repeated one changes nothing, so a report
    // that brings no news does not tear down discovery.
    if (!adapterName.empty() && adapterName != mPrimaryAdapter) {
        // Set before the rebuild and announced after it, so listeners who read the property find
        // the new browser host already started.
        mPrimaryAdapter = adapterName;
        DANTE_INFO("SetAdapterInfoFromCMM to %s", adapterName.c_str());
        HandleAdapterChange(adapterName);
        NotifyPropertyChanged(kPrimaryNetworkAdapter, std::string(), 0, nullptr);
    }
    // Names and values are both compared. A change in this list alone is only announced; the hosts
    // keep running.
    if (adapters != mAvailableAdapters) {
        mAvailableAdapters = adapters;
        NotifyPropertyChanged(kAvailableNetworkAdapters, std::string(), 0, nullptr);
    }
}

void Dante_Service::WillSleep()
{
    DANTE_INFO("Dante_Service::WillSleep");
    // The device timers stop while the browser host still stands (they act
    // only then), so no device polls a network the machine is leaving.
    if (mDevices)
        mDevices->StopDeviceTimers();
    // Only the browser host goes; the ConMon host is left standing. The null pointer is what tells
    // DidWakeUp to make a new one.
    if (mBrowserHost) {
        mBrowserHost->Stop();
        mBrowserHost.reset();
    }
}

void Dante_Service::DidWakeUp()
{
    DANTE_INFO("Dante_Service::DidWakeUp");
    // Devices known from before the sleep may be gone, so the list is emptied and filled again by
    // discovery.
    if (mDevices)
        mDevices->RemoveAllDevices();
    // An adapter change since WillSleep may already have made a browser host; that one is kept.
    if (!mBrowserHost) {
        mBrowserHost =
            std::make_unique<Dante_BrowserHost>(SharedFromThis<Dante_Service>(), mKnownModels);
        mBrowserHost->Start(mPrimaryAdapter);
    }
}

// Gives the version in a form that can be sorted, or an empty string if none could be read.
// IsDanteInstalled takes empty as not installed.
std::string Dante_Service::ReadSortableVersion(const std::string& bundlePath)
{
    const std::string version = ZovSystemUtils::ReadBundleVersionFromPlist(bundlePath, true);
    return version.empty() ? std::string() : ZovStringUtils::MakeSortableVersion(version);
}

// Reads both installed versions, announces those that changed and, after a change, gives an
// unconnected manager host a fresh start.
void Dante_Service::CheckVersions()
{
    bool changed = false;
    // Points at the stored version that changed last in this pass; if both changed, that is the
    // controller's.
    const std::string* last = nullptr;
    const std::string conmon = ReadSortableVersion(ZovFileUtils::GetConMonBundlePath().string());
    if (conmon != mConMonVersion) {
        mConMonVersion = conmon;
        NotifyPropertyChanged(kConMonVersion, std::string(), 0, nullptr);
        changed = true;
        last = &mConMonVersion;
    }
    const std::string controller =
        ReadSortableVersion(ZovFileUtils::GetDanteControllerPath().string());
    if (controller != mDanteControllerVersion) {
        mDanteControllerVersion = controller;
        NotifyPropertyChanged(kDanteControllerVersion, std::string(), 0, nullptr);
        changed = true;
        last = &mDanteControllerVersion;
    }
    // A version that appears or changes restarts the manager host, as its service may only now be
    // there to connect to. One that became empty does not, and a working connection is left alone.
    if (changed && last && !last->empty() && mConMonMgrHost && !mConMonMgrHost->IsConnected()) {
        mConMonMgrHost->Shutdown();
        mConMonMgrHost->Initialize();
    }
}

// Both versions must be present. Without refresh the answer comes from the last check; with it,
// CheckVersions may also send notifications and restart the manager host.
bool Dante_Service::IsDanteInstalled(bool refresh)
{
    if (refresh)
        CheckVersions();
    return !mDanteControllerVersion.empty() && !mConMonVersion.empty();
}

void Dante_Service::DirMonitorCallback(const std::shared_ptr<ZovFlatDirMonitor>& monitor,
                                       const std::string& folder)
{
    // In test mode a folder change has no effect at all, not even on the monitor's path.
    if (ZovDaemon::IsTestMode())
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithLocation(eZovLog_Category_Authlib, eZovLog_Severity_MoreInfo,
                                   "DirMonitorCallback", __FILE__, __LINE__, " ");
    if (const std::shared_ptr<ZovDispatch> dispatch = mDispatch.lock()) {
        std::weak_ptr<Dante_Service> weak = SharedFromThis<Dante_Service>();
        // The delay and the limit of 1 on the shared counter keep a burst of file changes from
        // queuing a check for each. The result can be ignored, because a check that is still
        // waiting reads the versions only when it runs.
        static_cast<void>(dispatch->PostLimited(
            0, kVersionCheckDelay, mPendingVersionChecks,
            [weak] {
                if (const std::shared_ptr<Dante_Service> service = weak.lock())
                    service->CheckVersions();
            },
            1));
    }
    // The monitor may be watching a path other than the wanted folder; this points it at the
    // folder if so.
    CheckDirAndStartMonitor(monitor, folder);
}

void Dante_Service::CheckDirAndStartMonitor(const std::shared_ptr<ZovFlatDirMonitor>& monitor,
                                            const std::string& folder)
{
    if (!monitor)
        return;
    const boost::filesystem::path& current = monitor->GetPath();
    // Already on the right folder, so the running monitor is not restarted.
    if (!current.empty() && current == boost::filesystem::path(folder))
        return;
    // An empty path is an ordinary first start. A different path means the monitor was elsewhere,
    // which is logged as a warning.
    LogAuthlib(current.empty() ? eZovLog_Severity_MoreInfo : eZovLog_Severity_Warn,
               "CheckDirAndStartMonitor", folder);
    monitor->StartMonitor(folder);
}

void Dante_Service::StartConMonHost()
{
    // A host that is already there is kept, so repeated calls do no harm to its queue.
    if (mConMonHost)
        return;
    mConMonHost = std::make_unique<Dante_ConMonHost>(SharedFromThis<Dante_Service>(), mDispatch);
    mConMonHost->Start();
}

void Dante_Service::Rediscover()
{
    // There is no browser host between WillSleep and DidWakeUp, and the request is then dropped.
    if (mBrowserHost)
        mBrowserHost->Rediscover();
}

// ---- collections and presets

namespace {

// Stands in when the last collection is deleted, and goes away when it is copied to a named one.
constexpr const char* kUntitled = "untitled";
// AddNodeToCollection is given only a device name, so this text fills the address of each node it
// adds.
constexpr const char* kPlaceholderMac = "mac_address_here";
constexpr const char* kPresetExtension = ".json";

// Appends the extension: "a.b" becomes a.b.json. The name is joined unchecked, so callers must
// pass it through IsPresetName first.
std::filesystem::path PresetPath(const std::string& name)
{
    return ZovFileUtils::GetNodePresetsFolder(true) / (name + kPresetExtension);
}

} // namespace

// Copies the current collection to the new name and makes the copy current. An existing collection
// of that name is overwritten. Nothing happens if the current name has no collection.
void Dante_Service::NewCollection(const std::string& name)
{
    if (name.empty() || !mCollections.count(mCurrentCollection))
        return;
    auto& from = mCollections[mCurrentCollection];
    // This may insert an entry while from refers to another, so the map must keep its references
    // valid across an insertion.
    auto& to = mCollections[name];
    if (&from != &to)
        to = from;
    // Comes after the copy, because from refers to the entry that is erased here.
    if (mCurrentCollection == kUntitled)
        mCollections.erase(kUntitled);
    mCurrentCollection = name;
    NotifyPropertyChanged(kAvailableCollections, std::string(), 0, nullptr);
    NotifyPropertyChanged(kCurrentCollection, std::string(), 0, nullptr);
}

void Dante_Service::DeleteCollection(const std::string& name)
{
    if (name.empty())
        return;
    // An unknown name erases nothing, yet the first collection still becomes current and both
    // notifications go out.
    mCollections.erase(name);
    // Keeps at least one collection, so that begin() below points at a real entry.
    if (mCollections.empty())
        mCollections[kUntitled];
    mCurrentCollection = mCollections.begin()->first;
    NotifyPropertyChanged(kAvailableCollections, std::string(), 0, nullptr);
    NotifyPropertyChanged(kCurrentCollection, std::string(), 0, nullptr);
}

void Dante_Service::AddNodeToCollection(const std::string& device, const std::string& collection)
{
    const auto it = mCollections.find(collection);
    if (device.empty() || collection.empty() || it == mCollections.end())
        return;
    auto& nodes = it->second;
    // Compared by device name, since nodes added here share the same placeholder address.
    if (std::any_of(nodes.begin(), nodes.end(),
                    [&](const auto& node) { return node.second == device; }))
        return;
    nodes.emplace_back(kPlaceholderMac, device);
    NotifyPropertyChanged(kAvailableCollections, std::string(), 0, nullptr);
}

void Dante_Service::RemoveNodeFromCollection(const std::string& device,
                                             const std::string& collection)
{
    const auto it = mCollections.find(collection);
    if (device.empty() || collection.empty() || it == mCollections.end())
        return;
    auto& nodes = it->second;
    // Removing the first match is enough, as AddNodeToCollection refuses a name that is already
    // there.
    const auto node = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const auto& entry) { return entry.second == device; });
    if (node == nodes.end())
        return;
    nodes.erase(node);
    NotifyPropertyChanged(kAvailableCollections, std::string(), 0, nullptr);
}

// Tells whether a name can serve as a single file name in the preset folder. "stage.1" passes;
// "stage/1" does not, since it would lead into another folder.
bool Dante_Service::IsPresetName(const std::string& name)
{
    // The length of 2 is needed: without it the string would end at the null character and only
    // '/' would be looked for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Saves the settings of the current collection's nodes, as the device folder reports them, under
// the given name.
void Dante_Service::NewPreset(const std::string& name)
{
    const auto it = mCollections.find(mCurrentCollection);
    if (!IsPresetName(name) || mCurrentCollection.empty() || it == mCollections.end() || !mDevices)
        return;
    std::vector<std::string> names;
    for (const auto& node : it->second)
        names.push_back(node.second);
    std::map<std::string, Dante_NodeSettings> settings;
    mDevices->GetNodeSettings(names, settings);
    WritePresetFile(name, settings);
    // The list is read back from the folder, so it shows what is on disk even if the write failed.
    RefreshPresets();
}

void Dante_Service::DeletePreset(const std::string& name)
{
    if (!IsPresetName(name))
        return;
    // Goes to the Trash, where the user can still get it back. The list is refreshed whether or
    // not the move worked.
    if (!ZovFileUtils::MoveToTrash(PresetPath(name)))
        DANTE_WARN("Dante_Service::DeletePreset: '%s' could not be moved to the Trash",
                   name.c_str());
    RefreshPresets();
}

void Dante_Service::RecallPreset(const std::string& name)
{
    std::map<std::string, Dante_NodeSettings> settings;
    ReadPresetFile(name, settings);
    // An empty map covers a bad name, a missing or unreadable file and a file without usable
    // nodes; no device is touched in those cases. The current collection plays no part, as the
    // nodes are those named in the file.
    if (!settings.empty() && mDevices)
        mDevices->ApplyNodeSettings(settings);
}

void Dante_Service::WritePresetFile(const std::string& name,
                                    const std::map<std::string, Dante_NodeSettings>& settings)
{
    if (!IsPresetName(name))
        return;
    // The member names written here must match those in ReadPresetFile, which quietly reads a
    // mismatch as a default. An empty map still makes a file, with an empty node_settings list.
    ZovJsonDocument doc(ZovJson::kObjectType);
    ZovJsonAllocator& a = doc.GetAllocator();
    ZovJsonValue list(ZovJson::kArrayType);
    for (const auto& [node, s] : settings) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("node_name", ZovJsonValue(node.c_str(), a), a);
        entry.AddMember("mac_address", ZovJsonValue(s.macAddress.c_str(), a), a);
        entry.AddMember("default_name", ZovJsonValue(s.defaultName.c_str(), a), a);
        entry.AddMember("mute", s.mute, a);
        entry.AddMember("48v", s.v48, a);
        entry.AddMember("phase_invert", s.phaseInvert, a);
        entry.AddMember("low_cut", s.lowCut, a);
        entry.AddMember("mic_pad", s.micPad, a);
        entry.AddMember("gain", s.gain, a);
        entry.AddMember("zmatrix", s.zmatrix, a);
        list.PushBack(entry, a);
    }
    doc.AddMember("node_settings", list, a);
    if (!ZovVar::ToFile(doc, PresetPath(name).string(), true, false))
        DANTE_ERROR("Dante_Service::WritePresetFile: '%s' could not be written", name.c_str());
}

void Dante_Service::ReadPresetFile(const std::string& name,
                                   std::map<std::string, Dante_NodeSettings>& settings)
{
    // Cleared first, so each early return below leaves an empty map, the caller's only sign of
    // failure.
    settings.clear();
    if (!IsPresetName(name))
        return;
    const std::filesystem::path path = PresetPath(name);
    // With an error code the check does not throw; a path that cannot be examined counts as no
    // file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    ZovJsonDocument doc;
    if (!ZovVar::FromFile(doc, path.string()) || !doc.IsObject())
        return;
    const ZovJsonValue& list = ZovVar::GetMember(doc, "node_settings");
    if (!list.IsArray())
        return;
    // These three readers turn a value of the wrong type into false, 0 or empty text, so one bad
    // member does not cost the whole node.
    const auto flag = [](const ZovJsonValue& node, const char* member) {
        const ZovJsonValue& v = ZovVar::GetMember(node, member);
        return v.IsBool() && v.GetBool();
    };
    const auto number = [](const ZovJsonValue& node, const char* member) {
        const ZovJsonValue& v = ZovVar::GetMember(node, member);
        return v.IsInt() ? v.GetInt() : 0;
    };
    const auto text = [](const ZovJsonValue& node, const char* member) {
        const ZovJsonValue& v = ZovVar::GetMember(node, member);
        return v.IsString() ? JsonGetString(v) : std::string();
    };
    for (const ZovJsonValue& node : list.GetArray()) {
        // A bad entry is skipped alone and the rest are still read.
        if (!node.IsObject() || node.MemberCount() == 0)
            continue;
        // The one member a node cannot do without, since it is the key in the map.
        const ZovJsonValue& nodeName = ZovVar::GetMember(node, "node_name");
        if (!nodeName.IsString())
            continue;
        Dante_NodeSettings entry;
        entry.macAddress = text(node, "mac_address");
        entry.defaultName = text(node, "default_name");
        entry.mute = flag(node, "mute");
        entry.v48 = flag(node, "48v");
        entry.phaseInvert = flag(node, "phase_invert");
        entry.lowCut = flag(node, "low_cut");
        entry.micPad = flag(node, "mic_pad");
        entry.gain = number(node, "gain");
        entry.zmatrix = number(node, "zmatrix");
        // If a name appears twice, the later entry replaces the earlier one.
        settings[JsonGetString(nodeName)] = entry;
    }
}

void Dante_Service::RefreshPresets()
{
    // The top level only: a preset is recalled and deleted by its file
    // name in the folder itself.
    std::set<std::string> names;
    std::error_code error;
    const std::filesystem::path folder = ZovFileUtils::GetNodePresetsFolder(true);
    // An error opening or advancing ends the loop with the names found so far, and a missing
    // folder gives an empty list. A file that cannot be examined is only skipped, as the increment
    // sets the error anew.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error) && it->path().extension() == kPresetExtension)
            names.insert(it->path().stem().string());
    // The set gives the names in sorted order without their extension: a.b.json is listed as
    // "a.b", which PresetPath turns back into the same file. The notification follows even if the
    // list is unchanged.
    mPresetNames = std::move(names);
    NotifyPropertyChanged(kAvailablePresets, std::string(), 0, nullptr);
}
