// Archive mode and package folders: a joined plug-in stored at its archive
// destination (an extracted folder, or a package with its
// "archive_manifest.json"), and the install of a plug-in from such a
// package. The copy runs on the low-priority context into a sibling
// temporary folder that is renamed into place only when it is whole, so a
// cut copy never passes for a finished archive.

#include "service/downloads/Auth_DownloadMgr.h"

#include "service/downloads/Auth_DownloadMgrShared.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovErrorKeys.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/downloads/Auth_ArchiveManifest.h"
#include "service/served/Auth_AppPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace fs = std::filesystem;
using namespace Auth_DownloadSteps;
using namespace Auth_DownloadMgrShared;

namespace {

// What the low-priority context needs, copied from the item so that the worker does not read the
// item's own fields while the main context goes on. The component list is the exception: it is
// shared.
struct ArchiveJob {
    std::string id;
    fs::path destination;
    fs::path temporary; // beside the destination, renamed onto it at the end
    // eArchiveFormat_Package selects CopyPackage; any other value is stored extracted.
    int32_t format = 0;
    // Read by the package format only: component paths are taken relative to it, and the manifest
    // is expected directly inside it.
    fs::path downloadFolder;
    // The same list the item holds, not a copy, so it must not change while the job runs.
    std::shared_ptr<Auth_Plugin::ComponentList> components;
};

bool CopyInto(const fs::path& source, const fs::path& target)
{
    // A source that is gone is a failed copy, not an empty one.
    return ZovFileUtils::Exists(source) && ZovFileUtils::EnsureDirectory(target.parent_path()) &&
           ZovFileUtils::CopyFile(source, target);
}

// The item's own download, which nothing writes again (its folder goes once
// the package is written): a second link to it, so its bytes are not copied;
// across file systems a copy. The download stays whole if the package fails.
bool LinkInto(const fs::path& source, const fs::path& target)
{
    if (!ZovFileUtils::Exists(source) || !ZovFileUtils::EnsureDirectory(target.parent_path()))
        return false;
    std::error_code error;
    // Given an error_code, the call reports instead of throwing. Every link error leads to the
    // copy, not only a target on another file system.
    fs::create_hard_link(source, target, error);
    return !error || ZovFileUtils::CopyFile(source, target);
}

// The package format: each component under its path relative to the download
// folder, then the manifest, which a package cannot do without.
const char* CopyPackage(const ArchiveJob& job)
{
    for (const auto& component : *job.components) {
        // A component already present on disk is read from there, otherwise from the download. The
        // place in the package follows from mFilePath in both cases, so its layout does not depend
        // on where the bytes came from.
        const std::string& source =
            !component->mExistingPath.empty() ? component->mExistingPath : component->mFilePath;
        // A component with neither path has nothing to store and is no error.
        if (source.empty())
            continue;
        // With a download folder of "/d/c", the file "/d/c/a/x.bin" becomes "a/x.bin", while
        // "/d/e/x.bin" becomes "../e/x.bin". The second would land outside the temporary folder,
        // so a leading ".." is refused, as is an empty result, which means that the paths have no
        // relation.
        const fs::path relative =
            fs::path(component->mFilePath).lexically_relative(job.downloadFolder);
        if (relative.empty() || *relative.begin() == "..") {
            DL_LOG(Error, "%s: failed to copy component %s", "ArchiveToPath",
                   component->GetName().c_str());
            return kMoveError;
        }
        // Only the item's own download is linked. An existing file belongs to an installed copy or
        // another owner, and a link would carry later changes to it into the package.
        if (!(component->mExistingPath.empty() ? LinkInto(source, job.temporary / relative)
                                               : CopyInto(source, job.temporary / relative))) {
            DL_LOG(Error, "%s: failed to copy component %s", "ArchiveToPath",
                   component->GetName().c_str());
            return kMoveError;
        }
    }
    // Stored under the fixed name by which InstallPluginFromArchive looks for it.
    const fs::path manifest = job.downloadFolder / Auth_ArchiveManifest::kFileName;
    if (!ZovFileUtils::Exists(manifest) ||
        !ZovFileUtils::CopyFile(manifest, job.temporary / Auth_ArchiveManifest::kFileName)) {
        DL_LOG(Error, "%s: failed to copy archive_manifest.json", "ArchiveToPath");
        return kMoveError;
    }
    return nullptr;
}

// The archive format: archives extracted, other files copied by name.
const char* CopyExtracted(const ArchiveJob& job)
{
    using C = Auth_Component;
    // Archives are unpacked into the temporary folder itself, not into a folder each, so their
    // contents end up side by side with the plain files. The first failure ends the job.
    for (const auto& component : *job.components) {
        if (component->mType == C::eComponentTypeRoot)
            continue;
        if (component->mType == C::eComponentTypeArchive ||
            component->mType == C::eComponentTypeArchivedInstaller) {
            Auth_FileIO::ExtractFailure failure;
            if (!Auth_FileIO::ExtractTo(component->mFilePath, job.temporary.string(), true,
                                        &failure)) {
                DL_LOG(Error, "%s: failed to extract %s to %s", "ArchiveToPath",
                       component->GetName().c_str(), job.destination.c_str());
                // The extraction's own key tells more than the general one, which stands in only
                // when there is none.
                return failure.key ? failure.key : kTarError;
            }
            continue;
        }
        const fs::path target = job.temporary / component->GetName();
        // The name is checked before anything is written: joined to the folder, a name with ".."
        // could point outside it.
        if (!Auth_Plugin::IsSafeRelativePath(component->GetName()) ||
            !CopyInto(component->mFilePath, target)) {
            DL_LOG(Error, "%s: failed to copy %s to %s", "ArchiveToPath",
                   component->GetName().c_str(), target.c_str());
            return kMoveError;
        }
    }
    return nullptr;
}

// Runs on the low-priority context, fills the temporary folder and puts it in place. Returns null
// or the error key; on failure nothing of the copy is left behind and the destination has not been
// created.
const char* RunArchiveJob(const ArchiveJob& job)
{
    const char* error =
        job.format == eArchiveFormat_Package ? CopyPackage(job) : CopyExtracted(job);
    std::error_code failure;
    // Tried only after a complete copy. Both folders have the same parent, so the move is a rename
    // within one place rather than another copy.
    if (!error && !ZovFileUtils::Rename(job.temporary, job.destination, failure)) {
        DL_LOG(Error, "%s: failed to move %s to %s", "ArchiveToPath", job.temporary.c_str(),
               job.destination.c_str());
        error = kMoveError;
    }
    if (error) {
        std::error_code ignored; // what was copied goes with the temporary folder
        fs::remove_all(job.temporary, ignored);
    }
    return error;
}
} // namespace

