/*
 * Takes installed plug-ins off the machine, whole or wrapper format by wrapper format, and also
 * fetches them again and relinks or moves their data folders. A whole removal finds the item among
 * the catalogue's disk objects, deletes its files through Auth_Uninstall, counts the answers down
 * and, when no file stayed, ends in FinalizePluginRemoval, which updates the catalogue, the cloud
 * item and the hosts. Kelto2 items take their paths from an install receipt, the others from the
 * disk object. mRemoving spans the file deletion, so a second removal of the same id is refused
 * meanwhile. Callbacks hold the remover weakly, so it must be owned by a shared pointer.
 */
#include "service/orchestration/Auth_PluginRemover.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_CatalogueQueries.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_HostNotifications.h"
#include "service/core/Auth_PluginErrorSink.h"
#include "service/core/Auth_PluginRequests.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/DownloadPluginProps.h"
#include "service/downloads/Auth_Plugin.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_StagedPlacement.h"
#include "service/install/Auth_Uninstall.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskFolder.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <filesystem>
#include <set>
#include <utility>

namespace {

namespace fs = std::filesystem;
using RemoveCompletion = Auth_PluginRemoval::RemoveCompletion;
using FormatsCompletion = Auth_PluginRemoval::FormatsCompletion;

// Items of this type are removed by their install receipt; for other types the paths come from
// CollectPaths.
constexpr const char* kKelto2Type = "kelto2";
// The error code that makes ReInstallPlugin fetch the dependencies and leave the item itself
// alone.
constexpr const char* kSubPluginMissing = "mixer.subplugin_missing";

// The arguments are evaluated only when the line is enabled, so they must have no side effects.
// The do/while makes the macro one statement, which lets it stand in an unbraced else.
#define REM_LOG(severity, ...)                                                                     \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_##severity))          \
            ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_##severity,             \
                                ZovStringUtils::Format(__VA_ARGS__).c_str());                      \
    } while (0)
// As REM_LOG, with a path handed over as its own argument instead of through the format string.
#define REM_LOG_TEXT(severity, text, ...)                                                          \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_##severity))          \
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_##severity, (text),  \
                                   __VA_ARGS__);                                                   \
    } while (0)

// Compares the spelling only: "/a/b/../c" equals "/a/c", but no link is resolved and the disk is
// not read.
bool DifferAsPaths(const std::string& a, const std::string& b)
{
    return fs::path(a).lexically_normal() != fs::path(b).lexically_normal();
}

// The result document of a format removal that got past the checks in UninstallFormats. Refusals,
// dev installs and the batch over several plug-ins answer with a null document instead.
ZovJsonDocumentPtr EmptyObject()
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetObject();
    return document;
}

// Callers may pass an empty completion; calling an empty std::function would throw.
void CompleteRemoval(const RemoveCompletion& completion, bool removed)
{
    if (completion)
        completion(removed);
}

// The removals of one run outstanding, and whether one failed.
struct RemovalRun {
    // Set to the full number of paths before the first request goes out. A failure is never reset,
    // so one path that stays decides the whole run.
    int32_t mRemaining = 0;
    bool mFailed = false;
};

// The finalization's and the dependency run's count.
struct CountRun {
    // Starts at 1 for the step FinalizePluginRemoval posts; RemoveDependencies overwrites it with
    // its number of candidates.
    int32_t mRemaining = 1;
    RemoveCompletion mCompletion;
};

// The wrapper bundle a receipt path lies in: the path up to the first of its
// elements that ends in the extension and has a name before it.
std::string CutAtBundle(const std::string& path, const std::string& extension)
{
    // With ".vst3", "/x/Foo.vst3/Contents/Foo" gives "/x/Foo.vst3". A bare element ".vst3" does
    // not match, since the name must be longer than the extension; a path with no match gives an
    // empty string.
    fs::path cut;
    for (const fs::path& element : fs::path(path)) {
        cut /= element;
        const std::string name = element.string();
        if (name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            return cut.string();
    }
    return {};
}

// The system folder wrappers of this extension are installed in. Any extension not tested here
// falls through to the Audio Unit folder, so a new format needs its own branch.
fs::path FormatFolder(const std::string& extension)
{
    if (extension == ".aaxplugin")
        return ZovFileUtils::GetAaxSystemFolder();
    if (extension == ".vst3")
        return ZovFileUtils::GetVst3SystemFolder();
    if (extension == ".vst")
        return ZovFileUtils::GetVstSystemFolder();
    return ZovFileUtils::GetAuSystemFolder();
}

} // namespace

// MovePluginData writes to the cancel flag without testing the pointer, so a flag is made here
// when the doors bring none.
Auth_PluginRemover::Auth_PluginRemover(Doors doors) : mDoors(std::move(doors))
{
    if (!mDoors.moveCancel)
        mDoors.moveCancel = std::make_shared<std::atomic<bool>>(false);
}

