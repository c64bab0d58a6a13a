/*
 * Turns package folders into served objects in two steps. The scan fills a record for a package
 * whose root path exists and hands it at once to UpdateDiskContent, which finds or creates the
 * object in the service's id map, copies the record onto it, puts it in the disk folder and
 * adjusts the matching cloud items. The id map shares ownership while the folder is handed raw
 * pointers, so an object enters the map before the folder and leaves the folder before the map.
 * The caller keeps the records, because the disk pass uses their ids to decide which objects stay.
 */
#include "service/sync/Auth_DiskContent.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/doors/Auth_DiskPassHost.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskContent.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_VersionRules.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using namespace Auth_CatalogueJson;

constexpr const char* kPassName = "SyncDiskPlugins";
constexpr int64_t kBytesPerMiB = 1048576;

// The commands of a new installed content object, in their order.
constexpr const char* kContentCommands[] = {
    "delete", "reinstall", "move_plugin_data", "relink_disk_plugin", "cancel", "verify"};

// Overwrites every field of the record, so a record reused under the same id keeps nothing from an
// earlier manifest.
void FillRecord(DiskContentInfo& record, const std::string& id, const ZovJsonValue& manifest)
{
    record.mID = id;
    record.mName = Text(manifest, "name");
    record.mAuthor = Text(manifest, "author");
    record.mRootPath = Text(manifest, "root_path");
    record.mVersion = Text(manifest, "version");
    const ZovJsonValue* build = Member(manifest, "build_number");
    // A number outside the 32-bit signed range fails IsInt and gives 0, as a missing member does.
    record.mBuildNumber = build && build->IsInt() ? build->GetInt() : 0;
    record.mType = Text(manifest, "type");
    const ZovJsonValue* inner = Member(manifest, "manifest");
    // The record outlives the loop turn that read the manifest, so it takes a copy of the inner
    // value instead of pointing into that document.
    record.mManifest = Copy(inner ? *inner : ZovVar::sNullValue);
    record.mTotalSize = Int64(manifest, "total_size");
    record.mIconPath = Text(manifest, "icon_path");
    const ZovJsonValue* relocatable = Member(manifest, "relocatable");
    record.mRelocatable = relocatable && relocatable->IsTrue();
}

// The object stored under the id when it is an installed one; a stored
// object of another kind leaves the tree to make room for the new one.
std::shared_ptr<Auth_SrvDiskPluginBase>
TakeInstalled(Auth_DiskObjectsMap& objects, const std::string& id,
              const std::shared_ptr<Auth_SrvDiskFolder>& folder)
{
    // A null result covers three cases: no entry, an entry without an object, and an object of
    // another kind. The caller then stores a new object under the id, which replaces whatever
    // entry is there.
    const auto found = objects.find(id);
    if (found == objects.end() || !found->second)
        return nullptr;
    if (auto installed = std::dynamic_pointer_cast<Auth_SrvDiskPluginBase>(found->second))
        return installed;
    // The pointers are compared because the folder could hold a different object under the same
    // id, and that one must stay. The child is removed while the map still holds its reference,
    // before the caller overwrites the entry.
    if (folder && folder->FindChild(id) == found->second.get())
        folder->RemoveChild(found->second.get());
    return nullptr;
}

// Touches the cloud item only when it is content too; an item of another type that shares the id
// keeps its flag and state.
void CompareWithCloud(const Auth_SrvDiskPluginBase& installed, Auth_CloudItemsMap& items)
{
    const auto found = items.find(installed.GetPluginID());
    if (found == items.end() || !found->second)
        return;
    Auth_SrvCloudPluginBase& cloud = *found->second;
    if (!Auth_SyncUtils::IsContentID(cloud.GetPluginType()))
        return;
    const bool available = Auth_VersionRules::IsVersionOlder(
        installed.GetPluginVersion(), installed.GetPluginBuildNumber(), cloud.GetPluginVersion(),
        cloud.GetPluginBuildNumber());
    cloud.SetDownloadAvailable(available);
    // Only the two resting states are swapped. With 1.2 installed and 1.3 in the cloud, a Complete
    // item becomes Install; once 1.3 is installed, it goes back to Complete. An item in some other
    // state, such as one being worked on, keeps it.
    if (available && cloud.GetPluginState() == Zov::eInstallState_Complete)
        cloud.SetPluginState(Zov::eInstallState_Install);
    else if (!available && cloud.GetPluginState() == Zov::eInstallState_Install)
        cloud.SetPluginState(Zov::eInstallState_Complete);
}

} // namespace

