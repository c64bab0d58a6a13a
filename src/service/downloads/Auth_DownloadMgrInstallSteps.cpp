// The install steps of a plug-in item, from the in-use question to the
// finish: staging and placing, the data folder and its link, the content
// manifest, verification, the custom commands and the release of the item.
// Every step runs on the main context; only the staging and the tag-set scan
// run on the low-priority context and post their results back.

#include "service/downloads/Auth_DownloadMgr.h"

#include "service/downloads/Auth_DownloadMgrShared.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_DownloadHost.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/HelperToolClient.h"
#include "service/downloads/Auth_DownloadUtils.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_StagedPlacement.h"
#include "service/install/Auth_Uninstall.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "service/served/PluginFormatPrefs.h"

#include <algorithm>

// Carries one plug-in item through its installation as a chain of steps driven by item->mStep.
// RunStep picks the method for the current step; that method does its work, often through
// callbacks, sets mStep to the next step or to eHandleError, and calls ProcessPluginsOnMainThread
// so that the queue goes on. item->mError carries an error key between the steps, and a key stored
// early can still stop the item later, after verification. Staging and placing come before the
// content manifest, the manifest before verification, and the custom commands before the finish. A
// finished item ends in ReleaseItem, which hands its slot to the next one.
#define LIB_LOG(severity, ...)                                                                     \
    ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_##severity, __VA_ARGS__)

namespace fs = std::filesystem;
using namespace Auth_DownloadSteps;
using namespace Auth_DownloadMgrShared;

namespace {
constexpr const char* kKelto2 = "kelto2";

// Compares by content, not by pointer, so a key that reached the item as another copy of the same
// text still matches. A null error, meaning no error is stored, matches no key.
bool IsKey(const char* error, const char* key)
{
    return error && std::string_view(error) == key;
}

bool IsKelto2(const std::string& type)
{
    return type == kKelto2;
}

// Gives null both when the host has no disk object for the id and when the object is of another
// class, such as content. Callers therefore read null as "no installed plug-in of this kind", not
// as a failure.
std::shared_ptr<Auth_SrvDiskPlugin> DiskPlugin(Auth_DownloadHost& host, const std::string& id)
{
    return std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(host.GetDiskPluginObject(id));
}

// Whether the two paths name the same existing folder (another spelling,
// a link), or one holds the other.
bool SameOrHolds(const fs::path& folder, const fs::path& other)
{
    // The test for the same folder comes first because it sees through links and spellings. It
    // reports an error rather than a match when a path does not exist, and the comparison below
    // then decides.
    std::error_code error;
    if (fs::equivalent(folder, other, error))
        return true;
    const fs::path a = fs::weakly_canonical(folder, error);
    const fs::path b = fs::weakly_canonical(other, error);
    if (a.empty() || b.empty())
        return false;
    // Compares whole path elements, so /Data/Foo holds /Data/Foo/Sub but not /Data/Foobar. The
    // answer is true only when every element of folder is used up, which finds other inside folder
    // but not folder inside other. A caller that needs both directions has to ask twice with the
    // arguments swapped, as UpdateDataFolder does.
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return mismatch.first == a.end();
}
} // namespace

// ---------------------------------------------------------------- dispatch

void Auth_DownloadMgr::RunStep(const Auth_PluginPtr& item)
{
    // Calls the method for the item's present step and returns. The step itself may still be
    // waiting for a callback by then, so the caller must not take the return as the end of the
    // step.
    if (mInstallStep) { // a test's stage in place of the steps
        RunInstallStep(item);
        return;
    }
    switch (item->mStep) {
    case eStartInstallation:
        StartInstallation(item);
        break;
    case eExtractAndMoveBundle:
        ExtractAndMoveFilesIntoPlace(item);
        break;
    case eWriteContentManifest:
        WriteContentManifest(item);
        break;
    case eSyncAndVerify:
        SyncAndVerify(item);
        break;
    case ePostInstallCustomCommands:
        PostInstallCustomCommands(item);
        break;
    case eFinishInstallation:
        FinishInstallation(item);
        break;
    // The remaining steps, such as eNone and eHandleError, have no install work here, so an item
    // in one of them passes through unchanged.
    default:
        break;
    }
}

// ---------------------------------------------------------------- in use

void Auth_DownloadMgr::StartInstallation(const Auth_PluginPtr& item)
{
    // Asks whether the plug-in is in use before anything is touched. Every route ends in the
    // answered callback, and no answer (nullopt) means that nothing stands in the way. Content
    // items and items without a served object are not asked about and go straight on.
    DL_LOG(Debug, "%s - Plugin - %s", "StartInstallation", item->mID.c_str());
    DL_LOG(Debug, "StartInstallation, plugin: %s", item->mID.c_str());
    mHost.stopReachabilityTracking();
    if (item->mCloudPlugin)
        mHost.SendPluginDownloadEvent(item->mCloudPlugin, true);
    // The callbacks hold the manager weakly and the item strongly: a pending answer does not keep
    // the manager alive, while the item stays valid even if it leaves the queue in the meantime.
    // The same pattern is used by the other steps, and a new callback should follow it.
    const auto weak = Weak();
    auto answered = [weak, item](const std::optional<std::string>& answer) {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        self->InUseAnswered(item, answer);
    };
    const auto cloud = std::dynamic_pointer_cast<Auth_SrvCloudPlugin>(item->mCloudPlugin);
    if (!cloud) { // content, or no served object
        answered(std::nullopt);
        return;
    }
    if (IsKelto2(item->mType)) {
        // With no installed copy there is nothing that could be in use, so a first installation
        // goes on without a question.
        const auto installed = DiskPlugin(mHost, item->mID);
        if (!installed) {
            answered(std::nullopt);
            return;
        }
        // The mixer is asked by bundle name, not by id: an installed path ending in Foo.bundle
        // gives the name Foo.
        const std::vector<std::string> names = {
            fs::path(installed->GetPluginPath()).stem().string()};
        const std::vector<std::string> vstIDs = mHost.GetVstPluginIDs(cloud);
        // Here the raw this is used inside a callback, so the weak pointer is tested first. The
        // result goes to the same answered callback as the device client's.
        auto askMixer = [this, weak, names, answered] {
            if (weak.lock())
                mHost.AskMixerInUse(names, answered);
        };
        // The two questions are asked one after the other. An answer from the device client ends
        // the matter, and only an empty one leads on to the mixer. When there are no VST ids, or
        // the call returns false because no question went out, the mixer is asked at once.
        if (!vstIDs.empty() &&
            mHost.AskDeviceClientInUse(
                vstIDs, cloud, [askMixer, answered](const std::optional<std::string>& answer) {
                    if (answer)
                        answered(answer);
                    else
                        askMixer();
                }))
            return;
        askMixer();
        return;
    }
    // A false return means that no answer will come through the callback, so the item is moved on
    // here. Without this it would wait in eStartInstallation.
    if (!mHost.AskDeviceClientInUse({item->mID}, cloud, answered))
        answered(std::nullopt);
}

