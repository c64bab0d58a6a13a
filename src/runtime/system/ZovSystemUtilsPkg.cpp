// The plug-in and application bundles an installer package installs, read
// from the PackageInfo files of the expanded package.

#include "runtime/system/ZovSystemUtils.h"

#include "platform/ZovChildProcess.h"
#include "platform/ZovPrivateTemp.h"
#include "runtime/system/ZovPackageInfoScan.h"
#include "runtime/system/ZovSystemUtilsLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A PackageInfo file is a few kilobytes; anything far larger is not one.
constexpr uintmax_t kMaxPackageInfoBytes = 4u << 20;

std::mutex sRootsMutex;
std::vector<std::string> sRoots = {
    "/Library/Audio/Plug-Ins",
    "/Library/Application Support/Avid/Audio/Plug-Ins",
    "/Applications",
};

const std::set<std::string>& KeptExtensions()
{
    static const std::set<std::string> sExtensions = {".component", ".vst3", ".aaxplugin", ".app"};
    return sExtensions;
}

// True when path lies under root, compared by whole path elements.
bool IsUnder(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue; // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
    }
    return p != path.end();
}

// The installed path of a bundle: the bundle path joined to the install
// location, normalised. Empty when the bundle path is empty; refused (set)
// when it climbs with "..", is not absolute, or lies outside the known roots.
std::string ComponentPath(const std::string& installLocation, std::string bundle,
                          const std::vector<std::string>& roots, bool& refused)
{
    refused = false;
    if (bundle.rfind("./", 0) == 0)
        bundle.erase(0, 2);
    if (bundle.empty())
        return {};
    std::string joined = installLocation;
    if (!joined.empty() && joined.back() != '/' && bundle.front() != '/')
        joined += '/';
    joined += bundle;
    const fs::path raw(joined);
    std::string text = raw.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    refused = !raw.is_absolute() ||
              std::any_of(raw.begin(), raw.end(), [](const fs::path& e) { return e == ".."; }) ||
              std::none_of(roots.begin(), roots.end(), [&](const std::string& root) {
                  return IsUnder(fs::path(text), fs::path(root).lexically_normal());
              });
    return text;
}

void ReadPackageInfo(const fs::path& file, const std::string& pkgPath,
                     const std::vector<std::string>& roots, std::set<std::string>& result)
{
    std::error_code error;
    if (fs::file_size(file, error) > kMaxPackageInfoBytes || error)
        return;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    const ZovPackageInfo info = ZovScanPackageInfo(text);
    const std::string location = info.mInstallLocation.empty() ? "/" : info.mInstallLocation;
    for (const std::string& bundle : info.mBundlePaths) {
        bool refused = false;
        const std::string path = ComponentPath(location, bundle, roots, refused);
        if (path.empty() || !KeptExtensions().count(fs::path(path).extension().string()))
            continue;
        if (refused) {
            ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Warn,
                                    "%s: refused component path %s in %s",
                                    "GetComponentPathsFromPkg", bundle.c_str(), pkgPath.c_str());
            continue;
        }
        result.insert(path);
    }
}

} // namespace

std::vector<std::string> ZovSystemUtils::GetPackageComponentRoots()
{
    std::lock_guard lock(sRootsMutex);
    return sRoots;
}

void ZovSystemUtils::SetPackageComponentRoots(const std::vector<std::string>& roots)
{
    std::lock_guard lock(sRootsMutex);
    sRoots = roots;
}

std::set<std::string> ZovSystemUtils::GetComponentPathsFromPkg(const std::string& pkgPath)
{
    std::set<std::string> result;
    const std::string temp = ZovPrivateTemp::MakeFolder("pkg-");
    if (temp.empty()) {
        ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Warn,
                                "%s: failed to expand %s", "GetComponentPathsFromPkg",
                                pkgPath.c_str());
        return result;
    }
    const fs::path target = fs::path(temp) / "pkg";
    ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Debug,
                            "%s: expanding pkg: %s", "GetComponentPathsFromPkg", pkgPath.c_str());

    // A flat package is a xar archive. bsdtar expands it into a partial
    // folder that becomes the target only when the expansion succeeded, as
    // pkgutil creates its target only then. bsdtar refuses members that
    // climb out of the folder or write through links.
    std::error_code error;
    const fs::path partial = fs::path(temp) / "pkg.partial";
    fs::create_directory(partial, error);
    const std::string tar = ZovChildProcess::FindProgram("bsdtar");
    ZovChildProcess::Options options;
    options.discardOutput = true;
    options.discardError = true;
    if (!tar.empty() &&
        ZovChildProcess::Run(tar, {"-x", "-f", pkgPath, "-C", partial.string()}, options) == 0)
        fs::rename(partial, target, error);

    if (!fs::is_directory(target, error)) {
        ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Warn,
                                "%s: failed to expand %s", "GetComponentPathsFromPkg",
                                pkgPath.c_str());
        fs::remove_all(temp, error);
        return result;
    }

    const std::vector<std::string> roots = GetPackageComponentRoots();
    for (fs::recursive_directory_iterator it(target, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() == "PackageInfo" && !it->is_symlink(error) &&
            it->is_regular_file(error))
            ReadPackageInfo(it->path(), pkgPath, roots, result);
    }
    fs::remove_all(temp, error);
    if (result.empty())
        ZovSystemUtilsLog::Line(eZovLog_Category_General, eZovLog_Severity_Warn,
                                "%s: did not found component paths in %s",
                                "GetComponentPathsFromPkg", pkgPath.c_str());
    return result;
}
