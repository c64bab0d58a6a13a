/*
 * Keeps the connected and unsupported device lists and turns the differences between two refreshes
 * into listener calls. Refresh collects the lists from the virtual platform methods, settles the
 * unsupported list first, then sorts the prepared devices and hands them to
 * UpdateConnectedDevices. Between refreshes, UpdateDeviceChannels and SetSampleRates change single
 * entries and notify on their own. Object numbers and sample rates live in maps keyed by device
 * ID, apart from the device records, so a refresh here leaves them alone.
 */
#include "runtime/audio/ZovDriverManager.h"

#include "foundation/log/ZovLog.h"
#include "runtime/audio/ZovSampleRate.h"

#include <algorithm>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_AudioDevice;

// The fields an unsupported device is compared by.
bool SameUnsupported(const ZovDriverManager::Device& a, const ZovDriverManager::Device& b)
{
    // Differences in other fields, such as the channel counts, do not count as a change of the
    // unsupported list.
    return a.mID == b.mID && a.mName == b.mName && a.mTransport == b.mTransport &&
           a.mIsDefaultInput == b.mIsDefaultInput && a.mIsDefaultOutput == b.mIsDefaultOutput;
}

// Returns a pointer into the given list, valid only while that list is unchanged, or null when the
// ID is absent. With duplicate IDs the first entry wins.
const ZovDriverManager::Device* FindByID(const ZovDriverManager::DeviceList& devices,
                                         const std::string& id)
{
    for (const ZovDriverManager::Device& device : devices)
        if (device.mID == id)
            return &device;
    return nullptr;
}

} // namespace

// Takes a plain number, not the enum, so any value can be passed. LogDevices also uses this text
// for its type line.
std::string ZovDriverManager::DeviceCategoryToString(int32_t category)
{
    switch (category) {
    case eDeviceCategory_TarvikThunderbolt:
        return "tarvik_thunderbolt";
    case eDeviceCategory_TarvikFireWire:
        return "tarvik_firewire";
    case eDeviceCategory_TarvikUSB:
        return "tarvik_usb";
    case eDeviceCategory_Pellin:
        return "pellin";
    case eDeviceCategory_ThirdPartyHigh:
        return "3rd_party_high";
    case eDeviceCategory_ThirdPartyMedium:
        return "3rd_party_medium";
    case eDeviceCategory_ThirdPartyLow:
        return "3rd_party_low";
    case eDeviceCategory_BuiltIn:
        return "built_in";
    case eDeviceCategory_Other:
        return "other";
    case eDeviceCategory_ASIO:
        return "asio";
    case eDeviceCategory_WDM:
        return "wdm";
    default:
        return "unknown";
    }
}

void ZovDriverManager::Refresh()
{
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
        ZovLog::PrintString(kCategory, eZovLog_Severity_Info, "Driver_Manager::Refresh");

    // The platform methods are called in a fixed order: find, unsupported, prepare. Listeners hear
    // about unsupported devices before the connected list is replaced.
    const DeviceList found = FindConnectedDevices();
    UpdateUnsupportedDevices(GetUnsupportedDevices());
    const DeviceList prepared = PrepareDeviceList(found);

    DeviceList sorted;
    sorted.reserve(prepared.size());
    // One pass per category keeps devices of the same category in the order they were prepared:
    // categories 7, 2, 7 come out as 2, 7, 7 with the two 7s unswapped. A device whose category
    // lies outside the first to last range is left out of the connected list.
    for (int32_t category = kFirstCategory; category <= kLastCategory; ++category)
        for (const Device& device : prepared)
            if (device.mCategory == category)
                sorted.push_back(device);
    UpdateConnectedDevices(sorted);
}

void ZovDriverManager::UpdateUnsupportedDevices(const DeviceList& devices)
{
    // The sizes are compared first because this form of std::equal reads as many elements from the
    // second list as the first one has. The comparison goes by position, so the same devices in
    // another order count as a change.
    if (devices.size() == mUnsupportedDevices.size() &&
        std::equal(devices.begin(), devices.end(), mUnsupportedDevices.begin(), SameUnsupported))
        return;
    mUnsupportedDevices = devices;
    // The flag is set on the stored copies only. SameUnsupported leaves it out, so it cannot make
    // an unchanged list look different.
    for (Device& device : mUnsupportedDevices)
        device.mIsUnsupported = true;
    LogDevices("UNSUPPORTED DEVICES:", mUnsupportedDevices, eZovLog_Severity_Info);
    ForEachListener([](ZovDriverManagerListener* l) { l->UnsupportedDevicesChanged(); });
}

