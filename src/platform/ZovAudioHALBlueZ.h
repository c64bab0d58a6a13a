#pragma once
// Paired Bluetooth devices as BlueZ lists them: the objects that implement
// org.bluez.Device1 under the org.bluez service (its object manager's
// GetManagedObjects), in object-path order, keeping those whose "Paired" is
// true. Name is the device's "Name", name-or-address its "Alias" (which BlueZ
// fills with the address when there is no name), else the address.
// A bus without BlueZ, a refused call, a slow answer (past the time-out) or a
// malformed reply gives no devices.

#include "platform/ZovAudioHAL.h"

#include <cstdint>
#include <vector>

struct sd_bus;

namespace ZovAudioHALBlueZ {

constexpr uint64_t kDefaultTimeoutUs = 1000000;

std::vector<ZovAudioHAL::PairedBluetoothDevice> ReadPairedDevices(
    sd_bus* bus, uint64_t timeoutUs = kDefaultTimeoutUs);
// Opens a private connection to the system bus for the one call.
std::vector<ZovAudioHAL::PairedBluetoothDevice> ReadPairedDevicesFromSystemBus();

} // namespace ZovAudioHALBlueZ
