/*
 * Keeps a table of Dante devices by name in step with the records it is given, and passes work on
 * to a device by that name. UpdateDevices compares the records with the table, makes devices for
 * new names and removes those no longer listed. A device is owned by its table entry and also
 * hangs in the folder as a child, so adding or removing one has to touch both. The poll timer
 * walks the same table between updates. Lookups by name tolerate a name without an entry.
 */
#include "service/dante/Dante_Devices.h"

#include "service/dante/Dante_Device.h"
#include "service/dante/Dante_Log.h"
#include "service/dante/Dante_Senders.h"
#include "service/dante/Dante_Service.h"

#include <set>

// Shared by all folders of the process and only ever counted up, so a device that leaves and comes
// back under the same name gets a new id.
std::atomic<int32_t> Dante_Devices::sNextDeviceID{0};

Dante_Devices::Dante_Devices(std::weak_ptr<Dante_Service> service, std::shared_ptr<Dante_Kit> kit)
    : ZovSrv_Folder("devices", true), Dante_Objects(std::move(service), std::move(kit))
{
    SetInParentState(false);
    mPollTimer = std::make_unique<ZovDispatchTimer>(
        0, [this] { PollNodes(); }, // stopped in the destructor, before the folder goes
        kPollInterval);
}

Dante_Devices::~Dante_Devices()
{
    // The timer goes first so that no poll can walk the table while it is being taken down. The
    // children then leave the folder while the table still keeps them alive.
    mPollTimer.reset();
    RemoveAllChildren();
    mDevices.clear();
}

void Dante_Devices::GetPropertyNames(std::vector<std::string>& names)
{
    names.emplace_back(kDeviceList);
}

bool Dante_Devices::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                     ZovJsonAllocator& allocator)
{
    if (name != kDeviceList)
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    // An R4Q node with id 3 gives {"device_index":3,"device_name":"Amp","device_type":2}. The type
    // is left out for an entry without a device.
    out.SetArray();
    for (const auto& [deviceName, entry] : mDevices) {
        ZovJsonValue object(ZovJson::kObjectType);
        object.AddMember("device_index", entry.id, allocator);
        object.AddMember("device_name", ZovJsonValue(deviceName.c_str(), allocator), allocator);
        if (entry.device)
            object.AddMember("device_type", entry.device->GetDeviceType(), allocator);
        out.PushBack(object, allocator);
    }
    return true;
}

void Dante_Devices::UpdateDevices(const std::vector<Dante_DeviceInfo>& records)
{
    if (!GetDevices())
        return;
    std::set<std::string> seen;
    for (const Dante_DeviceInfo& record : records) {
        seen.insert(record.name);
        // A known name keeps its device, and the new record is not applied to it. A name listed
        // twice is added once, since AddDevice enters it in the table before the next record is
        // looked at.
        if (mDevices.count(record.name) == 0)
            AddDevice(record);
    }
    // The names are copied out first because RemoveDevice erases from the table, which would break
    // a loop running over it. With A and B in the table and records for B and C, C is added and A
    // removed; an empty list removes every device.
    std::vector<std::string> gone;
    for (const auto& [name, entry] : mDevices)
        if (seen.count(name) == 0)
            gone.push_back(name);
    for (const std::string& name : gone)
        RemoveDevice(name);
}

void Dante_Devices::AddDevice(const Dante_DeviceInfo& record)
{
    DANTE_INFO("Dante_Devices::AddDevice(): '%s'", record.name.c_str());
    const int32_t id = sNextDeviceID.load();
    auto device = std::make_shared<Dante_Device>(GetService(), ShareKit(), id, record);
    // Entered before Initialize, so a lookup by name already finds the device while it is starting
    // up. The id counter moves on only at the end, so until then PeekNextDeviceID still returns
    // this device's id.
    mDevices[record.name] = {id, device};
    device->Initialize();
    AddChild(device.get());
    ++sNextDeviceID;
}

void Dante_Devices::RemoveDevice(const std::string& name)
{
    DANTE_INFO("Dante_Devices::RemoveDevice(): '%s'", name.c_str());
    const auto it = mDevices.find(name);
    if (it == mDevices.end())
        return;
    // The entry keeps the device alive while it is shut down and taken out of the folder, so the
    // erase has to come last.
    if (const std::shared_ptr<Dante_Device> device = it->second.device) {
        device->ShutdownDanteDevice();
        RemoveChild(device.get());
    }
    mDevices.erase(it);
    NotifyPropertyChanged(kDeviceList, std::string(), 0, nullptr);
}