// The id is the name of the receipt's folder. GetKelto2ReceiptOnlyPluginIds walks the same layout,
// receipts folder / "plugins" / id / "receipt.json", so the two must change together.
std::string Auth_PluginRemover::GetKelto2ReceiptPath(const std::string& id)
{
    return (fs::path(Auth_InstallExecutor::GetReceiptsFolder()) / "plugins" / id / "receipt.json")
        .string();
}

// Asks the provider anew on each call. The result is null when there is no provider, and is handed
// to Auth_Uninstall as it is.
std::shared_ptr<HelperToolClientBase> Auth_PluginRemover::HelperTool() const
{
    return mDoors.helperTool ? mDoors.helperTool() : nullptr;
}

// Null when the map is not there, the id is unknown, or the object is not a disk plug-in. Most
// methods here start from this lookup, so an id it cannot find counts as not installed.
std::shared_ptr<Auth_SrvDiskPluginBase>
Auth_PluginRemover::FindInstalled(const std::string& id) const
{
    const auto& disk = mDoors.catalogue.GetDiskObjects();
    if (!disk)
        return nullptr;
    const auto found = disk->find(id);
    if (found == disk->end())
        return nullptr;
    return std::dynamic_pointer_cast<Auth_SrvDiskPluginBase>(found->second);
}

// Does nothing once the host notifications have gone.
void Auth_PluginRemover::Rescan(const std::vector<std::string>& ids,
                                const std::vector<std::string>& paths)
{
    if (const auto hosts = mDoors.hosts.lock())
        hosts->SendRescanPlugins(ids, paths, "");
}

// ---------------------------------------------------------------- removal

void Auth_PluginRemover::RemovePlugin(const std::string& id, bool expandCollection,
                                      RemoveCompletion completion)
{
    // Nothing below takes a lock: mRemoving and the catalogue's maps rely on this context check.
    ZOV_DCHECK_ON_CONTEXT(0);
    // An id that is the collection master of some catalogue item stands for that collection. When
    // no item names it as master, or the feature key is off, the id is treated as a single plug-in
    // below.
    if (expandCollection && mDoors.context.FeatureKey(ConfigKey_931747342727698442)) {
        bool memberFound = false;
        bool removalStarted = false;
        if (const auto& all = mDoors.catalogue.GetAllItems()) {
            // Gathered first, so that no removal, nor a completion it may call at once, runs while
            // the catalogue map is being walked.
            std::vector<std::string> members;
            for (const auto& [memberID, item] : *all)
                if (item && !id.empty() && item->GetCollectionMaster() == id) {
                    // Set for any catalogue member, installed or not. It alone decides that the id
                    // was a collection and that the single removal below is skipped.
                    memberFound = true;
                    if (FindInstalled(memberID))
                        members.push_back(memberID);
                }
            for (const std::string& member : members) {
                removalStarted = true;
                // False keeps a member from being expanded in turn. Every member gets the same
                // completion, so the caller hears one answer for each member, not one for the
                // collection.
                RemovePlugin(member, false, completion);
            }
        }
        if (memberFound) {
            // A collection none of whose members is installed still answers.
            if (!removalStarted) {
                REM_LOG(Warn, "Auth_Service::RemovePlugin - no member of collection %s installed",
                        id.c_str());
                CompleteRemoval(completion, false);
            }
            return;
        }
    }
    const std::shared_ptr<Auth_SrvDiskPluginBase> installed = FindInstalled(id);
    if (!installed) {
        REM_LOG(Error,
                "Auth_Service::RemovePlugin - Delete Failed! There is no plugin with ID %s on the "
                "machine.",
                id.c_str());
        CompleteRemoval(completion, false);
        return;
    }
    // The second request is answered with false at once; it does not wait for the removal in
    // progress.
    if (mRemoving.count(id) != 0) {
        REM_LOG(Warn, "Auth_Service::RemovePlugin - the files of %s are being removed already",
                id.c_str());
        CompleteRemoval(completion, false);
        return;
    }
    if (installed->GetPluginType() == kKelto2Type) {
        RemoveKelto2Plugin(id, std::move(completion));
        return;
    }
    const std::vector<std::string> paths = CollectPaths(*installed);
    auto run = std::make_shared<RemovalRun>();
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    mRemoving.insert(id);
    // Called once for each path, and the last call finishes the run. With three paths of which the
    // second fails, the count goes 3, 2, 1, 0, mFailed is set and the completion gets false, while
    // the item stays in the catalogue.
    auto countDown = [run, weak, id, completion] {
        if (--run->mRemaining != 0)
            return;
        const auto self = weak.lock();
        if (!self) {
            Zov::ReportAssert("sharedThis!=nullptr", "RemovePlugin", Zov::FileNameOf(__FILE__),
                              __LINE__);
            return;
        }
        // Cleared before the completion runs, so a caller told of a failure can ask for the
        // removal again from inside it. The recorded removal is ended on success and on failure
        // alike.
        self->mRemoving.erase(id);
        Auth_StagedPlacement::EndRemoval(id, Auth_StagedPlacement::DefaultJournalFolder());
        if (run->mFailed) {
            REM_LOG(Error, "Auth_Service::RemovePlugin - files of %s stayed, the item is kept",
                    id.c_str());
            CompleteRemoval(completion, false);
            return;
        }
        self->FinalizePluginRemoval(id, completion);
    };
    // With no files to delete the removal still has to be finalized: the count goes from 1 to 0
    // and takes the success path.
    if (paths.empty()) {
        run->mRemaining = 1;
        countDown();
        return;
    }
    // The paths are recorded first, so that the next start finishes a
    // removal a kill stopped; then the marker the disk scan reads as
    // installed goes, so that a removal stopped halfway (a kill, a file
    // that stays) leaves a folder no scan serves as installed. One the
    // service may not remove goes with the rest, through the helper tool.
    if (Auth_FileIO::IsSinglePathElement(id))
        static_cast<void>(Auth_StagedPlacement::RecordRemoval(
            id, Auth_StagedPlacement::DefaultJournalFolder(), paths));
    if (installed->GetPluginType() != "external" && !installed->GetPluginPath().empty()) {
        const fs::path bundle = installed->GetPluginPath();
        const fs::path marker =
            ZovFileUtils::IsNativePlugin(bundle)
                ? bundle / "manifest.json"
                : bundle / "algo.bundle" / "Contents" / "Resources" / "manifest.json";
        // symlink_status does not follow links, so a marker that is itself a link is left for the
        // removal of the bundle. An error here is dropped, because the bundle is also among the
        // paths deleted below.
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(marker, error)))
            fs::remove(marker, error);
    }
    // Set in full before the loop. Were it raised path by path, a request answering at once would
    // bring it to zero early and finalize the item with files still to delete.
    run->mRemaining = static_cast<int32_t>(paths.size());
    const std::shared_ptr<HelperToolClientBase> helper = HelperTool();
    for (const std::string& path : paths)
        Auth_Uninstall::RemoveConfinedIfNeeded(
            helper, path, [run, id, path, countDown](const char* error) {
                if (error != nullptr) {
                    run->mFailed = true;
                    REM_LOG_TEXT(Error, path.c_str(),
                                 "Auth_Service::RemovePlugin - error deleting folder for %s",
                                 id.c_str());
                } else {
                    REM_LOG_TEXT(MoreInfo, path.c_str(),
                                 "Auth_Service::RemovePlugin - success deleting folder for %s",
                                 id.c_str());
                }
                countDown();
            });
}

