/*
 * Works out where temporary files and plug-ins live below a given base folder, and how much disk
 * space an installed plug-in takes. The plug-in size adds up the given path and, for a native
 * plug-in, its bundles in the system's plug-in folders, measuring each with the path walk. The one
 * state kept between calls is the process-wide list of legacy ids, which must be set before a size
 * is asked for to have an effect.
 */
#include "service/core/Auth_FileIO.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

std::string Auth_FileIO::GetTempFolder(const std::string& base, bool create)
{
    const ZovFileUtils::Path folder =
        ZovFileUtils::Path(base) / "Zovra" / "Temp" / ZovFileUtils::GetApplicationFolderName();
    if (create)
        static_cast<void>(ZovFileUtils::EnsureDirectory(folder));
    return ZovFileUtils::GetCanonicalPath(folder).string();
}

std::string Auth_FileIO::GetPluginsFolder(const std::string& base, bool create)
{
    const std::string joined = (ZovFileUtils::Path(base) / "Zovra" / "Plug-Ins").string() + "/";
    if (create)
        static_cast<void>(ZovFileUtils::CreateDirectories(joined));
    std::error_code error;
    // Canonicalising needs an existing folder, so without one the joined path is returned instead,
    // still with its trailing slash.
    const ZovFileUtils::Path canonical = std::filesystem::canonical(joined, error);
    return error ? joined : canonical.string();
}

std::string Auth_FileIO::GetContentManifestPath(const std::string& id)
{
    return (GetContentPath(id) / "manifest.json").string();
}

uint64_t Auth_FileIO::GetPathSize(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_regular_file(path, error))
        return ZovFileUtils::GetFileSize(path);
    if (!fs::is_directory(path, error))
        return 0;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
    // An error ends the walk, and the sum reached so far is returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        // The regular-file test follows links, so the second test is what keeps a linked file out
        // of the sum.
        if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) {
            // On failure the size is the largest uint64_t; adding it would wrap the total to one
            // less.
            const uint64_t size = it->file_size(entryError);
            if (!entryError)
                total += size;
        }
    }
    return total;
}

namespace {

std::vector<std::string>& LegacyVstPluginIDs()
{
    static std::vector<std::string> ids; // configuration: none built in
    return ids;
}

} // namespace

void Auth_FileIO::SetLegacyVstPluginIDs(std::vector<std::string> pluginIDs)
{
    // Replaces the whole list; earlier ids are dropped.
    LegacyVstPluginIDs() = std::move(pluginIDs);
}

uint64_t Auth_FileIO::GetPluginSize(const std::string& path, const std::string& pluginID,
                                    const std::string& name)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> paths{path};
    if (ZovFileUtils::IsNativePlugin(path)) {
        paths.push_back(ZovFileUtils::GetVst3SystemFolder() / (name + ".vst3"));
        paths.push_back(ZovFileUtils::GetAaxSystemFolder() / (name + ".aaxplugin"));
        paths.push_back(ZovFileUtils::GetAuSystemFolder() / (name + ".component"));
        const std::vector<std::string>& legacy = LegacyVstPluginIDs();
        if (std::find(legacy.begin(), legacy.end(), pluginID) != legacy.end())
            paths.push_back(ZovFileUtils::GetVstSystemFolder() / (name + ".vst"));
    }
    uint64_t total = 0;
    for (const fs::path& entry : paths) {
        std::error_code error;
        // A plug-in need not have every format: a missing bundle adds nothing and is at most
        // logged.
        if (fs::exists(entry, error)) {
            total += GetPathSize(entry.string());
        } else if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn)) {
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                                   entry.string().c_str(),
                                   "%s: Cannot get size, path does not exist", "GetPluginSize");
        }
    }
    return total;
}

std::string Auth_FileIO::GetVstBundleRoot(const std::string& path)
{
    const std::string folder = ZovFileUtils::GetVstSystemFolder().string();
    // An empty folder would match as a prefix of every path, hence the separate test.
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return std::string();
    const size_t found = path.find(".vst", folder.size());
    if (found == std::string::npos)
        return std::string();
    const size_t end = found + 4;
    // The suffix must end a path component. With the folder "/VST", "/VST/Foo.vst/Contents" has
    // its match at 8 and end at 12, a slash, giving "/VST/Foo.vst"; "/VST/Foo.vst3" has '3' there
    // and gives an empty string.
    if (end == path.size() || path[end] == '/' || path[end] == '\\')
        return path.substr(0, end);
    return std::string();
}