// Takes the answer only while the item is active and still in eStartInstallation. A late answer,
// or a second one for the same question, finds another step and changes nothing. Both branches set
// mStep before the queue is run again, since RunStep goes by that value.
void Auth_DownloadMgr::InUseAnswered(const Auth_PluginPtr& item,
                                     const std::optional<std::string>& answer)
{
    if (!IsActive(item) || item->mStep != eStartInstallation)
        return;
    if (answer && *answer == kDeviceClientError) {
        item->mError = kDeviceClientError;
        item->mStep = eHandleError;
    } else {
        // An in-use key does not stop the item here. It is stored in mError and the next step
        // looks for it before it stages anything. Without an answer mError is cleared, so a key
        // left from an earlier attempt does not stop this one.
        item->mStep = eExtractAndMoveBundle;
        // mError is a bare pointer. KeyText supplies the text for it, because answer->c_str()
        // would point into a string that ends with the callback.
        item->mError = answer ? KeyText(*answer) : nullptr;
    }
    ProcessPluginsOnMainThread(item, "StartInstallation");
}

// ---------------------------------------------------------------- staging and placing

void Auth_DownloadMgr::ExtractAndMoveFilesIntoPlace(const Auth_PluginPtr& item)
{
    // Stages the files on the low-priority context, returns to the main context with the result,
    // and only then places them. The item leaves this step for eWriteContentManifest on success
    // and for eHandleError on any failure.
    DL_LOG(Debug, "ExtractAndMoveFilesIntoPlace, plugin: %s", item->mID.c_str());
    static_cast<void>(ZovFileUtils::EnsureDirectory(item->mPluginPaths.staging)); // staging reports
    // The data folder may have its own staging folder, for instance on another volume. When both
    // paths are the same, one call has already made it.
    if (item->mDataPaths.staging != item->mPluginPaths.staging)
        static_cast<void>(ZovFileUtils::EnsureDirectory(item->mDataPaths.staging));
    item->SetInstallState(Zov::eInstallState_Moving);
    // The level has two units: one is counted when staging returns, and the level is popped when
    // placing has ended.
    if (const auto progress = item->GetProgress().lock())
        progress->PushLevel("moving", 2);
    // InUseAnswered stored these keys and sent the item on, so this is where they take effect,
    // before any file is staged or replaced.
    if (IsKey(item->mError, kPluginInUse) || IsKey(item->mError, kSessionRecording)) {
        DL_LOG(Error, "ExtractAndMoveFilesIntoPlace, plugin: %s, installationErr=%s",
               item->mID.c_str(), item->mError);
        item->mStep = eHandleError;
        ProcessPluginsOnMainThread(item, "ExtractAndMoveFilesIntoPlace");
        return;
    }
    const auto weak = Weak();
    // The dispatcher is taken as a pointer so that the background work can post its result without
    // reaching through the manager.
    ZovDispatch* dispatch = &mContext.dispatch;
    dispatch->Post(kLowContext, [weak, item, dispatch] {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        const bool staged = self->ExtractAndStage(item);
        dispatch->Post(kMainContext, [weak, item, staged] {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            if (const auto progress = item->GetProgress().lock())
                progress->IncProgress(1);
            if (!staged) {
                DL_LOG(Error, "ExtractAndStage - failed for %s", item->mID.c_str());
                // ExtractAndStage reports its own key through BundleExtractionFailed, which posts
                // it to the main context before this result is posted. The general key only fills
                // the gap when none is stored, so the more exact one is not overwritten.
                if (!item->mError)
                    item->mError = kGeneralError;
                item->mStep = eHandleError;
                self->ProcessPluginsOnMainThread(item, "ExtractAndMoveFilesIntoPlace");
                return;
            }
            DL_LOG(Info, "ExtractAndStage - finished for %s", item->mID.c_str());
            // Placing is wrapped in a function because it may have to wait for the removal of
            // turned-off formats, and it then runs as that removal's completion.
            auto move = [weak, item] {
                const auto self = weak.lock();
                if (!self) {
                    ZOV_ASSERT(self != nullptr);
                    return;
                }
                self->MoveToFinalDestination(item, [weak, item](const char* error) {
                    if (const auto progress = item->GetProgress().lock())
                        progress->PopLevel();
                    const auto self = weak.lock();
                    if (!self) {
                        ZOV_ASSERT(self != nullptr);
                        return;
                    }
                    if (error) {
                        DL_LOG(Error, "MoveToFinalDestination - failed for %s with error %s",
                               item->mID.c_str(), error);
                        item->mError = KeyText(error);
                        item->mStep = eHandleError;
                    } else {
                        DL_LOG(Info, "MoveToFinalDestination - finished for %s", item->mID.c_str());
                        item->mStep = eWriteContentManifest;
                    }
                    self->ProcessPluginsOnMainThread(item, "ExtractAndMoveFilesIntoPlace");
                });
            };
            // For this type the turned-off formats go before the new files are placed;
            // FinishInstallation removes them for the other types after the installation. An item
            // with an archive path skips the removal.
            if (IsKelto2(item->mType) && item->mArchivePath.empty())
                self->RemoveLeftOverFormatsForPlugin(item, move);
            else
                move();
        });
    });
}

// Runs on the low-priority context and fills the staging folder in two passes: archives are
// unpacked first, then single files are brought in. The order matters, because the second pass
// leaves out a file that is already in staging. The first failure is reported through
// BundleExtractionFailed and ends the method with false, leaving what was staged so far in place.
bool Auth_DownloadMgr::ExtractAndStage(const Auth_PluginPtr& item)
{
    using C = Auth_Component;
    // With this configuration key set, staging fails at once with the kSimulated key and no
    // component is read, which exercises the whole failure path.
    if (ConfigKey_5437141352671392386.Get()) {
        BundleExtractionFailed(item->mID, item->mID, kSimulated);
        return false;
    }
    const auto components = item->mComponents;
    for (const auto& component : *components) {
        if (component->mType == C::eComponentTypeRoot) {
            ExtractComp(item, component->mFilePath);
            continue;
        }
        if (component->mType != C::eComponentTypeArchive &&
            component->mType != C::eComponentTypeArchivedInstaller)
            continue;
        // The archive is unpacked into the parent of the staging path, since it brings the last
        // path element itself. For a staging path of /stage/data/Foo.bundle the destination is
        // /stage/data.
        const fs::path destination = fs::path(component->mStagingPath).parent_path();
        if (!ZovFileUtils::EnsureDirectory(destination)) {
            BundleExtractionFailed(item->mID, component->GetName(), kEnsureParent);
            return false;
        }
        Auth_FileIO::ExtractFailure failure;
        if (!Auth_FileIO::ExtractTo(component->mFilePath, destination.string(), true, &failure)) {
            // The extractor may fail without naming a key; kTarError then stands in for it, and
            // the extractor's own text is passed along for the message.
            BundleExtractionFailed(item->mID, component->GetName(),
                                   failure.key ? failure.key : kTarError, failure.text);
            return false;
        }
    }
    // A local installation copies so that the user's package keeps its files, and the kelto2 type
    // copies as well. For other items a rename takes the downloaded file out of its old place, so
    // a second run would not find it there.
    const bool copy = IsKelto2(item->mType) || item->mLocalInstall;
    for (const auto& component : *components) {
        if (component->mType != C::eComponentTypeIcon &&
            component->mType != C::eComponentTypeFile &&
            component->mType != C::eComponentTypeInstaller)
            continue;
        static_cast<void>(ZovFileUtils::CreateParentDirectories(component->mStagingPath));
        // A component that already has an existing path, or whose file is already in staging,
        // needs no work and is not counted as a failure. This also spares a file unpacked by the
        // first pass.
        if (!component->mExistingPath.empty() || ZovFileUtils::Exists(component->mStagingPath))
            continue;
        std::error_code error;
        const bool placed =
            copy ? ZovFileUtils::Exists(component->mFilePath) &&
                       ZovFileUtils::CopyFile(component->mFilePath, component->mStagingPath)
                 : ZovFileUtils::Rename(component->mFilePath, component->mStagingPath, error);
        if (!placed) {
            BundleExtractionFailed(item->mID, component->GetName(), kMoveError);
            return false;
        }
    }
    return true;
}

