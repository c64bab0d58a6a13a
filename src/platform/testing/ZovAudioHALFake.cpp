/*
 * Turns a JSON description into the table that answers audio reads, and can make the fake holding
 * it the HAL that the factory gives out. SetDescription parses the text, DescriptionReader walks
 * it from the top members down to single device fields, and SetTable is reached only when the
 * whole walk has succeeded. Reading functions pass a false straight up, so the message left in the
 * caller's string is that of the first fault. Install and Uninstall work on one mutex-guarded
 * pointer shared by the whole process.
 */
#include "platform/testing/ZovAudioHALFake.h"

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovVar.h"

#include <cmath>
#include <mutex>
#include <set>

namespace {

using Value = ZovJsonValue;

using T = ZovAudioHALTable;
// The reads that a device's "fail" list may name. ReadFailing refuses others, so a misspelled name
// cannot quietly leave a read working.
const std::set<std::string> kDeviceReads = {T::kReadName,     T::kReadManufacturer, T::kReadTransport,
                                            T::kReadUID,      T::kReadModelUID,     T::kReadInputs,
                                            T::kReadOutputs,  T::kReadRates};
// The same for the top-level "fail" list, where a device's reads, such as its name, are refused.
const std::set<std::string> kSystemReads = {T::kReadDevices, T::kReadDefaultInput,
                                            T::kReadDefaultOutput};

// Reads a description into a table; each function answers false with a
// message in mError at the first thing that is wrong.
class DescriptionReader {
public:
    explicit DescriptionReader(std::string& error) : mError(error) {}

