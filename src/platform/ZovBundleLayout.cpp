/*
 * Finds a bundle's executable, resources and plug-ins by probing the file system on each call,
 * with no state kept between calls. PartsFolder decides between the two layouts, and the lookups
 * inside a given bundle build on its answer. Probes use the error_code overloads, so an entry that
 * cannot be examined counts as absent. What can still throw, such as a failed allocation, is
 * caught, logged and turned into an empty path.
 */
#include "platform/ZovBundleLayout.h"
#include "foundation/ZovError.h"

#include "platform/ZovBundle.h"

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace ZovBundleLayout {
namespace {

fs::path RunningProgram()
{
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

bool IsFolder(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

bool IsFile(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The folder that holds a bundle's parts: "Contents" or the bundle itself.
fs::path PartsFolder(const fs::path& bundle)
{
    const fs::path contents = bundle / "Contents";
    return IsFolder(contents) ? contents : bundle;
}

} // namespace

fs::path MainBundlePath()
{
    try {
        const fs::path program = RunningProgram();
        if (program.empty())
            return {};
        const fs::path folder = program.parent_path();
        // /x/A.app/Contents/MacOS/a gives /x/A.app, while /usr/bin/a gives /usr/bin.
        if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
            return folder.parent_path().parent_path();
        return folder;
    } catch (...) {
        Zov::LogSwallowedException("MainBundlePath", "no path");
        return {};
    }
}

fs::path ExecutablePath(const fs::path& bundle)
{
    try {
        if (!IsFolder(bundle))
            return {};
        std::error_code error;
        // Compares file identity rather than spelling, so a symbolic link to the main bundle
        // matches too. If MainBundlePath is empty, the comparison reports an error and counts as
        // no match.
        if (fs::equivalent(bundle, MainBundlePath(), error))
            return RunningProgram();
        // The information dictionary names the executable when there is one.
        if (const std::optional<ZovBundle> described = ZovBundle::Open(bundle.string())) {
            const fs::path declared = described->ExecutablePath();
            if (IsFile(declared))
                return declared;
        }
        const fs::path parts = PartsFolder(bundle);
        // A trailing slash leaves filename() empty, so /x/A.app/ takes its stem from the parent
        // path and gives A, as it would without the slash.
        const fs::path name =
            bundle.filename().empty() ? bundle.parent_path().stem() : bundle.stem();
        const fs::path executable = parts == bundle ? bundle / name : parts / "MacOS" / name;
        return IsFile(executable) ? executable : fs::path();
    } catch (...) {
        Zov::LogSwallowedException("ExecutablePath", "no path");
        return {};
    }
}

fs::path ResourcePath(const fs::path& bundle)
{
    try {
        if (!IsFolder(bundle))
            return {};
        const fs::path parts = PartsFolder(bundle);
        // An unchanged path means the flat layout. With a Contents folder but no Resources inside
        // it, the answer is empty, not the bundle folder.
        if (parts == bundle)
            return bundle;
        const fs::path resources = parts / "Resources";
        return IsFolder(resources) ? resources : fs::path();
    } catch (...) {
        Zov::LogSwallowedException("ResourcePath", "no path");
        return {};
    }
}

fs::path PlugInsPath(const fs::path& bundle)
{
    try {
        if (!IsFolder(bundle))
            return {};
        const fs::path plugIns = PartsFolder(bundle) / "PlugIns";
        return IsFolder(plugIns) ? plugIns : fs::path();
    } catch (...) {
        Zov::LogSwallowedException("PlugInsPath", "no path");
        return {};
    }
}

} // namespace ZovBundleLayout
