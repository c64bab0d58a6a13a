#pragma once
// Shared pieces of the served-folder tests: reading a property as JSON text,
// a listener that keeps "name" per notified property, a feature-key store
// without layers and volumes of the fake volume source.

#include "foundation/ZovVar.h"
#include "platform/testing/ZovVolumeSourceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "tree/ZovSrv_Object.h"

#include <map>
#include <string>
#include <vector>

namespace servedtest {

// The property's value as JSON text, "-" when the object has none.
inline std::string Read(ZovSrv_Object& object, const std::string& name)
{
    ZovJsonDocument value;
    if (!object.GetPropertyValue(name, value, value.GetAllocator()))
        return "-";
    return ZovVar::ToJSONString(value);
}

// The names of the notified properties in order, as "path name".
class PropertyLog : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* /*object*/, const std::string& path,
                                     const Ntwk_PathComponents& /*components*/,
                                     const std::string& name, ZovSrv_Visibility /*visibility*/,
                                     const ZovJsonDocumentPtr& /*value*/) override
    {
        mLines.push_back(path + " " + name);
    }
    void ChildChanged(ZovSrv_Object* /*child*/, const std::string& childPath,
                      const Ntwk_PathComponents& /*components*/, int32_t code) override
    {
        mLines.push_back((code == 0 ? "+ " : "- ") + childPath);
    }

    std::vector<std::string> mLines;
};

// Every key yields its default.
class EmptyFeatureKeyStore : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

// A mounted volume of the fake source: 1000 bytes, 400 free, ext4; no UUID
// when uuid is null.
inline ZovVolumeSourceFake::Volume Volume(const std::string& path, const char* name,
                                          const char* uuid, bool ejectable = false,
                                          bool writable = true)
{
    ZovVolumeSourceFake::Volume volume;
    volume.mMountPath = path;
    ZovVolumeDescription description;
    description.mEjectable = ejectable;
    description.mName = name;
    description.mPath = path;
    if (uuid)
        description.mUUID = uuid;
    description.mMediaSize = 1000;
    volume.mDescription = description;
    volume.mAvailable = 400;
    volume.mFileSystem = ZovVolumeFileSystemInfo{"ext4", writable};
    return volume;
}

} // namespace servedtest
