/*
 * Turns the kit's view of the network into device records. Start() creates the browser, hooks its
 * network change to NetworkChanged() and runs the first pass itself; later passes come from that
 * hook. A pass reads every device afresh, classifies it and hands the whole list to the devices
 * folder, so no device state is kept here between passes. The browser pointer doubles as the
 * running flag: without it, passes, rediscovery and reconfirmation do nothing.
 */
#include "service/dante/Dante_BrowserHost.h"

#include "service/dante/Dante_Browser.h"
#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Devices.h"
#include "service/dante/Dante_Globals.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Service.h"

#include <cstring>
#include <map>

namespace {

constexpr size_t kInstanceIdText = 1024;
constexpr uint16_t kFailSafeVersion = 2;

} // namespace

Dante_BrowserHost::Dante_BrowserHost(std::weak_ptr<Dante_Service> service, Dante_KnownModels models)
    : Dante_Objects(service), mService(std::move(service)), mModels(std::move(models))
{
}

Dante_BrowserHost::~Dante_BrowserHost()
{
    // The browser's handler captures this object, so it must be gone before the members are
    // destroyed.
    Stop();
}

void Dante_BrowserHost::Start(const std::string& adapterName)
{
    // A second Start() is ignored, even for another adapter; changing adapters needs Stop() first.
    if (mBrowser)
        return;
    mAdapterName = adapterName;
    // Cleared so that an adapter missing from the list leaves an empty address, not the one from
    // an earlier start.
    mAdapterAddress.clear();
    std::map<int, std::pair<std::string, std::string>> interfaces;
    Dante_ListNetworkInterfaces(interfaces, false);
    // The map is walked in ascending key order, so the lowest entry wins if two share the name.
    for (const auto& [index, entry] : interfaces)
        if (entry.first == adapterName) {
            mAdapterAddress = entry.second;
            break;
        }
    mBrowser = std::make_unique<Dante_Browser>(mService);
    mBrowser->Start(adapterName);
    // Set only after the browser has started, so a change reported during its start reaches no
    // handler; the direct call below covers what was found by then.
    mBrowser->SetNetworkChangedHandler([this] { NetworkChanged(); });
    NetworkChanged();
}

void Dante_BrowserHost::Stop()
{
    if (!mBrowser)
        return;
    mBrowser->SetNetworkChangedHandler(nullptr);
    mBrowser->Stop();
    // Dropping the browser lets Start() work again. The adapter name and address keep their last
    // values.
    mBrowser.reset();
}

void Dante_BrowserHost::Rediscover()
{
    if (mBrowser)
        mBrowser->Rediscover();
}

// Works in two steps, with three outcomes. A null or foreign manufacturer id leaves both texts
// empty and the type kOther; our vendor id with a null or unlisted model fills in only the
// manufacturer; a listed model fills in all three. Ids are compared as 8 raw bytes, and the first
// matching entry wins.
void Dante_BrowserHost::Classify(const dante_id64_t* manufacturer, const dante_id64_t* model,
                                 Dante_DeviceInfo& info) const
{
    info.manufacturer.clear();
    info.model.clear();
    info.deviceType = Dante_DeviceInfo::kOther;
    if (!manufacturer || std::memcmp(manufacturer->data, Dante_GetVendorId(), 8) != 0)
        return;
    info.manufacturer = "Zovra";
    if (!model)
        return;
    for (const Dante_KnownModel& known : mModels)
        if (std::memcmp(model->data, known.id.data(), 8) == 0) {
            info.model = known.modelName;
            info.deviceType = known.deviceType;
            return;
        }
}

