#pragma once
// One mounted volume, as the service shows it to its clients.

#include "runtime/files/ZovFileUtils.h"

#include <cstdint>
#include <string>

struct VolumeData {
    std::string mName;
    ZovFileUtils::Path mPath; // the mount point
    std::string mUUID;
    std::string mFileSystem;
    ZovFileUtils::Path mIcon; // a PNG in the temporary folder, empty when none
    bool mIsExternal = false; // the medium is ejectable
    bool mIsSystem = false;   // mounted at "/"
    bool mIsDefault = false;  // set by the owner from its settings, never by the listing
    bool mIsWritable = true;
    int64_t mSize = 0;
    uint64_t mFreeSpace = 0;

    // Texts compare exactly, paths element by element.
    bool operator!=(const VolumeData& other) const;
    bool operator==(const VolumeData& other) const { return !(*this != other); }
};
