/*
 * Answers the catalogue details of one plug-in and leaves every other property name to the cloud
 * base. A read passes the name and this class's lookup method to GetPropertyValueByHash; the
 * lookup tries its own names and then calls the base's lookup. The setters store a value under the
 * name of its property, while the data version hash is kept without a property of its own and is
 * read through GetDataVersionHash.
 */
#include "service/served/Auth_SrvCloudPlugin.h"

#include "foundation/ZovFnv1a.h"

#include <iterator>

namespace {

// Used both to list the names and to make them read-only, so a name added here also needs a hash
// and a case in the lookup.
constexpr const char* kPropertyNames[] = {"content_owner", "collection_master",
                                          "plugin_bundle_size", "description", "plugin_data"};

constexpr uint32_t kContentOwner = Zov::Fnv1a32("content_owner");
constexpr uint32_t kCollectionMaster = Zov::Fnv1a32("collection_master");
constexpr uint32_t kBundleSize = Zov::Fnv1a32("plugin_bundle_size");
constexpr uint32_t kDescription = Zov::Fnv1a32("description");
constexpr uint32_t kPluginData = Zov::Fnv1a32("plugin_data");

} // namespace

Auth_SrvCloudPlugin::Auth_SrvCloudPlugin(std::string pluginID)
    : Auth_SrvCloudPluginBase(std::move(pluginID))
{
}

Auth_SrvCloudPlugin::~Auth_SrvCloudPlugin() = default;

bool Auth_SrvCloudPlugin::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                           ZovJsonAllocator& allocator)
{
    return GetPropertyValueByHash(name, out, allocator,
                                  &Auth_SrvCloudPlugin::GetCloudPluginProperty);
}

Auth_SrvPluginBase::PropertyAnswer
Auth_SrvCloudPlugin::GetCloudPluginProperty(uint32_t nameHash, ZovJsonValue& out,
                                            ZovJsonAllocator& allocator)
{
    switch (nameHash) {
    case kContentOwner:
        out.SetString(mContentOwner, allocator);
        return true;
    case kCollectionMaster:
        // False means that the name is known but has no value now. It ends the search, unlike an
        // empty answer, which would let the next lookup try.
        if (GetCollectionMaster().empty())
            return false;
        out.SetString(GetCollectionMaster(), allocator);
        return true;
    case kBundleSize:
        out.SetUint64(mBundleSize);
        return true;
    case kDescription:
        out.SetString(mDescription, allocator);
        return true;
    case kPluginData:
        // Copied with the caller's allocator, so the answer does not depend on the stored
        // document.
        out.CopyFrom(mPluginData, allocator);
        return true;
    default:
        return GetCloudBaseProperty(nameHash, out, allocator);
    }
}

void Auth_SrvCloudPlugin::GetPropertyNames(std::vector<std::string>& names)
{
    Auth_SrvCloudPluginBase::GetPropertyNames(names);
    names.insert(names.end(), std::begin(kPropertyNames), std::end(kPropertyNames));
}

bool Auth_SrvCloudPlugin::IsPropertyReadOnly(const std::string& name)
{
    for (const char* own : kPropertyNames)
        if (name == own)
            return true;
    return Auth_SrvCloudPluginBase::IsPropertyReadOnly(name);
}

uint64_t Auth_SrvCloudPlugin::GetDownloadSize() const
{
    // A bundle of 300 bytes with a data folder of 50 gives 350. CreateProgress in the base takes
    // this sum as the size for its time estimate.
    return mBundleSize + GetDataFolderSize();
}

void Auth_SrvCloudPlugin::SetContentOwner(std::string_view owner)
{
    Store(mContentOwner, owner, "content_owner");
}

void Auth_SrvCloudPlugin::SetBundleSize(uint64_t size)
{
    Store(mBundleSize, size, "plugin_bundle_size");
}

void Auth_SrvCloudPlugin::SetDescription(std::string_view description)
{
    Store(mDescription, description, "description");
}

void Auth_SrvCloudPlugin::SetPluginData(const ZovJsonValue& data)
{
    // Compares the content, so a catalogue pass that brings the same data again neither copies nor
    // publishes it.
    if (data == mPluginData)
        return;
    mPluginData.CopyFrom(data, mPluginData.GetAllocator());
    Publish("plugin_data");
}

std::string Auth_SrvCloudPlugin::GetDataVersionHash(const std::string& version) const
{
    // With "2.0" current and "1.9" before it, an empty text and "2.0" give the current hash, "1.9"
    // gives the hash kept in its list entry, and "1.5" gives an empty string.
    if (version.empty() || version == GetPluginVersion())
        return mDataVersionHash;
    for (const VersionInfo& previous : GetPreviousVersions())
        if (previous.mVersion == version)
            return previous.mDataVersionHash;
    return std::string();
}
