#pragma once
// The folder "devices" of the Dante service: one Dante_Device per device the
// browser host sees, in a table keyed by the device's name (byte order),
// published as "device_list". Device ids count up for the process and are
// never reused. Every 5 s the R4Q nodes are polled. Main context only.

#include "runtime/dispatch/ZovDispatch.h"
#include "service/dante/Dante_DeviceInfo.h"
#include "service/dante/Dante_NodeSettings.h"
#include "service/dante/Dante_Objects.h"
#include "tree/ZovSrv_Folder.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Dante_Device;
class Dante_Service;

class Dante_Devices : public ZovSrv_Folder, public Dante_Objects {
public:
    static constexpr const char* kDeviceList = "device_list";
    static constexpr std::chrono::microseconds kPollInterval{5'000'000};

    struct DeviceEntry {
        int32_t id = 0;
        std::shared_ptr<Dante_Device> device;
    };

    // The service whose parts the folder and its devices use, held weakly.
    // The service its devices are made for; the kit they call is the
    // service's, or the one handed in (a folder made outside a service).
    explicit Dante_Devices(std::weak_ptr<Dante_Service> service,
                           std::shared_ptr<Dante_Kit> kit = nullptr);
    ~Dante_Devices() override;

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    void UpdateDevices(const std::vector<Dante_DeviceInfo>& records);
    void AddDevice(const Dante_DeviceInfo& record);
    void RemoveDevice(const std::string& name);
    void SignalDeviceListChanged();
    void PutDeviceInUpdateState(const std::string& name);
    void StartIdentify(const std::string& name);
    std::shared_ptr<Dante_Device> GetDevice(const std::string& name) const;
    int32_t GetDeviceType(const std::string& name) const;
    void ShutdownAllDevices();
    void StopDeviceTimers();
    void RemoveAllDevices();
    void PollNodes();
    void RequestAllDeviceProperties();
    // The node settings of each named device that exists.
    void GetNodeSettings(const std::vector<std::string>& names,
                         std::map<std::string, Dante_NodeSettings>& out) const;
    void ApplyNodeSettings(const std::map<std::string, Dante_NodeSettings>& settings);
    // Hands a monitoring message to the device of that name.
    void HandleMonitoringMessage(const std::string& name, uint16_t channelType, uint16_t direction,
                                 const std::vector<uint8_t>& head,
                                 const std::vector<uint8_t>& body);

    size_t GetDeviceCount() const { return mDevices.size(); }
    // The id the next device gets.
    static int32_t PeekNextDeviceID() { return sNextDeviceID.load(); }

private:
    // Whether the service's browser host stands.
    [[nodiscard]] bool IsBrowsing() const;

    std::map<std::string, DeviceEntry> mDevices;
    std::unique_ptr<ZovDispatchTimer> mPollTimer;

    static std::atomic<int32_t> sNextDeviceID;
};
