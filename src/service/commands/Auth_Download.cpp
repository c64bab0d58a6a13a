/*
 * Turns a download request into a call on the queue service, chosen by the target's name and then
 * its type. The "user" and "all" folders go to DownloadFolder, which answers with a list of ids.
 * Apps go to DownloadApp, which passes the completion on to the service, and single plug-ins or
 * content items are queued at the end of Execute. Client paths are checked before the last two
 * routes, and Describe follows the same branching to offer matching parameters.
 */
#include "service/commands/Auth_Download.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/commands/Auth_DownloadPaths.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_QueueRequests.h"
#include "service/core/DownloadPluginProps.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
constexpr const char* kCancelableHelp =
    "When false, the installation cannot be canceled; defaults to true";
constexpr const char* kFormatsHelp = "Sdk types to install wrappers for, e.g. ['vst3', 'au']";
constexpr const char* kArchiveHelp =
    "Archive path; if specified, only downloads to that path without installing";

// Used for the log line only; the set gives sorted order, so "b" and "a" come out as "a, b".
std::string Joined(const std::set<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : ", ") + text;
    return out;
}

// The "plugin_id" member is an array however many ids there are; with none the client gets
// {"plugin_id": []}.
ZovJsonDocumentPtr IdsResult(const std::vector<std::string>& ids)
{
    auto result = std::make_shared<ZovJsonDocument>();
    result->SetObject();
    auto& allocator = result->GetAllocator();
    ZovJsonValue list(ZovJson::kArrayType);
    for (const std::string& id : ids)
        list.PushBack(ZovJsonValue(id.c_str(), allocator), allocator);
    result->AddMember("plugin_id", list, allocator);
    return result;
}

// The catalogue folders: every eligible plug-in, or the sub-plug-ins.
void DownloadFolder(Auth_QueueRequests& service, const std::string& name,
                    const ZovJsonValue& parameters, ZovSrv_Completion& completion)
{
    // The two kinds of reader set the defaults: with no parameters this is a real install, not an
    // update and not a dry run, that can be canceled.
    const bool update = Auth_CommandUtils::IsTrueMember(parameters, "update");
    const bool dryRun = Auth_CommandUtils::IsTrueMember(parameters, "dry_run");
    const bool cancelable = Auth_CommandUtils::IsNotFalseMember(parameters, "is_cancelable");
    const std::string type = Auth_CommandUtils::TextMember(parameters, "type");
    std::vector<std::string> ids;
    // Execute lets only "user" and "all" through, so the other branch means "all". The update
    // flag, effect type, ignore list and formats have no effect there.
    if (name == "user") {
        Auth_SaveAllPluginsProps props;
        props.update = update;
        props.cancelable = cancelable;
        props.typeFilter = type;
        props.effectTypeFilter = Auth_CommandUtils::TextMember(parameters, "effect_type");
        // The list is a temporary owned by this loop, so its strings can be moved out; the set
        // drops repeated ids.
        for (std::string& id : Auth_CommandUtils::TextListMember(parameters, "ignore_list"))
            props.ignore.insert(std::move(id));
        props.dryRun = dryRun;
        props.sdkTypes = Auth_CommandUtils::FormatsMember(parameters, "sdk_types");
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo,
                       "Auth_Download: %s user plugins, effect type %s, cancelable %s, dry run %s, "
                       "ignoring [%s]",
                       update ? "update" : "install",
                       props.effectTypeFilter.empty() ? "<any>" : props.effectTypeFilter.c_str(),
                       cancelable ? "true" : "false", dryRun ? "true" : "false",
                       Joined(props.ignore).c_str());
        ids = service.SaveAllPlugins(props);
    } else {
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo,
                       "Auth_Download: sub-plugins of type '%s', cancelable %s, dry run %s",
                       type.c_str(), cancelable ? "true" : "false", dryRun ? "true" : "false");
        ids = service.SaveAllSubPlugins(type, cancelable, dryRun);
    }
    // A dry run answers in the same form as a real one, with the ids the service returned.
    completion(nullptr, IdsResult(ids));
}

