/*
 * Maps a path to a record from a list of mounted volumes by comparing whole path elements. There
 * are two lookups with different fallbacks: GetVolumeDataForPath wants a UUID on an enclosing
 * volume and otherwise gives the boot volume, while GetVolumeHoldingPath takes the deepest mount
 * as it is and fills in an identity. The overloads without a list fetch a fresh one on every call.
 */
#include "runtime/files/ZovVolumeLookup.h"

#include "foundation/ZovProcessMode.h"
#include "runtime/files/ZovDiskChangeNotifier.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The elements of a path without empty or "." ones, so that "/mnt/Data/"
// and "/mnt/./Data" are the same as "/mnt/Data".
std::vector<std::string> Elements(const ZovFileUtils::Path& path)
{
    std::vector<std::string> elements;
    for (std::string& element : ZovFileUtils::SplitPath(path))
        if (!element.empty() && element != ".")
            elements.push_back(std::move(element));
    return elements;
}

} // namespace

bool IsPathWithin(const ZovFileUtils::Path& path, const ZovFileUtils::Path& folder)
{
    const std::vector<std::string> p = Elements(path);
    const std::vector<std::string> f = Elements(folder);
    // A folder without elements holds nothing here, which is why GetVolumeHoldingPath tests for an
    // empty mount itself.
    if (f.empty() || f.size() > p.size())
        return false;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] != p[i])
            return false;
    return true;
}

VolumeData GetVolumeDataForPath(const ZovFileUtils::Path& path,
                                const std::vector<VolumeData>& volumes)
{
    if (volumes.empty())
        return {};
    ZovFileUtils::Path candidate = path;
    if (ZovFileUtils::IsSymlink(path)) {
        const ZovFileUtils::Path target = ZovFileUtils::ReadSymlink(path);
        if (!target.empty())
            candidate = target;
    }
    // A path about to be created passes as long as its parent exists. Unit tests skip the check,
    // so they can use made-up paths.
    if (!Zov::RunningUnderUnitTest() && !ZovFileUtils::Exists(candidate) &&
        !ZovFileUtils::Exists(candidate.parent_path()))
        return {};

    const std::vector<std::string> candidateElements = Elements(candidate);
    VolumeData boot;
    const VolumeData* best = nullptr;
    for (const VolumeData& v : volumes) {
        // An exact mount point wins at once, even without a UUID; the UUID is only asked of an
        // enclosing volume below.
        if (Elements(v.mPath) == candidateElements && !v.mPath.empty())
            return v;
        if (v.mIsSystem)
            boot = v;
        if (!v.mPath.empty() && IsPathWithin(candidate, v.mPath) &&
            (!best || v.mPath.string().size() > best->mPath.string().size()))
            best = &v;
    }
    if (best && !best->mUUID.empty())
        return *best;
    return boot;
}

VolumeData GetVolumeDataForPath(const ZovFileUtils::Path& path)
{
    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    return GetVolumeDataForPath(path, volumes);
}

VolumeData GetBootVolumeData()
{
    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    for (const VolumeData& v : volumes)
        if (v.mIsSystem)
            return v;
    return {};
}

std::string GetVolumeIdentity(const VolumeData& volume)
{
    if (!volume.mUUID.empty())
        return volume.mUUID;
    struct stat info {};
    // The device number is read from the mount point, so the volume must be mounted when this is
    // called.
    if (volume.mPath.empty() || ::stat(volume.mPath.c_str(), &info) != 0)
        return {};
    return "dev:" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
}

VolumeData GetVolumeHoldingPath(const ZovFileUtils::Path& path,
                                const std::vector<VolumeData>& volumes)
{
    if (!path.is_absolute())
        return {};
    const VolumeData* best = nullptr;
    size_t bestDepth = 0;
    for (const VolumeData& v : volumes) {
        if (v.mPath.empty() || !v.mPath.is_absolute())
            continue;
        const std::vector<std::string> mount = Elements(v.mPath);
        const bool holds = mount.empty() || IsPathWithin(path, v.mPath);
        // For "/mnt/Data/x" a mount at "/mnt/Data" beats one at "/mnt". At equal depth the first
        // listed stays, and the test for no best yet lets a mount of depth 0 in.
        if (holds && (!best || mount.size() > bestDepth)) {
            best = &v;
            bestDepth = mount.size();
        }
    }
    if (!best)
        return {};
    // The identity goes into a copy; the caller's list keeps its own mUUID.
    VolumeData found = *best;
    found.mUUID = GetVolumeIdentity(found);
    return found;
}
