/*
 * Forwards the platform steps to an owned enumeration object, which stores what it finds back in
 * this manager.
 */
#include "runtime/audio/ZovDriverManager_OSX.h"

ZovDriverManager_OSX::ZovDriverManager_OSX(std::shared_ptr<ZovAudioHAL> hal)
    : mBase(std::make_unique<ZovDriverManagerBase_OSX>(*this, std::move(hal)))
{
}

ZovDriverManager_OSX::~ZovDriverManager_OSX()
{
    // The enumeration part refers to this manager, so it is destroyed while the manager still
    // exists.
    mBase.reset();
}

ZovDriverManager::DeviceList ZovDriverManager_OSX::FindConnectedDevices()
{
    return mBase->FindConnectedDevices();
}

ZovDriverManager::DeviceList ZovDriverManager_OSX::GetUnsupportedDevices()
{
    return mBase->mUnsupportedDevices;
}

ZovDriverManager::DeviceList ZovDriverManager_OSX::PrepareDeviceList(const DeviceList& devices)
{
    return ZovDriverManagerBase_OSX::PrepareDeviceList(devices);
}
