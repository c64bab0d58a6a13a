#include "FakeDfuDevice.h"

#include <algorithm>
#include <cstring>

namespace oskor {
namespace {

constexpr uint8_t kErrTarget = 0x01;
constexpr uint8_t kErrNotDone = 0x09;
constexpr uint8_t kErrStalledPkt = 0x0F;

class FakeHandle final : public UsbHandle {
public:
    FakeHandle(std::shared_ptr<FakeDfuDevice> device, int generation)
        : mDevice(std::move(device)), mGeneration(generation)
    {
    }
    int GetStringAscii(uint8_t index, unsigned char* data, int length) override
    {
        return Gone() ? eUsbErrorNoDevice : mDevice->GetString(index, data, length);
    }
    int ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                        unsigned char* data, uint16_t wLength, unsigned int timeoutMs) override
    {
        if (Gone())
            return eUsbErrorNoDevice;
        return mDevice->Control(bmRequestType, bRequest, wValue, wIndex, data, wLength, timeoutMs);
    }
    int ClaimInterface(int number) override
    {
        return Gone() ? eUsbErrorNoDevice : mDevice->Claim(number);
    }
    int ReleaseInterface(int) override { return Gone() ? eUsbErrorNoDevice : 0; }
    int SetConfiguration(int configuration) override
    {
        return Gone() ? eUsbErrorNoDevice : mDevice->SetConfiguration(configuration);
    }

private:
    // A handle from before a re-enumeration reaches nothing.
    bool Gone() const { return mDevice->Generation() != mGeneration; }

    std::shared_ptr<FakeDfuDevice> mDevice;
    int mGeneration;
};

class FakeListedDevice final : public UsbDevice {
public:
    explicit FakeListedDevice(std::shared_ptr<FakeDfuDevice> device)
        : mDevice(std::move(device)), mGeneration(mDevice->Generation())
    {
    }
    UsbDeviceDescriptor Descriptor() const override { return mDevice->Descriptor(); }
    int ActiveConfigInterfaces(std::vector<UsbInterfaceDescriptor>& interfaces) const override
    {
        if (!mDevice->Config().activeConfig)
            return eUsbErrorNotFound;
        interfaces = mDevice->Interfaces();
        return 0;
    }
    int Open(std::unique_ptr<UsbHandle>& handle) override
    {
        if (mDevice->Generation() != mGeneration)
            return eUsbErrorNoDevice;
        const int rc = mDevice->Open();
        if (rc != 0)
            return rc;
        handle = std::make_unique<FakeHandle>(mDevice, mGeneration);
        return 0;
    }

private:
    std::shared_ptr<FakeDfuDevice> mDevice;
    int mGeneration;
};

UsbInterfaceDescriptor make_interface(uint8_t number, uint8_t cls, uint8_t subclass,
                                      uint8_t protocol)
{
    UsbInterfaceDescriptor itf;
    itf.bInterfaceNumber = number;
    itf.bInterfaceClass = cls;
    itf.bInterfaceSubClass = subclass;
    itf.bInterfaceProtocol = protocol;
    return itf;
}

} // namespace

FakeDfuDevice::FakeDfuDevice(FakeDfuConfig config) : mConfig(std::move(config))
{
    mDfuMode = mConfig.startInDfu;
    mState = mDfuMode ? eDfuIdle : eAppIdle;
}

std::vector<FakeRequest> FakeDfuDevice::RequestsOf(uint8_t bRequest) const
{
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : mRequests)
        if (r.bRequest == bRequest)
            out.push_back(r);
    return out;
}

bool FakeDfuDevice::TakeListing()
{
    if (mAbsentLeft > 0) {
        if (mAbsentLeft != std::numeric_limits<int>::max())
            --mAbsentLeft;
        return false;
    }
    return true;
}

UsbDeviceDescriptor FakeDfuDevice::Descriptor() const
{
    UsbDeviceDescriptor d;
    d.idVendor = mConfig.vid;
    d.idProduct = mDfuMode ? mConfig.dfuPid : mConfig.pid;
    d.bcdDevice = mConfig.bcdDevice;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    return d;
}

