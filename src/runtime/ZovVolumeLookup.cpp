/*
 * Finds the volume a path lies on by comparing paths element by element against the mount paths of
 * a volume list. The lookup resolves a symbolic link, prefers a volume mounted exactly at the
 * path, then the deepest one containing it, and falls back to the system volume. The overloads
 * without a list fetch the current volumes on every call and keep nothing between calls.
 */
#include "runtime/ZovVolumeLookup.h"

#include "foundation/ZovProcessMode.h"
#include "runtime/ZovDiskChangeNotifier.h"

#include <boost/filesystem/operations.hpp>

namespace {

// Splits on slashes with the root as its own element: "/Volumes/A/" gives "/", "Volumes", "A".
// Repeated slashes, a trailing slash and "." vanish, but ".." is kept as it is.
std::vector<std::string> Elements(const boost::filesystem::path& path)
{
    std::vector<std::string> elements;
    const std::string text = path.generic_string();
    if (!text.empty() && text[0] == '/')
        elements.emplace_back("/");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string element = text.substr(start, end - start);
        if (!element.empty() && element != ".")
            elements.push_back(element);
        start = end + 1;
    }
    return elements;
}

} // namespace

bool IsPathWithin(const boost::filesystem::path& path, const boost::filesystem::path& folder)
{
    // Whole elements are compared, so "/Volumes/AB" is not within "/Volumes/A". A folder contains
    // itself, and an empty folder contains nothing.
    const std::vector<std::string> p = Elements(path);
    const std::vector<std::string> f = Elements(folder);
    if (f.empty() || f.size() > p.size())
        return false;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] != p[i])
            return false;
    return true;
}

VolumeData GetVolumeDataForPath(const boost::filesystem::path& path,
                                const std::vector<VolumeData>& volumes)
{
    if (volumes.empty())
        return {};
    boost::system::error_code ec;
    boost::filesystem::path candidate = path;
    if (boost::filesystem::is_symlink(path, ec)) {
        const boost::filesystem::path target = boost::filesystem::read_symlink(path, ec);
        if (!ec)
            candidate = target;
    }
    // An existing parent is enough, so a file yet to be created still finds its volume. Under unit
    // tests the check is skipped and paths need not exist on disk.
    if (!Zov::RunningUnderUnitTest() && !boost::filesystem::exists(candidate, ec) &&
        !boost::filesystem::exists(candidate.parent_path(), ec))
        return {};

    const std::vector<std::string> candidateElements = Elements(candidate);
    VolumeData boot;
    const VolumeData* best = nullptr;
    for (const VolumeData& v : volumes) {
        // An exact mount path wins at once, whatever its UUID or place in the list.
        if (Elements(v.mPath) == candidateElements && !v.mPath.empty())
            return v;
        if (v.mIsSystem)
            boot = v;
        // Every match contains the same path, so the longer mount path is the deeper one: for
        // "/Volumes/A/x", "/Volumes/A" beats "/".
        if (!v.mPath.empty() && IsPathWithin(candidate, v.mPath) &&
            (!best || v.mPath.string().size() > best->mPath.string().size()))
            best = &v;
    }
    // A containing volume without a UUID is passed over for the system volume, which is an empty
    // record if the list has none.
    if (best && !best->mUUID.empty())
        return *best;
    return boot;
}

VolumeData GetVolumeDataForPath(const boost::filesystem::path& path)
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
