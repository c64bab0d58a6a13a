// Plug-in format folders, plug-in paths, application bundles and the folders
// of other makers' software.

#include "runtime/files/ZovFileUtils.h"

#include "runtime/files/ZovFileUtilsNoThrow.h"
#include "runtime/files/ZovVolumeLookup.h"

#include "platform/ZovBundleLayout.h"
#include "platform/ZovSystemFolders.h"

#include <cstdlib>

using Path = ZovFileUtils::Path;
using ZovFileUtilsDetail::NoThrow;

namespace {

// The variable's value when it is set (also when empty), else `fallback`.
Path FromEnvironment(const char* variable, const Path& fallback)
{
    // getenv gives null only for an unset variable, so one set to "" yields an empty path here and
    // not the fallback.
    const char* value = std::getenv(variable);
    return value ? Path(value) : fallback;
}

Path LocalLibrary()
{
    return ZovSystemFolders::Find(ZovSystemFolders::eLibrary, ZovSystemFolders::eLocalDomain);
}

} // namespace

// ---- plug-in format folders

Path ZovFileUtils::GetVstSystemFolder()
{
    // The paths are built inside the lambda, not passed in as arguments, so a throw while building
    // them also ends as the empty path.
    return NoThrow(
        Path(), [] { return FromEnvironment("ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", "/usr/lib/vst"); });
}

Path ZovFileUtils::GetVst3SystemFolder()
{
    return NoThrow(
        Path(), [] { return FromEnvironment("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", "/usr/lib/vst3"); });
}

Path ZovFileUtils::GetAuSystemFolder()
{
    return LocalLibrary() / "Audio" / "Plug-Ins" / "Components";
}

Path ZovFileUtils::GetAaxSystemFolder()
{
    return GetSharedApplicationSupportFolder() / "Avid" / "Audio" / "Plug-Ins";
}

Path ZovFileUtils::GetDevRootFolder()
{
    return "/opt/kelto";
}

Path ZovFileUtils::GetDevPluginsFolder()
{
    return NoThrow(Path(), [] {
        // The variable is read at every call, so a later change of it is seen. Unset gives
        // "/opt/kelto/plugins".
        return FromEnvironment("ZOV_PLUGINS_DIR_FOR_DEV", GetDevRootFolder() / "plugins");
    });
}

Path ZovFileUtils::GetDataSubfolder(const Path& folder)
{
    // The same name as kDataFolderName in ZovPluginConstants.h; the two must stay equal.
    return folder / "data";
}

// ---- plug-in paths

bool ZovFileUtils::IsDevPluginsFolder(const Path& path)
{
    // Whole path elements: "/opt/kelto/plugins-old" is not inside
    // "/opt/kelto/plugins". An empty folder holds nothing.
    return NoThrow(false, [&] { return IsPathWithin(path, GetDevPluginsFolder()); });
}

bool ZovFileUtils::IsNativePlugin(const Path& path)
{
    // Looks at the name alone, case-sensitively; nothing on disk is checked.
    return NoThrow(false, [&] { return path.extension() == ".nativeplugin"; });
}

// Only a folder with no extension or with ".orlencomponent" gets the inner bundle appended:
// "/p/abc" gives "/p/abc/algo.bundle", while "/p/abc.vst3" comes back unchanged. A dot in a plain
// folder name counts as an extension too, so "/p/abc.1" is also unchanged. If building the path
// throws, the caller gets its own path back.
Path ZovFileUtils::GetAlgoBundlePath(const Path& path)
{
    return NoThrow(path, [&] {
        const Path extension = path.extension();
        if (extension.empty() || extension == ".orlencomponent")
            return path / "algo.bundle";
        return path;
    });
}

Path ZovFileUtils::GetPluginHtmlFolder(const Path& pluginPath)
{
    return NoThrow(Path(), [&] {
        const Path inPlugin = pluginPath / "gui.bundle" / "Contents" / "Resources" / "html";
        Path inApplication;
        Path folder = pluginPath.parent_path();
        // A plug-in shipped inside an application may keep its pages in the application's
        // resources. For "/A.app/Contents/PlugIns/System Plug-Ins/Foo.bundle" the two steps up
        // lead to "/A.app/Contents", and the candidate becomes
        // "/A.app/Contents/Resources/html/Foo/gui.bundle/Contents/Resources/html".
        if (folder.filename() == "System Plug-Ins") {
            folder = folder.parent_path();
            if (folder.filename() == "PlugIns")
                folder = folder.parent_path();
            inApplication = folder / "Resources" / "html" / pluginPath.stem() / "gui.bundle" /
                            "Contents" / "Resources" / "html";
        }
        // The plug-in's own pages win when present. If neither folder exists the plug-in's path is
        // returned, so a result does not prove that the folder is there.
        if (!inApplication.empty() && !Exists(inPlugin) && Exists(inApplication))
            return inApplication;
        return inPlugin;
    });
}

// ---- application bundles

Path ZovFileUtils::GetMainBundlePath()
{
    return ZovBundleLayout::MainBundlePath();
}

Path ZovFileUtils::GetBundleExecutablePath(const Path& bundle)
{
    // An empty bundle stands for the main bundle, here and in the two methods below.
    return ZovBundleLayout::ExecutablePath(bundle.empty() ? GetMainBundlePath() : bundle);
}

Path ZovFileUtils::GetBundleResourcePath(const Path& bundle)
{
    return ZovBundleLayout::ResourcePath(bundle.empty() ? GetMainBundlePath() : bundle);
}

Path ZovFileUtils::GetBundlePlugInsFolder(const Path& bundle)
{
    return ZovBundleLayout::PlugInsPath(bundle.empty() ? GetMainBundlePath() : bundle);
}

Path ZovFileUtils::GetBundleSystemPlugInsFolder(const Path& bundle)
{
    // GetPluginHtmlFolder tests for this same folder name, so a change must be made in both.
    return NoThrow(Path(), [&] { return GetBundlePlugInsFolder(bundle) / "System Plug-Ins"; });
}

// ---- other makers' software

Path ZovFileUtils::GetServiceCenterFolder()
{
    return GetSharedApplicationSupportFolder() / "Native Instruments" / "Service Center";
}

Path ZovFileUtils::GetConMonBundlePath()
{
    return GetSharedApplicationSupportFolder() / "Audinate" / "ConMon.bundle";
}

Path ZovFileUtils::GetDanteControllerPath()
{
    return GetApplicationsFolder() / (std::string("Dante Controller") + ".app");
}
