#pragma once
// The machine's audio hardware as the device manager reads it: a system
// object that lists audio devices by 32-bit object number and names the
// default input and output device, and per device a set of properties (name,
// manufacturer, transport, unique IDs, the channel layout of each direction,
// the nominal sample rates). Every read answers a status, 0 for success, as
// the system's audio property interface does; a failed read leaves its output
// as it was. Paired Bluetooth devices are listed here too, because the
// manager names nameless Bluetooth audio devices after them.
//
// The process makes its HAL through one factory: the ALSA one unless a test
// installed another (SetFactory), e.g. a ZovAudioHALFake fed by a JSON
// description. Reads are synchronous on the caller's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A four-character code, most significant byte first.
constexpr uint32_t ZovAudioFourCC(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

class ZovAudioHAL {
public:
    using ObjectID = uint32_t;
    using Status = int32_t;

    static constexpr ObjectID kUnknownObject = 0;
    static constexpr Status kNoError = 0;
    // Status of a read the object does not answer (the system's
    // "unknown property" code, four characters 'who?').
    static constexpr Status kUnknownPropertyError = 0x77686F3F;
    // Status of a read of an object that does not exist ('!obj').
    static constexpr Status kBadObjectError = 0x216F626A;

    // Transport types, four characters, most significant byte first.
    static constexpr uint32_t kTransportBuiltIn = ZovAudioFourCC("bltn");
    static constexpr uint32_t kTransportPCI = ZovAudioFourCC("pci ");
    static constexpr uint32_t kTransportThunderbolt = ZovAudioFourCC("thun");
    static constexpr uint32_t kTransportFireWire = ZovAudioFourCC("1394");
    static constexpr uint32_t kTransportUSB = ZovAudioFourCC("usb ");
    static constexpr uint32_t kTransportBluetooth = ZovAudioFourCC("blue");
    static constexpr uint32_t kTransportBluetoothLE = ZovAudioFourCC("blea");
    static constexpr uint32_t kTransportAggregate = ZovAudioFourCC("grup");
    static constexpr uint32_t kTransportVirtual = ZovAudioFourCC("virt");
    static constexpr uint32_t kTransportUnknown = 0;

    enum class EStringProperty { Name, Manufacturer, DeviceUID, ModelUID };
    enum class EScope { Input, Output };

    // One range of nominal sample rates; a single rate has equal ends.
    struct RateRange {
        double mMinimum = 0;
        double mMaximum = 0;
    };

    // A device's stream layout in one direction: the channel count of each
    // of its buffers. An empty layout is a direction without streams.
    using StreamLayout = std::vector<uint32_t>;

    struct PairedBluetoothDevice {
        std::array<uint8_t, 6> mAddress{};
        std::string mName;          // may be empty
        std::string mNameOrAddress; // the name, else the address as text
    };

    using Factory = std::function<std::shared_ptr<ZovAudioHAL>()>;

    virtual ~ZovAudioHAL() = default;

    // The system object.
    virtual Status GetDevices(std::vector<ObjectID>& devices) = 0;
    virtual Status GetDefaultDevice(EScope scope, ObjectID& device) = 0;

    // One device. A string property may be present but null (no text at
    // all), which leaves value empty and still succeeds.
    virtual Status GetString(ObjectID device, EStringProperty property,
                             std::optional<std::string>& value) = 0;
    virtual Status GetTransportType(ObjectID device, uint32_t& transport) = 0;
    virtual Status GetStreamLayout(ObjectID device, EScope scope, StreamLayout& layout) = 0;
    virtual Status GetNominalSampleRates(ObjectID device, std::vector<RateRange>& ranges) = 0;

    // The paired Bluetooth devices in the system's order; none when the
    // machine has no Bluetooth service.
    virtual std::vector<PairedBluetoothDevice> GetPairedBluetoothDevices() = 0;

    // "00-1A-7D-DA-71-13" or "00:1A:7D:DA:71:13" into six bytes; false when
    // malformed.
    [[nodiscard]] static bool ParseBluetoothAddress(const std::string& text, std::array<uint8_t, 6>& out);

    // The HAL of the machine (ALSA), or what the installed factory gives.
    static std::shared_ptr<ZovAudioHAL> Create();
    // Replaces the factory; null goes back to ALSA.
    static void SetFactory(Factory factory);
};