std::vector<UsbInterfaceDescriptor> FakeDfuDevice::Interfaces() const
{
    std::vector<UsbInterfaceDescriptor> out;
    UsbInterfaceDescriptor dfu;
    if (mDfuMode) {
        dfu = make_interface(0, 0xFE, 0x01, 0x02);
    } else {
        out.push_back(make_interface(0, 0x01, 0x01, 0x20)); // audio control
        out.push_back(make_interface(1, 0x01, 0x02, 0x20)); // audio streaming
        dfu = make_interface(mConfig.appDfuInterface, 0xFE, 0x01, 0x01);
    }
    // An unrelated class descriptor first, so the walk has to step over it.
    dfu.extra = {0x04, 0x24, 0x00, 0x00};
    if (mConfig.functionalDescriptor) {
        const uint16_t size = mConfig.transferSize;
        const uint8_t functional[] = {0x09, 0x21, 0x0B, 0xFF, 0x00, static_cast<uint8_t>(size),
                                      static_cast<uint8_t>(size >> 8), 0x10, 0x01};
        dfu.extra.insert(dfu.extra.end(), std::begin(functional), std::end(functional));
    }
    out.push_back(std::move(dfu));
    return out;
}

int FakeDfuDevice::Open()
{
    if (mConfig.openError != 0)
        return mConfig.openError;
    ++mOpens;
    return 0;
}

int FakeDfuDevice::Claim(int number)
{
    if (mConfig.claimError != 0)
        return mConfig.claimError;
    if (mDfuMode && mConfig.dfuClaimError != 0)
        return mConfig.dfuClaimError;
    mClaims.push_back(number);
    return 0;
}

int FakeDfuDevice::SetConfiguration(int configuration)
{
    mConfigurations.push_back(configuration);
    return 0;
}

int FakeDfuDevice::GetString(uint8_t index, unsigned char* data, int length) const
{
    const std::string* text = nullptr;
    switch (index) {
    case 1: text = &mConfig.manufacturer; break;
    case 2: text = &mConfig.product; break;
    case 3: text = &mConfig.serial; break;
    default: return eUsbErrorInvalidParam;
    }
    if (length <= 0)
        return eUsbErrorInvalidParam;
    const int n = std::min(static_cast<int>(text->size()), length - 1);
    std::memcpy(data, text->data(), static_cast<size_t>(n));
    data[n] = 0;
    return n;
}

void FakeDfuDevice::Reenumerate(bool dfuMode)
{
    ++mGeneration;
    mDfuMode = dfuMode;
    mAbsentLeft = mConfig.neverReturns ? std::numeric_limits<int>::max() : mConfig.absentListings;
    mState = dfuMode ? eDfuIdle : eAppIdle;
    mStatus = 0;
    mNotIdleLeft = dfuMode ? mConfig.notIdlePolls : 0;
    mUploadOffset = 0;
    mLastBlock = -1;
}

int FakeDfuDevice::Stall(uint8_t status)
{
    mState = eDfuError;
    mStatus = status;
    return eUsbErrorPipe;
}

void FakeDfuDevice::AdvanceOnStatus()
{
    switch (mState) {
    case eDfuDnloadSync:
    case eDfuDnBusy:
        if (mBusyLeft > 0) {
            --mBusyLeft;
            mState = eDfuDnBusy;
        } else if (mLastBlock == mConfig.errorAfterBlock) {
            mState = eDfuError;
            mStatus = mConfig.errorStatus;
        } else {
            mState = eDfuDnloadIdle;
        }
        break;
    case eDfuManifestSync:
    case eDfuManifest:
        if (mManifestLeft > 0) {
            --mManifestLeft;
            mState = eDfuManifest;
        } else {
            mState = eDfuIdle;
        }
        break;
    default:
        break;
    }
}

