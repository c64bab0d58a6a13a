/*
 * Turns one JSON device record into a set of read-only properties, driven by a single table. The
 * table and mValues share their index: a row says where a value is read from and which type it
 * has, and the slot of the same index holds it. Update compares each fresh value with the stored
 * one and notifies only real changes, so the same record applied twice is silent the second time.
 * Names outside the table go to the base object.
 */
#include "service/served/Auth_SrvUserDevice.h"

#include "foundation/ZovVar.h"

#include <cstring>

namespace {

// Where each property comes from: a member of the record, or of its
// "hardware" object.
struct Property {
    const char* mName;
    const char* mMember;
    bool mHardware;
    bool mInteger;
};

// The "id" row has to stay first, since GetID reads slot 0. The row count must match
// kNumProperties: too few rows would leave null names, which FindProperty cannot compare.
constexpr Property kProperties[Auth_SrvUserDevice::kNumProperties] = {
    {"id", "id", false, true},
    {"name", "name", false, false},
    {"description", "description", false, false},
    {"device_id", "device_id", false, true},
    {"group_id", "group_id", false, true},
    {"created_at", "created_at", false, false},
    {"updated_at", "updated_at", false, false},
    {"serial_id", "serial_id", false, false},
    {"etched_id", "etched_id", false, false},
    {"hardware_id", "id", true, true},
    {"hardware_name", "name", true, false},
    {"hardware_description", "description", true, false},
    {"hardware_phase", "phase", true, false},
    {"hardware_auth_type", "auth_type", true, false},
};

int FindProperty(const std::string& name)
{
    for (std::size_t i = 0; i < Auth_SrvUserDevice::kNumProperties; ++i)
        if (name == kProperties[i].mName)
            return static_cast<int>(i);
    return -1;
}

} // namespace

Auth_SrvUserDevice::Auth_SrvUserDevice(const ZovJsonValue& record)
{
    // An untouched variant holds the integer 0, which differs from empty text. Giving each slot
    // its type first keeps Update from reporting a missing text member as changed.
    for (std::size_t i = 0; i < kNumProperties; ++i)
        mValues[i] = kProperties[i].mInteger ? Value(int32_t{0}) : Value(std::string());
    Update(record);
}

void Auth_SrvUserDevice::Update(const ZovJsonValue& record)
{
    const ZovJsonValue& hardware = ZovVar::GetMember(record, "hardware");
    for (std::size_t i = 0; i < kNumProperties; ++i) {
        const Property& property = kProperties[i];
        const ZovJsonValue& member =
            ZovVar::GetMember(property.mHardware ? hardware : record, property.mMember);
        Value value;
        if (property.mInteger)
            value = member.IsInt() ? member.GetInt() : 0;
        else
            value = member.IsString() ? std::string(member.GetString(), member.GetStringLength())
                                      : std::string();
        if (value == mValues[i])
            continue;
        // Stored before the notification, so a listener that reads the property gets the new
        // value.
        mValues[i] = std::move(value);
        NotifyPropertyChanged(property.mName, std::string(), 0, nullptr);
    }
}

int32_t Auth_SrvUserDevice::GetID() const
{
    // Slot 0 is an integer from the constructor on, so std::get does not throw here.
    return std::get<int32_t>(mValues[0]);
}

std::string Auth_SrvUserDevice::GetName() const
{
    return std::to_string(GetID());
}

std::string Auth_SrvUserDevice::GetType() const
{
    return "user_device";
}

bool Auth_SrvUserDevice::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    const int index = FindProperty(name);
    if (index < 0)
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    // The alternative held decides the JSON type, so the table is not needed again.
    if (const auto* number = std::get_if<int32_t>(&mValues[index]))
        out.SetInt(*number);
    else
        out.SetString(std::get<std::string>(mValues[index]), allocator);
    return true;
}

void Auth_SrvUserDevice::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    for (const Property& property : kProperties)
        names.emplace_back(property.mName);
}

bool Auth_SrvUserDevice::IsPropertyReadOnly(const std::string& name)
{
    return FindProperty(name) >= 0 || ZovSrv_Object::IsPropertyReadOnly(name);
}