namespace Auth_DiskContent {

std::string
MakeLogDetails(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs)
{
    ZovJsonDocument details(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = details.GetAllocator();
    // The lengths are passed explicitly because a string_view need not end in a null character.
    for (const auto& [name, value] : pairs)
        details.AddMember(
            ZovJsonValue(name.data(), static_cast<ZovJson::SizeType>(name.size()), allocator),
            ZovJsonValue(value.data(), static_cast<ZovJson::SizeType>(value.size()), allocator),
            allocator);
    return ZovVar::ToJSONString(details, true);
}

void ScanContentFolder(Auth_DiskPassHost& service, const fs::path& contentFolder,
                       const std::string& context, DiskContentMap& contents)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (Auth_SyncLog::IsEnabled(eZovLog_Severity_Debug))
        Auth_SyncLog::Both(eZovLog_Severity_Debug, context,
                           "%s: scanning the content manifest folder and creating or updating "
                           "disk content objects for context:",
                           kPassName);
    std::error_code error;
    // The error_code overloads are used throughout the scan, so a missing or unreadable folder
    // ends it quietly instead of throwing out of the whole pass.
    if (!fs::is_directory(contentFolder, error))
        return;
    fs::directory_iterator entry(contentFolder, fs::directory_options::skip_permission_denied,
                                 error);
    // A failed increment sets the error and ends the walk; the packages handled up to then keep
    // their records and objects.
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        if (!entry->is_directory(statusError) || statusError)
            continue;
        const std::string id = entry->path().filename().string();
        if (id.empty())
            continue;
        const ZovJsonDocumentPtr manifest = Auth_SyncUtils::ReadContentManifest(id, contentFolder);
        if (!manifest)
            continue;
        const std::string rootPath = Text(*manifest, "root_path");
        std::error_code existsError;
        // A package rejected here gets no record. Its id is therefore missing from contents, and
        // the disk pass later removes an object served for it earlier, unless a plug-in record has
        // the same id.
        if (rootPath.empty() || !fs::exists(rootPath, existsError)) {
            if (Auth_SyncLog::IsEnabled(eZovLog_Severity_Info))
                Auth_SyncLog::Both(eZovLog_Severity_Info,
                                   MakeLogDetails({{"error", "content missing"},
                                                   {"id", id},
                                                   {"name", Text(*manifest, "name")},
                                                   {"path", rootPath},
                                                   {"context", context}}),
                                   "%s:", kPassName);
            continue;
        }
        // The record is created only after all the checks, since its mere presence in the map
        // protects the object from removal.
        DiskContentInfo& record = contents[id];
        FillRecord(record, id, *manifest);
        UpdateDiskContent(service, record);
    }
}

void UpdateDiskContent(Auth_DiskPassHost& service, const DiskContentInfo& record)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // The size is logged in whole mebibytes, rounded down: 3000000 bytes are shown as 2.
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                               record.mRootPath.c_str(), "%s(%s) v: %s, t: %s MB: %lld",
                               "UpdateDiskContent", record.mID.c_str(), record.mVersion.c_str(),
                               record.mType.c_str(),
                               static_cast<long long>(record.mTotalSize / kBytesPerMiB));

    const std::shared_ptr<Auth_SrvDiskFolder> folder = service.GetDiskPluginsFolder();
    // The reference stays tied to the service's own map, so the insertion below is seen by later
    // passes.
    Auth_DiskObjectsMap& objects = *service.GetDiskObjects();
    std::shared_ptr<Auth_SrvDiskPluginBase> object = TakeInstalled(objects, record.mID, folder);
    const bool created = !object;
    // Commands are added only on creation; doing it on each update would add them again to an
    // object that is kept between passes.
    if (created) {
        object = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskContent>(
            record.mID, service.WeakPluginErrorSink());
        objects[record.mID] = object;
        for (const char* name : kContentCommands)
            if (auto command = Auth_ServiceCommands::Make(name))
                object->AddCommand(command);
    }

    object->SetHelperTool(service.GetHelperTool());
    object->SetPluginName(record.mName);
    object->LoadFromPath(record.mRootPath);
    object->SetPluginAuthor(record.mAuthor);
    object->SetManifest(record.mManifest);
    object->SetPluginVersion(record.mVersion);
    object->SetPluginIcon(record.mIconPath);
    object->SetPluginBuildNumber(record.mBuildNumber);
    object->SetPluginType(record.mType);
    object->SetDataRelocatable(record.mRelocatable);
    object->SetDataFolderPath(record.mRootPath);
    // A negative size in a hand-edited manifest is no size at all.
    object->SetDataFolderSize(static_cast<uint64_t>(std::max<int64_t>(record.mTotalSize, 0)));

    // An object already in the map may still be missing from the folder, so the folder is asked as
    // well. The raw pointer stays valid because the map entry holds the object.
    if (folder && (created || !folder->FindChild(record.mID)))
        folder->AddChild(object.get());

    object->RelinkDataFolder(nullptr);

    // The same id can occur in both maps, so each is compared separately; a map that is not there
    // is skipped.
    for (const auto& items : {service.GetUserItems(), service.GetAllItems()})
        if (items)
            CompareWithCloud(*object, *items);
}

} // namespace Auth_DiskContent