// Builds the list of what a removal deletes, by plug-in type: component paths from the manifest
// for external ones, the bundle with its format wrappers for the two orlencomponent types, and the
// bundle with its content folder for the rest. Empty entries are dropped at the end, so the
// branches may add paths without testing them.
std::vector<std::string> Auth_PluginRemover::CollectPaths(const Auth_SrvDiskPluginBase& item) const
{
    std::vector<std::string> paths;
    const std::string id = item.GetPluginID();
    const std::string& type = item.GetPluginType();
    const std::string& bundle = item.GetPluginPath();
    const std::string dataFolder = item.GetDataFolderPath();
    // The resolved data folder can lie outside the bundle and goes into a list of things to
    // delete, so a relative or otherwise not plain path is cleared. The removal then goes on
    // without it.
    std::string resolvedData = item.GetDataFolderRealPath();
    if (!resolvedData.empty() && !Auth_Uninstall::IsPlainAbsolute(resolvedData)) {
        REM_LOG_TEXT(Warn, resolvedData.c_str(),
                     "Auth_Service::RemovePlugin - data folder of %s is not absolute and plain, "
                     "skipped",
                     id.c_str());
        resolvedData.clear();
    }
    if (type == "external") {
        // Each level of the manifest is checked before it is read, so a missing or wrongly typed
        // "component_paths" adds nothing and the external folder is still looked at.
        const ZovJsonDocumentPtr& manifest = item.GetManifest();
        if (manifest && manifest->IsObject() && manifest->HasMember("component_paths") &&
            (*manifest)["component_paths"].IsArray())
            for (const ZovJsonValue& entry : (*manifest)["component_paths"].GetArray()) {
                if (!entry.IsString())
                    continue;
                const std::string path = entry.GetString();
                if (!Auth_Uninstall::IsPlainAbsolute(path)) {
                    REM_LOG_TEXT(Warn, path.c_str(),
                                 "Auth_Service::RemovePlugin - component path of %s is not "
                                 "absolute and plain, skipped",
                                 id.c_str());
                    continue;
                }
                // Components already gone are left out, so they never become a request that could
                // fail and keep the item.
                if (ZovFileUtils::Exists(path))
                    paths.push_back(path);
            }
        const fs::path external = ZovFileUtils::GetExternalPluginsFolder() / id;
        if (ZovFileUtils::Exists(external))
            paths.push_back(external.string());
    } else if (type == "orlencomponent" || type == "orlencomponent_with_wrappers") {
        // Added only when the data really lies somewhere other than the item's recorded data
        // folder, as after a relink.
        if (!resolvedData.empty() && !dataFolder.empty() && DifferAsPaths(resolvedData, dataFolder))
            paths.push_back(resolvedData);
        paths.push_back(bundle);
        // Wrappers are looked for under the id and under the plug-in's name, since a bundle may
        // carry either.
        Auth_FileIO::AddFormatBundlePaths(id, paths);
        Auth_FileIO::AddFormatBundlePaths(item.GetPluginName(), paths);
        Auth_FileIO::AddNativeInstrumentsPaths(item.GetPluginName(), paths);
    } else {
        paths.push_back(bundle);
        // A data folder equal to the bundle is already listed; a second entry would ask for the
        // same folder twice.
        if (!resolvedData.empty() && DifferAsPaths(resolvedData, bundle))
            paths.push_back(resolvedData);
        paths.push_back(Auth_FileIO::GetContentPath(id).string());
    }
    // An empty bundle path names nothing to remove.
    std::erase_if(paths, [](const std::string& path) { return path.empty(); });
    return paths;
}