void ZovDriverManager::UpdateConnectedDevices(const DeviceList& devices)
{
    // The previous list is copied and the new one stored before any listener is called, so a
    // listener that reads mConnectedDevices already sees the new devices. Going from A, B to B, C
    // reports C as added, then A as removed, then DevicesUpdated.
    const DeviceList old = mConnectedDevices;
    mConnectedDevices = devices;
    // Listeners are given the caller's copies of the records, which stay valid
    // should a listener refresh the manager again.
    for (const Device& device : devices) {
        // A device present in both lists is reported as changed only when its channel names
        // differ. A new default flag or name alone is stored without a DeviceChanged call.
        const Device* before = FindByID(old, device.mID);
        if (!before)
            ForEachListener([&](ZovDriverManagerListener* l) { l->DeviceAdded(device); });
        else if (before->mInputChannelNames != device.mInputChannelNames ||
                 before->mOutputChannelNames != device.mOutputChannelNames)
            ForEachListener([&](ZovDriverManagerListener* l) { l->DeviceChanged(device); });
    }
    // Removals go through the virtual DeviceRemoved, so a derived class can act on them as well as
    // the listeners.
    for (const Device& device : old)
        if (!FindByID(devices, device.mID))
            DeviceRemoved(device);
    // Sent after every refresh, even when nothing was added, removed or changed.
    ForEachListener([](ZovDriverManagerListener* l) { l->DevicesUpdated(); });
    LogDevices("CONNECTED DEVICES:", mConnectedDevices, eZovLog_Severity_Info);
}

void ZovDriverManager::SetAudioDeviceID(const std::string& id, uint32_t objectNumber)
{
    mAudioDeviceIDs[id] = objectNumber;
}

void ZovDriverManager::SetSampleRates(const std::string& id, const std::set<double>& rates)
{
    // An unknown ID gets an empty entry here, so storing an empty set for it notifies nobody.
    std::set<double>& stored = mSampleRates[id];
    if (stored.size() == rates.size() && std::equal(stored.begin(), stored.end(), rates.begin()))
        return;
    // Stored before the listeners are told, so a listener calling GetValidSampleRates with this ID
    // gets the new rates.
    stored = rates;
    ForEachListener([&](ZovDriverManagerListener* l) { l->SampleRatesChanged(id); });
}

std::set<double> ZovDriverManager::GetValidSampleRates(const std::string& id)
{
    std::set<double> valid;
    // Filtering happens on reading, and the stored set keeps the rates that fail the check. The
    // lookup adds an empty entry for an unknown ID, which is why the method is not const.
    for (double rate : mSampleRates[id])
        if (IsValidSampleRate(rate))
            valid.insert(rate);
    return valid;
}

void ZovDriverManager::LogDevices(const std::string& header, const DeviceList& devices,
                                  ZovLog_Severity level)
{
    // Leaves before the text is built, so a disabled level costs no string work.
    if (!ZovLog::IsLineEnabled(kCategory, level))
        return;
    std::string text = header + "\n";
    for (const Device& device : devices) {
        text += "           Name: '" + device.mName + "'\n";
        text += "           Type: '" + DeviceCategoryToString(device.mCategory) + "'\n";
        text += "    Manufacture: '" + device.mManufacturer + "'\n";
        text += "             ID: '" + device.mID + "'\n";
        text += "       Trasport: '" + device.mTransport + "'\n";
        text += "     Num Inputs: " + std::to_string(device.mNumInputs) + "\n";
        text += "    Num Outputs: " + std::to_string(device.mNumOutputs) + "\n";
        // Uses find rather than the index operator, so logging adds no entry to the map and a
        // device without a number shows as MISSING.
        const auto it = mAudioDeviceIDs.find(device.mID);
        if (it == mAudioDeviceIDs.end())
            text += "Audio Device ID: MISSING\n";
        else
            text += "Audio Device ID: " + std::to_string(it->second) + "\n";
    }
    text += "\n";
    ZovLog::PrintString(kCategory, level, text.c_str());
}

bool ZovDriverManager::GetChannelNames(const Device& device, bool input,
                                       std::vector<std::string>& names)
{
    // The output is overwritten in either case, so a false result leaves it empty.
    names = input ? device.mInputChannelNames : device.mOutputChannelNames;
    return !names.empty();
}

void ZovDriverManager::UpdateDeviceChannels(const std::string& id,
                                            const std::vector<std::string>& inputChannelNames,
                                            const std::vector<std::string>& outputChannelNames)
{
    auto it = std::find_if(mConnectedDevices.begin(), mConnectedDevices.end(),
                           [&](const Device& d) { return d.mID == id; });
    // An ID that is not connected is ignored without a notification.
    if (it == mConnectedDevices.end())
        return;
    bool changed = false;
    // Inputs and outputs are checked separately, but share one flag, so a change in both
    // directions sends a single DeviceChanged.
    if (it->mNumInputs != static_cast<int32_t>(inputChannelNames.size())) {
        it->mNumInputs = static_cast<int32_t>(inputChannelNames.size());
        it->mInputChannelNames = inputChannelNames;
        changed = true;
    }
    if (it->mNumOutputs != static_cast<int32_t>(outputChannelNames.size())) {
        it->mNumOutputs = static_cast<int32_t>(outputChannelNames.size());
        it->mOutputChannelNames = outputChannelNames;
        changed = true;
    }
    if (changed) {
        // The listeners get a copy because one of them may refresh the manager, which replaces the
        // list and invalidates the iterator.
        const Device device = *it;
        ForEachListener([&](ZovDriverManagerListener* l) { l->DeviceChanged(device); });
    }
}

void ZovDriverManager::DeviceRemoved(const Device& device)
{
    // Only notifies. UpdateConnectedDevices has already taken the device out of the connected list
    // when it calls this.
    ForEachListener([&](ZovDriverManagerListener* l) { l->DeviceRemoved(device); });
}
