/*
 * Builds one record per HAL device and drops those that cannot be read or used.
 * FindConnectedDevices drives the pass: for each ID, Get reads texts, transport, channel counts
 * and rates through mHAL, fills gaps in name and ID, then has the device classified and its
 * default flags set. IDs and rates are stored in the shared manager on the way, and the manager's
 * answer about valid rates decides between the result and mUnsupportedDevices. PrepareDeviceList
 * is static and needs only a finished list.
 */
#include "runtime/audio/ZovDriverManagerBase_OSX.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "runtime/audio/ZovDriverManagerLog.h"

#include <cstdio>
#include <limits>

namespace {

using EScope = ZovAudioHAL::EScope;
using EStringProperty = ZovAudioHAL::EStringProperty;
using ZovStringUtils::ToLowerCopy;

// Fills text from a string property: false on a failed read; a null text
// leaves it as it was.
bool ReadString(ZovAudioHAL& hal, ZovAudioHAL::ObjectID device, EStringProperty property,
                std::string& text)
{
    std::optional<std::string> value;
    if (hal.GetString(device, property, value) != ZovAudioHAL::kNoError)
        return false;
    // Get relies on this: a text the HAL does not have stays empty in the record and is replaced
    // by a fallback, while a failed read rejects the device.
    if (value)
        text = *value;
    return true;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares as different, so no length check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// The texts are searched in a lower-cased ID, so they must be lower-case themselves. A new model
// has to stand before any entry whose text is contained in its own.
const std::vector<ZovDriverManagerBase_OSX::PellinModel>& ZovDriverManagerBase_OSX::PellinModels()
{
    // The product designations; the second-generation names come in two
    // spellings, and the longer texts come first so that "pellin 4 mk2" is
    // not taken for "pellin 4".
    static const std::vector<PellinModel> models = {
        {"pellin mini", 6},    {"pellin 4 mk2", 10},  {"pellin 8 mk2", 11},
        {"pellin 16 mk2", 12}, {"pellin 4 mkii", 10}, {"pellin 8 mkii", 11},
        {"pellin 16 mkii", 12}, {"pellin 4", 7},       {"pellin 8", 8},
        {"pellin 16", 9},
    };
    return models;
}

// Only stores the manager reference, so a manager can pass itself from its own constructor; it
// must outlive this object.
ZovDriverManagerBase_OSX::ZovDriverManagerBase_OSX(ZovDriverManager& manager,
                                                   std::shared_ptr<ZovAudioHAL> hal)
    : mManager(manager), mHAL(std::move(hal))
{
}

void ZovDriverManagerBase_OSX::ListenToDevice(ObjectID /*device*/)
{
    ZOV_ASSERT(false);
}

ZovDriverManagerBase_OSX::DeviceList ZovDriverManagerBase_OSX::FindConnectedDevices()
{
    static const char* const kFunction = "FindConnectedDevices";
    // Cleared before any early return, so a pass that fails leaves no unsupported devices from the
    // one before.
    mUnsupportedDevices.clear();
    DeviceList result;
    // Get and its helpers dereference mHAL without a check, so a null HAL has to stop here.
    if (!mHAL)
        return result;

    std::vector<ObjectID> devices;
    const ZovAudioHAL::Status res = mHAL->GetDevices(devices);
    // The size in bytes serves the log and the empty test; three IDs of four bytes give 12, and a
    // failed read gives 0.
    const int size = res == ZovAudioHAL::kNoError
                         ? static_cast<int>(devices.size() * sizeof(ObjectID))
                         : 0;
    ZOV_AUDIO_LOG(eZovLog_Severity_MoreInfo, "%s AudioObjectGetPropertyDataSize size=%d, res=%d",
                  kFunction, size, static_cast<int>(res));
    if (res != ZovAudioHAL::kNoError) {
        ZOV_AUDIO_LOG(eZovLog_Severity_Error, "%s OS-X error getting device info!", kFunction);
        return result;
    }
    if (size == 0)
        return result;
    ZOV_AUDIO_LOG(eZovLog_Severity_MoreInfo, "%s AudioObjectGetPropertyData res=%d", kFunction,
                  static_cast<int>(res));

    for (size_t i = 0; i < devices.size(); ++i) {
        // The record must be new in each round: ReadString leaves a field alone on a null text, so
        // a reused record would carry over the previous device's name or ID.
        Device record;
        ZOV_AUDIO_LOG(eZovLog_Severity_MoreInfo, "%s device_id(%d) = %u", kFunction,
                      static_cast<int>(i), devices[i]);
        if (!Get(devices[i], record))
            continue;
        result.push_back(record);
        if (!mManager.mSnapshotOnly)
            ListenToDevice(devices[i]);
    }
    return result;
}

std::string ZovDriverManagerBase_OSX::FindBluetoothName(const std::string& id)
{
    for (const ZovAudioHAL::PairedBluetoothDevice& paired : mHAL->GetPairedBluetoothDevices()) {
        const auto& a = paired.mAddress;
        // Six pairs of digits and five dashes make 17 characters, plus the terminating null. The
        // comparison is case-sensitive, so an ID matches only with upper-case digits and dashes,
        // as in "0A-1B-2C-3D-4E-5F".
        char address[18];
        std::snprintf(address, sizeof address, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2],
                      a[3], a[4], a[5]);
        if (!StartsWith(id, address))
            continue;
        // A matching entry without any name does not end the search; a later one may still supply
        // it.
        const std::string name = paired.mName.empty() ? paired.mNameOrAddress : paired.mName;
        if (!name.empty())
            return name;
    }
    return {};
}

// Reads in a fixed order, because later steps use earlier results: the Bluetooth name needs the
// ID, a generated ID needs the final name, and the rates are stored under the final ID. A failed
// HAL read of a text, the transport, the channel counts or the rates rejects the device.
bool ZovDriverManagerBase_OSX::Get(ObjectID device, Device& record)
{
    if (!ReadString(*mHAL, device, EStringProperty::Name, record.mName) ||
        !ReadString(*mHAL, device, EStringProperty::Manufacturer, record.mManufacturer))
        return false;
    uint32_t transport = ZovAudioHAL::kTransportUnknown;
    if (mHAL->GetTransportType(device, transport) != ZovAudioHAL::kNoError)
        return false;
    record.mTransport = FourCCToString(transport, true);
    if (record.mTransport == "grup")
        return false; // an automatic aggregate
    if (!ReadString(*mHAL, device, EStringProperty::DeviceUID, record.mID))
        return false;

    if (record.mName.empty()) {
        const std::string& t = record.mTransport;
        if (t == "blue" || t == "blea") {
            record.mName = FindBluetoothName(record.mID);
            if (record.mName.empty())
                record.mName = "Bluetooth";
        } else if (t == "ccwd" || t == "ccwl") {
            record.mName = "iPhone Microphone";
        } else {
            record.mName = "Unknown";
            ZOV_AUDIO_LOG(eZovLog_Severity_Warn, "Couldn't find the name: transport=%s",
                          t.c_str());
        }
    }
    // Falls back from the device UID to the model UID and then to a text made from the name; "Desk
    // Mic" by "Acme" becomes "Generated ID:Desk Mic:Acme".
    if (record.mID.empty()) {
        if (!ReadString(*mHAL, device, EStringProperty::ModelUID, record.mID))
            return false;
        if (record.mID.empty()) {
            ZOV_AUDIO_LOG(eZovLog_Severity_Warn, "Missing ID: '%s' '%s'", record.mName.c_str(),
                          record.mManufacturer.c_str());
            record.mID = "Generated ID:" + record.mName;
            if (!record.mManufacturer.empty())
                record.mID += ":" + record.mManufacturer;
            ZOV_AUDIO_LOG(eZovLog_Severity_Warn, "Generated ID: '%s'", record.mID.c_str());
        }
    }
    // The ID is final from here on. It is registered before the remaining checks, so a device
    // rejected below has been registered too.
    mManager.SetAudioDeviceID(record.mID, device);

    if (!GetChannelCount(device, EScope::Input, record.mNumInputs) ||
        !GetChannelCount(device, EScope::Output, record.mNumOutputs))
        return false;
    // Keeps the HAL's output count, since mNumOutputs can be replaced further down by the number
    // of channel names.
    record.mNumOutputsEnumerated = record.mNumOutputs;
    if (record.mNumInputs == 0 && record.mNumOutputs == 0) {
        if (!mManager.mSnapshotOnly)
            ListenToDevice(device);
        return false;
    }

    std::set<double> rates;
    // A device whose rates cannot be read, or that reports none, is rejected without entering
    // mUnsupportedDevices; that list takes only devices whose reported rates leave no valid one.
    if (!GetSampleRates(device, rates))
        return false;
    mManager.SetSampleRates(record.mID, rates);

    // Runs after the fallbacks because brand matching searches the name and ID, and before the
    // rate check so that an unsupported record also carries its category and default flags.
    DetermineType(record);
    GetSystemDeviceInfo(device, record);

    if (mManager.GetValidSampleRates(record.mID).empty()) {
        mUnsupportedDevices.push_back(record);
        ZOV_AUDIO_LOG(eZovLog_Severity_Info, "%s: '%s' has no valid sample rates - marking unsupported",
                      "Get", record.mName.c_str());
        if (!mManager.mSnapshotOnly)
            ListenToDevice(device);
        return false;
    }

    if (record.mCategory == ZovDriverManager::eDeviceCategory_TarvikThunderbolt ||
        record.mCategory == ZovDriverManager::eDeviceCategory_TarvikFireWire ||
        record.mCategory == ZovDriverManager::eDeviceCategory_TarvikUSB) {
        std::vector<std::string> names;
        // Without channel names the HAL's count stays. The rename comes after classification and
        // the unsupported check, so both still see the name found above.
        if (mManager.GetChannelNames(record, false, names))
            record.mNumOutputs = static_cast<int32_t>(names.size());
        record.mName = "Tarvik";
    }

    std::vector<std::string> names;
    // Both results are ignored: missing channel names do not reject a device.
    mManager.GetChannelNames(record, true, names);
    record.mInputChannelNames = names;
    mManager.GetChannelNames(record, false, names);
    record.mOutputChannelNames = names;
    return true;
}

bool ZovDriverManagerBase_OSX::GetChannelCount(ObjectID device, EScope scope, int32_t& count)
{
    ZovAudioHAL::StreamLayout layout;
    if (mHAL->GetStreamLayout(device, scope, layout) != ZovAudioHAL::kNoError)
        return false;
    uint64_t sum = 0;
    for (uint32_t channels : layout)
        sum += channels;
    // Summing in 64 bits keeps large stream entries from wrapping, and the cap keeps the count
    // from turning negative: a sum of 3000000000 becomes 2147483647. An empty layout is a
    // successful read of 0 channels.
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    count = static_cast<int32_t>(sum > most ? most : sum);
    return true;
}

bool ZovDriverManagerBase_OSX::GetSampleRates(ObjectID device, std::set<double>& rates)
{
    std::vector<ZovAudioHAL::RateRange> ranges;
    if (mHAL->GetNominalSampleRates(device, ranges) != ZovAudioHAL::kNoError || ranges.empty())
        return false;
    for (const ZovAudioHAL::RateRange& range : ranges) {
        // Only the ends are taken: a range from 44100 to 96000 adds those two and not 48000. A
        // fixed rate has equal ends and enters the set once.
        rates.insert(range.mMinimum);
        rates.insert(range.mMaximum);
    }
    return true;
}

void ZovDriverManagerBase_OSX::GetSystemDeviceInfo(ObjectID device, Device& record)
{
    // Reset first, so a direction whose default cannot be read ends as false; the other direction
    // is still asked.
    record.mIsDefaultInput = false;
    record.mIsDefaultOutput = false;
    for (EScope scope : {EScope::Input, EScope::Output}) {
        ObjectID chosen = ZovAudioHAL::kUnknownObject;
        if (mHAL->GetDefaultDevice(scope, chosen) != ZovAudioHAL::kNoError) {
            ZOV_AUDIO_LOG(eZovLog_Severity_Error, "%s OS-X error getting device info!",
                          "GetSystemDeviceInfo");
            continue;
        }
        (scope == EScope::Input ? record.mIsDefaultInput : record.mIsDefaultOutput) =
            chosen == device;
    }
}

void ZovDriverManagerBase_OSX::DetermineType(Device& record)
{
    const std::string& t = record.mTransport;
    // The transport alone decides here, ahead of the manufacturer test, so built-in devices never
    // reach brand matching.
    if (t == "bltn") {
        record.mCategory = ZovDriverManager::eDeviceCategory_BuiltIn;
        return;
    }
    // The search is case-sensitive. For other makers MatchThirdPartyBrand sets the category
    // itself, and without a match the record keeps the one it came with.
    if (record.mManufacturer.find("Zovra") == std::string::npos) {
        if (mManager.MatchThirdPartyBrand(record))
            ZOV_AUDIO_LOG(eZovLog_Severity_Info, "%s: Is 3rd Party - %s", "DetermineType",
                          record.mName.c_str());
        return;
    }
    // Transport codes are compared as four characters, so the trailing space in "pci " and "usb "
    // is part of the code.
    if (t == "pci " || t == "thun") {
        record.mCategory = ZovDriverManager::eDeviceCategory_TarvikThunderbolt;
        record.mModel = ZovDriverManager::eModel_Tarvik;
    } else if (t == "1394") {
        record.mCategory = ZovDriverManager::eDeviceCategory_TarvikFireWire;
        record.mModel = ZovDriverManager::eModel_Tarvik;
    } else if (t == "usb ") {
        const std::string id = ToLowerCopy(record.mID);
        if (id.find("pellin") == std::string::npos)
            return;
        // The general model is set first and stays if no entry matches. An ID holding "Pellin 8
        // MkII" gets 11, since that entry is met before "pellin 8", which would give 8.
        record.mCategory = ZovDriverManager::eDeviceCategory_Pellin;
        record.mModel = ZovDriverManager::eModel_PellinOriginal;
        for (const PellinModel& model : PellinModels()) {
            if (id.find(model.mText) != std::string::npos) {
                record.mModel = model.mModel;
                return;
            }
        }
        ZOV_AUDIO_LOG(eZovLog_Severity_Info,
                      "%s: No specific Pellin model matched, using pellin_orig - '%s' (%s)",
                      "DetermineType", record.mName.c_str(), record.mID.c_str());
    }
}

ZovDriverManagerBase_OSX::DeviceList
ZovDriverManagerBase_OSX::PrepareDeviceList(const DeviceList& devices)
{
    DeviceList kept;
    for (const Device& device : devices)
        if (!StartsWith(device.mID, "Zov Aggregated Device"))
            kept.push_back(device);

    // Looks in the full list, so devices that share an ID are all judged by the first one's counts
    // and category.
    const auto first = [&](const std::string& id) -> const Device& {
        for (const Device& device : devices)
            if (device.mID == id)
                return device;
        return devices.front(); // not reached: every kept device comes from the list
    };
    const auto otherBuiltIn = [&](const std::string& id) {
        for (const Device& device : devices)
            if (device.mCategory == ZovDriverManager::eDeviceCategory_BuiltIn && device.mID != id)
                return true;
        return false;
    };

    // Two lists keep the incoming order within each group. Built-in microphone, output-only USB
    // device, built-in speakers becomes microphone, speakers, USB device: each built-in half
    // counts as complete because of the other.
    DeviceList complete, partial;
    for (const Device& device : kept) {
        const Device& entry = first(device.mID);
        const bool isComplete =
            (entry.mNumInputs > 0 && entry.mNumOutputs > 0) ||
            (entry.mCategory == ZovDriverManager::eDeviceCategory_BuiltIn &&
             otherBuiltIn(entry.mID));
        (isComplete ? complete : partial).push_back(device);
    }
    complete.insert(complete.end(), partial.begin(), partial.end());
    return complete;
}