// Either answers with a version error or moves the completion into the service, so the caller must
// not use it after this returns.
void DownloadApp(Auth_QueueRequests& service, Auth_SrvCloudApp& app, const ZovJsonValue& parameters,
                 const std::string& archivePath, ZovSrv_Completion& completion)
{
    const std::string requested = Auth_CommandUtils::TextMember(parameters, "version");
    std::string resolved;
    // The version is settled before the request is filled in, so a refused version queues nothing.
    if (const char* error = app.ResolveInstallVersion(requested, resolved)) {
        completion(error, nullptr);
        return;
    }
    Auth_DownloadAndInstallAppProps props;
    // The request holds a shared pointer, which keeps the app alive for as long as the request
    // exists. Execute has already made sure that one can be had.
    props.app = app.SharedFromThis<Auth_SrvCloudApp>();
    props.archivePath = archivePath;
    props.version = resolved;
    props.launchAfterInstall = Auth_CommandUtils::IsTrueMember(parameters, "launch_after_install");
    props.cancelable = Auth_CommandUtils::IsNotFalseMember(parameters, "is_cancelable");
    props.installStandalone = Auth_CommandUtils::IsTrueMember(parameters, "install_standalone");
    props.sdkTypes = Auth_CommandUtils::FormatsMember(parameters, "sdk_types");
    props.requestedVersion = requested;
    // True only when both texts are empty. Asking for version "2.1", or giving an archive path
    // without a version, makes it false and also turns off the dependency step below.
    props.flag = requested.empty() && archivePath.empty(); // the latest allowed version
    // What the app declares it needs comes first, for the latest version.
    props.resolveInstallDependencies = props.flag;
    props.startNow = Auth_CommandUtils::IsTrueMember(parameters, "start_now");
    service.DownloadAndInstallApp(props, std::move(completion));
}

} // namespace

void Auth_Download::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("download", "Downloads and installs the target app, plugin or "
                                           "plugin collection; the target object determines "
                                           "which parameters apply");
    const std::shared_ptr<ZovSrv_Object> carrier = GetParent();
    if (!carrier)
        return;
    const std::string name = carrier->GetName();
    const std::string type = carrier->GetType();
    // The name is tested before the type, as in Execute, so these folders get the folder
    // parameters whatever their type is.
    if (name == "user" || name == "all") {
        info.AddStringParameter("type", false,
                                "Plugin type to restrict the download to, like 'orlencomponent'");
        info.AddBoolParameter("is_cancelable", false, kCancelableHelp);
        info.AddBoolParameter("dry_run", false,
                              "When true, runs all the checks but downloads nothing and just "
                              "returns the list of plugins that would be downloaded");
        // What follows is used only by the "user" branch of DownloadFolder, so "all" stops here.
        if (name != "user")
            return;
        info.AddStringArrayParameter("sdk_types", false, kFormatsHelp);
        info.AddBoolParameter("update", false,
                              "True to update the installed plugins, false to install them");
        info.AddEnumParameter(
            "effect_type",
            {"instrument", "effect", "midi", "content_expansion", "tape", "subplugin", "engine"},
            false, "Restricts the download to plugins of this effect type");
        info.AddStringArrayParameter("ignore_list", false,
                                     "Plugin ids to skip, e.g. [\"zovra_marlo\", \"zovra_quibb\"]");
    } else if (type == "cloud_app") {
        info.AddStringParameter("archive_path", false, kArchiveHelp);
        info.AddStringParameter("version", false,
                                "The app version to install; the latest allowed version when "
                                "omitted");
        info.AddBoolParameter("is_cancelable", false, kCancelableHelp);
        info.AddBoolParameter("install_standalone", false,
                              "When true, installs only the app without its bundled plugins");
        info.AddStringArrayParameter("sdk_types", false, kFormatsHelp);
    } else if (type == "cloud_plugin" || type == "cloud_content") {
        info.AddStringParameter("disk_path", false,
                                "Installation path: a folder on a served volume (a mounted "
                                "file system listed in /auth/disk_volumes)");
        info.AddStringParameter("archive_path", false, kArchiveHelp);
        info.AddStringParameter("version", false,
                                "The plugin version to install; the latest when omitted");
        info.AddBoolParameter("is_cancelable", false, kCancelableHelp);
        info.AddStringArrayParameter("sdk_types", false, kFormatsHelp);
    }
}