// A relative archive path counts from the Downloads folder: "out" gives a folder in Downloads/out,
// "/out" one in /out. The last element is made from ID and version, so two versions of a plug-in
// get separate folders.
fs::path Auth_DownloadMgr::ArchiveDestination(const Auth_Plugin& item)
{
    fs::path base = item.mArchivePath;
    if (base.is_relative())
        base = ZovFileUtils::GetDownloadsFolder() / base;
    return base / Auth_ArchiveManifest::FolderName(item.mID, item.mVersion);
}

// The archive step of a joined plug-in. It prepares the job in the main context, lets the copy run
// at low priority, and comes back to the main context to set the item's next step:
// eFinishInstallation or eHandleError.
void Auth_DownloadMgr::ArchiveToPath(const Auth_PluginPtr& item)
{
    const fs::path destination = ArchiveDestination(*item);
    DL_LOG(Info, "%s: plugin=%s, dest=%s", "ArchiveToPath", item->mID.c_str(), destination.c_str());
    // Existence alone is the test; contents are not compared. An archive already there counts as
    // success and goes on to the finish without a copy.
    if (ZovFileUtils::Exists(destination)) {
        DL_LOG(Info, "%s: plugin %s already exists at %s, skipping archive", "ArchiveToPath",
               item->mID.c_str(), destination.c_str());
        // In command-line mode no Finder window is opened.
        if (!Auth_Service::IsCliMode())
            ZovSystemUtils::RevealInFinder(destination.string());
        item->mStep = eFinishInstallation;
        ProcessPluginsOnMainThread(item, "ArchiveToPath (already exists)");
        return;
    }
    ArchiveJob job;
    job.id = item->mID;
    job.destination = destination;
    // For a destination "/out/name" this is "/out/.name.partial": the same parent, which the final
    // rename relies on, and a fixed name, so that the next run finds what an interrupted one left.
    job.temporary =
        destination.parent_path() / ("." + destination.filename().string() + ".partial");
    job.format = item->mArchiveFormat;
    job.downloadFolder = item->mPluginPaths.components;
    job.components = item->mComponents;
    std::error_code ignored; // a partial copy of an earlier run
    // Without this, files of the earlier run would be mixed into the new archive. A folder that
    // does not exist is no error here.
    fs::remove_all(job.temporary, ignored);
    // This also creates the destination's parent, which the rename needs later.
    if (!ZovFileUtils::EnsureDirectory(job.temporary)) {
        DL_LOG(Error, "%s: failed to create archive folder %s", "ArchiveToPath",
               destination.c_str());
        // Failures travel through the item: the key goes into mError and the step to eHandleError
        // before the item is processed, since processing acts on the step it finds.
        item->mError = kEnsureParent;
        item->mStep = eHandleError;
        ProcessPluginsOnMainThread(item, "ArchiveToPath");
        return;
    }
    const auto weak = Weak();
    ZovDispatch* dispatch = &mContext.dispatch;
    // The job is copied into the worker and the item is held strongly, so both last until the copy
    // is over; the manager is held weakly and may go in the meantime.
    dispatch->Post(kLowContext, [weak, item, job, dispatch] {
        const char* error = RunArchiveJob(job);
        // Back to the main context before the item is touched: its step, error and progress are
        // not changed on the worker.
        dispatch->Post(kMainContext, [weak, item, error, destination = job.destination] {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            if (error) {
                item->mError = error;
                item->mStep = eHandleError;
                self->ProcessPluginsOnMainThread(item, "ArchiveToPath");
                return;
            }
            if (const auto progress = item->GetProgress().lock())
                progress->Reset();
            if (!Auth_Service::IsCliMode()) {
                DL_LOG(Info, "ArchiveToPath: revealing in Finder: %s", destination.c_str());
                ZovSystemUtils::RevealInFinder(destination.string());
            }
            // The step has to be set before ProcessPlugin, which would otherwise handle the item
            // at its old step.
            item->mStep = eFinishInstallation;
            self->ProcessPlugin(item, "ArchiveToPath");
        });
    });
}