// The receipt, not CollectPaths, says which files go. The rest matches RemovePlugin: the id stays
// in mRemoving until the answer, an error keeps the item, and success goes on to
// FinalizePluginRemoval.
void Auth_PluginRemover::RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion)
{
    REM_LOG(Info, "Auth_Service::RemoveKelto2Plugin - uninstalling %s", id.c_str());
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    mRemoving.insert(id);
    Auth_Uninstall::UninstallFromReceipt(
        HelperTool(), GetKelto2ReceiptPath(id), id,
        [weak, id, completion](const char* error) {
            const auto self = weak.lock();
            if (!self) {
                Zov::ReportAssert("sharedThis!=nullptr", "RemoveKelto2Plugin",
                                  Zov::FileNameOf(__FILE__), __LINE__);
                return;
            }
            self->mRemoving.erase(id);
            if (error != nullptr) {
                REM_LOG(Error,
                        "Auth_Service::RemoveKelto2Plugin - files of %s stayed, the item is kept",
                        id.c_str());
                CompleteRemoval(completion, false);
                return;
            }
            self->FinalizePluginRemoval(id, completion);
        },
        nullptr);
}

// Runs once the files are gone. Order matters: dependencies are worked out while the item is still
// in the disk map, then it leaves the folder and the map, then the cloud item and the hosts are
// told. The completion waits for both the dependency removals and the step posted at the end.
void Auth_PluginRemover::FinalizePluginRemoval(const std::string& id, RemoveCompletion completion)
{
    REM_LOG(Info, "Auth_Service::FinalizePluginRemoval - removing disk plugin %s", id.c_str());
    const std::shared_ptr<Auth_SrvDiskFolder> folder = mDoors.folders.GetDiskPluginsFolder();
    auto run = std::make_shared<CountRun>();
    run->mCompletion = std::move(completion);
    const auto requests = mDoors.requests.lock();
    // The cloud item may be null, for a plug-in the catalogue does not know or once the requests
    // object has gone; the local clean-up goes on without it.
    const std::shared_ptr<Auth_SrvCloudPluginBase> cloud =
        requests ? requests->GetPluginOrContent(id) : nullptr;
    const std::shared_ptr<Auth_SrvDiskPluginBase> installed = FindInstalled(id);
    if (installed) {
        // Removing a system plug-in does not go on to its own dependencies.
        if (!installed->IsSystemPlugin()) {
            // Raised before the call because RemoveDependencies can answer at once. With no
            // dependencies the count goes 1, 2, back to 1, and the posted step brings it to 0.
            ++run->mRemaining;
            // Has to come before the erase below: it looks the item up again to read its
            // dependencies and would find nothing afterwards.
            RemoveDependencies(id, [run](bool removed) {
                if (--run->mRemaining == 0)
                    CompleteRemoval(run->mCompletion, removed);
            });
        }
        // The local shared pointer keeps the object alive through both removals, so its path and
        // owner can still be read for the rescan.
        if (folder)
            folder->RemoveChild(installed.get());
        if (const auto& disk = mDoors.catalogue.GetDiskObjects())
            disk->erase(id);
        if (cloud)
            cloud->SetPluginState(Zov::eInstallState_None);
        if (const auto plugin = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(installed)) {
            std::vector<std::string> ids{id};
            std::vector<std::string> paths{plugin->GetPluginPath()};
            // When the removed item belongs to an installed plug-in that is not content, that
            // owner is rescanned too.
            const auto owner = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(
                FindInstalled(plugin->GetContentOwner()));
            if (owner && !Auth_Plugin::IsContentType(owner->GetPluginType())) {
                ids.push_back(owner->GetPluginID());
                paths.push_back(owner->GetPluginPath());
            }
            Rescan(ids, paths);
        }
    }
    // Set even when no disk object was found, so the cloud item is offered for install again
    // either way.
    if (cloud)
        cloud->SetPluginState(Zov::eInstallState_Install);
    const bool hadCloud = cloud != nullptr;
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    // Posted, so it runs after this call has returned. The item is looked up again by id instead
    // of being held, and hadCloud carries over whether the catalogue knew it at the time of
    // removal.
    mDoors.context.dispatch.Post(ZovDispatch::kMainContextID, [id, hadCloud, weak, run] {
        const auto self = weak.lock();
        if (!self) {
            Zov::ReportAssert("sharedThis!=nullptr", "FinalizePluginRemoval",
                              Zov::FileNameOf(__FILE__), __LINE__);
            return;
        }
        if (const auto lookups = self->mDoors.requests.lock())
            if (const auto again = lookups->GetPluginOrContent(id))
                again->SetDownloadAvailable(hadCloud);
        // Whichever side finishes last, the completion gets true: RemoveDependencies answers false
        // only for an item that is not installed, and this one still was when it was called.
        if (--run->mRemaining == 0)
            CompleteRemoval(run->mCompletion, true);
    });
}

