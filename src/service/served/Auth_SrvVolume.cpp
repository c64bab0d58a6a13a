/*
 * Holds the facts about one volume and serves them as read-only properties. Reads pick the member
 * by the FNV-1a hash of the property name, while each setter goes through Set, which stores a
 * changed value and then notifies under the name it was given. A new property therefore needs an
 * entry in kPropertyNames, a case in GetPropertyValue and a setter that uses the same spelling.
 * The volume id has no setter, because it is also the object's name in the tree.
 */
#include "service/served/Auth_SrvVolume.h"

#include "foundation/ZovFnv1a.h"

#include <iterator>
#include <utility>

namespace {

constexpr const char* kPropertyNames[] = {
    "volume_name",        "volume_icon",      "volume_path",       "volume_uuid",
    "volume_is_external", "volume_is_system", "volume_is_default", "volume_size",
    "volume_free_space",  "volume_writable",  "volume_filesystem",
};

bool IsOwnProperty(const std::string& name)
{
    // Compares hashes, as GetPropertyValue does, so both give the same answer about which names
    // belong to the volume.
    const uint32_t hash = Zov::Fnv1a32(name);
    for (const char* own : kPropertyNames)
        if (Zov::Fnv1a32(own) == hash)
            return true;
    return false;
}

} // namespace

Auth_SrvVolume::Auth_SrvVolume(std::string id) : mUUID(std::move(id)) {}

std::string Auth_SrvVolume::GetType() const
{
    return "volume";
}

bool Auth_SrvVolume::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                      ZovJsonAllocator& allocator)
{
    // The labels are hashed at compile time, so two property names with the same hash would be
    // rejected as duplicate cases.
    switch (Zov::Fnv1a32(name)) {
    case Zov::Fnv1a32("volume_name"):
        out.SetString(mName, allocator);
        break;
    case Zov::Fnv1a32("volume_icon"):
        out.SetString(mIcon, allocator);
        break;
    case Zov::Fnv1a32("volume_path"):
        out.SetString(mPath.string(), allocator);
        break;
    case Zov::Fnv1a32("volume_uuid"):
        out.SetString(mUUID, allocator);
        break;
    case Zov::Fnv1a32("volume_is_external"):
        out.SetBool(mIsExternal);
        break;
    case Zov::Fnv1a32("volume_is_system"):
        out.SetBool(mIsSystem);
        break;
    case Zov::Fnv1a32("volume_is_default"):
        out.SetBool(mIsDefault);
        break;
    case Zov::Fnv1a32("volume_size"):
        out.SetInt64(mSize);
        break;
    case Zov::Fnv1a32("volume_free_space"):
        out.SetInt64(mFreeSpace);
        break;
    case Zov::Fnv1a32("volume_writable"):
        out.SetBool(mWritable);
        break;
    case Zov::Fnv1a32("volume_filesystem"):
        out.SetString(mFilesystem, allocator);
        break;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
    return true;
}

void Auth_SrvVolume::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

bool Auth_SrvVolume::IsPropertyReadOnly(const std::string& name)
{
    return IsOwnProperty(name) || ZovSrv_Object::IsPropertyReadOnly(name);
}

// Both arguments must have exactly the member's type, since T is deduced from each of them. The
// value is stored before the notification, so a listener reads the new one.
template <class T> void Auth_SrvVolume::Set(T& member, const T& value, const char* property)
{
    if (member == value)
        return;
    member = value;
    NotifyPropertyChanged(property, std::string(), 0, nullptr);
}

void Auth_SrvVolume::SetName(const std::string& name)
{
    Set(mName, name, "volume_name");
}

void Auth_SrvVolume::SetIcon(const std::string& icon)
{
    Set(mIcon, icon, "volume_icon");
}

void Auth_SrvVolume::SetPath(const std::filesystem::path& path)
{
    // "/Volumes//Work" equals a stored "/Volumes/Work", so the old spelling stays and nothing is
    // notified. A trailing slash adds an empty last element and counts as a change.
    Set(mPath, path, "volume_path");
}

void Auth_SrvVolume::SetIsExternal(bool external)
{
    Set(mIsExternal, external, "volume_is_external");
}

void Auth_SrvVolume::SetIsSystem(bool system)
{
    Set(mIsSystem, system, "volume_is_system");
}

void Auth_SrvVolume::SetIsDefault(bool isDefault)
{
    // The flag is only stored here; keeping other volumes from being marked as well is up to the
    // caller.
    Set(mIsDefault, isDefault, "volume_is_default");
}

void Auth_SrvVolume::SetSize(int64_t size)
{
    Set(mSize, size, "volume_size");
}

void Auth_SrvVolume::SetFreeSpace(int64_t freeSpace)
{
    Set(mFreeSpace, freeSpace, "volume_free_space");
}

void Auth_SrvVolume::SetWritable(bool writable)
{
    // The member starts as true, so a new volume notifies only when it turns out not to be
    // writable.
    Set(mWritable, writable, "volume_writable");
}

void Auth_SrvVolume::SetFilesystem(const std::string& filesystem)
{
    Set(mFilesystem, filesystem, "volume_filesystem");
}
