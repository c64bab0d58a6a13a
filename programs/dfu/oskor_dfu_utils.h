#pragma once
// oskor_dfu_utils: command line and flows of the USB firmware-update tool.
// One run handles one option on one device (or all of them for
// --reboot_all), prints JSON lines and ends with 0 or 255.

#include "dfu_clock.h"
#include "dfu_output.h"
#include "dfu_usb.h"
#include "url_download.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace oskor {

inline constexpr int kDfuExitFailure = 255;

struct SupportedDevice {
    uint16_t vid = 0;
    uint16_t pid = 0;
    size_t maxImageSize = 0; // largest firmware the device takes; 0 when not known
};

// The device line's (vendor id, product id) pairs, set for this build.
std::span<const SupportedDevice> default_supported_devices();

// What a run works with: the USB layer, the clock for its waits, where output
// goes, and which devices it may touch.
struct DfuEnv {
    UsbBackend& usb;
    DfuClock& clock;
    DfuOutput& out;
    std::span<const SupportedDevice> supported = default_supported_devices();
    const char* buildDate = __DATE__;
    const char* buildTime = __TIME__;
};

// The state of one run: the open device and what was read from it.
struct DfuRun {
    std::unique_ptr<UsbHandle> devh;
    int pellin_dfu_if = 0;
    char deviceName[256] = {};
    char deviceManufacturer[256] = {};
    char deviceSerial[256] = {};
    uint16_t device_vid = 0;
    uint16_t device_pid = 0;
    int fw_major = 0;
    int fw_minor = 0;
    uint16_t block_size = 0;
    size_t max_image_size = 0;
    std::string download_link;
    MemoryStruct downloaded_file;
};

int bcd_to_decimal(uint8_t value);

// wTransferSize of the DFU functional descriptor among the interface's extra
// descriptors; 0 when there is none.
uint16_t get_update_block_size(const UsbInterfaceDescriptor& interface);

// Opens the first supported device whose serial is serial (any when null) and
// reads its strings, ids, firmware version, DFU interface and block size.
// Devices that cannot be opened are passed over.
bool find_pellin_device(DfuEnv& env, DfuRun& run, const char* serial);
bool find_any_pellin_device(DfuEnv& env, DfuRun& run);

// Sends the reset request to the DFU interfaces of every supported device.
void reboot_all(DfuEnv& env);

std::string help_text();
std::string version_line(const char* buildDate, const char* buildTime);

// Runs the command line; returns the exit status.
int process(int argc, const char* const* argv, DfuEnv& env);

} // namespace oskor