// True from the moment the file removal starts until its last answer. It is already false while
// FinalizePluginRemoval runs.
bool Auth_PluginRemover::IsRemoving(const std::string& id) const
{
    return mRemoving.count(id) != 0;
}

// Removes the dependencies nothing else needs. Starting from the item's own set, those declared by
// any other installed item that is not a system plug-in are struck out. If A needs X and Y and B
// needs Y, removing A removes X and keeps Y.
void Auth_PluginRemover::RemoveDependencies(const std::string& id, RemoveCompletion completion)
{
    const std::shared_ptr<Auth_SrvDiskPluginBase> removed = FindInstalled(id);
    if (!removed) {
        CompleteRemoval(completion, false);
        return;
    }
    std::set<std::string> candidates = removed->GetDependencies();
    if (const auto& disk = mDoors.catalogue.GetDiskObjects())
        for (const auto& [otherID, other] : *disk) {
            if (candidates.empty())
                break;
            // The item itself must be skipped, as it is still in the map and would strike out all
            // its own dependencies. System plug-ins do not keep a dependency alive.
            if (!other || other->GetPluginID() == removed->GetPluginID() || other->IsSystemPlugin())
                continue;
            for (const std::string& dependency : other->GetDependencies())
                candidates.erase(dependency);
        }
    if (candidates.empty()) {
        CompleteRemoval(completion, true);
        return;
    }
    auto run = std::make_shared<CountRun>();
    run->mRemaining = static_cast<int32_t>(candidates.size());
    run->mCompletion = std::move(completion);
    // Single results are ignored: a dependency that is not installed or whose files stay does not
    // turn the run into a failure. The walk over the disk map has ended by now, so these removals
    // may erase from it.
    for (const std::string& candidate : candidates)
        RemovePlugin(candidate, false, [run](bool) {
            if (--run->mRemaining == 0)
                CompleteRemoval(run->mCompletion, true);
        });
}

// Finds Kelto2 plug-ins that have a receipt but no disk object. The catalogue must confirm the
// type; a receipt for an unknown id or another type is logged and skipped.
std::vector<std::string> Auth_PluginRemover::GetKelto2ReceiptOnlyPluginIds()
{
    std::vector<std::string> ids;
    const fs::path folder = fs::path(Auth_InstallExecutor::GetReceiptsFolder()) / "plugins";
    std::error_code ec;
    // The error code form does not throw on a missing or unreadable folder, which gives an empty
    // list. A listing that breaks off midway returns the ids found until then.
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return ids;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec)
            break;
        const std::string id = entries->path().filename().string();
        if (FindInstalled(id) || !ZovFileUtils::Exists(entries->path() / "receipt.json"))
            continue;
        const auto plugin = mDoors.catalogue.GetPlugin(id);
        if (plugin && plugin->GetPluginType() == kKelto2Type)
            ids.push_back(id);
        else
            REM_LOG(Warn, "%s - skipping receipt for %s: not a Kelto2 plug-in in the cloud catalog",
                    "GetKelto2ReceiptOnlyPluginIds", id.c_str());
    }
    return ids;
}

// ---------------------------------------------------------------- formats

