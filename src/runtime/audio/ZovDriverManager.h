#pragma once
// The list of the machine's audio devices. A refresh asks the platform part
// (FindConnectedDevices, GetUnsupportedDevices, PrepareDeviceList) for the
// devices present, orders them by category, compares them with the previous
// list by ID and tells the listeners what was added, removed or changed.
// Devices that are present but cannot be used (no valid sample rate) form a
// second list. The base finds no devices; ZovDriverManager_OSX reads them
// through the audio HAL.
//
// Devices of other makers are recognised through the brands file
// "drivers/brands.json" in the application's resources, read on the first
// such device (ZovDriverManagerBrands.cpp).
//
// No locks: every operation, notifications included, runs on the caller's
// thread; the owner uses a manager from one thread.

#include "foundation/ZovBroadcaster.h"
#include "foundation/log/ZovLogCategories.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

class ZovDriverManagerListener;

class ZovDriverManager : public ZovBroadcaster<ZovDriverManagerListener> {
public:
    enum EDeviceCategory : int32_t {
        eDeviceCategory_TarvikThunderbolt = 0,
        eDeviceCategory_TarvikFireWire = 1,
        eDeviceCategory_TarvikUSB = 2,
        eDeviceCategory_Pellin = 3,
        eDeviceCategory_ThirdPartyHigh = 4,
        eDeviceCategory_ThirdPartyMedium = 5,
        eDeviceCategory_ThirdPartyLow = 6,
        eDeviceCategory_BuiltIn = 7,
        eDeviceCategory_Unknown = 8,
        eDeviceCategory_Other = 9,
        eDeviceCategory_ASIO = 10,
        eDeviceCategory_WDM = 11,
    };
    static constexpr int32_t kFirstCategory = eDeviceCategory_TarvikThunderbolt;
    static constexpr int32_t kLastCategory = eDeviceCategory_WDM;

    // Model numbers of the maker's devices.
    enum EModel : int32_t {
        eModel_Tarvik = 4,
        eModel_PellinOriginal = 5, // first generation, or a model the table does not name
        eModel_None = 13,
    };

    // The text the analytics report gives a category ("unknown" for 8 and
    // for numbers outside 0 to 11).
    static std::string DeviceCategoryToString(int32_t category);

    struct Device {
        int32_t mCategory = eDeviceCategory_Other;
        int32_t mModel = eModel_None;
        bool mIsDefaultInput = false;
        bool mIsDefaultOutput = false;
        bool mIsUnsupported = false;
        std::string mID;
        std::string mName;
        std::string mManufacturer;
        std::string mTransport; // four characters, e.g. "usb "
        int32_t mNumInputs = 0;
        int32_t mNumOutputs = 0;
        int32_t mNumOutputsEnumerated = 0; // the output count as first enumerated
        std::vector<std::string> mInputChannelNames;
        std::vector<std::string> mOutputChannelNames;
    };
    using DeviceList = std::vector<Device>;

    // One brand of another maker as the brands file describes it.
    struct ThirdPartyBrand {
        std::string mName;
        std::vector<std::string> mPatterns; // regular expressions
        std::string mPriority;              // "high", "medium", anything else is low
        std::string mCategory;              // kept, not used for classification
    };

    ZovDriverManager() = default;
    ~ZovDriverManager() override = default;

    // Re-reads the devices and updates both lists, telling the listeners.
    void Refresh();

    void SetAudioDeviceID(const std::string& id, uint32_t objectNumber);
    // Stores the rates of a device; listeners hear SampleRatesChanged only
    // when the set differs from the one stored.
    void SetSampleRates(const std::string& id, const std::set<double>& rates);
    // The stored rates of a device that are valid sample rates.
    std::set<double> GetValidSampleRates(const std::string& id);
    // The dump of a device list, one entry at that level in "AudioDevice".
    void LogDevices(const std::string& header, const DeviceList& devices, ZovLog_Severity level);

    // The brands file. Load replaces mBrands (false: missing or unusable
    // file); Match sets a matching device's category to 4, 5 or 6 by the
    // brand's priority and loads the brands first when there are none.
    [[nodiscard]] bool LoadThirdPartyBrands();
    [[nodiscard]] bool MatchThirdPartyBrand(Device& device);
    // Where the brands file is read from: the application's resources
    // ("drivers/brands.json") unless a path was set; an empty path goes back
    // to the resources.
    void SetBrandsFilePath(const std::filesystem::path& path) { mBrandsFilePath = path; }
    std::filesystem::path GetBrandsFilePath() const;

    // Copies the device's channel names of one direction into names; true
    // when there are any.
    [[nodiscard]] virtual bool GetChannelNames(const Device& device, bool input,
                                 std::vector<std::string>& names);
    // Sets the channel counts and names of a connected device whose counts
    // differ from the numbers of names given, and tells the listeners.
    virtual void UpdateDeviceChannels(const std::string& id,
                                      const std::vector<std::string>& inputChannelNames,
                                      const std::vector<std::string>& outputChannelNames);
    // Tells every listener DeviceRemoved.
    virtual void DeviceRemoved(const Device& device);
    // The platform part; the base finds nothing and passes lists through.
    virtual DeviceList FindConnectedDevices() { return {}; }
    virtual DeviceList GetUnsupportedDevices() { return {}; }
    virtual DeviceList PrepareDeviceList(const DeviceList& devices) { return devices; }

    // Set before a single refresh when the manager only takes a snapshot:
    // the platform part then does not listen to the devices.
    bool mSnapshotOnly = false;
    DeviceList mConnectedDevices;
    DeviceList mUnsupportedDevices;
    std::map<std::string, uint32_t> mAudioDeviceIDs;
    std::map<std::string, std::set<double>> mSampleRates;
    std::vector<ThirdPartyBrand> mBrands;

private:
    void UpdateUnsupportedDevices(const DeviceList& devices);
    void UpdateConnectedDevices(const DeviceList& devices);

    std::filesystem::path mBrandsFilePath;
};

class ZovDriverManagerListener : public ZovListener<ZovDriverManagerListener> {
public:
    using Device = ZovDriverManager::Device;

    virtual void DeviceAdded(const Device& /*device*/) {}
    virtual void DeviceRemoved(const Device& /*device*/) {}
    virtual void DeviceChanged(const Device& /*device*/) {}
    virtual void UnsupportedDevicesChanged() {}
    virtual void SampleRatesChanged(const std::string& /*id*/) {}
    virtual void DevicesUpdated() {}
};