int FakeDfuDevice::Control(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                           uint16_t wIndex, unsigned char* data, uint16_t wLength,
                           unsigned int timeoutMs)
{
    FakeRequest request{bmRequestType, bRequest, wValue, wIndex, wLength, {}, timeoutMs};
    if (mConfig.record && !(bmRequestType & 0x80) && data && wLength > 0)
        request.data.assign(data, data + wLength);
    const int seen = mRequestCounts[bRequest]++;
    if (mConfig.record)
        mRequests.push_back(std::move(request));
    for (const FakeDfuConfig::FailRequest& f : mConfig.failRequests)
        if (f.bRequest == bRequest && f.nth == seen)
            return f.code;

    switch (bRequest) {
    case ePellinResetDevice:
        Reenumerate(false);
        return 0;
    case ePellinResetIntoDfu:
        if (!mDfuMode) {
            mState = eAppDetach;
            Reenumerate(true);
        }
        return 0;
    case ePellinResetFromDfu:
        if (mDfuMode)
            Reenumerate(false);
        return 0;
    case ePellinRevertFactory:
    case ePellinDnloadNotify:
    case ePellinSaveState:
    case ePellinRestoreState:
        return 0;
    default:
        break;
    }

    if (!mDfuMode) {
        // Only the state and status are answered in application mode.
        if (bRequest == eDfuGetState && wLength >= 1) {
            data[0] = mState;
            return 1;
        }
        if (bRequest == eDfuGetStatus && wLength >= 6) {
            std::memset(data, 0, 6);
            data[4] = mState;
            return 6;
        }
        return eUsbErrorPipe;
    }

    switch (bRequest) {
    case eDfuGetState:
        if (wLength < 1)
            return eUsbErrorPipe;
        if (mNotIdleLeft > 0) {
            --mNotIdleLeft;
            data[0] = eAppDetach;
            return 1;
        }
        data[0] = mState;
        return 1;
    case eDfuGetStatus: {
        if (wLength < 6)
            return eUsbErrorPipe;
        AdvanceOnStatus();
        const uint32_t poll = mConfig.pollTimeoutMs;
        data[0] = mStatus;
        data[1] = static_cast<uint8_t>(poll);
        data[2] = static_cast<uint8_t>(poll >> 8);
        data[3] = static_cast<uint8_t>(poll >> 16);
        data[4] = mState;
        data[5] = 0;
        return 6;
    }
    case eDfuClrStatus:
        if (mState != eDfuError)
            return Stall(kErrStalledPkt);
        mState = eDfuIdle;
        mStatus = 0;
        return 0;
    case eDfuAbort:
        mState = eDfuIdle;
        return 0;
    case eDfuDnload:
        if (mState != eDfuIdle && mState != eDfuDnloadIdle)
            return Stall(kErrStalledPkt);
        if (wLength == 0) {
            if (mState == eDfuIdle)
                return Stall(kErrNotDone);
            mState = eDfuManifestSync;
            mManifestLeft = mConfig.manifestPolls;
            return 0;
        }
        if (mConfig.record)
            mReceived.insert(mReceived.end(), data, data + wLength);
        mLastBlock = wValue;
        mBusyLeft = mConfig.busyPollsPerBlock;
        mState = eDfuDnloadSync;
        return wLength;
    case eDfuUpload: {
        if (mState != eDfuIdle && mState != eDfuUploadIdle)
            return Stall(kErrStalledPkt);
        size_t n = wLength;
        if (mConfig.uploadEndless) {
            std::memset(data, 0xA5, n);
        } else {
            n = std::min<size_t>(wLength, mConfig.firmware.size() - mUploadOffset);
            if (n > 0)
                std::memcpy(data, mConfig.firmware.data() + mUploadOffset, n);
            mUploadOffset += n;
        }
        mState = n < wLength ? eDfuIdle : eDfuUploadIdle;
        return static_cast<int>(n);
    }
    default:
        return Stall(kErrTarget);
    }
}

FakeDfuDevice& FakeUsbBackend::Add(FakeDfuConfig config)
{
    mDevices.push_back(std::make_shared<FakeDfuDevice>(std::move(config)));
    return *mDevices.back();
}

int FakeUsbBackend::Init()
{
    ++mInits;
    return mInitError;
}

std::vector<std::unique_ptr<UsbDevice>> FakeUsbBackend::ListDevices()
{
    std::vector<std::unique_ptr<UsbDevice>> out;
    for (const std::shared_ptr<FakeDfuDevice>& device : mDevices)
        if (device->TakeListing())
            out.push_back(std::make_unique<FakeListedDevice>(device));
    return out;
}

} // namespace oskor