void Auth_PluginRemover::UninstallFormats(const std::string& id,
                                          const std::vector<Zov::ESDKType>& formats,
                                          FormatsCompletion completion)
{
    // Removes the wrappers of the given formats and leaves the plug-in installed. It checks that
    // the id names an installed plug-in and not content, then hands over by type: Kelto2 searches
    // the receipt, the others build the wrapper paths from the id.
    ZOV_DCHECK_ON_CONTEXT(0);
    const std::shared_ptr<Auth_SrvDiskPluginBase> installed = FindInstalled(id);
    const auto plugin = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(installed);
    if (!plugin || Auth_Plugin::IsContentType(plugin->GetPluginType())) {
        REM_LOG(Error, "Auth_Service::UninstallFormats - no disk plugin found for %s", id.c_str());
        if (completion)
            completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return;
    }
    // A dev install is answered as a success with nothing touched, so it does not fail a batch.
    if (plugin->IsDevInstall()) {
        REM_LOG(Info, "Auth_Service::UninstallFormats - skipping dev install plugin %s",
                id.c_str());
        if (completion)
            completion(nullptr, nullptr);
        return;
    }
    if (plugin->GetPluginType() == kKelto2Type)
        UninstallFormatsKelto2(id, formats, std::move(completion));
    else
        UninstallFormatsKeltox(id, formats, std::move(completion));
}

// Reads the wrapper bundles from the paths in the install receipt. A missing or unreadable receipt
// means nothing to remove and counts as success.
void Auth_PluginRemover::UninstallFormatsKelto2(const std::string& id,
                                                const std::vector<Zov::ESDKType>& formats,
                                                FormatsCompletion completion)
{
    constexpr const char* kVariant = "Auth_Service::UninstallFormatsKelto2";
    REM_LOG(Info, "%s - removing wrapper formats for %s", kVariant, id.c_str());
    std::set<std::string> extensions;
    // VST is kept as a flag because its bundles are recognised by GetVstBundleRoot below, not by
    // cutting at an extension.
    bool vst = false;
    for (const Zov::ESDKType format : formats) {
        vst = vst || format == Zov::eSDKType_VST;
        if (const std::string extension = Auth_FileIO::GetFormatBundleExtension(format);
            !extension.empty())
            extensions.insert(extension);
    }
    if (extensions.empty() && !vst) {
        if (completion)
            completion(nullptr, EmptyObject());
        return;
    }
    ZovJsonDocument receipt;
    if (!ZovVar::FromFile(receipt, GetKelto2ReceiptPath(id)) || !receipt.IsObject()) {
        REM_LOG(Info, "%s - no receipt for %s, nothing to do", kVariant, id.c_str());
        if (completion)
            completion(nullptr, EmptyObject());
        return;
    }
    // A set, because a receipt can list many files of one bundle: two files inside "Foo.vst3" give
    // one candidate.
    std::set<std::string> candidates;
    if (receipt.HasMember("actions") && receipt["actions"].IsArray())
        for (const ZovJsonValue& action : receipt["actions"].GetArray()) {
            // Only "copy" actions with a string path are considered; anything malformed is passed
            // over without failing the run.
            if (!action.IsObject() || !action.HasMember("type") || !action.HasMember("path") ||
                !action["type"].IsString() || !action["path"].IsString() ||
                std::string(action["type"].GetString()) != "copy")
                continue;
            const std::string path = action["path"].GetString();
            if (!Auth_Uninstall::IsPlainAbsolute(path)) {
                REM_LOG_TEXT(Warn, path.c_str(),
                             "%s - recorded path for %s is not absolute and plain, skipped",
                             kVariant, id.c_str());
                continue;
            }
            // A path inside a VST bundle is settled here. When VST was not asked for it is
            // skipped, and it is never tested against the other extensions.
            if (const std::string root = Auth_FileIO::GetVstBundleRoot(path); !root.empty()) {
                if (vst)
                    candidates.insert(root);
                continue;
            }
            for (const std::string& extension : extensions)
                if (const std::string bundle = CutAtBundle(path, extension); !bundle.empty())
                    candidates.insert(bundle);
        }
    RemoveWrappers(kVariant, id, {candidates.begin(), candidates.end()}, std::move(completion));
}

// Uses no receipt: the wrapper is expected in the system folder of its format, named id plus
// extension. Id "foo" with ".vst3" gives "foo.vst3" in the VST3 folder. Formats without a bundle
// extension add nothing.
void Auth_PluginRemover::UninstallFormatsKeltox(const std::string& id,
                                                const std::vector<Zov::ESDKType>& formats,
                                                FormatsCompletion completion)
{
    constexpr const char* kVariant = "Auth_Service::UninstallFormatsKeltox";
    REM_LOG(Info, "%s - removing wrapper formats for %s", kVariant, id.c_str());
    std::vector<std::string> candidates;
    for (const Zov::ESDKType format : formats)
        if (const std::string extension = Auth_FileIO::GetFormatBundleExtension(format);
            !extension.empty())
            candidates.push_back((FormatFolder(extension) / (id + extension)).string());
    RemoveWrappers(kVariant, id, candidates, std::move(completion));
}

