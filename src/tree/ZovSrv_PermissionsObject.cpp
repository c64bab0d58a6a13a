/*
 * Answers three permission properties from the system's current state and leaves every other name
 * to the base class. PermissionOfProperty decides which names belong here, for both the value and
 * the read-only test, and StateText turns the state into its published text.
 */
#include "tree/ZovSrv_PermissionsObject.h"

#include "foundation/ZovFnv1a.h"
#include "runtime/system/ZovSystemUtils.h"

namespace {

constexpr uint32_t kHashMicrophone = Zov::Fnv1a32("microphone");
constexpr uint32_t kHashFullDiskAccess = Zov::Fnv1a32("full_disk_access");
constexpr uint32_t kHashScreenRecording = Zov::Fnv1a32("screen_recording");

// Compares hashes only, not the text. When it returns false, type is untouched and must not be
// used.
bool PermissionOfProperty(const std::string& name, ZovSystemUtils::EPermissionType& type)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashMicrophone:
        type = ZovSystemUtils::ePermissionType_Microphone;
        return true;
    case kHashFullDiskAccess:
        type = ZovSystemUtils::ePermissionType_FullDiskAccess;
        return true;
    case kHashScreenRecording:
        type = ZovSystemUtils::ePermissionType_ScreenRecording;
        return true;
    default:
        return false;
    }
}

} // namespace

std::string ZovSrv_PermissionsObject::GetName() const
{
    return "permissions";
}

bool ZovSrv_PermissionsObject::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                                ZovJsonAllocator& allocator)
{
    ZovSystemUtils::EPermissionType type{};
    if (!PermissionOfProperty(name, type))
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    // Refers to the text without copying it, which works because StateText returns only string
    // literals; a text built at run time would need the allocator.
    out.SetString(ZovJson::StringRef(StateText(ZovSystemUtils::GetPermissionState(type))));
    return true;
}

void ZovSrv_PermissionsObject::GetPropertyNames(std::vector<std::string>& names)
{
    // These spellings must match the ones hashed at the top, or a listed property would fall
    // through to the base class.
    names.insert(names.end(), {"microphone", "full_disk_access", "screen_recording"});
    ZovSrv_Object::GetPropertyNames(names);
}

bool ZovSrv_PermissionsObject::IsPropertyReadOnly(const std::string& name)
{
    ZovSystemUtils::EPermissionType type{};
    return PermissionOfProperty(name, type) || ZovSrv_Object::IsPropertyReadOnly(name);
}

const char* ZovSrv_PermissionsObject::StateText(int32_t state)
{
    switch (state) {
    case ZovSystemUtils::ePermission_NotDetermined:
        return "not_determined";
    case ZovSystemUtils::ePermission_Denied:
        return "denied";
    case ZovSystemUtils::ePermission_Authorized:
        return "authorized";
    case ZovSystemUtils::ePermission_Restricted:
        return "restricted";
    default:
        return "unknown";
    }
}
