// Outside installers: another maker's installer package, a component of its
// own or found in an extracted archive, run through the helper tool's package
// install; the icons moved into the plug-in's folder under "ExternalPlugins";
// the root file "manifest.json" that the catalogue scan finds and uninstall
// reads.

#include "service/downloads/Auth_DownloadUtils.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "service/downloads/Auth_DownloadUtilsLog.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <string>
#include <utility>

namespace fs = std::filesystem;
using ZovSrv_ErrorKeys::kAuthInvlalidPlugin;
using ZovSrv_ErrorKeys::kAuthThirdPartyInstallerError;
using Completion = Auth_DownloadUtils::Completion;

namespace {

constexpr const char* kVolumePath = "/";
// Shown with the key on the served object; the completion gets the key alone.
constexpr const char* kInstallationFailed = "Installation failed";
constexpr const char* kRootFileName = "manifest.json";

fs::path PluginFolder(const Auth_Plugin& plugin)
{
    // The id is joined as it stands, so InstallExternalPlugin checks that it is one path element
    // before it calls this.
    return ZovFileUtils::GetExternalPluginsFolder() / plugin.mID;
}

// Marks the served object of the item (the installed one first) and reports
// the key.
void Fail(const Auth_PluginPtr& plugin, const char* key, const Completion& completion)
{
    // The cast gives both branches one type; a null cloud plug-in stays null. `plugin` itself must
    // not be null here.
    const std::shared_ptr<Auth_SrvPluginBase> served =
        plugin->mDiskPlugin ? plugin->mDiskPlugin
                            : std::static_pointer_cast<Auth_SrvPluginBase>(plugin->mCloudPlugin);
    // The object is marked before the completion runs, so whoever is told of the failure can
    // already read the error on it. Without a served object just the completion hears of it.
    if (served)
        served->SetErrorCode(key, kInstallationFailed);
    completion(key);
}

// A regular file (not a link to one) below one of the item's extraction
// folders.
bool IsPackageInside(const Auth_Plugin& plugin, const fs::path& path)
{
    std::error_code error;
    // The status is that of the entry itself, so a link is turned down even when it leads to a
    // package, and so is a package that is a folder.
    if (fs::symlink_status(path, error).type() != fs::file_type::regular)
        return false;
    const std::string normal = Auth_DownloadUtilsPaths::Normal(path).string();
    // Both sides go through Normal before they are compared, so that the check does not depend on
    // how a path is spelled. Being below one of the two folders is enough.
    for (const fs::path& folder : {plugin.GetExtractionFolder(), plugin.GetDataExtractionFolder()})
        if (Auth_FileIO::IsInside(Auth_DownloadUtilsPaths::Normal(folder).string(), normal))
            return true;
    return false;
}

// The first installer package in a walk of the folder (folders entered,
// links never followed); the walk stops at its first error. Only a folder
// inside the item's extraction folders, or one of them, is walked.
fs::path FindPackage(const Auth_Plugin& plugin, const fs::path& folder)
{
    const std::string normal = Auth_DownloadUtilsPaths::Normal(folder).string();
    bool allowed = false;
    for (const fs::path& root : {plugin.GetExtractionFolder(), plugin.GetDataExtractionFolder()}) {
        const std::string top = Auth_DownloadUtilsPaths::Normal(root).string();
        // IsInside is asked about paths below the folder, so the extraction folder itself needs
        // the comparison for equality.
        allowed = allowed || normal == top || Auth_FileIO::IsInside(top, normal);
    }
    std::error_code error;
    // The caller may pass the parent of a staging path, which can lie above the extraction
    // folders; such a folder is not walked, and neither is a link. The empty path then means
    // "nothing found".
    if (!allowed || fs::symlink_status(folder, error).type() != fs::file_type::directory)
        return {};
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // An entry that only looks like a package, such as a link with a fitting name, does not
        // end the walk; the search goes on to the next one.
        if (Auth_FileIO::IsInstallerPackage(it->path().string()) &&
            IsPackageInside(plugin, it->path()))
            return it->path();
    }
    return {};
}

// Starts the root document from the "manifest" object of the item's root record. An absent record
// or member is logged and does not fail the install.
ZovJsonDocumentPtr CopyManifest(const Auth_Plugin& plugin)
{
    auto document = std::make_shared<ZovJsonDocument>();
    const ZovJsonValue* manifest = nullptr;
    if (plugin.mRootRecord && plugin.mRootRecord->IsObject()) {
        const ZovJsonValue& member = ZovVar::GetMember(*plugin.mRootRecord, "manifest");
        if (member.IsObject())
            manifest = &member;
    }
    if (manifest == nullptr) {
        PL_LOG(Warn, "%s: no `manifest` member in the root comp", "operator()");
        // AddRootMembers adds members next, so the document has to be an object even when it holds
        // nothing.
        document->SetObject();
        return document;
    }
    // A copy in the document's own allocator, so that what is added later does not change the
    // item's root record and the document can outlive it.
    document->CopyFrom(*manifest, document->GetAllocator());
    return document;
}

