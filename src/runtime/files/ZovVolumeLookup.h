#pragma once
// Which volume holds a path, and the boot volume. Both list the volumes anew
// (ZovDiskChangeNotifier::GetAllVolumesData) and fall back to the empty
// record (no name, writable) where no volume applies.

#include "runtime/files/ZovVolumeData.h"

// The listed volume mounted exactly at the path (or at the target of a
// symbolic link, one level), else the one whose mount point is the longest
// leading run of whole path elements, when it has a UUID, else the boot
// volume. Outside unit-test mode, a path whose parent folder does not exist
// either gives the empty record.
VolumeData GetVolumeDataForPath(const ZovFileUtils::Path& path);

// The same over a given list, without asking the system.
VolumeData GetVolumeDataForPath(const ZovFileUtils::Path& path,
                                const std::vector<VolumeData>& volumes);

// The first listed volume mounted at "/"; the empty record when none is.
VolumeData GetBootVolumeData();

// True when every element of folder starts path ("/mnt/Data" holds
// "/mnt/Data/x" but not "/mnt/Data2").
[[nodiscard]] bool IsPathWithin(const ZovFileUtils::Path& path, const ZovFileUtils::Path& folder);

// What tells one mounted volume from another: its UUID, else "dev:MAJ:MIN" of
// the device its mount point lies on (tmpfs, overlay and other volumes
// without one); empty when the mount point cannot be read.
std::string GetVolumeIdentity(const VolumeData& volume);

// The listed volume that holds the path: the one whose mount point is the
// longest leading run of its elements ("/" holds every absolute path), with
// or without a UUID, its mUUID set to GetVolumeIdentity. The empty record
// when none holds it (a relative path, a list without "/").
VolumeData GetVolumeHoldingPath(const ZovFileUtils::Path& path,
                                const std::vector<VolumeData>& volumes);