// Reads the root component's JSON into item->mRootRecord, from which WriteContentManifest later
// takes the manifest and the file list. A read error is only logged: staging goes on, the record
// keeps its earlier value, and the manifest is built without whatever the record would have added.
void Auth_DownloadMgr::ExtractComp(const Auth_PluginPtr& item, const std::string& path)
{
    auto document = std::make_shared<ZovJsonDocument>();
    if (ZovVar::FromFile(*document, path))
        item->mRootRecord = document;
    else
        DL_LOG(Error, "%s - error reading root component for %s", "ExtractComp", item->mID.c_str());
}

// The script's copies are staged beside their destinations and swapped in
// only when every step succeeded and the plug-in's folder holds the marker
// the disk scan reads as installed; a failed run leaves the old version (or
// nothing) and takes its staging away.
void Auth_DownloadMgr::RunInstallScript(const Auth_PluginPtr& item,
                                        const std::shared_ptr<Auth_InstallExecutor>& executor,
                                        const std::shared_ptr<HelperToolClientBase>& helper,
                                        ErrorCompletion done)
{
    // The destination is a folder named after the id inside the company plug-ins folder. The
    // caller has checked before that the id is a single path element.
    const fs::path destRoot = ZovFileUtils::GetCompanyPlugInsFolder() / item->mID;
    auto placement = std::make_shared<Auth_StagedPlacement>(
        item->mID, Auth_StagedPlacement::DefaultJournalFolder());
    Auth_InstallExecutor::ExecutionContext context;
    context.sourceRoot = item->mPluginPaths.staging.string();
    context.destRoot = destRoot.string();
    context.elevate = true;
    context.dryRun = false;
    context.placement = placement;
    const std::string id = item->mID;
    // Ends the placement: the replaced copies, or the staging, go off the
    // main context; then the completion on the main context.
    auto finish = [placement, done](const char* error) {
        // Finish learns from the flag whether the run succeeded. The key is held as a bare pointer
        // until done runs, so it must be lasting text, not the buffer of a local string.
        Auth_StagedPlacement::Finish(placement, error == nullptr, [done, error] { done(error); });
    };
    // The run keeps its executor alive until it ends; the completion
    // then takes it over, so that no cycle outlives the run.
    auto holder = std::make_shared<std::shared_ptr<Auth_InstallExecutor>>(executor);
    executor->Execute(
        context,
        [id](float fraction, const std::string& phase, int index, int count) {
            LIB_LOG(Debug, "InstallExecutor progress for %s: %.1f%% (%s %d/%d)", id.c_str(),
                    fraction * 100.0, phase.c_str(), index, count);
        },
        [holder, helper, item, placement, destRoot, finish](const char* error) {
            // Moving the executor out of the holder empties what the callback owns, so the
            // executor is released when this function returns, unless the receipt callback below
            // takes a share of it. The callback has to run just once for this to hold.
            const std::shared_ptr<Auth_InstallExecutor> executor = std::move(*holder);
            if (error) {
                LIB_LOG(Error, "InstallExecutor failed for %s with error %s", item->mID.c_str(),
                        error);
                finish(error);
                return;
            }
            // A native plug-in has its manifest directly in its folder, any other one deep inside
            // algo.bundle. For an id of Foo that is Foo/manifest.json or
            // Foo/algo.bundle/Contents/Resources/manifest.json.
            const fs::path marker =
                ZovFileUtils::IsNativePlugin(destRoot)
                    ? destRoot / "manifest.json"
                    : destRoot / "algo.bundle" / "Contents" / "Resources" / "manifest.json";
            // The check comes before Commit and asks for the effective path, because the new files
            // are still staged and not at their destination. Failing here leaves the installed
            // version as it was. The kelto2 type is exempt, as its script need not place such a
            // folder.
            if (!IsKelto2(item->mType) &&
                !ZovFileUtils::Exists(placement->Effective(marker.string()))) {
                LIB_LOG(Error, "InstallExecutor for %s placed no plug-in (no %s)",
                        item->mID.c_str(), marker.c_str());
                finish(kVerifyFailed);
                return;
            }
            // Commit returns null on success and otherwise an error key, which goes to the caller
            // unchanged. From here on the new files are at their destination, so what follows must
            // not report the installation as failed.
            if (const char* swapError = placement->Commit(marker.string())) {
                LIB_LOG(Error, "InstallExecutor for %s: the new files could not be swapped in",
                        item->mID.c_str());
                finish(swapError);
                return;
            }
            LIB_LOG(Info, "InstallExecutor completed successfully for %s", item->mID.c_str());
            if (!IsKelto2(item->mType)) {
                finish(nullptr);
                return;
            }
            // Only the kelto2 type gets a receipt. It is written after the swap, so it does not
            // describe files that were never put in place.
            const fs::path receipt = ZovFileUtils::GetVadazidFolder() / "receipts" / "plugins" /
                                     item->mID / "receipt.json";
            executor->WriteReceipt(receipt.string(),
                                   [executor, helper, item, finish](const char* error) {
                                       if (error)
                                           LIB_LOG(Warn,
                                                   "Failed to write install receipt for "
                                                   "plugin %s",
                                                   item->mID.c_str());
                                       // A receipt that could not be written is only a warning,
                                       // since the plug-in itself is already installed. The
                                       // callback holds the executor so that it lives until the
                                       // write has ended.
                                       finish(nullptr);
                                   });
        });
}