// The common end of both variants: deletes the candidates that exist, tidies up their parent
// folders, asks the hosts to rescan, then answers. Finding none on disk is a success with an empty
// object.
void Auth_PluginRemover::RemoveWrappers(const char* variant, const std::string& id,
                                        const std::vector<std::string>& candidates,
                                        FormatsCompletion completion)
{
    // Shared, since the removal, clean-up and rescan callbacks read the list after this method may
    // have returned.
    auto queued = std::make_shared<std::vector<std::string>>();
    for (const std::string& candidate : candidates)
        if (ZovFileUtils::Exists(candidate)) {
            REM_LOG_TEXT(MoreInfo, candidate.c_str(), "%s - queuing removal for %s", variant,
                         id.c_str());
            queued->push_back(candidate);
        }
    if (queued->empty()) {
        REM_LOG(Info, "%s - no matching wrappers found on disk for %s", variant, id.c_str());
        if (completion)
            completion(nullptr, EmptyObject());
        return;
    }
    auto run = std::make_shared<RemovalRun>();
    run->mRemaining = static_cast<int32_t>(queued->size());
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    const std::string name = variant;
    const std::shared_ptr<HelperToolClientBase> helper = HelperTool();
    for (const std::string& path : *queued)
        Auth_Uninstall::RemoveConfinedIfNeeded(
            helper, path,
            // The client is held weakly by its own request's completion.
            [tool = std::weak_ptr(helper), run, queued, weak, name, id, path,
             completion](const char* error) {
                if (error != nullptr) {
                    run->mFailed = true;
                    REM_LOG_TEXT(Error, path.c_str(), "%s - failed to remove for %s", name.c_str(),
                                 id.c_str());
                } else {
                    REM_LOG_TEXT(MoreInfo, path.c_str(), "%s - removed for %s", name.c_str(),
                                 id.c_str());
                }
                // Only the last answer goes on, so parent folders are looked at once every removal
                // has finished. The clean-up gets all the queued paths, including those that
                // failed.
                if (--run->mRemaining != 0)
                    return;
                Auth_Uninstall::CleanupEmptyParentDirs(
                    tool.lock(), *queued, [run, queued, weak, id, completion](const char*) {
                        // The rescan needs the remover, the answer does not: the completion runs
                        // even when the remover has gone. One failed path gives the file error for
                        // the whole run, while an error of the clean-up itself is ignored.
                        if (const auto self = weak.lock())
                            self->Rescan({id}, *queued);
                        if (completion)
                            completion(run->mFailed ? ZovSrv_ErrorKeys::kAuthFileIoError : nullptr,
                                       EmptyObject());
                    });
            });
}

void Auth_PluginRemover::UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                                    const std::vector<Zov::ESDKType>& formats,
                                                    FormatsCompletion completion)
{
    // Ids that are not installed or are content are dropped here; passed on, UninstallFormats
    // would answer them with an error and fail the batch.
    std::vector<std::string> selected;
    for (const std::string& id : ids) {
        const auto plugin = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(FindInstalled(id));
        if (plugin && !Auth_Plugin::IsContentType(plugin->GetPluginType()))
            selected.push_back(id);
        else
            REM_LOG(Info, "UninstallFormatsForPlugins - %s not installed, skipping", id.c_str());
    }
    if (selected.empty()) {
        if (completion)
            completion(nullptr, nullptr);
        return;
    }
    // Joins the answers of the single runs. Of three plug-ins where the last two fail, the
    // completion is called once, with the error that came first.
    struct Batch {
        int32_t mRemaining = 0;
        const char* mFirstError = nullptr;
        FormatsCompletion mCompletion;
    };
    auto batch = std::make_shared<Batch>();
    // Counted before the loop because UninstallFormats can answer at once, for example for a dev
    // install.
    batch->mRemaining = static_cast<int32_t>(selected.size());
    batch->mCompletion = std::move(completion);
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    for (const std::string& id : selected)
        UninstallFormats(id, formats,
                         [batch, weak, id](const char* error, const ZovJsonDocumentPtr&) {
                             if (error != nullptr) {
                                 REM_LOG(Warn, "UninstallFormatsForPlugins - failed for %s: %s",
                                         id.c_str(), error);
                                 if (batch->mFirstError == nullptr)
                                     batch->mFirstError = error;
                             }
                             if (--batch->mRemaining != 0)
                                 return;
                             // The disk plug-ins are synced once, after the last plug-in, and
                             // before the caller gets its answer.
                             if (const auto self = weak.lock())
                                 if (const auto sink = self->mDoors.sink.lock())
                                     sink->SyncDiskPlugins("UninstallFormatsForPlugins");
                             if (batch->mCompletion)
                                 batch->mCompletion(batch->mFirstError, nullptr);
                         });
}

// ---------------------------------------------------------------- reinstall