void AddRootMembers(const Auth_Plugin& plugin, ZovJsonDocument& document)
{
    auto& a = document.GetAllocator();
    const auto text = [&a](const std::string& value) {
        return ZovJsonValue(value.c_str(), static_cast<ZovJson::SizeType>(value.size()), a);
    };
    document.AddMember("plugin_id", text(plugin.mID), a);
    // Without a cloud plug-in the id is the only member added; the others are read from it.
    const auto& cloud = plugin.mCloudPlugin;
    if (!cloud)
        return;
    std::string version = cloud->GetPluginVersion();
    int64_t build = cloud->GetPluginBuildNumber();
    // A requested version replaces both the catalogue's version and its build number. The build is
    // set to 0 first, so that the catalogue's number does not stay beside another version when the
    // text names no build.
    if (!plugin.mRequestedVersion.empty()) {
        build = 0;
        version = ZovStringUtils::ParseVersion(plugin.mRequestedVersion, &build);
        build = static_cast<int32_t>(build);
    }
    document.AddMember("name", text(cloud->GetPluginName()), a);
    document.AddMember("version", text(version), a);
    document.AddMember("type", text(cloud->GetPluginType()), a);
    document.AddMember("author", text(cloud->GetPluginAuthor()), a);
    document.AddMember("build_number", ZovJsonValue(build), a);
}

// The installer's answer: the root file, or the failure.
void Installed(const Auth_PluginPtr& plugin, const ZovJsonDocumentPtr& document,
               const std::string& package, const Completion& completion, int32_t code)
{
    // The feature key, when on, sends even an answer of 0 down the failure path. Nothing has been
    // added to the document or written by then.
    if (code != 0 || ConfigKey_11988232663460902114.Get()) {
        PL_LOG(Error, "InstallExternalPlugin: installer failed for %s, code %d",
               plugin->mID.c_str(), code);
        Fail(plugin, kAuthThirdPartyInstallerError, completion);
        return;
    }
    AddRootMembers(*plugin, *document);
    // The component paths are read from the package, so when it is no longer there the root file
    // is written without "component_paths".
    if (ZovFileUtils::Exists(package)) {
        // One list of where a package may put its bundles: the install roots.
        ZovSystemUtils::SetPackageComponentRoots(Auth_FileIO::GetInstallRoots());
        auto& a = document->GetAllocator();
        ZovJsonValue paths(ZovJson::kArrayType);
        for (const std::string& path : ZovSystemUtils::GetComponentPathsFromPkg(package)) {
            // One listed path that is not on disk fails the whole install, and no root file is
            // written, even if the installer answered 0 and the other paths exist.
            if (!ZovFileUtils::Exists(path)) {
                PL_LOG_TEXT(Error, path.c_str(), "InstallExternalPlugin: %s did not install",
                            plugin->mID.c_str());
                Fail(plugin, kAuthThirdPartyInstallerError, completion);
                return;
            }
            paths.PushBack(
                ZovJsonValue(path.c_str(), static_cast<ZovJson::SizeType>(path.size()), a), a);
        }
        document->AddMember("component_paths", paths, a);
    }
    // The folder may not exist yet (no icon moved into it); the file is
    // written under a temporary name, synced and renamed into place.
    const fs::path folder = PluginFolder(*plugin);
    const fs::path root = folder / kRootFileName;
    // The folder must be there before the file is written; if it cannot be made, the write is not
    // tried. Either failure is reported as an installer error although the package did install.
    if (!ZovFileUtils::EnsureDirectory(folder) ||
        !ZovVar::ToFile(*document, root.string(), true, true)) {
        PL_LOG_TEXT(Error, root.string().c_str(), "InstallExternalPlugin: could not write");
        Fail(plugin, kAuthThirdPartyInstallerError, completion);
        return;
    }
    PL_LOG(Info, "InstallExternalPlugin: saving root file %s", root.string().c_str());
    // Null means success, and it is reported only after the root file is in place.
    completion(nullptr);
}

void RunInstaller(const Auth_DownloadUtils::HelperTool& client, const Auth_PluginPtr& plugin,
                  const std::string& package, const Completion& completion)
{
    // Copied before the installer starts, so the root file reflects the manifest as it was then.
    const ZovJsonDocumentPtr document = CopyManifest(*plugin);
    if (ZovLog::IsLineEnabled(eZovLog_Category_HelperTool, eZovLog_Severity_Info))
        ZovLog::PrintString(
            eZovLog_Category_HelperTool, eZovLog_Severity_Info,
            ("InstallExternalPlugin: path: '" + package + "', vol: '" + kVolumePath + "'").c_str());
    HelperToolProgress progress = [](float percent) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_HelperTool, eZovLog_Severity_Debug))
            ZovLog::Printf(eZovLog_Category_HelperTool, eZovLog_Severity_Debug,
                           "InstallExternalPlugin: progress '%.2f'", static_cast<double>(percent));
    };
    // Everything is captured by value, since the answer may come after this function has returned;
    // the shared pointers keep the item and the document alive until then. The text that comes
    // with the code is not used.
    HelperToolCompletion done = [plugin, document, package, completion](int32_t code,
                                                                        const std::string&) {
        Installed(plugin, document, package, completion, code);
    };
    // Without a client `done` is still handed on to be completed, so the failure goes through
    // Installed and marks the served object like a failed installer does.
    if (client)
        client->Install(InstallProps{package, kVolumePath}, std::move(progress), std::move(done));
    else
        HelperToolClient::CompleteWithoutClient(std::move(done));
}

} // namespace