    // On failure out may be half filled, so the caller must throw it away. Members that are absent
    // leave the table's defaults.
    bool Read(const Value& root, ZovAudioHALTable::Table& out)
    {
        if (!root.IsObject())
            return Fail("the description must be an object");
        // Members are taken in the order of the text, so of several faults the earliest is
        // reported. An unknown name is a fault too, which catches misspelled members.
        for (auto m = root.MemberBegin(); m != root.MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            const Value& v = m->value;
            bool ok = true;
            if (name == "devices")
                ok = ReadDevices(v, out.mDevices);
            else if (name == "default_input")
                ok = ReadObject(v, "\"default_input\"", out.mDefaultInput);
            else if (name == "default_output")
                ok = ReadObject(v, "\"default_output\"", out.mDefaultOutput);
            else if (name == "bluetooth")
                ok = ReadBluetooth(v, out.mBluetooth);
            else if (name == "fail")
                ok = ReadFailing(v, "the system object", kSystemReads, out.mFailing);
            else
                ok = Fail("unknown member \"" + name + "\"");
            if (!ok)
                return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& message)
    {
        mError = message;
        return false;
    }

    bool ReadObject(const Value& v, const std::string& what, uint32_t& out)
    {
        // IsUint refuses negative, fractional and larger numbers: 40 passes, -1 and 40.5 do not.
        // Zero passes here, since a default device may be none; ReadDevices refuses it for a
        // device.
        if (!v.IsUint())
            return Fail(what + " must be an object number (0 to 4294967295)");
        out = v.GetUint();
        return true;
    }

    bool ReadText(const Value& v, const std::string& what, std::optional<std::string>& out)
    {
        // Null means no text at all, which is kept apart from "", an empty text.
        if (v.IsNull()) {
            out.reset();
            return true;
        }
        if (!v.IsString())
            return Fail(what + " must be a text or null");
        // Passing the length keeps a text whole even when it holds a zero character.
        out = std::string(v.GetString(), v.GetStringLength());
        return true;
    }

    bool ReadLayout(const Value& v, const std::string& what, ZovAudioHAL::StreamLayout& out)
    {
        if (!v.IsArray())
            return Fail(what + " must be an array of channel counts");
        // Each entry is one buffer, so [2, 2] is two buffers of two channels and not one of four.
        // An empty array adds no buffer and is accepted.
        for (unsigned i = 0; i < v.Size(); ++i) {
            if (!v[i].IsUint())
                return Fail(what + " must be an array of channel counts");
            out.push_back(v[i].GetUint());
        }
        return true;
    }

    static bool IsRate(const Value& v)
    {
        // IsNumber must come first, as GetDouble may be called only on a number. Zero is accepted
        // as a rate.
        return v.IsNumber() && std::isfinite(v.GetDouble()) && v.GetDouble() >= 0;
    }

    bool ReadRates(const Value& v, const std::string& what,
                   std::vector<ZovAudioHAL::RateRange>& out)
    {
        const std::string message =
            what + " must be an array of rates and [minimum, maximum] pairs";
        if (!v.IsArray())
            return Fail(message);
        for (unsigned i = 0; i < v.Size(); ++i) {
            const Value& e = v[i];
            // A single rate becomes a range with equal ends: 44100 gives {44100, 44100}. The pair
            // [88200, 96000] is kept as it stands, while [96000, 88200] is refused because its
            // minimum exceeds its maximum.
            if (IsRate(e)) {
                out.push_back({e.GetDouble(), e.GetDouble()});
            } else if (e.IsArray() && e.Size() == 2 && IsRate(e[0]) && IsRate(e[1]) &&
                       e[0].GetDouble() <= e[1].GetDouble()) {
                out.push_back({e[0].GetDouble(), e[1].GetDouble()});
            } else {
                return Fail(message);
            }
        }
        return true;
    }

    bool ReadFailing(const Value& v, const std::string& what, const std::set<std::string>& known,
                     std::map<std::string, ZovAudioHAL::Status>& out)
    {
        if (!v.IsArray())
            return Fail("\"fail\" of " + what + " must be an array of texts");
        for (unsigned i = 0; i < v.Size(); ++i) {
            if (!v[i].IsString())
                return Fail("\"fail\" of " + what + " must be an array of texts");
            const std::string read(v[i].GetString(), v[i].GetStringLength());
            if (!known.count(read))
                return Fail("\"fail\" of " + what + " names an unknown read \"" + read + "\"");
            // Listing a read twice does no harm, as both set the same entry.
            out[read] = ZovAudioHAL::kUnknownPropertyError;
        }
        return true;
    }

    bool ReadDevices(const Value& v, std::vector<ZovAudioHALTable::Device>& out)
    {
        if (!v.IsArray())
            return Fail("\"devices\" must be an array");
        std::set<uint32_t> seen;
        for (unsigned i = 0; i < v.Size(); ++i) {
            ZovAudioHALTable::Device device;
            // The default number is set before the members are read, so that "object" can replace
            // it. Defaults take part in the duplicate check: in [{}, {"object": 1}] the first
            // device gets 1 by default and the second is refused.
            device.mObject = i + 1;
            if (!ReadDevice(v[i], "device " + std::to_string(i), device))
                return false;
            // Zero is kept for "no object", so a device with that number could not be told from
            // none.
            if (device.mObject == ZovAudioHAL::kUnknownObject)
                return Fail("device " + std::to_string(i) + ": object number 0 is not a device");
            if (!seen.insert(device.mObject).second)
                return Fail("device " + std::to_string(i) + ": object number " +
                            std::to_string(device.mObject) + " is used twice");
            // Devices keep the order of the description.
            out.push_back(std::move(device));
        }
        return true;
    }

    bool ReadDevice(const Value& v, const std::string& where, ZovAudioHALTable::Device& out)
    {
        if (!v.IsObject())
            return Fail(where + " must be an object");
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            // Messages thus name the place as well as the fault, as in: device 0: "rates" must be
            // an array. The device index counts from 0, unlike the default object number.
            const std::string what = where + ": \"" + name + "\"";
            const Value& e = m->value;
            bool ok = true;
            if (name == "object")
                ok = ReadObject(e, what, out.mObject);
            else if (name == "name")
                ok = ReadText(e, what, out.mName);
            else if (name == "manufacturer")
                ok = ReadText(e, what, out.mManufacturer);
            else if (name == "uid")
                ok = ReadText(e, what, out.mUID);
            else if (name == "model_uid")
                ok = ReadText(e, what, out.mModelUID);
            else if (name == "transport")
                ok = ReadTransport(e, what, out.mTransport);
            else if (name == "inputs")
                ok = ReadLayout(e, what, out.mInputs);
            else if (name == "outputs")
                ok = ReadLayout(e, what, out.mOutputs);
            else if (name == "rates")
                ok = ReadRates(e, what, out.mRates);
            else if (name == "fail")
                ok = ReadFailing(e, where, kDeviceReads, out.mFailing);
            else
                ok = Fail(where + ": unknown member \"" + name + "\"");
            if (!ok)
                return false;
        }
        return true;
    }