void Auth_PluginRemover::ReInstallPlugin(const std::string& id,
                                         const std::vector<Zov::ESDKType>& formats)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const auto plugin = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(FindInstalled(id));
    if (!plugin || Auth_Plugin::IsContentType(plugin->GetPluginType()))
        return;
    // The volume the data really lies on, so that the plug-in is fetched again to where it is now.
    const std::string volume = GetVolumeDataForPath(plugin->GetDataFolderRealPath()).mPath.string();
    const std::weak_ptr<Auth_PluginRemover> weak = weak_from_this();
    // Shared by both paths below. It tests the remover and the requests object on each call and
    // does nothing when either has gone.
    auto install = [weak, formats](const std::string& target, const std::string& path) {
        const auto self = weak.lock();
        if (!self)
            return;
        const auto requests = self->mDoors.requests.lock();
        if (!requests)
            return;
        DownloadPluginProps request;
        request.pluginID = target;
        request.diskPath = path;
        request.sdkTypes = formats;
        request.force = true; // installed and up to date: it is fetched again all the same
        // Refusals are the request's own to log.
        static_cast<void>(requests->SavePlugin(request));
    };
    // The installed copy stays until the new one is downloaded and staged:
    // the install swaps it out then, so a download that fails leaves it
    // served.
    if (plugin->GetError().mCode == kSubPluginMissing) {
        // The item itself is in place and only something it depends on is missing, so its
        // dependencies are requested. They get an empty path, as the item's volume says nothing
        // about theirs.
        REM_LOG(Warn, "Auth_Service::ReInstallPlugin - Reinstall deps started for %s", id.c_str());
        for (const std::string& dependency : plugin->GetDependencies())
            install(dependency, "");
        return;
    }
    REM_LOG(Warn, "Auth_Service::ReInstallPlugin - Reinstall %s started", id.c_str());
    install(id, volume);
}

// ---------------------------------------------------------------- data folders

void Auth_PluginRemover::RelinkMissingDataFolder()
{
    // Asks each installed item to relink its data folder, and refreshes the size and the hosts for
    // those that succeed.
    ZOV_DCHECK_ON_CONTEXT(0);
    const auto& disk = mDoors.catalogue.GetDiskObjects();
    if (!disk)
        return;
    // Held in a list of its own, so a relink that answers at once and changes the disk map cannot
    // upset the loop.
    std::vector<std::shared_ptr<Auth_SrvDiskPluginBase>> items;
    for (const auto& [id, object] : *disk)
        if (auto item = std::dynamic_pointer_cast<Auth_SrvDiskPluginBase>(object))
            items.push_back(std::move(item));
    const std::weak_ptr<Auth_PluginRemover> weakSelf = weak_from_this();
    for (const auto& item : items) {
        const std::weak_ptr<Auth_SrvDiskPluginBase> weak = item;
        item->RelinkDataFolder([weak, weakSelf](const char* error) {
            const auto checked = weak.lock();
            if (!checked) {
                Zov::ReportAssert("sharedPlugin!=nullptr", "RelinkMissingDataFolder",
                                  Zov::FileNameOf(__FILE__), __LINE__);
                return;
            }
            if (error != nullptr)
                return;
            // The real path can differ after a relink, so the size is measured again.
            checked->SetDataFolderSize(Auth_FileIO::GetPathSize(checked->GetDataFolderRealPath()));
            // Hosts rescan only items whose relink raised this error. It is cleared afterwards
            // even if the remover has gone and no rescan was sent.
            if (checked->HasRelinkChangedError()) {
                if (const auto self = weakSelf.lock())
                    self->Rescan({checked->GetPluginID()}, {checked->GetPluginPath()});
                checked->ClearRelinkChangedError();
            }
        });
    }
}

// Moves one item, or the installed plug-ins of a collection, to another volume in a single call on
// the disk plug-ins folder.
void Auth_PluginRemover::MovePluginData(const std::string& id, const std::string& destination,
                                        bool wholeCollection)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    Auth_SrvDiskFolder::MoveItems items;
    // Set for any catalogue member, installed or not. A collection with nothing installed
    // therefore ends with an empty list and moves nothing, while an id that is no collection is
    // moved as a single item.
    bool collectionFound = false;
    if (wholeCollection && mDoors.context.FeatureKey(ConfigKey_931747342727698442))
        if (const auto& all = mDoors.catalogue.GetAllItems())
            for (const auto& [memberID, item] : *all) {
                if (!item || id.empty() || item->GetCollectionMaster() != id)
                    continue;
                collectionFound = true;
                const auto member =
                    std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(FindInstalled(memberID));
                // Content members are left out of a collection move; a single item below is not
                // tested for that.
                if (member && !Auth_Plugin::IsContentType(member->GetPluginType()))
                    items.emplace(memberID, member);
            }
    if (!collectionFound)
        if (const auto installed = FindInstalled(id))
            items.emplace(id, installed);
    if (items.empty())
        return;
    const auto volumes = mDoors.folders.GetVolumesFolder();
    // Without a volumes folder the destination counts as not being the system volume.
    const bool systemVolume = volumes && volumes->IsSystemVolume(destination);
    // The flag is shared with whoever cancels moves and keeps its value between them. It has to be
    // lowered before the move starts, or an earlier cancel would stop this one too.
    mDoors.moveCancel->store(false, std::memory_order_release);
    if (const auto folder = mDoors.folders.GetDiskPluginsFolder())
        folder->MovePlugins(items, destination, systemVolume, mDoors.moveCancel);
}