void Dante_BrowserHost::NetworkChanged()
{
    DANTE_INFO("Dante_BrowserHost::NetworkChanged()");
    db_browse_t* browser = mBrowser ? GetBrowser() : nullptr;
    if (!browser)
        return;
    const db_browse_network_t* network = Kit().db_browse_get_network(browser);
    if (!network) {
        DANTE_ERROR("Dante_BrowserHost::NetworkChanged(): network is null");
        return;
    }
    // Locked for the whole pass, so the service cannot go away between reading its folder and
    // updating it.
    const std::shared_ptr<Dante_Service> service = mService.lock();
    const std::shared_ptr<Dante_Devices> devices =
        service ? service->GetDevicesFolder() : std::shared_ptr<Dante_Devices>();
    std::vector<Dante_DeviceInfo> records;
    const unsigned count = Kit().db_browse_network_get_num_devices(network);
    for (unsigned i = 0; i < count; ++i) {
        db_browse_device_t* device = Kit().db_browse_network_device_at_index(network, i);
        if (!device) {
            DANTE_ERROR("Dante_BrowserHost::NetworkChanged(): Device is null %d",
                        static_cast<int>(i));
            continue;
        }
        const char* nameText = Kit().db_browse_device_get_name(device);
        // A device without a name is kept, with an empty one.
        const std::string name = nameText ? nameText : "";
        if (devices) {
            const std::shared_ptr<Dante_Device> known = devices->GetDevice(name);
            // Only devices the folder already knows are reconfirmed. A new device goes straight
            // into the records, and one in its update state is left undisturbed but still listed.
            if (known && !known->IsInUpdateState()) {
                if (const aud_error_t r = Kit().db_browse_device_reconfirm(device, 0, 0);
                    r != AUD_SUCCESS) {
                    DANTE_ERROR("Dante_BrowserHost::NetworkChanged(): "
                                "db_browse_device_reconfirm(%d,'%s') %d(%s)",
                                static_cast<int>(i), name.c_str(), r, Kit().aud_error_message(r));
                    // A known device whose reconfirmation fails is left out of this pass's
                    // records, so the folder gets a list without it.
                    continue;
                }
            }
        }
        Dante_DeviceInfo info;
        info.name = name;
        const char* router = Kit().db_browse_device_get_router_info(device);
        info.routerInfo = router ? router : "";
        if (const conmon_instance_id_t* instance = Kit().db_browse_device_get_instance_id(device)) {
            char text[kInstanceIdText] = {};
            Kit().conmon_instance_id_to_string(instance, text, sizeof text);
            info.instanceId = text;
        }
        const dante_id64_t* manufacturer = Kit().db_browse_device_get_manufacturer_id(device);
        const dante_id64_t* model = Kit().db_browse_device_get_model_id(device);
        // Sixteen hex digits for the 8 id bytes, plus the terminator.
        char manufacturerHex[17] = {};
        char modelHex[17] = {};
        Kit().dante_id64_to_hex_string(manufacturer, manufacturerHex);
        Kit().dante_id64_to_hex_string(model, modelHex);
        DANTE_INFO("  [%d]: '%s'", static_cast<int>(i), name.c_str());
        DANTE_INFO("        router_info='%s'", info.routerInfo.c_str());
        DANTE_INFO("        instance_id='%s'", info.instanceId.c_str());
        DANTE_INFO("        manufacturer_id='%s'", manufacturerHex);
        DANTE_INFO("        model_id='%s'", modelHex);
        Classify(manufacturer, model, info);
        const uint16_t safeMode = Kit().db_browse_device_get_safe_mode_version(device);
        DANTE_INFO("        safe_mode_ver=%d", static_cast<int>(safeMode));
        info.interfaceAddress = mAdapterAddress;
        // An exact match, not a minimum: version 2 sets the flag, 1 or 3 does not.
        info.failSafe = safeMode == kFailSafeVersion;
        records.push_back(std::move(info));
    }
    // Null when the service is gone or has no folder; the devices have then only been logged. Past
    // this point the service is known to be non-null, since the folder came from it.
    if (!devices)
        return;
    // Started before the folder gets the records, and only once: later passes find the host
    // present.
    if (!records.empty() && !service->GetConMonHost())
        service->StartConMonHost();
    // An empty list is handed over too, which tells the folder that no devices are left.
    devices->UpdateDevices(records);
}

// Asks the kit to check a device by name. The walk does not stop at the first match, so each
// device bearing that name is reconfirmed. Unlike the network pass, it uses the longer timeout and
// does not look at the update state.
void Dante_BrowserHost::Reconfirm(const std::string& deviceName)
{
    DANTE_INFO("Dante_BrowserHost::Reconfirm()  device %s\n", deviceName.c_str());
    db_browse_t* browser = mBrowser ? GetBrowser() : nullptr;
    if (!browser)
        return;
    const db_browse_network_t* network = Kit().db_browse_get_network(browser);
    if (!network) {
        DANTE_ERROR("Dante_BrowserHost::Reconfirm(): network is null");
        return;
    }
    const unsigned count = Kit().db_browse_network_get_num_devices(network);
    for (unsigned i = 0; i < count; ++i) {
        db_browse_device_t* device = Kit().db_browse_network_device_at_index(network, i);
        const char* name = device ? Kit().db_browse_device_get_name(device) : nullptr;
        if (!name || deviceName != name)
            continue;
        if (const aud_error_t r = Kit().db_browse_device_reconfirm(device, kReconfirmTimeout, 0);
            r != AUD_SUCCESS)
            DANTE_ERROR("Dante_BrowserHost::Reconfirm(): db_browse_device_reconfirm(%s) returned "
                        "error %d(%s)",
                        name, r, Kit().aud_error_message(r));
    }
}
