#pragma once
// The device manager of this machine: a ZovDriverManager whose platform
// part reads the devices through the audio HAL (ALSA unless a test installed
// another, platform/ZovAudioHAL.h) with its enumeration part
// ZovDriverManagerBase_OSX.
//
//     ZovDriverManager_OSX manager;
//     manager.mSnapshotOnly = true;
//     manager.Refresh();
//     for (const auto& device : manager.mConnectedDevices) ...

#include "runtime/audio/ZovDriverManager.h"
#include "runtime/audio/ZovDriverManagerBase_OSX.h"

#include <memory>

class ZovDriverManager_OSX : public ZovDriverManager {
public:
    explicit ZovDriverManager_OSX(std::shared_ptr<ZovAudioHAL> hal = ZovAudioHAL::Create());
    ~ZovDriverManager_OSX() override;

    DeviceList FindConnectedDevices() override;
    DeviceList GetUnsupportedDevices() override;
    DeviceList PrepareDeviceList(const DeviceList& devices) override;

    ZovDriverManagerBase_OSX& Enumeration() { return *mBase; }

private:
    std::unique_ptr<ZovDriverManagerBase_OSX> mBase;
};
