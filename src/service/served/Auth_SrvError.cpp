/*
 * Answers reads of one stored error by hashing the requested name and switching over hashes
 * computed at compile time; a name without a case goes on to ZovSrv_Object. The id, plug-in id and
 * record are set once in the constructor and not changed here, so a changed error needs a new
 * object. ToJSON writes a shorter form of the same data without going through the property lookup.
 */
#include "service/served/Auth_SrvError.h"

#include "foundation/ZovFnv1a.h"

#include <iterator>
#include <utility>

namespace {

// A new property needs its name here, a hash constant and a case in GetPropertyValue. With the
// name alone it would be listed and read-only, while its value would be asked of the base.
constexpr const char* kPropertyNames[] = {"id",       "plugin_id", "error_code", "error_payload",
                                          "severity", "timestamp"};

constexpr uint32_t kHashID = Zov::Fnv1a32("id");
constexpr uint32_t kHashPluginID = Zov::Fnv1a32("plugin_id");
constexpr uint32_t kHashErrorCode = Zov::Fnv1a32("error_code");
constexpr uint32_t kHashErrorPayload = Zov::Fnv1a32("error_payload");
constexpr uint32_t kHashSeverity = Zov::Fnv1a32("severity");
constexpr uint32_t kHashTimestamp = Zov::Fnv1a32("timestamp");

// Compares hashes, not text, just as the switch in GetPropertyValue does, so both agree on which
// names belong to this class.
bool IsOwnProperty(uint32_t hash)
{
    for (const char* name : kPropertyNames)
        if (Zov::Fnv1a32(name) == hash)
            return true;
    return false;
}

} // namespace

Auth_SrvError::Auth_SrvError(int32_t id, std::string pluginId, Auth_PluginErrorRecord record)
    : mID(id), mPluginID(std::move(pluginId)), mRecord(std::move(record))
{
}

// The decimal id serves as the name: id 7 gives "7".
std::string Auth_SrvError::GetName() const
{
    return std::to_string(mID);
}

std::string Auth_SrvError::GetType() const
{
    return "error";
}

bool Auth_SrvError::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                     ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashID:
        out.SetInt(mID);
        return true;
    case kHashPluginID:
        out.SetString(mPluginID, allocator);
        return true;
    case kHashErrorCode:
        out.SetString(mRecord.mErrorCode, allocator);
        return true;
    case kHashErrorPayload:
        out.SetString(mRecord.mErrorPayload, allocator);
        return true;
    case kHashSeverity:
        out.SetInt(mRecord.mSeverity);
        return true;
    case kHashTimestamp:
        // The whole value: seconds after 2038 do not fit 32 bits.
        out.SetInt64(mRecord.mTimestamp);
        return true;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
}

void Auth_SrvError::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

bool Auth_SrvError::IsPropertyReadOnly(const std::string& name)
{
    return IsOwnProperty(Zov::Fnv1a32(name)) || ZovSrv_Object::IsPropertyReadOnly(name);
}

void Auth_SrvError::ToJSON(ZovJsonValue& out, ZovJsonAllocator& allocator) const
{
    // Makes out a fresh object, so whatever it held before is dropped.
    out.SetObject();
    out.AddMember("id", ZovJsonValue(mID), allocator);
    out.AddMember("plugin_id", ZovJsonValue(mPluginID, allocator), allocator);
    out.AddMember("error_code", ZovJsonValue(mRecord.mErrorCode, allocator), allocator);
    out.AddMember("error_payload", ZovJsonValue(mRecord.mErrorPayload, allocator), allocator);
}
