#include "dfu_libusb.h"

#include <libusb.h>

namespace oskor {
namespace {

class LibusbHandle final : public UsbHandle {
public:
    explicit LibusbHandle(libusb_device_handle* handle) : mHandle(handle) {}
    ~LibusbHandle() override { libusb_close(mHandle); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    int GetStringAscii(uint8_t index, unsigned char* data, int length) override
    {
        return libusb_get_string_descriptor_ascii(mHandle, index, data, length);
    }
    int ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                        unsigned char* data, uint16_t wLength, unsigned int timeoutMs) override
    {
        return libusb_control_transfer(mHandle, bmRequestType, bRequest, wValue, wIndex, data,
                                       wLength, timeoutMs);
    }
    int ClaimInterface(int number) override { return libusb_claim_interface(mHandle, number); }
    int ReleaseInterface(int number) override { return libusb_release_interface(mHandle, number); }
    int SetConfiguration(int configuration) override
    {
        return libusb_set_configuration(mHandle, configuration);
    }

private:
    libusb_device_handle* mHandle;
};

class LibusbDevice final : public UsbDevice {
public:
    explicit LibusbDevice(libusb_device* device) : mDevice(libusb_ref_device(device)) {}
    ~LibusbDevice() override { libusb_unref_device(mDevice); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    UsbDeviceDescriptor Descriptor() const override
    {
        libusb_device_descriptor d{};
        UsbDeviceDescriptor out;
        if (libusb_get_device_descriptor(mDevice, &d) == 0) {
            out.idVendor = d.idVendor;
            out.idProduct = d.idProduct;
            out.bcdDevice = d.bcdDevice;
            out.iManufacturer = d.iManufacturer;
            out.iProduct = d.iProduct;
            out.iSerialNumber = d.iSerialNumber;
        }
        return out;
    }

    int ActiveConfigInterfaces(std::vector<UsbInterfaceDescriptor>& interfaces) const override
    {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_active_config_descriptor(mDevice, &config);
        if (rc != 0)
            return rc;
        interfaces.clear();
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& itf = config->interface[i];
            if (itf.num_altsetting < 1)
                continue;
            const libusb_interface_descriptor& alt = itf.altsetting[0];
            UsbInterfaceDescriptor out;
            out.bInterfaceNumber = alt.bInterfaceNumber;
            out.bInterfaceClass = alt.bInterfaceClass;
            out.bInterfaceSubClass = alt.bInterfaceSubClass;
            out.bInterfaceProtocol = alt.bInterfaceProtocol;
            if (alt.extra && alt.extra_length > 0)
                out.extra.assign(alt.extra, alt.extra + alt.extra_length);
            interfaces.push_back(std::move(out));
        }
        libusb_free_config_descriptor(config);
        return 0;
    }

    int Open(std::unique_ptr<UsbHandle>& handle) override
    {
        libusb_device_handle* raw = nullptr;
        const int rc = libusb_open(mDevice, &raw);
        if (rc != 0)
            return rc;
        handle = std::make_unique<LibusbHandle>(raw);
        return 0;
    }

private:
    libusb_device* mDevice;
};

} // namespace

LibusbBackend::~LibusbBackend()
{
    Exit();
}

int LibusbBackend::Init()
{
    if (mContext)
        return 0;
    return libusb_init(&mContext);
}

void LibusbBackend::Exit()
{
    if (mContext)
        libusb_exit(mContext);
    mContext = nullptr;
}

std::vector<std::unique_ptr<UsbDevice>> LibusbBackend::ListDevices()
{
    std::vector<std::unique_ptr<UsbDevice>> devices;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(mContext, &list);
    if (count < 0)
        return devices;
    for (ssize_t i = 0; i < count; ++i)
        devices.push_back(std::make_unique<LibusbDevice>(list[i]));
    libusb_free_device_list(list, 1);
    return devices;
}

} // namespace oskor