// Chooses between two ways of placing. A package with an install.json runs its script, provided
// that item->mSDKTypes is empty; otherwise the item's type picks one of the installers.
// RemoveLeftOverFormatsForPlugin can fill mSDKTypes just before this call, and a filled list turns
// the script off. Either way done receives null on success or an error key.
void Auth_DownloadMgr::MoveToFinalDestination(const Auth_PluginPtr& item, ErrorCompletion done)
{
    LIB_LOG(Debug, "MoveToFinalDestination, plugin: %s", item->mID.c_str());
    const fs::path script = item->mPluginPaths.staging / "install.json";
    if (ZovFileUtils::Exists(script) && item->mSDKTypes.empty()) {
        LIB_LOG(Info, "MoveToFinalDestination: Found install.json for %s, using InstallExecutor",
                item->mID.c_str());
        std::shared_ptr<HelperToolClientBase> helper = GetHelperTool();
        if (!helper) // every request then ends as with a lost connection
            helper = std::make_shared<HelperToolClient>();
        auto executor = std::make_shared<Auth_InstallExecutor>(Auth_InstallExecutor::Doors{helper});
        if (const char* loadError = executor->LoadFromFile(script.string())) {
            // A package that brings a script it cannot read places nothing:
            // it fails with the loader's key.
            LIB_LOG(Error, "MoveToFinalDestination: Failed to load install.json for %s (%s)",
                    item->mID.c_str(), loadError);
            done(loadError);
            return;
        } else if (!Auth_FileIO::IsSinglePathElement(item->mID)) {
            done(kInvalidPlugin); // the id names the destination folder
            return;
        } else {
            RunInstallScript(item, executor, helper, std::move(done));
            return;
        }
    }
    const auto weak = Weak();
    // The installers call back through this function for the data folder, so that the work on it
    // stays in the manager: UpdateDataFolder first, then ManageSymlink, then the installer's own
    // completion.
    Auth_DownloadUtils::DataFolderStep dataFolder =
        [weak](const Auth_PluginPtr& item, const fs::path& systemPath, const fs::path& newPath,
               Auth_DownloadUtils::Completion finished) {
            const auto self = weak.lock();
            if (!self) {
                ZOV_ASSERT(self != nullptr);
                return;
            }
            self->UpdateDataFolder(item, systemPath, newPath, std::move(finished));
        };
    const std::string& type = item->mType;
    const std::shared_ptr<HelperToolClientBase> helper = GetHelperTool();
    using Utils = Auth_DownloadUtils;
    // The type strings are matched exactly and one installer runs. The external type takes no data
    // folder step, and a type not listed here fails with kInvalidPlugin instead of leaving the
    // item waiting.
    if (type == "orlencomponent" || type == "orlencomponent_with_wrappers")
        Utils::InstallOrlenComponent(helper, item, mNksSupport, dataFolder, std::move(done));
    else if (type == "native")
        Utils::InstallNativePlugin(helper, item, dataFolder, std::move(done));
    else if (type == "console_channel_strip_presets")
        Utils::InstallChannelStripPresets(helper, item, dataFolder, std::move(done));
    else if (type == "orlen_demo_session")
        Utils::InstallOrlenDemoSession(helper, item, dataFolder, std::move(done));
    else if (type == "orlen_hooks")
        Utils::InstallOrlenModels(helper, item, dataFolder, std::move(done));
    else if (type == kKelto2)
        Utils::InstallZovcKelto2Plugin(helper, item, dataFolder, std::move(done));
    else if (type == "external")
        Utils::InstallExternalPlugin(helper, item, std::move(done));
    else
        done(kInvalidPlugin);
}

// ---------------------------------------------------------------- data folder and link

void Auth_DownloadMgr::UpdateDataFolder(const Auth_PluginPtr& item, const fs::path& systemPath,
                                        const fs::path& newPath, ErrorCompletion done)
{
    // Handles a data folder that moves to a new place. The old one is removed when the conditions
    // below allow it, and ManageSymlink then runs in every case. Without a disk object the current
    // path is empty and nothing is removed.
    auto* installed = dynamic_cast<Auth_SrvDiskPluginBase*>(item->mDiskPlugin.get());
    const fs::path current = installed ? fs::path(installed->GetDataFolderRealPath()) : fs::path();
    LIB_LOG(MoreInfo, "UpdateDataFolder, plugin: %s", item->mID.c_str());
    DL_LOG(MoreInfo, "UpdateDataFolder(%s) - currentDataFolderPath: %s", item->mID.c_str(),
           current.c_str());
    DL_LOG(MoreInfo, "UpdateDataFolder(%s) - inNewDataFolderPath: %s", item->mID.c_str(),
           newPath.c_str());
    // The old folder goes only when it is another folder than the new one,
    // and neither it nor the new path lies inside the other.
    if (!current.empty() && !newPath.empty() && ZovFileUtils::Exists(current) &&
        !SameOrHolds(current, newPath) && !SameOrHolds(newPath, current)) {
        // The disk object is given its new path before the removal starts, so it no longer names a
        // folder that is about to go. The pointer is not null here, because a non-empty current
        // path can only have come from it.
        installed->SetDataFolderPath(newPath.string());
        DL_LOG(Info, "UpdateDataFolder(%s) - removing old data folder: %s", item->mID.c_str(),
               current.c_str());
        const auto weak = Weak();
        // The link is made only after the removal has ended. The old folder may lie at the very
        // system path where the link has to go, and making it earlier would let the two meet. A
        // failed removal is logged and does not stop the installation.
        Auth_FileIO::HelperToolRemoveIfNeeded(
            GetHelperTool(), current.string(),
            [weak, item, current, systemPath, newPath, done](const char* error) mutable {
                if (error)
                    DL_LOG(Warn,
                           "MoveAndExtractFiles - could not delete old `data` folder "
                           "error=%s %s",
                           error, current.c_str());
                const auto self = weak.lock();
                if (!self) {
                    ZOV_ASSERT(self != nullptr);
                    return;
                }
                self->ManageSymlink(item, systemPath, newPath, std::move(done));
            });
        return;
    }
    ManageSymlink(item, systemPath, newPath, std::move(done));
}

// Makes systemPath a link that points to newPath, so that a plug-in looking in the system place
// finds data kept elsewhere. With data on an external volume, /System/Foo would lead to
// /Volumes/Ext/Foo. An empty systemPath means that no link is wanted and counts as success, while
// an empty newPath with a link wanted is a caller's error and ends with kAssert.
void Auth_DownloadMgr::ManageSymlink(const Auth_PluginPtr& item, const fs::path& systemPath,
                                     const fs::path& newPath, ErrorCompletion done)
{
    if (systemPath.empty()) {
        done(nullptr);
        return;
    }
    LIB_LOG(Debug, "ManageSymlink, plugin: %s", item->mID.c_str());
    if (newPath.empty()) {
        ZOV_ASSERT(false);
        done(kAssert);
        return;
    }
    // With equal paths the data already lies in its system place, and a link would point to
    // itself.
    if (systemPath == newPath) {
        LIB_LOG(Debug, "ManageSymlink(%s), data folders same, no symlink required",
                item->mID.c_str());
        done(nullptr);
        return;
    }
    DL_LOG(Info, "Creating symlink for %s from: %s", item->mID.c_str(), systemPath.c_str());
    DL_LOG(Info, "Creating symlink for %s to: %s", item->mID.c_str(), newPath.c_str());
    Auth_FileIO::HelperToolCreateOrUpdateSymlink(
        GetHelperTool(), newPath.string(), systemPath.string(),
        [item, systemPath, newPath, done](const char* error) {
            if (error) {
                DL_LOG(Error, "ManageSymlink - create symlink failed (%s) for %s from %s", error,
                       item->mID.c_str(), systemPath.c_str());
                DL_LOG(Error, "ManageSymlink - create symlink failed (%s) for %s to %s", error,
                       item->mID.c_str(), newPath.c_str());
                // The step is set before done runs, and the caller stores the key. In the normal
                // chain ExtractAndMoveFilesIntoPlace then sets the same step again, which does no
                // harm.
                item->mStep = eHandleError;
            }
            done(error);
        });
}