    bool ReadTransport(const Value& v, const std::string& what, uint32_t& out)
    {
        // The length is counted in bytes and must be exactly four, so "usb " needs its trailing
        // space and "usb" is refused.
        if (!v.IsString() || v.GetStringLength() != 4)
            return Fail(what + " must be a text of four characters");
        // Read as unsigned bytes, because a negative char would spread its sign over the upper
        // bits of the result.
        const auto* c = reinterpret_cast<const uint8_t*>(v.GetString());
        // The first character lands in the highest byte: "usb " gives 0x75736220.
        out = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | c[3];
        return true;
    }

    bool ReadBluetooth(const Value& v, std::vector<ZovAudioHAL::PairedBluetoothDevice>& out)
    {
        if (!v.IsArray())
            return Fail("\"bluetooth\" must be an array");
        for (unsigned i = 0; i < v.Size(); ++i) {
            const std::string where = "bluetooth device " + std::to_string(i);
            const Value& e = v[i];
            if (!e.IsObject())
                return Fail(where + " must be an object");
            // The address is the one required member. Members are looked up by name here, not
            // walked as in ReadDevice, so other members are passed over without a message.
            const Value& address = ZovVar::GetMember(e, "address");
            ZovAudioHAL::PairedBluetoothDevice device;
            // The type is tested first because GetString may be called only on a text. The parse
            // also fills device.mAddress.
            if (!address.IsString() ||
                !ZovAudioHAL::ParseBluetoothAddress(std::string(address.GetString(), address.GetStringLength()),
                              device.mAddress))
                return Fail(where + ": \"address\" must be six hex bytes such as "
                                    "\"00-1A-7D-DA-71-13\"");
            std::optional<std::string> name, nameOrAddress;
            if (!ReadText(ZovVar::GetMember(e, "name"), where + ": \"name\"", name) ||
                !ReadText(ZovVar::GetMember(e, "name_or_address"),
                          where + ": \"name_or_address\"", nameOrAddress))
                return false;
            device.mName = name.value_or("");
            // An explicit "name_or_address" wins, even an empty one. Otherwise a device named
            // "Headset" gets "Headset", and one without a name gets the address text exactly as
            // the description spells it.
            device.mNameOrAddress =
                nameOrAddress ? *nameOrAddress
                              : (device.mName.empty()
                                     ? std::string(address.GetString(), address.GetStringLength())
                                     : device.mName);
            out.push_back(std::move(device));
        }
        return true;
    }

    // The caller's string, which must outlive the reader. It is written only on failure.
    std::string& mError;
};

// Guards sInstalled, which the factory may read on another thread than the one that installs.
std::mutex sInstalledMutex;
// Shared ownership: code that already got the HAL keeps it alive after Uninstall.
std::shared_ptr<ZovAudioHALFake> sInstalled;

} // namespace

std::shared_ptr<ZovAudioHALFake> ZovAudioHALFake::FromJSON(const std::string& description,
                                                           std::string* error)
{
    auto hal = std::make_shared<ZovAudioHALFake>();
    std::string message;
    // The message goes to a local first, since error may be null.
    if (!hal->SetDescription(description, message)) {
        if (error)
            *error = message;
        return nullptr;
    }
    return hal;
}

bool ZovAudioHALFake::SetDescription(const std::string& description, std::string& error)
{
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, description)) {
        error = std::string("the description is not JSON: ") +
                ZovJson::GetParseErrorMessage(document.GetParseError()) + " at offset " +
                std::to_string(document.GetErrorOffset());
        return false;
    }
    // Reading into a fresh table leaves the current one untouched on failure. It also means that
    // members absent from the new description return to their defaults and do not keep their old
    // values.
    ZovAudioHALTable::Table parsed;
    if (!DescriptionReader(error).Read(document, parsed))
        return false;
    SetTable(std::move(parsed));
    return true;
}

void ZovAudioHALFake::Install(std::shared_ptr<ZovAudioHALFake> hal)
{
    {
        std::lock_guard lock(sInstalledMutex);
        sInstalled = std::move(hal);
    }
    // The factory looks at sInstalled on each call and does not capture hal, so a later Install
    // takes effect and the lambda keeps no HAL alive. The pointer is set before this, so the
    // factory finds the new HAL from its first call.
    ZovAudioHAL::SetFactory([] {
        std::lock_guard lock(sInstalledMutex);
        return std::shared_ptr<ZovAudioHAL>(sInstalled);
    });
}

void ZovAudioHALFake::Uninstall()
{
    // The factory goes first; in the other order a call in between would be handed a null HAL.
    ZovAudioHAL::SetFactory(nullptr);
    std::lock_guard lock(sInstalledMutex);
    sInstalled.reset();
}