void Auth_Download::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                            ZovSrv_Completion completion)
{
    // Holding the shared pointer for the whole call keeps the service alive while the helpers work
    // on a plain reference to it.
    const std::shared_ptr<Auth_QueueRequests> service = QueueOrRefuse(target, completion);
    if (!service)
        return;
    // Stands in for absent parameters. It is static so that the reference below stays valid, and
    // the readers fall back to their defaults because it holds no members.
    static const ZovJsonDocument kNone;
    const ZovJsonValue& params = parameters ? *parameters : kNone;
    const std::string type = target->GetType();
    const std::string name = target->GetName();
    // Folders leave before the path checks, as DownloadFolder reads no path from the parameters.
    if (name == "user" || name == "all") {
        DownloadFolder(*service, name, params, completion);
        return;
    }
    // Other types are refused before the volumes are fetched, so past this point the target is an
    // app, a plug-in or a content item.
    if (type != "cloud_app" && type != "cloud_plugin" && type != "cloud_content") {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return;
    }
    // Paths the client names are checked before anything is handed on.
    std::vector<std::string> volumes;
    // Fetched once and used for both the archive path and the disk path.
    service->GetVolumePaths(volumes, false);
    std::string archivePath = Auth_CommandUtils::TextMember(params, "archive_path");
    // An omitted archive_path reads as empty text and goes through this same check, so the check
    // has to accept an empty path for ordinary installs to work.
    if (!Auth_DownloadPaths::IsAcceptableArchivePath(archivePath, volumes,
                                                     ZovFileUtils::GetHomeFolder().string())) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                       "Auth_Download: archive_path '%s' is neither in the home folder nor on a "
                       "served volume the user can write",
                       archivePath.c_str());
        completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    if (type == "cloud_app") {
        auto* app = dynamic_cast<Auth_SrvCloudApp*>(target);
        // The type name alone does not prove the class, and DownloadApp needs a shared pointer to
        // the app; a target that fails either test is refused.
        if (!app || !app->SharedFromThis()) {
            completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
            return;
        }
        DownloadApp(*service, *app, params, archivePath, completion);
        return;
    }
    // Read only after the app branch has returned, so a disk_path sent for an app is ignored.
    const std::string diskPath = Auth_CommandUtils::TextMember(params, "disk_path");
    if (!Auth_DownloadPaths::IsServedVolumePath(diskPath, volumes)) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                       "Auth_Download: disk_path '%s' is not on a served volume", diskPath.c_str());
        completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    // The counterpart of the check in Auth_Delete: a removal is refused while the item is queued,
    // and a download is refused while the item is being removed.
    if (service->IsRemovingPlugin(name)) {
        completion(Auth_ErrorKeys::kSoftwareBusy, nullptr);
        return;
    }
    DownloadPluginProps request;
    request.pluginID = name;
    request.diskPath = diskPath;
    request.version = Auth_CommandUtils::TextMember(params, "version");
    request.expandCollection = true;
    request.cancelable = Auth_CommandUtils::IsNotFalseMember(params, "is_cancelable");
    request.dryRun = false;
    request.sdkTypes = Auth_CommandUtils::FormatsMember(params, "sdk_types");
    request.archivePath = archivePath;
    // The same rule as for apps: a given version or an archive path makes this false, and
    // dependencies are then not resolved.
    request.latest = request.version.empty() && archivePath.empty();
    request.resolveInstallDependencies = request.latest;
    // The return value of SavePlugin becomes the error argument, so null reports success. There is
    // no result document, and nothing here waits for a download to finish.
    completion(service->SavePlugin(request), nullptr);
}