// Queues the install of a plug-in from a package folder. An error key as the result means that
// nothing was queued and done will not be called; null means that the item was queued and has
// taken over done. All checks on the manifest come before the item is created.
const char* Auth_DownloadMgr::InstallPluginFromArchive(const std::string& folder,
                                                       ErrorCompletion done)
{
    using C = Auth_Component;
    const fs::path manifestPath = fs::path(folder) / Auth_ArchiveManifest::kFileName;
    if (!ZovFileUtils::Exists(manifestPath)) {
        DL_LOG(Error, "%s: archive_manifest.json not found in %s", "InstallPluginFromArchive",
               folder.c_str());
        return kEnsureParent;
    }
    PluginArchiveManifest manifest;
    if (!Auth_ArchiveManifest::ParsePluginManifest(manifestPath.string(), manifest))
        return kEnsureParent;
    // The manifest's name and files become paths: each must stay inside the
    // package and the item's folders.
    if (!Auth_Plugin::IsSafePathElement(manifest.name)) {
        DL_LOG(Error, "%s: unsafe plugin name '%s' in %s", "InstallPluginFromArchive",
               manifest.name.c_str(), manifestPath.c_str());
        return kEnsureParent;
    }
    // An empty file is allowed: it describes a component without a file in the package. One bad
    // entry refuses the whole package.
    for (const auto& entry : manifest.components)
        if (!Auth_Plugin::IsSafeRelativePath(entry.name) ||
            (!entry.file.empty() && !Auth_Plugin::IsSafeRelativePath(entry.file))) {
            DL_LOG(Error, "%s: unsafe component '%s' (file '%s') in %s", "InstallPluginFromArchive",
                   entry.name.c_str(), entry.file.c_str(), manifestPath.c_str());
            return kEnsureParent;
        }
    DL_LOG(Info, "%s: installing plugin '%s' v%s from %s", "InstallPluginFromArchive",
           manifest.name.c_str(), manifest.version.c_str(), folder.c_str());
    auto item = Auth_Plugin::CreateFromArchive(manifest.name, manifest.version, manifest.type,
                                               manifest.displayName);
    // Has to precede the loop, which builds each component's staging paths from the folders set up
    // here.
    item->SetupTempFolders(mHost.GetVolumesFolder(), GetHelperTool());
    for (const auto& entry : manifest.components) {
        auto component = std::make_shared<Auth_Component>();
        component->SetName(entry.name);
        component->mType = static_cast<C::EComponentType>(entry.kind);
        component->mVersion = entry.hash;
        component->mSize = entry.size;
        component->mRelocatable = entry.relocatable;
        component->mPluginID = manifest.name;
        // Nothing has to be downloaded: the component starts out as ready, as if its download had
        // ended.
        component->mState = C::eReady;
        component->mRelativePath = entry.name;
        component->mExtension = fs::path(entry.name).extension().string();
        // Points into the package itself, no copy is made, so the folder must stay in place until
        // the install has ended.
        if (!entry.file.empty())
            component->mFilePath = (fs::path(folder) / entry.file).string();
        // Relocatable components are staged under the data folders, the rest under the plug-in
        // folders, so one package may use both.
        const Auth_Plugin::DownloadPaths& paths =
            entry.relocatable ? item->mDataPaths : item->mPluginPaths;
        fs::path staging = paths.staging / entry.name;
        fs::path finalStaging = paths.finalStaging / entry.name;
        // An archive is staged as the folder it unpacks to, so its extension goes: "samples.tar"
        // is staged at "samples". Only the last extension is removed; "samples.tar.gz" would give
        // "samples.tar".
        if (entry.kind == C::eComponentTypeArchive ||
            entry.kind == C::eComponentTypeArchivedInstaller) {
            staging.replace_extension();
            finalStaging.replace_extension();
        }
        component->mStagingPath = staging.string();
        component->mFinalStagingPath = finalStaging.string();
        item->mComponents->push_back(std::move(component));
    }
    // From here on the item is made ready for the queue: it enters at eStartInstallation, past the
    // download steps. Callback, step and state must all be set before the push, as FillActiveSlots
    // may take it up at once.
    item->mOnComplete = std::move(done);
    item->mLocalInstall = true;
    item->mStep = eStartInstallation;
    item->SetState(Auth_Downloadable::eProcessing);
    mQueue.Push(item);
    FillActiveSlots();
    return nullptr;
}

