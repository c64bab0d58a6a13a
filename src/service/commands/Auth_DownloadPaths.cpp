#include "service/commands/Auth_DownloadPaths.h"

#include <unistd.h>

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

// Folders of the system, never a place for a client's download.
constexpr const char* kSystemFolders[] = {"/bin",   "/boot",  "/dev",    "/etc",  "/lib",
                                          "/lib32", "/lib64", "/libx32", "/proc", "/run",
                                          "/sbin",  "/sys",   "/usr",    "/var"};

// The nearest folder of path that exists (path itself when it does).
fs::path NearestExisting(fs::path path)
{
    std::error_code error;
    while (!path.empty() && !fs::exists(path, error) && path != path.root_path())
        path = path.parent_path();
    return path;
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

bool IsAcceptableArchivePath(const std::string& path, const std::vector<std::string>& volumes,
                             const std::string& home)
{
    const fs::path given(path);
    if (path.empty())
        return true;
    if (!given.is_absolute()) {
        const fs::path normal = given.lexically_normal();
        return normal.empty() || *normal.begin() != "..";
    }
    // Links resolved, so that none leads out of where the path seems to be.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(given, error);
    if (error)
        return false;
    for (const char* system : kSystemFolders)
        if (IsWithin(real, system))
            return false;
    bool inside = false;
    if (!home.empty()) {
        const fs::path homeReal = fs::weakly_canonical(home, error);
        inside = !error && homeReal != homeReal.root_path() && IsWithin(real, homeReal);
    }
    for (const std::string& volume : volumes) {
        if (inside)
            break;
        const fs::path mount = fs::canonical(volume, error);
        inside = !error && mount != mount.root_path() && IsWithin(real, mount);
    }
    if (!inside)
        return false;
    const fs::path existing = NearestExisting(real);
    return fs::is_directory(existing, error) && ::access(existing.c_str(), W_OK) == 0;
}

} // namespace Auth_DownloadPaths