// Serves callers that changed the table through AddDevice, which sends no "device_list" change of
// its own.
void Dante_Devices::SignalDeviceListChanged()
{
    DANTE_INFO("Dante_Devices::SignalDeviceListChanged");
    NotifyPropertyChanged(kDeviceList, std::string(), 0, nullptr);
}

void Dante_Devices::PutDeviceInUpdateState(const std::string& name)
{
    DANTE_INFO("Dante_Devices::PutDeviceInUpdateState(): '%s'", name.c_str());
    if (const std::shared_ptr<Dante_Device> device = GetDevice(name))
        device->PutInUpdateState();
}

std::shared_ptr<Dante_Device> Dante_Devices::GetDevice(const std::string& name) const
{
    const auto it = mDevices.find(name);
    return it == mDevices.end() ? nullptr : it->second.device;
}

// An unknown name gives -1, which stays distinct from kOther (0), the type of a known device of no
// special kind.
int32_t Dante_Devices::GetDeviceType(const std::string& name) const
{
    const std::shared_ptr<Dante_Device> device = GetDevice(name);
    return device ? device->GetDeviceType() : -1;
}

bool Dante_Devices::IsBrowsing() const
{
    const std::shared_ptr<Dante_Service> service = LockService();
    return service && service->GetBrowserHost();
}

void Dante_Devices::ShutdownAllDevices()
{
    // The devices are shut down only while the browser host stands, but the table is emptied
    // either way.
    if (IsBrowsing())
        for (const auto& [name, entry] : mDevices)
            if (entry.device)
                entry.device->ShutdownDanteDevice();
    mDevices.clear();
}

// Leaves the table and the devices in place; only their timers stop.
void Dante_Devices::StopDeviceTimers()
{
    if (!IsBrowsing())
        return;
    for (const auto& [name, entry] : mDevices)
        if (entry.device)
            entry.device->StopTimers();
}

void Dante_Devices::RemoveAllDevices()
{
    if (IsBrowsing())
        for (const auto& [name, entry] : mDevices)
            if (entry.device)
                entry.device->ShutdownDanteDevice();
    mDevices.clear();
    RemoveAllChildren();
    SignalDeviceListChanged();
}

void Dante_Devices::PollNodes()
{
    // Each R4Q node reports its GPIO state in answer.
    const std::shared_ptr<Dante_Service> service = LockService();
    // The service is locked once and held for the whole round, so the raw pointer passed on stays
    // valid for each send.
    for (const auto& [name, entry] : mDevices)
        if (entry.device && entry.device->GetDeviceType() == Dante_DeviceInfo::kR4Q)
            SendDeviceRequest(service.get(), name, Zov::eDanteDeviceRequest_GpioRefresh, 0);
}

void Dante_Devices::StartIdentify(const std::string& name)
{
    if (const std::shared_ptr<Dante_Device> device = GetDevice(name))
        device->StartIdentify();
}

void Dante_Devices::HandleMonitoringMessage(const std::string& name, uint16_t channelType,
                                            uint16_t direction, const std::vector<uint8_t>& head,
                                            const std::vector<uint8_t>& body)
{
    // The device gets pointers into the caller's vectors, which are good only for the duration of
    // this call.
    if (const std::shared_ptr<Dante_Device> device = GetDevice(name))
        device->HandleConMonMessage(channelType, direction, head.data(), head.size(), body.data(),
                                    body.size());
}

void Dante_Devices::RequestAllDeviceProperties()
{
    for (const auto& [name, entry] : mDevices)
        if (entry.device)
            entry.device->RequestDeviceProperties();
}

void Dante_Devices::GetNodeSettings(const std::vector<std::string>& names,
                                    std::map<std::string, Dante_NodeSettings>& out) const
{
    for (const std::string& name : names)
        if (const std::shared_ptr<Dante_Device> device = GetDevice(name)) {
            // Made afresh for each device, so values from the one before cannot carry over. Names
            // without a device add nothing to the output, and entries already there stay.
            Dante_NodeSettings settings;
            device->GetNodeSettings(settings);
            out[name] = settings;
        }
}

void Dante_Devices::ApplyNodeSettings(const std::map<std::string, Dante_NodeSettings>& settings)
{
    // Settings for a name without a device are dropped silently.
    for (const auto& [name, entry] : settings)
        if (const std::shared_ptr<Dante_Device> device = GetDevice(name))
            device->ApplyNodeSettings(entry);
}
