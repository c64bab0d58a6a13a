#pragma once
// The record of one browsed Dante device: built by the browser host, passed
// on by the devices folder and kept up to date by the device.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct Dante_DeviceInfo {
    // One network interface of the device.
    struct Interface {
        std::string ipAddress;
        std::string macAddress;
        bool staticAddress = false;
        bool up = false;
    };

    // Device type codes.
    static constexpr int32_t kOther = 0;
    static constexpr int32_t kV38N = 1;
    static constexpr int32_t kR4Q = 2;
    static constexpr int32_t kT6K = 3;

    std::string name;
    std::string routerInfo;
    std::string instanceId;
    std::string manufacturer;
    std::string model;
    std::string version;
    // The local adapter's address through which the device was browsed.
    std::string interfaceAddress;
    int32_t deviceType = kOther;
    std::string fwUpdateStatus;
    uint32_t fwUpdateProgress = 0;
    bool locked = false;
    uint32_t sampleRate = 0;
    std::set<int32_t> supportedSampleRates;
    uint32_t latency = 0;
    bool failSafe = false;
    std::vector<Interface> interfaces;
    bool switchedRedundancy = false;
    bool clockLocked = false;
};