// Picks the volume for the data folder in this order: an existing requested path, the volume that
// holds the installed data, then the default external volume. An empty string results when the
// installed data lies on the system volume, and also when there is no volumes object.
std::string Auth_DownloadMgr::GetExternalVolumePath(Auth_DownloadHost& host, const std::string& id,
                                                    const std::string& requested)
{
    const auto volumes = host.GetVolumesFolder();
    if (!volumes) {
        ZOV_ASSERT(volumes != nullptr);
        return {};
    }
    std::string path = volumes->GetDefaultExternalVolumePath();
    // A requested path that exists settles the matter. It is used unless it is on the system
    // volume, in which case the default external path is returned. A path that is no longer there,
    // such as an unplugged disk, is passed over and the installed data decides.
    if (!requested.empty() && ZovFileUtils::Exists(requested)) {
        if (!volumes->IsSystemVolume(requested))
            path = requested;
        return path;
    }
    const auto* installed =
        dynamic_cast<const Auth_SrvDiskPluginBase*>(host.GetDiskPluginObject(id).get());
    const std::string data = installed ? installed->GetDataFolderRealPath() : std::string();
    // An update without a usable request keeps the data where it is. Data at /Volumes/Ext/Foo
    // gives the path of the volume that holds it, and data on the system volume gives an empty
    // string.
    if (!data.empty()) {
        const VolumeData volume = GetVolumeDataForPath(data);
        return volume.mIsSystem ? std::string() : volume.mPath.string();
    }
    return path;
}

// ---------------------------------------------------------------- extraction failures, formats

void Auth_DownloadMgr::BundleExtractionFailed(const std::string& id, const std::string& component,
                                              const char* key, const std::string& text)
{
    // ExtractAndStage calls this from the low-priority context, so only the log line runs there;
    // the queue and the objects are touched on the main context. A null key becomes the general
    // one. The key travels as a bare pointer and must outlive the post, while the text is copied.
    const char* error = key ? key : kGeneralError;
    DL_LOG(Error, "%s('%s'): '%s' %s", "BundleExtractionFailed", id.c_str(), error,
           component.c_str());
    const auto weak = Weak();
    mContext.dispatch.Post(kMainContext, [weak, id, error, text] {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        if (const auto queued = self->FindQueuedPlugin(id)) {
            queued->SetState(Auth_Downloadable::eFailed);
            // A key already stored names the first cause and is kept, although the completion and
            // the published failure below use the new one.
            if (!queued->mError)
                queued->mError = error;
            // The completion is taken out of the item before it is called, so it runs at most
            // once, even if the abort or a later release looks for it again.
            if (auto complete = std::exchange(queued->mOnComplete, nullptr))
                complete(error);
        }
        // The failure is published only in the abort's completion, so the error is set on the
        // objects after the download has been taken down.
        self->AbortDownload(
            id,
            [weak, id, error, text] {
                const auto self = weak.lock();
                if (!self)
                    return;
                self->PublishFailure(id, error, true, text);
            },
            true);
    });
}

// Writes the failure to the served object and to the installed one, whichever exist. The
// description falls back to one of two texts, chosen by whether the item was installing or still
// downloading. An object whose error already has this code is left alone, so publishing the same
// failure twice changes no text.
void Auth_DownloadMgr::PublishFailure(const std::string& id, const char* key, bool installing,
                                      const std::string& description)
{
    const std::string code = key ? key : kGeneralError;
    const Auth_Error error(code, !description.empty() ? description
                                 : installing         ? "Installation failed"
                                                      : "Download unsuccessful");
    DL_LOG(Error, "%s: plugin '%s' failed with '%s'", "PublishFailure", id.c_str(), code.c_str());
    // An error a step stored with its own text (a refusal, free space) keeps it.
    const auto publish = [&](Auth_SrvPluginBase& object) {
        if (object.GetError().mCode != code)
            object.SetError(error);
    };
    if (const auto served = mHost.GetPluginOrContent(id)) {
        served->SetDownloadFailure(code);
        publish(*served);
    }
    if (const auto installed = mHost.GetDiskPluginObject(id))
        publish(*installed);
}

// Runs before placing. Without requested formats it fills item->mSDKTypes from the preferences and
// the formats already installed, and a plug-in that is not installed counts as having none. The
// request list itself is passed on as the formats to keep; an empty one protects no turned-off
// format from removal.
void Auth_DownloadMgr::RemoveLeftOverFormatsForPlugin(const Auth_PluginPtr& item, Completion then)
{
    if (item->mRequestedSDKTypes.empty()) {
        const auto installed = DiskPlugin(mHost, item->mID);
        item->mSDKTypes = PluginFormatPrefs::GetFormatsToInstall(
            installed ? installed->GetSdkFormats() : PluginFormatPrefs::Formats{});
    }
    RemoveLeftOverFormats(item->mID, item->mRequestedSDKTypes, std::move(then));
}

// Uninstalls those installed formats that the user turned off and the request does not name. If A
// and B are turned off and the request asks for B, only A goes. It does nothing for a plug-in that
// is not installed or has no formats. A failure is only logged, and done runs either way.
void Auth_DownloadMgr::RemoveLeftOverFormats(const std::string& id,
                                             const std::vector<Zov::ESDKType>& keep,
                                             Completion done)
{
    // Even with nothing to remove, done is posted and not called in place, so callers get it in
    // the same manner on every route. It may be empty, as in FinishInstallation.
    auto post = [this, done] {
        if (done)
            mContext.dispatch.Post(kMainContext, done);
    };
    const auto installed = DiskPlugin(mHost, id);
    if (!installed || !installed->HasSdkFormats()) {
        post();
        return;
    }
    // The turned-off formats that the request does not ask for.
    const auto formats = PluginFormatPrefs::Subtract(
        keep, PluginFormatPrefs::GetUnwantedFormats(installed->GetSdkFormats()));
    if (formats.empty()) {
        post();
        return;
    }
    DL_LOG(Info, "%s: removing %zu format(s) of '%s' the user turned off", "RemoveLeftOverFormats",
           formats.size(), id.c_str());
    const auto weak = Weak();
    ZovDispatch* dispatch = &mContext.dispatch;
    mHost.UninstallFormats(
        id, formats, [weak, id, done, dispatch](const char* error, ZovJsonDocumentPtr) {
            if (error)
                DL_LOG(Warn,
                       "RemoveLeftOverFormats: removing turned-off formats of '%s' failed (%s)",
                       id.c_str(), error);
            // The removal changed the disk, so a new scan is needed. It is marked as deferred and
            // started only if the manager is idle, to keep it from running in the midst of other
            // installations. It is posted before done and is asked for after a failure too.
            dispatch->Post(kMainContext, [weak] {
                const auto self = weak.lock();
                if (!self) {
                    ZOV_ASSERT(self != nullptr);
                    return;
                }
                self->mDeferredDiskSync = true;
                self->SyncDiskPluginsIfIdle();
            });
            if (done)
                dispatch->Post(kMainContext, done);
        });
}