// The counterpart for an application, with the same contract: a returned key means nothing was
// queued and done stays silent, null means the outcome comes through done.
const char* Auth_DownloadMgr::InstallAppFromArchive(const std::string& folder, ErrorCompletion done,
                                                    std::function<void(double)> progress)
{
    const fs::path manifestPath = fs::path(folder) / Auth_ArchiveManifest::kFileName;
    if (!ZovFileUtils::Exists(manifestPath)) {
        DL_LOG(Error, "%s: archive_manifest.json not found in %s", "InstallAppFromArchive",
               folder.c_str());
        return kEnsureParent;
    }
    AppArchiveManifest manifest;
    if (!Auth_ArchiveManifest::ParseAppManifest(manifestPath.string(), manifest))
        return kEnsureParent;
    // The artifact's name becomes a path: it must stay inside the package.
    if (!Auth_Plugin::IsSafeRelativePath(manifest.file)) {
        DL_LOG(Error, "%s: unsafe artifact '%s' in %s", "InstallAppFromArchive",
               manifest.file.c_str(), manifestPath.c_str());
        return kEnsureParent;
    }
    const fs::path artifact = fs::path(folder) / manifest.file;
    if (!ZovFileUtils::Exists(artifact)) {
        DL_LOG(Error, "%s: artifact '%s' not found in %s", "InstallAppFromArchive",
               manifest.file.c_str(), folder.c_str());
        return kEnsureParent;
    }
    DL_LOG(Info, "%s: installing app '%s' v%s from %s", "InstallAppFromArchive",
           manifest.name.c_str(), manifest.version.c_str(), folder.c_str());
    Zov::EInstallItemType type = Zov::eInstallItemType_None;
    // A type text that is not known is not an error. The value is set back to None, so the result
    // does not depend on what the conversion left in it.
    if (!StringToInstallItemType(manifest.installType, type))
        type = Zov::eInstallItemType_None;
    // Refused before anything is queued. This is eInstallItemType_Kelto2Installer, not the
    // eInstallItemType_Kelto2ZovcInstaller that DownloadApp treats as the bundled software; the
    // two are easily confused.
    if (type == Zov::eInstallItemType_Kelto2Installer)
        return ZovSrv_ErrorKeys::kAuthSwupdateNotSupportedInCli;
    // The application goes where the served application looks for its
    // copy: the placement of its name and display name (none for a name the
    // placement does not know, whose install then fails with its key).
    const std::string displayName = manifest.displayName.empty()
                                        ? Auth_AppPlacement::GetAppDisplayName(manifest.name)
                                        : manifest.displayName;
    // Filled only to give the factory what it needs. It never passes through DownloadApp, so no
    // plug-ins are queued and no callbacks are set in it; those go on the item directly.
    DownloadAppProps request;
    request.name = manifest.name;
    request.displayName = displayName;
    request.installPath = Auth_AppPlacement::GetAppInstallPath(manifest.name, displayName);
    request.version = manifest.version;
    request.catalogType = manifest.type;
    request.installItemType = type;
    const Auth_AppQueueItemPtr item = mAppItemFactory ? mAppItemFactory(request) : nullptr;
    if (!item) {
        DL_LOG(Error, "%s: no item for app '%s'", "InstallAppFromArchive", manifest.name.c_str());
        return ZovErrorKeys::kUnknown;
    }
    // The item installs from the package's own artifact, so the folder has to remain until the
    // install is over.
    item->SetLocalInstallPath(artifact.string());
    // Names and versions as listed in the manifest, handed to the item as information; the
    // plug-ins themselves are not queued here.
    std::vector<std::pair<std::string, std::string>> bundled;
    for (const auto& plugin : manifest.bundledPlugins)
        bundled.emplace_back(plugin.name, plugin.version);
    if (!bundled.empty())
        item->SetBundledPlugins(std::move(bundled));
    if (progress)
        item->SetProgressCallback(std::move(progress));
    // The item holds this completion, hence the weak pointer back to it. ProcessApp later wraps
    // it, so done is called in the main context after the manager has begun to finish the item.
    if (done)
        item->SetCompletion([done = std::move(done),
                             weakItem = std::weak_ptr<Auth_AppQueueItem>(item)](bool success) {
            // A failure is told with the install's own key where it has one.
            const auto held = weakItem.lock();
            // held keeps the item alive until done returns, so a key that belongs to the item
            // stays readable during the call. An item already gone leaves kUnknown.
            const char* error = held ? held->GetError() : nullptr;
            done(success ? nullptr : error ? error : ZovErrorKeys::kUnknown);
        });
    // Comes last, once path, plug-in list and callbacks are set, because FillActiveSlots may start
    // the item straight away.
    mQueue.Push(item);
    FillActiveSlots();
    return nullptr;
}
