#pragma once
// USB Device Firmware Upgrade (1.1) class requests, the vendor requests of the
// device line, and the firmware download and upload loops.

#include "dfu_clock.h"
#include "dfu_output.h"
#include "dfu_usb.h"

#include <cstddef>
#include <cstdint>

namespace oskor {

inline constexpr uint8_t kDfuRequestOut = 0x21; // host to device, class, interface
inline constexpr uint8_t kDfuRequestIn = 0xA1;  // device to host, class, interface

enum DfuRequest : uint8_t {
    eDfuDetach = 0,
    eDfuDnload = 1,
    eDfuUpload = 2,
    eDfuGetStatus = 3,
    eDfuClrStatus = 4,
    eDfuGetState = 5,
    eDfuAbort = 6,
    ePellinResetDevice = 0xF0,
    ePellinRevertFactory = 0xF1,
    ePellinResetIntoDfu = 0xF2,
    ePellinResetFromDfu = 0xF3,
    ePellinDnloadNotify = 0xF4,
    ePellinSaveState = 0xF5,
    ePellinRestoreState = 0xF6,
};

enum DfuState : uint8_t {
    eAppIdle = 0,
    eAppDetach = 1,
    eDfuIdle = 2,
    eDfuDnloadSync = 3,
    eDfuDnBusy = 4,
    eDfuDnloadIdle = 5,
    eDfuManifestSync = 6,
    eDfuManifest = 7,
    eDfuManifestWaitReset = 8,
    eDfuUploadIdle = 9,
    eDfuError = 10,
};

inline constexpr unsigned int kDfuTimeoutMs = 1000;
// A device that never answers an upload request must not hang the tool.
inline constexpr unsigned int kDfuUploadTimeoutMs = 5000;
// Block numbers travel in 16 bits; the last one is kept for the end marker.
inline constexpr size_t kDfuMaxBlocks = 0xFFFF;

struct dfu_status {
    uint8_t bStatus = 0;
    uint32_t bwPollTimeout = 0;
    uint8_t bState = 0;
    uint8_t iString = 0;
};

// Everything a transfer needs: the open device, the clock for the status
// waits, and where messages and progress go.
struct DfuLink {
    UsbHandle& devh;
    DfuClock& clock;
    DfuOutput& out;
};

int dfu_detach(UsbHandle& devh, uint16_t interface, uint16_t timeout);
int dfu_download(UsbHandle& devh, uint16_t interface, uint16_t block, unsigned char* data,
                 uint16_t length);
int dfu_upload(UsbHandle& devh, uint16_t interface, uint16_t block, unsigned char* data,
               uint16_t length);
int dfu_getStatus(UsbHandle& devh, uint16_t interface, dfu_status& status);
int dfu_clrStatus(UsbHandle& devh, uint16_t interface);
int dfu_getState(UsbHandle& devh, uint16_t interface);
int dfu_abort(UsbHandle& devh, uint16_t interface);

int pellin_dfu_resetdevice(UsbHandle& devh, uint16_t interface);
int pellin_dfu_revertfactory(UsbHandle& devh);
int pellin_dfu_resetintodfu(UsbHandle& devh, uint16_t interface);
int pellin_dfu_resetfromdfu(UsbHandle& devh, uint16_t interface);
int pellin_dfu_dnload_notify(UsbHandle& devh, uint16_t interface, uint16_t value);
int pellin_dfu_save_state(UsbHandle& devh, uint16_t interface);
int pellin_dfu_restore_state(UsbHandle& devh, uint16_t interface);

// Polls GETSTATUS until the device is idle again; 0, or -1 on error, on
// dfuERROR (after clearing it) or when the polls run out.
int wait_for_download_complete(DfuLink& link, int polls);

// Flashes an image from a file (fromFile) or from memory. maxSize, when not 0,
// is the largest image the device takes. 0 or -1.
int write_dfu_image(DfuLink& link, bool fromFile, const char* path, const unsigned char* data,
                    size_t size, uint16_t blockSize, size_t maxSize = 0);

// Reads the firmware back into the file at path. maxSize as above. 0 or -1;
// on failure an existing file at path is left as it was.
int read_dfu_image(DfuLink& link, const char* path, uint16_t blockSize, size_t maxSize = 0);

} // namespace oskor