// ---------------------------------------------------------------- content manifest

void Auth_DownloadMgr::WriteContentManifest(const Auth_PluginPtr& item)
{
    // Only content types have this manifest; other items go on to verification at once. The
    // manifest starts from the stored one, so members not set below survive an update, and from an
    // empty object when none can be read.
    if (!Auth_Plugin::IsContentType(item->mType)) {
        item->mStep = eSyncAndVerify;
        ProcessPluginsOnMainThread(item, "WriteContentManifest");
        return;
    }
    ZOV_ASSERT(!item->mRootPath.empty());
    auto manifest = mHost.ReadContentManifest(item->mID);
    if (!manifest || !manifest->IsObject()) {
        manifest = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    } else { // a copy: the read document may be shared
        auto copy = std::make_shared<ZovJsonDocument>();
        copy->CopyFrom(*manifest, copy->GetAllocator());
        manifest = copy;
    }
    auto& allocator = manifest->GetAllocator();
    auto set = [&](const char* name, ZovJsonValue value) {
        ZovVar::SetMember(name, value, *manifest, allocator);
    };
    if (item->mRootRecord && item->mRootRecord->IsObject()) {
        const ZovJsonValue& inner = ZovVar::GetMember(*item->mRootRecord, "manifest");
        if (!inner.IsNull()) {
            // The value is copied with the manifest's own allocator, because the root record is a
            // separate document and the manifest must not depend on its memory.
            ZovJsonValue copy;
            copy.CopyFrom(inner, allocator);
            set("manifest", std::move(copy));
        }
        const ZovJsonValue& files =
            ZovVar::GetMember(ZovVar::GetMember(*item->mRootRecord, "data_manifest"), "files");
        if (!files.IsNull()) {
            ZovJsonValue copy;
            copy.CopyFrom(files, allocator);
            set("files", std::move(copy));
        }
    }
    // These members come from the served object and replace those of the stored manifest. Without
    // a served object the stored values stay as they are.
    if (const auto& cloud = item->mCloudPlugin) {
        ZovVar::SetStringMember("name", cloud->GetPluginName(), *manifest, allocator);
        ZovVar::SetStringMember("author", cloud->GetPluginAuthor(), *manifest, allocator);
        int64_t build = 0;
        const std::string version = item->mVersion.empty()
                                        ? cloud->GetPluginVersion()
                                        : ZovStringUtils::ParseVersion(item->mVersion, &build);
        ZovVar::SetStringMember("version", version, *manifest, allocator);
        ZovJsonValue buildNumber;
        // The build number parsed from mVersion wins when it is above zero. A parsed build of 456
        // is written as 456; with an empty mVersion, build stays 0 and the served object's number
        // is used.
        buildNumber.SetInt64(build > 0 ? build : cloud->GetPluginBuildNumber());
        set("build_number", std::move(buildNumber));
        ZovVar::SetStringMember("type", cloud->GetPluginType(), *manifest, allocator);
        ZovJsonValue size;
        size.SetUint64(cloud->GetDownloadSize());
        set("total_size", std::move(size));
        ZovJsonValue relocatable;
        relocatable.SetBool(cloud->IsDataRelocatable());
        set("relocatable", std::move(relocatable));
    }
    // An empty icon path writes nothing, so an icon path in the stored manifest is kept. The root
    // path below is written every time.
    if (!item->mIconPath.empty())
        ZovVar::SetStringMember("icon_path", item->mIconPath.string(), *manifest, allocator);
    ZovVar::SetStringMember("root_path", item->mRootPath.string(), *manifest, allocator);
    DL_LOG(Debug, "WriteContentManifest, plugin: %s %s", item->mID.c_str(),
           ZovVar::ToJSONString(*manifest, true).c_str());
    const auto weak = Weak();
    // The item moves on only when the write has ended, since the disk scan of the next step should
    // find the new manifest. A failed write ends the installation with its key.
    mHost.WriteContentManifest(item->mID, manifest, [weak, item](const char* error) {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        if (error) {
            DL_LOG(Error, "error %s writing content manifest for %s", error, item->mID.c_str());
            item->mError = KeyText(error);
            item->mStep = eHandleError;
        } else {
            DL_LOG(MoreInfo, "success writing content manifest for %s", item->mID.c_str());
            item->mStep = eSyncAndVerify;
        }
        self->ProcessPluginsOnMainThread(item, "WriteContentManifest");
    });
}

// ---------------------------------------------------------------- sync and verify

void Auth_DownloadMgr::SyncAndVerify(const Auth_PluginPtr& item)
{
    // Scans the disk and has the installed plug-in verify itself. VerifyDone continues the item
    // when that passes; after a failed verification it is not called, and the abort inside Verify
    // ends the item instead.
    DL_LOG(Debug, "SyncAndVerify, plugin: %s", item->mID.c_str());
    if (IsKelto2(item->mType)) {
        // This type is not verified. Its disk scan is only marked as due, and the item counts as
        // complete at once.
        mDeferredDiskSync = true;
        item->SetInstallState(Zov::eInstallState_Complete);
        item->mStep = ePostInstallCustomCommands;
        ProcessPluginsOnMainThread(item, "SyncAndVerify (kelto2 skip verify)");
        return;
    }
    if (const auto progress = item->GetProgress().lock())
        progress->PushLevel("verifying", 1);
    // The scan is asked for before Verify, because Verify looks the plug-in up among the host's
    // disk objects.
    mHost.SyncDiskPlugins("Save And Verify (ZOVCH)");
    item->SetInstallState(Zov::eInstallState_Verifying);
    const auto weak = Weak();
    Verify(item->mID, [weak, item] {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        self->VerifyDone(item);
    });
}

