#pragma once
// The USB operations of the firmware tool backed by libusb-1.0.

#include "dfu_usb.h"

struct libusb_context;

namespace oskor {

class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend() = default;
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    int Init() override;
    void Exit() override;
    std::vector<std::unique_ptr<UsbDevice>> ListDevices() override;

private:
    libusb_context* mContext = nullptr;
};

} // namespace oskor
