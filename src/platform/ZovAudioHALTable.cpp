/*
 * Answers audio device reads from one in-memory table guarded by a single mutex. A read that
 * returns a status takes the lock, checks whether it is listed as failing and only then copies the
 * answer out, so a failed read leaves the caller's output as it was. Reads about a device go
 * through Lookup, which joins the search with the failing check, while system reads consult the
 * table's own failing list. SetTable replaces the table whole, so an object ID handed out earlier
 * may no longer be found.
 */
#include "platform/ZovAudioHALTable.h"

namespace {

// A read that is not listed succeeds. Callers test the result as a condition, so a nonzero status
// ends the read.
ZovAudioHAL::Status FailingStatus(const std::map<std::string, ZovAudioHAL::Status>& failing,
                                  const char* read)
{
    const auto it = failing.find(read);
    return it == failing.end() ? ZovAudioHAL::kNoError : it->second;
}

} // namespace

void ZovAudioHALTable::SetTable(Table table)
{
    std::lock_guard lock(mMutex);
    mTable = std::move(table);
}

ZovAudioHAL::Status ZovAudioHALTable::Lookup(ObjectID object, const char* read,
                                             const Device*& device) const
{
    // The first entry with the ID wins if the table holds duplicates. The pointer handed back
    // points into mTable, so it is good only until mMutex is released, after which SetTable may
    // free the entry.
    for (const Device& entry : mTable.mDevices) {
        if (entry.mObject == object) {
            device = &entry;
            return FailingStatus(entry.mFailing, read);
        }
    }
    return kBadObjectError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetDevices(std::vector<ObjectID>& devices)
{
    std::lock_guard lock(mMutex);
    if (const Status status = FailingStatus(mTable.mFailing, kReadDevices))
        return status;
    devices.clear();
    for (const Device& device : mTable.mDevices)
        devices.push_back(device.mObject);
    return kNoError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetDefaultDevice(EScope scope, ObjectID& device)
{
    std::lock_guard lock(mMutex);
    const bool input = scope == EScope::Input;
    if (const Status status =
            FailingStatus(mTable.mFailing, input ? kReadDefaultInput : kReadDefaultOutput))
        return status;
    device = input ? mTable.mDefaultInput : mTable.mDefaultOutput;
    return kNoError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetString(ObjectID object, EStringProperty property,
                                                std::optional<std::string>& value)
{
    const char* read = kReadName;
    // A pointer to member picks the field before the device is known, so one lookup serves all
    // four properties.
    std::optional<std::string> Device::*text = &Device::mName;
    switch (property) {
    case EStringProperty::Name:
        break;
    case EStringProperty::Manufacturer:
        read = kReadManufacturer;
        text = &Device::mManufacturer;
        break;
    case EStringProperty::DeviceUID:
        read = kReadUID;
        text = &Device::mUID;
        break;
    case EStringProperty::ModelUID:
        read = kReadModelUID;
        text = &Device::mModelUID;
        break;
    }
    std::lock_guard lock(mMutex);
    const Device* device = nullptr;
    if (const Status status = Lookup(object, read, device))
        return status;
    // A device without this text still answers kNoError, with value empty.
    value = device->*text;
    return kNoError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetTransportType(ObjectID object, uint32_t& transport)
{
    std::lock_guard lock(mMutex);
    const Device* device = nullptr;
    if (const Status status = Lookup(object, kReadTransport, device))
        return status;
    transport = device->mTransport;
    return kNoError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetStreamLayout(ObjectID object, EScope scope,
                                                      StreamLayout& layout)
{
    const bool input = scope == EScope::Input;
    std::lock_guard lock(mMutex);
    const Device* device = nullptr;
    if (const Status status = Lookup(object, input ? kReadInputs : kReadOutputs, device))
        return status;
    layout = input ? device->mInputs : device->mOutputs;
    return kNoError;
}

ZovAudioHAL::Status ZovAudioHALTable::GetNominalSampleRates(ObjectID object,
                                                            std::vector<RateRange>& ranges)
{
    std::lock_guard lock(mMutex);
    const Device* device = nullptr;
    if (const Status status = Lookup(object, kReadRates, device))
        return status;
    ranges = device->mRates;
    return kNoError;
}

std::vector<ZovAudioHAL::PairedBluetoothDevice> ZovAudioHALTable::GetPairedBluetoothDevices()
{
    // There is no status to return here, so the failing lists have no effect on this read.
    std::lock_guard lock(mMutex);
    return mTable.mBluetooth;
}