// Goes on after a passed verification, or after one that had nothing to verify. Verification takes
// time, so the item is first checked to be active and still in this step; an item cancelled
// meanwhile is left alone.
void Auth_DownloadMgr::VerifyDone(const Auth_PluginPtr& item)
{
    if (!IsActive(item) || item->mStep != eSyncAndVerify)
        return;
    if (const auto progress = item->GetProgress().lock()) {
        progress->PopLevel();
        progress->Reset();
    }
    const auto served = mHost.GetPluginOrContent(item->mID);
    if (!served)
        DL_LOG(Error, "Could not find cloud plugin in maps with id: %s", item->mID.c_str());
    if (item->mError) {
        // A key stored meanwhile (a failed dependency, a session opened):
        // the error step pauses the item for the in-use keys and aborts it
        // for any other, and shows the error either way.
        item->mStep = eHandleError;
        ProcessPluginsOnMainThread(item, "Verify");
        return;
    }
    // An error from an earlier attempt would otherwise still show on a plug-in that is now
    // installed.
    if (served)
        served->ClearError();
    item->SetInstallState(Zov::eInstallState_Complete);
    // Only an item with a parent, installed as part of another one, has its own disk component
    // scanned again here.
    if (!item->mParentID.empty() && served)
        mHost.RescanDiskComponent(item->mID);
    item->mStep = ePostInstallCustomCommands;
    ProcessPluginsOnMainThread(item, "Verify");
}

// Calls verified when the plug-in passes, and also when the host has no disk object for the id, as
// there is nothing to check then. On a failure verified is never called; the item is marked as
// failed and aborted, so a caller must not wait for it.
void Auth_DownloadMgr::Verify(const std::string& id, Completion verified)
{
    const auto object = mHost.GetDiskPluginObject(id);
    const auto installed = std::dynamic_pointer_cast<Auth_SrvDiskPluginBase>(object);
    if (!installed) {
        DL_LOG(Info, "Auth_DownloadMgr::Verify - No disk plugin to verify for %s", id.c_str());
        verified();
        return;
    }
    // A result from an earlier run is reset first, so the old state does not stand for the new
    // files while the check runs.
    installed->SetVerifyState(Auth_SrvDiskPluginBase::unverified);
    const auto weak = Weak();
    installed->Verify([weak, id, installed, verified](Auth_SrvDiskPluginBase::VerifyState state) {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        if (state == Auth_SrvDiskPluginBase::passed) {
            DL_LOG(Debug, "Auth_DownloadMgr::Verify - complete for %s", id.c_str());
            installed->SetVerifyState(Auth_SrvDiskPluginBase::passed);
            verified();
            return;
        }
        DL_LOG(Error, "Auth_DownloadMgr::Verify - disk plugin verification failed for %s",
               id.c_str());
        // The failure is the item's own key, stored before the abort reports it.
        if (const auto queued = self->FindQueuedPlugin(id)) {
            queued->mError = kVerifyFailed;
            queued->SetState(Auth_Downloadable::eFailed);
            if (auto complete = std::exchange(queued->mOnComplete, nullptr))
                complete(kVerifyFailed);
        }
        self->AbortDownload(
            id,
            [weak, id, installed, state] {
                installed->SetVerifyState(state);
                // The disk object gets its error before PublishFailure runs. That method finds the
                // same code there and keeps this text, while the served object gets the general
                // installation text.
                installed->SetError(Auth_Error(kVerifyFailed, "Download unsuccessful", 2));
                if (const auto self = weak.lock())
                    self->PublishFailure(id, kVerifyFailed, true);
            },
            true);
    });
}

// ---------------------------------------------------------------- custom commands

void Auth_DownloadMgr::PostInstallCustomCommands(const Auth_PluginPtr& item)
{
    // Runs the extra work that some plug-ins need, along one of three routes: the removal for the
    // two named collections, the tag-set copy for the component types, or nothing. Only the
    // removal can send the item to eHandleError.
    DL_LOG(Debug, "PostInstallCustomCommands, plugin: %s", item->mID.c_str());
    const auto weak = Weak();
    auto finish = [weak](const Auth_PluginPtr& item) {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        item->mStep = eFinishInstallation;
        self->ProcessPluginsOnMainThread(item, "PostInstallCustomCommands");
    };
    if (item->mID == "zovra_vessa_mic_collection" ||
        item->mID == "zovra_vessa_mic_collection_180") {
        // The older brand's bundles this collection supersedes go; their
        // error stops the install (its key is not stored).
        Auth_Uninstall::RemoveVarnelLabsPluginsIfNecessary(
            GetHelperTool(), item->mID, [weak, item](const char* error) {
                const auto self = weak.lock();
                if (!self) {
                    ZOV_ASSERT(self != nullptr);
                    return;
                }
                // An earlier key is kept as the first cause; otherwise the removal's key is stored
                // for the error step. The step depends on the present error alone, not on mError.
                if (error && !item->mError)
                    item->mError = KeyText(error);
                item->mStep = error ? eHandleError : eFinishInstallation;
                self->ProcessPluginsOnMainThread(item, "PostInstallCustomCommands");
            });
        return;
    }
    if (item->mType == "orlencomponent" || item->mType == "orlencomponent_with_wrappers") {
        CopyTagset(item, finish);
        return;
    }
    finish(item);
}

// Copies the first tag set found in the installed component's resources to the tags folder. The
// search runs on the low-priority context and the copy is started from the main context. The tag
// set is an extra, so done runs on every route, also when the bundle is absent or the copy fails.
void Auth_DownloadMgr::CopyTagset(const Auth_PluginPtr& item,
                                  std::function<void(const Auth_PluginPtr&)> done)
{
    ZovDispatch* dispatch = &mContext.dispatch;
    dispatch->Post(kLowContext, [item, done, dispatch, helper = GetHelperTool()] {
        DL_LOG(Info, "CopyTagset: copying tagset for %s", item->mID.c_str());
        // The bundle is looked up by id: an id of Foo is expected as Foo.component in the system
        // folder for Audio Units.
        const fs::path bundle = ZovFileUtils::GetAuSystemFolder() / (item->mID + ".component");
        const fs::path resources = bundle / "Contents" / "Resources";
        const fs::path tags = ZovFileUtils::GetAudioMusicAppsTagsFolder();
        auto finish = [item, done, dispatch] {
            dispatch->Post(kMainContext, [item, done] { done(item); });
        };
        if (!ZovFileUtils::Exists(bundle)) {
            finish();
            return;
        }
        std::error_code error;
        // The error overloads keep a missing or unreadable Resources folder from throwing. The
        // loop then ends and the item goes on without a tag set.
        for (fs::directory_iterator it(resources, error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().extension() != ".tagset")
                continue;
            const fs::path target = tags / it->path().filename();
            // A tag set that is already there with content is kept and ends the search. Only a
            // missing target or one with an empty property list is written.
            if (ZovFileUtils::Exists(target) && !ZovSystemUtils::IsPlistEmpty(target.string())) {
                finish();
                return;
            }
            const fs::path source = it->path();
            dispatch->Post(kMainContext, [item, done, source, target, helper] {
                DL_LOG(Info, "CopyTagset: copying tagset for %s %s", item->mID.c_str(),
                       source.c_str());
                Auth_FileIO::HelperToolCopy(helper, source.string(), target.string(), {},
                                            [item, done](const char* error) {
                                                if (error)
                                                    DL_LOG(Error, "CopyTagset: copy tagset failed");
                                                done(item);
                                            });
            });
            // The copy's callback finishes the item from here on. Leaving the loop by another way
            // would reach finish below and run done twice.
            return;
        }
        finish();
    });
}

