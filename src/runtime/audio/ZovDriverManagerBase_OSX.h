#pragma once
// The enumeration part of the device manager: turns each device of the audio
// HAL into a device record (name, manufacturer, transport, ID, channel
// counts, sample rates, default-device flags), rejects the devices that
// cannot be used, classifies the rest (DetermineType) and keeps the devices
// that are present but have no valid sample rate as the unsupported list.
// Nothing here listens for changes: the list is as fresh as the last
// enumeration.

#include "platform/ZovAudioHAL.h"
#include "runtime/audio/ZovDriverManager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZovDriverManagerBase_OSX {
public:
    using Device = ZovDriverManager::Device;
    using DeviceList = ZovDriverManager::DeviceList;
    using ObjectID = ZovAudioHAL::ObjectID;

    // The maker's Pellin models: a lower-case text that a device ID holds
    // and the model number it gives. The first entry the ID holds decides.
    struct PellinModel {
        const char* mText;
        int32_t mModel;
    };
    static const std::vector<PellinModel>& PellinModels();

    ZovDriverManagerBase_OSX(ZovDriverManager& manager, std::shared_ptr<ZovAudioHAL> hal);
    virtual ~ZovDriverManagerBase_OSX() = default;
    ZovDriverManagerBase_OSX(const ZovDriverManagerBase_OSX&) = delete;
    ZovDriverManagerBase_OSX& operator=(const ZovDriverManagerBase_OSX&) = delete;

    // The accepted devices in the HAL's order; fills mUnsupportedDevices.
    DeviceList FindConnectedDevices();
    // Fills one record; true when the device is accepted.
    [[nodiscard]] bool Get(ObjectID device, Device& record);
    // Sets the default-device flags.
    void GetSystemDeviceInfo(ObjectID device, Device& record);
    // Sets mCategory (and mModel of the maker's devices) from the name,
    // manufacturer, transport and ID.
    void DetermineType(Device& record);
    // Drops the maker's aggregated devices and puts the complete devices
    // (inputs and outputs, or a built-in half while another built-in device
    // is present) before the others.
    static DeviceList PrepareDeviceList(const DeviceList& devices);

    // Starts listening to one device's changes. There is no such listening:
    // a call reports a failed check. It is called only while the manager is
    // not taking a snapshot.
    virtual void ListenToDevice(ObjectID device);

    // The devices of the last enumeration that have no valid sample rate.
    DeviceList mUnsupportedDevices;

private:
    // The channel count of one direction; false when it cannot be read.
    [[nodiscard]] bool GetChannelCount(ObjectID device, ZovAudioHAL::EScope scope, int32_t& count);
    // The ends of every rate range; false when there are none.
    [[nodiscard]] bool GetSampleRates(ObjectID device, std::set<double>& rates);
    // The name of a paired Bluetooth device whose address starts the ID.
    std::string FindBluetoothName(const std::string& id);

    ZovDriverManager& mManager;
    std::shared_ptr<ZovAudioHAL> mHAL;
};