ZovJsonDocumentPtr Auth_DownloadUtils::MakeExternalRootDocument(const Auth_Plugin& plugin)
{
    // The same two steps as in an install. Component paths need the package itself, so they are
    // added only in Installed.
    ZovJsonDocumentPtr document = CopyManifest(plugin);
    AddRootMembers(plugin, *document);
    return document;
}

// Goes through the components in order, moves each icon and starts at most one installer, the
// first usable one. The completion is reported by that installer's answer, or here when none could
// be started. Icon moves are not waited for and do not decide the result.
void Auth_DownloadUtils::InstallExternalPlugin(const HelperTool& helper,
                                               const Auth_PluginPtr& plugin, Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    ZOV_ASSERT(plugin && plugin->mComponents);
    // Answers the completion directly, because Fail reads the item and could not take a null one.
    if (!plugin || !plugin->mComponents) {
        completion(kAuthThirdPartyInstallerError);
        return;
    }
    // Must come before PluginFolder: an id such as "../x" would put the icons and the root file
    // outside the external plug-ins folder.
    if (!Auth_FileIO::IsSinglePathElement(plugin->mID)) {
        PL_LOG(Error, "InstallExternalPlugin: id %s is not one path element", plugin->mID.c_str());
        Fail(plugin, kAuthInvlalidPlugin, completion);
        return;
    }
    using C = Auth_Component;
    const fs::path folder = PluginFolder(*plugin);
    // Keeps a second installer component from running and the completion from being called twice.
    bool started = false;
    for (const Auth_ComponentPtr& component : *plugin->mComponents) {
        if (!component)
            continue;
        const fs::path path = component->mStagingPath;
        // An archived installer may go on without its staging path as long as the parent is a
        // folder, because the package is searched for there too. Other absent components are
        // skipped with a warning; if the installer was among them, the check after the loop
        // reports it.
        if (!ZovFileUtils::Exists(path) &&
            !(component->mType == C::eComponentTypeArchivedInstaller &&
              ZovFileUtils::IsDirectory(path.parent_path()))) {
            PL_LOG(Warn, "InstallExternalPlugin: component does not exist %s",
                   path.string().c_str());
            continue;
        }
        switch (component->mType) {
        case C::eComponentTypeIcon: {
            const std::string destination = (folder / path.filename()).string();
            if (ZovFileUtils::Exists(destination))
                static_cast<void>(ZovFileUtils::Remove(destination)); // replaced either way
            // A move that fails is logged and no more, so an install can succeed without its icon.
            // The destination is captured by value because the answer may come after this loop has
            // ended.
            Auth_FileIO::HelperToolSmartMove(
                helper, path.string(), destination, false, {}, [destination](const char* error) {
                    if (error != nullptr)
                        PL_LOG(Warn, "InstallExternalPlugin: move failed %s icon to folder %s",
                               error, destination.c_str());
                });
            break;
        }
        case C::eComponentTypeInstaller:
            // Leaves the switch only, so icons listed after the installer are still moved.
            if (started)
                break;
            // A package outside the extraction folders is skipped, not failed at once: a later
            // component may still supply one, and otherwise the check after the loop fails the
            // install.
            if (!IsPackageInside(*plugin, path)) {
                PL_LOG(Warn, "InstallExternalPlugin: installer outside the extraction folder %s",
                       path.string().c_str());
                break;
            }
            // Set before the call, so that even an answer that comes at once cannot lead to a
            // second report below.
            started = true;
            RunInstaller(helper, plugin, path.string(), completion);
            break;
        case C::eComponentTypeArchivedInstaller: {
            if (started)
                break;
            // The staging path is tried first, then its parent. For a path like x/setup.zip that
            // is a file or is gone, the first search finds nothing and the second walks x.
            fs::path package = FindPackage(*plugin, path);
            if (package.empty())
                package = FindPackage(*plugin, path.parent_path());
            if (package.empty()) {
                PL_LOG(Error,
                       "InstallExternalPlugin: no installer found in extracted archive at %s",
                       path.string().c_str());
                Fail(plugin, kAuthThirdPartyInstallerError, completion);
                // Returns here because the completion has been called; going on could start
                // another installer or report again.
                return;
            }
            started = true;
            RunInstaller(helper, plugin, package.string(), completion);
            break;
        }
        default:
            break;
        }
    }
    // Reached with an empty list, with no installer among the components, or when each one was
    // skipped. Icons moved before this stay where they are.
    if (!started) {
        PL_LOG(Error, "InstallExternalPlugin: no installer component found for %s; failing install",
               plugin->mID.c_str());
        Fail(plugin, kAuthThirdPartyInstallerError, completion);
    }
}
