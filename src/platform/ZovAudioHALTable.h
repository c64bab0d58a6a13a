#pragma once
// An audio HAL that answers every read from a table of devices held in
// memory. The ALSA HAL fills the table when it lists the devices; the fake
// fills it from a JSON description. A read named in a device's (or the
// system object's) failing reads answers that status; a read of an object
// the table does not hold answers kBadObjectError.

#include "platform/ZovAudioHAL.h"

#include <map>
#include <mutex>

class ZovAudioHALTable : public ZovAudioHAL {
public:
    // Names of the reads that can be made to fail.
    static constexpr const char* kReadName = "name";
    static constexpr const char* kReadManufacturer = "manufacturer";
    static constexpr const char* kReadTransport = "transport";
    static constexpr const char* kReadUID = "uid";
    static constexpr const char* kReadModelUID = "model_uid";
    static constexpr const char* kReadInputs = "inputs";
    static constexpr const char* kReadOutputs = "outputs";
    static constexpr const char* kReadRates = "rates";
    static constexpr const char* kReadDevices = "devices";
    static constexpr const char* kReadDefaultInput = "default_input";
    static constexpr const char* kReadDefaultOutput = "default_output";

    struct Device {
        ObjectID mObject = kUnknownObject;
        std::optional<std::string> mName, mManufacturer, mUID, mModelUID;
        uint32_t mTransport = kTransportUnknown;
        StreamLayout mInputs, mOutputs;
        std::vector<RateRange> mRates;
        std::map<std::string, Status> mFailing; // read name -> status
    };
    struct Table {
        std::vector<Device> mDevices;
        ObjectID mDefaultInput = kUnknownObject;
        ObjectID mDefaultOutput = kUnknownObject;
        std::vector<PairedBluetoothDevice> mBluetooth;
        std::map<std::string, Status> mFailing;
    };

    Status GetDevices(std::vector<ObjectID>& devices) override;
    Status GetDefaultDevice(EScope scope, ObjectID& device) override;
    Status GetString(ObjectID device, EStringProperty property,
                     std::optional<std::string>& value) override;
    Status GetTransportType(ObjectID device, uint32_t& transport) override;
    Status GetStreamLayout(ObjectID device, EScope scope, StreamLayout& layout) override;
    Status GetNominalSampleRates(ObjectID device, std::vector<RateRange>& ranges) override;
    std::vector<PairedBluetoothDevice> GetPairedBluetoothDevices() override;

protected:
    void SetTable(Table table);

private:
    // Looks the device up and answers its failing status for the read:
    // kNoError with device set, or the status to answer. With mMutex held.
    Status Lookup(ObjectID object, const char* read, const Device*& device) const;

    mutable std::mutex mMutex;
    Table mTable;
};