// ---------------------------------------------------------------- finish

void Auth_DownloadMgr::ReleaseItem(const Auth_PluginPtr& item)
{
    // The order counts. Clearing the step first makes late answers to earlier steps fall through
    // their step checks. The completion runs while the item is still in the queue, and the slots
    // are filled last, once this item has given up its own.
    item->mStep = eNone;
    item->SetState(Auth_Downloadable::eFinished);
    if (auto complete = std::exchange(item->mOnComplete, nullptr))
        complete(nullptr);
    DeactivatePlugin(item);
    RemovePluginFromQueue(item);
    FillActiveSlots();
}

// Closes the installation along one of three routes: a local installation, an archive, or a normal
// one. The local case is tested first and wins if an archive path is set too. On the normal route
// the item is released only after its working folders have been cleaned up, and a cleanup error is
// logged without failing the installation.
void Auth_DownloadMgr::FinishInstallation(const Auth_PluginPtr& item)
{
    item->SetAggregatorProgress(100);
    if (item->mLocalInstall) {
        FinishLocalInstall(item);
        return;
    }
    if (!item->mArchivePath.empty()) {
        FinishArchiving(item);
        return;
    }
    // The kelto2 type had its turned-off formats removed before placing. Here the removal runs on
    // its own, with no completion, and the finish does not wait for it.
    if (!IsKelto2(item->mType))
        RemoveLeftOverFormats(item->mID, item->mRequestedSDKTypes, {});
    auto served = mHost.GetPluginOrContent(item->mID);
    if (!served)
        served = mHost.GetUserPlugin(item->mID);
    if (!served)
        DL_LOG(Error, "FinishInstallation : cloud plugin %s is not found", item->mID.c_str());
    RescanInstalled(item, served);
    if (served)
        mHost.SendPluginDownloadEvent(served, false);
    const auto weak = Weak();
    item->CleanupTempFolders([weak, item](const char* error) {
        const auto self = weak.lock();
        if (!self) {
            ZOV_ASSERT(self != nullptr);
            return;
        }
        if (error)
            DL_LOG(Error, "FinishInstallation : got error %s cleaning up temp folders for %s",
                   error, item->mID.c_str());
        // The notice appears once, with the last item of a batch. The item itself is still in the
        // queue, as ReleaseItem comes later, so it must be left out of the search. With three
        // plug-ins queued, the first two finish quietly and the third shows the notice.
        // Applications and kelto2 items do not hold it back.
        if (!IsKelto2(item->mType)) {
            bool another = false;
            for (const auto& queued : self->mQueue.GetItems()) {
                if (queued == item || queued->IsApp())
                    continue;
                // The cast relies on the test above: a queued object that is not an application is
                // an Auth_Plugin.
                if (!IsKelto2(std::static_pointer_cast<Auth_Plugin>(queued)->mType)) {
                    another = true;
                    break;
                }
            }
            if (!another)
                self->mHost.ShowUserNotification(Auth_Service::GetAppDisplayName(),
                                                 "Installation complete");
        }
        self->ReleaseItem(item);
    });
}

// Announces the plug-in by id and type without paths, since the disk objects are not read again
// here. The item is released without waiting for the cleanup, whose callback only logs and keeps
// the item alive until it ends.
void Auth_DownloadMgr::FinishLocalInstall(const Auth_PluginPtr& item)
{
    const auto weak = Weak();
    DL_LOG(Info, "FinishInstallation: local install for %s, skipping rescan", item->mID.c_str());
    mHost.SendRescanPlugins({item->mID}, {}, item->mType);
    // The working folders go as for a download; the package stays.
    item->CleanupTempFolders([weak, item](const char* error) {
        if (error)
            DL_LOG(Error, "FinishInstallation : got error %s cleaning up temp folders for %s",
                   error, item->mID.c_str());
    });
    ReleaseItem(item);
}

// An archived item has nothing installed, so there is no rescan and no download event. It is
// released on the main context after the cleanup, because ReleaseItem changes the queue. An error
// of the cleanup is passed over.
void Auth_DownloadMgr::FinishArchiving(const Auth_PluginPtr& item)
{
    const auto weak = Weak();
    const std::string id = item->mID;
    ZovDispatch* dispatch = &mContext.dispatch;
    item->CleanupTempFolders([weak, item, id, dispatch](const char*) {
        DL_LOG(Info, "FinishInstallation: archive cleanup done for %s, posting deactivate to main",
               id.c_str());
        dispatch->Post(kMainContext, [weak, item, id] {
            const auto self = weak.lock();
            if (!self) {
                DL_LOG(Error, "FinishInstallation: DownloadMgr expired for %s, cannot deactivate",
                       id.c_str());
                return;
            }
            DL_LOG(Info, "FinishInstallation: deactivating archive plugin %s", id.c_str());
            self->ReleaseItem(item);
        });
    });
}

// Gathers the plug-ins that the installation may have changed: the installed dependencies, the
// item itself, and the plug-in that owns its content. The ids and paths run in parallel, one path
// for each id at the same position, so both must be added together. Whatever is not installed is
// left out.
void Auth_DownloadMgr::RescanInstalled(const Auth_PluginPtr& item,
                                       const std::shared_ptr<Auth_SrvCloudPluginBase>& served)
{
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    if (served)
        for (const auto& dependency : served->GetDependencies())
            if (const auto installed = DiskPlugin(mHost, dependency)) {
                ids.push_back(dependency);
                paths.push_back(installed->GetPluginPath());
            }
    const auto installed = DiskPlugin(mHost, item->mID);
    if (installed) {
        ids.push_back(item->mID);
        paths.push_back(installed->GetPluginPath());
        const std::string& owner = installed->GetContentOwner();
        if (!owner.empty())
            if (const auto ownerInstalled = DiskPlugin(mHost, owner)) {
                ids.push_back(owner);
                paths.push_back(ownerInstalled->GetPluginPath());
            }
        // A newer build may have been published while this one installed.
        installed->UpdateAlgoArchitectures();
        // The architectures are refreshed just above because they are part of this comparison.
        // Without a served object the other side is an empty version with build 0.
        const bool newer = mHost.IsCloudNewer(
            installed->GetPluginVersion(), installed->GetPluginBuildNumber(),
            installed->GetAlgoArchitectures(), served ? served->GetPluginVersion() : std::string(),
            served ? served->GetPluginBuildNumber() : 0,
            served ? served->GetPlatform() : std::string());
        mHost.SetDownloadAvailable(item->mID, newer);
        // The finished item returns to the install state, so that the newer build is offered at
        // once.
        if (newer)
            item->SetInstallState(Zov::eInstallState_Install);
    } else if (!Auth_Plugin::IsContentType(item->mType) && !IsKelto2(item->mType)) {
        // Content and kelto2 items may rightly have no disk plug-in of this class, so only the
        // other types are reported.
        DL_LOG(Error, "FinishInstallation : disk plugin %s is not found", item->mID.c_str());
    }
    mHost.SendRescanPlugins(ids, paths, "");
}
