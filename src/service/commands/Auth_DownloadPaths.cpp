#include "service/commands/Auth_DownloadPaths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whether path is base or lies below it, component by component.
bool IsWithin(const fs::path& path, const fs::path& base)
{
    auto inner = path.begin();
    for (auto outer = base.begin(); outer != base.end(); ++outer, ++inner) {
        if (outer->empty())
            continue; // the empty last component of a trailing separator
        if (inner == path.end() || *inner != *outer)
            return false;
    }
    return true;
}

} // namespace

namespace Auth_DownloadPaths {

bool IsServedVolumePath(const std::string& path, const std::vector<std::string>& volumes)
{
    if (path.empty())
        return true;
    const fs::path given(path);
    if (!given.is_absolute())
        return false;
    std::error_code error;
    const fs::path real = fs::canonical(given, error);
    if (error || !fs::is_directory(real, error))
        return false;
    for (const std::string& volume : volumes) {
        const fs::path mount = fs::canonical(volume, error);
        if (!error && IsWithin(real, mount))
            return true;
    }
    return false;
}

bool IsAcceptableArchivePath(const std::string& path)
{
    const fs::path given(path);
    if (path.empty() || given.is_absolute())
        return true;
    const fs::path normal = given.lexically_normal();
    return normal.empty() || *normal.begin() != "..";
}

} // namespace Auth_DownloadPaths
