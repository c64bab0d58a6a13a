#pragma once
// The audio hardware of a Linux machine through ALSA. Each sound card is one
// device, its object number the card index + 1. The card's PCM devices are
// its streams: each one that plays (records) is one output (input) buffer
// with the PCM's largest channel count, and the nominal rates are the common
// rates that any of them accepts. A PCM that another program holds open is
// described by its current parameters (/proc/asound), so a device in use
// still shows its channels and the rate it runs at.
//
// Transport, manufacturer and IDs come from the card's device in sysfs:
// USB interfaces are "usb ", FireWire units "1394", PCI cards "pci " (or
// "thun" when the PCI device sits behind a removable, Thunderbolt-style
// port); HD-audio controllers fixed in the machine and platform (SoC) cards
// are built in ("bltn"); the loopback and dummy drivers and cards without a
// device are virtual ("virt"). The device UID is
// "ALSA:<bus>:<manufacturer>:<card name>:<bus address>", the model UID
// "<bus>:<vendor id>:<product id>" where the bus gives them.
//
// Devices are read when GetDevices runs; the per-device reads answer from
// that reading. Paired Bluetooth devices come from BlueZ on the system bus
// (none when there is no bus or no BlueZ). A machine without sound cards
// lists no devices and nothing fails.

#include "platform/ZovAudioHALTable.h"

#include <filesystem>

class ZovAudioHALAlsa : public ZovAudioHALTable {
public:
    // What sysfs tells of one card.
    struct SysfsInfo {
        std::string mBus;            // "usb", "pci", "firewire", "platform", ... or empty
        std::string mDriver;         // the device's driver, e.g. "snd_hda_intel"
        std::string mBusAddress;     // e.g. "1-2" or "0000:00:1f.3"
        std::string mManufacturer;   // empty when the bus does not name one
        std::string mVendorID, mProductID;
        uint32_t mTransport = kTransportVirtual;
    };

    // The current parameters of an open PCM, from its hw_params text.
    struct OpenParameters {
        uint32_t mChannels = 0;
        double mRate = 0;
    };

    // The rates tried on every PCM, in increasing order.
    static const std::vector<double>& CommonRates();

    explicit ZovAudioHALAlsa(std::filesystem::path sysRoot = "/sys",
                             std::filesystem::path procRoot = "/proc");

    // Reads every card again, then lists them.
    Status GetDevices(std::vector<ObjectID>& devices) override;
    Status GetDefaultDevice(EScope scope, ObjectID& device) override;
    std::vector<PairedBluetoothDevice> GetPairedBluetoothDevices() override;

    // The sysfs description of card index `card` below sysRoot.
    static SysfsInfo ReadSysfs(const std::filesystem::path& sysRoot, int card);
    // Parses "/proc/asound/cardN/pcmDp/sub0/hw_params"; false when the PCM is
    // closed or the text holds no channel count.
    [[nodiscard]] static bool ParseOpenParameters(const std::string& text, OpenParameters& out);
    // The device UID and model UID of a card after the rules above.
    static std::string MakeDeviceUID(const SysfsInfo& info, const std::string& cardName,
                                     const std::string& cardID);
    static std::optional<std::string> MakeModelUID(const SysfsInfo& info);

private:
    Device ReadCard(int index) const;
    // Adds the streams of one direction of the card's PCM devices.
    void ReadStreams(int index, bool input, Device& card) const;

    std::filesystem::path mSysRoot;
    std::filesystem::path mProcRoot;
};
