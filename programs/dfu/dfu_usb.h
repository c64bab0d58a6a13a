#pragma once
// The few USB operations the firmware tool needs, behind a small interface so
// that the flows can run against libusb on a real machine and against a
// scripted device in tests. Return codes follow libusb: >= 0 success (or a
// byte count), negative values are libusb error codes.

#include <cstdint>
#include <memory>
#include <vector>

namespace oskor {

// libusb's error codes, repeated here so that callers need no libusb header.
enum UsbError : int {
    eUsbErrorIo = -1,
    eUsbErrorInvalidParam = -2,
    eUsbErrorAccess = -3,
    eUsbErrorNoDevice = -4,
    eUsbErrorNotFound = -5,
    eUsbErrorBusy = -6,
    eUsbErrorTimeout = -7,
    eUsbErrorPipe = -9,
    eUsbErrorOther = -99,
};

struct UsbDeviceDescriptor {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
};

// The first alternate setting of one interface of the active configuration.
struct UsbInterfaceDescriptor {
    uint8_t bInterfaceNumber = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    std::vector<uint8_t> extra; // class-specific descriptors that follow it
};

class UsbHandle {
public:
    virtual ~UsbHandle() = default;
    // The string descriptor as ASCII, NUL-terminated; length or error.
    virtual int GetStringAscii(uint8_t index, unsigned char* data, int length) = 0;
    virtual int ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                unsigned int timeoutMs) = 0;
    virtual int ClaimInterface(int number) = 0;
    virtual int ReleaseInterface(int number) = 0;
    virtual int SetConfiguration(int configuration) = 0;
};

// One entry of a device listing.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual UsbDeviceDescriptor Descriptor() const = 0;
    // Interfaces of the active configuration; error when it cannot be read.
    virtual int ActiveConfigInterfaces(std::vector<UsbInterfaceDescriptor>& interfaces) const = 0;
    virtual int Open(std::unique_ptr<UsbHandle>& handle) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual int Init() = 0;
    virtual void Exit() = 0;
    // The attached devices in the bus's order; an empty list on failure.
    virtual std::vector<std::unique_ptr<UsbDevice>> ListDevices() = 0;
};

} // namespace oskor
