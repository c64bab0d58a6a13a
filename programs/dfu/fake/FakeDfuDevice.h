#pragma once
// A scripted USB device of the device line that follows the DFU 1.1 state
// machine (appIDLE, appDETACH, dfuIDLE, dfuDNLOAD-SYNC, dfuDNBUSY,
// dfuDNLOAD-IDLE, dfuMANIFEST-SYNC, dfuMANIFEST, dfuUPLOAD-IDLE, dfuERROR),
// answers the vendor requests, re-enumerates after a mode switch, and can be
// told to fail. FakeUsbBackend lists a set of them.

#include "dfu.h"
#include "dfu_usb.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace oskor {

struct FakeDfuConfig {
    uint16_t vid = 0x3A91;
    uint16_t pid = 0x0101;
    uint16_t dfuPid = 0x0101; // product id while in DFU mode
    uint16_t bcdDevice = 0x0123;
    std::string serial = "SN0001";
    std::string product = "Fake Interface";
    std::string manufacturer = "Fake Maker";
    uint8_t appDfuInterface = 3; // the DFU runtime interface in application mode
    uint16_t transferSize = 64;
    bool functionalDescriptor = true;
    bool activeConfig = true;
    bool startInDfu = false;

    uint32_t pollTimeoutMs = 0;
    int busyPollsPerBlock = 0; // status polls answered dfuDNBUSY before dfuDNLOAD-IDLE
    int manifestPolls = 0;     // status polls answered dfuMANIFEST after the end marker
    int absentListings = 1;    // listings the device misses while it re-enumerates
    bool neverReturns = false; // after a mode switch it does not come back
    int notIdlePolls = 0;      // GETSTATE answers appDETACH this often after entering DFU mode
    std::vector<uint8_t> firmware; // what an upload reads back
    bool uploadEndless = false;    // upload answers full blocks for ever
    bool record = true;            // keep the requests and the received image

    // Injected failures.
    int openError = 0;
    int claimError = 0;    // every claim fails with this
    int dfuClaimError = 0; // claims fail with this in DFU mode
    int errorAfterBlock = -1;   // dfuERROR on the first status poll after this block
    uint8_t errorStatus = 0x07; // errVERIFY
    struct FailRequest {
        uint8_t bRequest;
        int nth; // 0 for the first request of that kind
        int code;
    };
    std::vector<FailRequest> failRequests;
};

struct FakeRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    std::vector<uint8_t> data; // what the host sent
    unsigned int timeoutMs = 0;
};

class FakeDfuDevice {
public:
    explicit FakeDfuDevice(FakeDfuConfig config);

    FakeDfuConfig& Config() { return mConfig; }
    [[nodiscard]] bool InDfuMode() const { return mDfuMode; }
    uint8_t State() const { return mState; }
    uint8_t Status() const { return mStatus; }

    const std::vector<FakeRequest>& Requests() const { return mRequests; }
    // The requests with this bRequest, in order.
    std::vector<FakeRequest> RequestsOf(uint8_t bRequest) const;
    // The image as the device received it (blocks in arrival order).
    const std::vector<uint8_t>& Received() const { return mReceived; }
    // The next upload starts at the beginning of the firmware again.
    void RewindUpload() { mUploadOffset = 0; }
    int Opens() const { return mOpens; }
    const std::vector<int>& Claims() const { return mClaims; }
    const std::vector<int>& Configurations() const { return mConfigurations; }

    // Used by the fake backend and its handles.
    [[nodiscard]] bool TakeListing();
    int Generation() const { return mGeneration; }
    UsbDeviceDescriptor Descriptor() const;
    std::vector<UsbInterfaceDescriptor> Interfaces() const;
    int Open();
    int Claim(int number);
    int SetConfiguration(int configuration);
    int GetString(uint8_t index, unsigned char* data, int length) const;
    int Control(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                unsigned char* data, uint16_t wLength, unsigned int timeoutMs);

private:
    void Reenumerate(bool dfuMode);
    int Stall(uint8_t status);
    void AdvanceOnStatus();

    FakeDfuConfig mConfig;
    bool mDfuMode = false;
    uint8_t mState = eAppIdle;
    uint8_t mStatus = 0;
    int mGeneration = 0;
    int mAbsentLeft = 0;
    int mBusyLeft = 0;
    int mManifestLeft = 0;
    int mNotIdleLeft = 0;
    int mLastBlock = -1;
    size_t mUploadOffset = 0;
    int mOpens = 0;
    std::vector<int> mClaims;
    std::vector<int> mConfigurations;
    std::vector<FakeRequest> mRequests;
    std::array<int, 256> mRequestCounts{};
    std::vector<uint8_t> mReceived;
};

class FakeUsbBackend final : public UsbBackend {
public:
    FakeDfuDevice& Add(FakeDfuConfig config);
    FakeDfuDevice& Device(size_t index) { return *mDevices.at(index); }

    void SetInitError(int code) { mInitError = code; }
    int Inits() const { return mInits; }
    int Exits() const { return mExits; }

    int Init() override;
    void Exit() override { ++mExits; }
    std::vector<std::unique_ptr<UsbDevice>> ListDevices() override;

private:
    std::vector<std::shared_ptr<FakeDfuDevice>> mDevices;
    int mInitError = 0;
    int mInits = 0;
    int mExits = 0;
};

} // namespace oskor
