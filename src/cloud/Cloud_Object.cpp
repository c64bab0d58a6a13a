/*
 * Exposes the account service's fields as read-only properties of the "cloud" tree object. A name
 * is hashed, checked against the table of known names and answered by a getter of the service;
 * other names go to the base class. The service is held weakly and locked for the length of each
 * call, so the object neither keeps it alive nor uses it after its end.
 */
#include "cloud/Cloud_Object.h"

#include "cloud/Cloud_Service.h"

#include "foundation/ZovFnv1a.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <iterator>

namespace {

// A new property needs three things: its name here, a hash constant below and a case in
// GetPropertyValue. A name that is only in this table is listed and read-only, but its reads end
// in the default branch and go to the base class.
constexpr const char* kPropertyNames[] = {
    "username",      "password",        "auth_token",       "user_role_id",
    "signed_in",     "signed_in_state", "created_at",       "user_id",
    "braze_enabled", "campaign",        "upgrade_required",
};

constexpr uint32_t kHashUsername = Zov::Fnv1a32("username");
constexpr uint32_t kHashPassword = Zov::Fnv1a32("password");
constexpr uint32_t kHashAuthToken = Zov::Fnv1a32("auth_token");
constexpr uint32_t kHashUserRoleId = Zov::Fnv1a32("user_role_id");
constexpr uint32_t kHashSignedIn = Zov::Fnv1a32("signed_in");
constexpr uint32_t kHashSignedInState = Zov::Fnv1a32("signed_in_state");
constexpr uint32_t kHashCreatedAt = Zov::Fnv1a32("created_at");
constexpr uint32_t kHashUserId = Zov::Fnv1a32("user_id");
constexpr uint32_t kHashBrazeEnabled = Zov::Fnv1a32("braze_enabled");
constexpr uint32_t kHashCampaign = Zov::Fnv1a32("campaign");
constexpr uint32_t kHashUpgradeRequired = Zov::Fnv1a32("upgrade_required");

// Compares hashes, so callers hash the requested name once and reuse the result.
bool IsTableProperty(uint32_t hash)
{
    for (const char* name : kPropertyNames)
        if (Zov::Fnv1a32(name) == hash)
            return true;
    return false;
}

} // namespace

std::string Cloud_Object::GetName() const
{
    return "cloud";
}

std::string Cloud_Object::GetType() const
{
    return "cloud";
}

bool Cloud_Object::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                    ZovJsonAllocator& allocator)
{
    const std::shared_ptr<Cloud_Service> service = mService.lock();
    const uint32_t hash = Zov::Fnv1a32(name);
    // Both conditions lead to the base class: an unknown name, or a service that has gone. A known
    // name is therefore not answered with stale data after the service's end.
    if (!service || !IsTableProperty(hash))
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    // The case labels are compile-time hashes, so two property names with the same hash would stop
    // the build instead of shadowing each other.
    switch (hash) {
    case kHashUsername:
        out.SetString(service->GetUsername(), allocator);
        break;
    // The password and the token are taken from the getters for their served and encrypted forms,
    // not from the ones that give the raw values.
    case kHashPassword:
        out.SetString(service->GetServedPassword(), allocator);
        break;
    case kHashAuthToken:
        out.SetString(service->GetEncryptedAuthToken(), allocator);
        break;
    case kHashUserRoleId:
        out.SetInt(service->GetUserRoleId());
        break;
    case kHashSignedIn:
        out.SetBool(service->IsSignedIn());
        break;
    case kHashSignedInState:
        out.SetString(service->GetSignedInState(), allocator);
        break;
    case kHashCreatedAt:
        out.SetString(service->GetCreatedAt(), allocator);
        break;
    case kHashUserId:
        out.SetInt(service->GetUserId());
        break;
    case kHashBrazeEnabled:
        out.SetBool(service->IsBrazeEnabled());
        break;
    case kHashCampaign:
        out.SetString(service->GetCampaign(), allocator);
        break;
    case kHashUpgradeRequired:
        out.SetBool(service->IsUpgradeRequired());
        break;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
    return true;
}

// The account's name is changed only by the sign-in commands: a client
// that set it would choose whom the next re-sign-in signs in.
const char* Cloud_Object::SetPropertyValue(const std::string& name, const ZovJsonValue& value)
{
    if (Zov::Fnv1a32(name) == kHashUsername)
        return ZovSrv_ErrorKeys::kReadOnly;
    return ZovSrv_Object::SetPropertyValue(name, value);
}

// With the service gone the set returns null and changes nothing. Otherwise "username" is refused
// here as well as in SetPropertyValue, so the refusal holds whichever of the two is called.
const char* Cloud_Object::SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value)
{
    const std::shared_ptr<Cloud_Service> service = mService.lock();
    if (!service)
        return nullptr;
    if (Zov::Fnv1a32(name) == kHashUsername)
        return ZovSrv_ErrorKeys::kReadOnly;
    return ZovSrv_Object::SetPropertyValueImpl(name, value);
}

void Cloud_Object::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

// Needs no service: the table's names stay read-only even after it has gone.
bool Cloud_Object::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    if (IsTableProperty(hash))
        return true;
    return ZovSrv_Object::IsPropertyReadOnly(name);
}
