// Placing plug-in files by install plan: the checks of a plan, the two move
// phases through the staging tree, the reused data files, the mode changes
// and touches, and the hand-over to the data-folder step.

#include "service/downloads/Auth_DownloadUtils.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClient.h"
#include "service/downloads/Auth_DownloadUtilsLog.h"
#include "service/install/Auth_StagedPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Auth_DownloadTypes::InstallSpec;
using Auth_DownloadTypes::InstallSpecFileEntry;
using ZovSrv_ErrorKeys::kAuthInvlalidPlugin;
using Completion = Auth_DownloadUtils::Completion;
using DataFolderStep = Auth_DownloadUtils::DataFolderStep;
using HelperTool = Auth_DownloadUtils::HelperTool;

namespace {

// The outstanding operations of one fan-out and the first error among them.
struct Fanout {
    // The count must match the number of callbacks handed out, and it must be at least one: with
    // zero outstanding no answer would ever come. That is why the users of this type handle an
    // empty list before they create one.
    explicit Fanout(size_t count) : mOutstanding(count) {}
    // Counts one answer; true when it was the last one.
    bool Answer(const char* error)
    {
        // Keeps the pointer, not the text, so an error string must stay valid until the last
        // answer has been handled. Later errors do not replace the first.
        if (error != nullptr && mError == nullptr)
            mError = error;
        // With a count of 3 the first two answers return false and the third returns true,
        // whatever their order. The counter is a plain integer, so answers must not run at the
        // same time.
        return --mOutstanding == 0;
    }
    size_t mOutstanding;
    const char* mError = nullptr;
};

// What every pending step of one install shares.
struct Install {
    // May be null; Permissions tests for that before it calls through it.
    HelperTool mHelper;
    Auth_PluginPtr mItem;
    // The normalised plan, fixed from here on. Both move phases derive their staging paths from it
    // and so arrive at the same ones.
    InstallSpec mSpec;
    DataFolderStep mUpdateDataFolder;
    Completion mCompletion;
};
using InstallPtr = std::shared_ptr<const Install>;

// Maps an entry to its place in the staging tree. With extraction folder /e and staging folder /s,
// source /e/a/b.txt becomes /s/a/b.txt, or /s/b.txt when the entry is flattened. The source must
// lie below its extraction folder, which CheckPlan makes sure of; otherwise the relative path
// could climb out of the staging folder.
fs::path StagingPathOf(const Auth_Plugin& item, const InstallSpecFileEntry& entry)
{
    const fs::path& from =
        entry.isData ? item.GetDataExtractionFolder() : item.GetExtractionFolder();
    const fs::path relative =
        entry.flatten ? entry.source.filename() : entry.source.lexically_relative(from);
    return (entry.isData ? item.GetDataStagingFolder() : item.GetStagingFolder()) / relative;
}

// Destinations::Allows refuses a path that differs from its normal form, so a plan has to pass
// through here before CheckPlan. A destination given as /a/b/ would otherwise be refused, while
// /a/b is judged by its location. The caller's plan stays as it was.
InstallSpec Normalised(const InstallSpec& in)
{
    InstallSpec plan = in;
    for (fs::path* path :
         {&plan.rootPath, &plan.iconPath, &plan.systemDataPath, &plan.relocatableDataPath})
        *path = Auth_DownloadUtilsPaths::Normal(*path);
    for (auto& [key, entry] : plan.files) {
        entry.source = Auth_DownloadUtilsPaths::Normal(entry.source);
        entry.destination = Auth_DownloadUtilsPaths::Normal(entry.destination);
    }
    for (auto& [key, entry] : plan.modes)
        entry.path = Auth_DownloadUtilsPaths::Normal(entry.path);
    for (auto& [key, entry] : plan.touches)
        entry.path = Auth_DownloadUtilsPaths::Normal(entry.path);
    return plan;
}

// Runs after a successful swap. Mode changes and touches are all sent off at once and share one
// count, so none may rely on another having finished; the last answer starts the data-folder step,
// which takes over the completion.
void Permissions(const InstallPtr& install)
{
    const Install& in = *install;
    const size_t count = in.mSpec.modes.size() + in.mSpec.touches.size();
    // With nothing to send there is no last answer to continue from, so the data-folder step is
    // called directly.
    if (count == 0) {
        in.mUpdateDataFolder(in.mItem, in.mSpec.systemDataPath, in.mSpec.relocatableDataPath,
                             in.mCompletion);
        return;
    }
    auto fanout = std::make_shared<Fanout>(count);
    // Builds the reply for one step. The path is copied into it because the reply can arrive after
    // the loop that made it has ended.
    auto onPermission = [install, fanout](const char* operation, const std::string& path) {
        return [install, fanout, operation, path](int32_t code, const std::string&) {
            const Install& in = *install;
            if (code != 0)
                PL_LOG_TEXT(Error, path.c_str(), "InstallFiles, plugin: %s, error %d doing %s on",
                            in.mItem->mID.c_str(), code, operation);
            // A failed step is logged but counted as null, so it neither stops the install nor
            // reaches the completion: the files are already in place at this point.
            if (!fanout->Answer(nullptr))
                return;
            PL_LOG(Debug, "InstallFiles, plugin: %s, chmods complete", in.mItem->mID.c_str());
            in.mUpdateDataFolder(in.mItem, in.mSpec.systemDataPath, in.mSpec.relocatableDataPath,
                                 in.mCompletion);
        };
    };
    const HelperTool& client = in.mHelper;
    for (const auto& [key, entry] : in.mSpec.modes) {
        HelperToolCompletion reply = onPermission("chmod", entry.path.string());
        // Without a client the reply still has to be handed on, since each step owes the count one
        // answer and the data-folder step waits for all of them.
        if (client)
            client->Chmod(entry.path.string(), entry.mode, entry.recursive, std::move(reply));
        else
            HelperToolClient::CompleteWithoutClient(std::move(reply));
    }
    for (const auto& [key, entry] : in.mSpec.touches) {
        HelperToolCompletion reply = onPermission("touch", entry.path.string());
        if (client)
            client->Touch(entry.path.string(), entry.recursive, std::move(reply));
        else
            HelperToolClient::CompleteWithoutClient(std::move(reply));
    }
}

// The marker the disk scan reads as installed, under the plan's root.
fs::path MarkerOf(const fs::path& root)
{
    return ZovFileUtils::IsNativePlugin(root)
               ? root / "manifest.json"
               : root / "algo.bundle" / "Contents" / "Resources" / "manifest.json";
}

// The second phase, one entry after another: each staged entry goes beside
// its destination (the same volume), and only when every one has arrived
// are they swapped in, the tree of the plan's marker last. A failure leaves
// every destination as it was, returns the reused files to the installed
// copy they came from and takes what arrived away (off the main context, as
// the replaced copies after a swap).
struct Placing {
    InstallPtr mInstall;
    std::shared_ptr<Auth_StagedPlacement> mPlacement;
    std::vector<std::pair<std::string, std::string>> mMoves; // staging, final destination
    // Advanced before a move starts, so during a move it already names the following entry.
    size_t mNext = 0;
    // Once set, no further move starts, and PlaceNext goes to its closing part.
    const char* mError = nullptr;
};

// Moves the reused files back, one after another; a move that fails is
// logged and the rest still go.
void ReturnReusedFiles(
    const HelperTool& helper,
    const std::shared_ptr<std::vector<std::pair<std::string, std::string>>>& back, size_t index,
    std::function<void()> then)
{
    // The end of the chain and the one place that calls the continuation, so an empty list also
    // gets there.
    if (index == back->size()) {
        then();
        return;
    }
    const auto& [from, to] = (*back)[index];
    PL_LOG_TEXT(Warn, from.c_str(), "%s, rollback - src:", "InstallFiles");
    PL_LOG_TEXT(Warn, to.c_str(), "%s, dst:", "InstallFiles");
    // The callback is mutable so that the continuation can be moved along from step to step
    // instead of being copied.
    Auth_FileIO::HelperToolSmartMove(
        helper, from, to, false, {},
        [helper, back, index, from, then = std::move(then)](const char* error) mutable {
            if (error != nullptr)
                PL_LOG_TEXT(Error, from.c_str(), "%s, error %s rolling back src:", "InstallFiles",
                            error);
            ReturnReusedFiles(helper, back, index + 1, std::move(then));
        });
}

// One step of a loop driven by callbacks: it starts a move and returns, and the callback enters it
// again. When the moves run out or one fails, it falls through to the closing part, which commits
// or undoes. With two moves it is entered three times, the third time to commit.
void PlaceNext(const std::shared_ptr<Placing>& placing)
{
    const Install& in = *placing->mInstall;
    if (placing->mNext < placing->mMoves.size() && placing->mError == nullptr) {
        const auto& [staging, destination] = placing->mMoves[placing->mNext++];
        // Asks the placement for a path beside the destination. An empty answer means there is
        // none, which is treated as a failed move: the error is set and the function entered once
        // more to reach the closing part.
        const std::string beside = placing->mPlacement->Stage(destination);
        if (beside.empty()) {
            placing->mError = Auth_DownloadUtils::kFileIoError;
            PlaceNext(placing);
            return;
        }
        Auth_FileIO::HelperToolSmartMove(
            in.mHelper, staging, beside, false, {},
            [placing, staging, destination](const char* error) {
                if (error != nullptr) {
                    PL_LOG_TEXT(Error, staging.c_str(), "%s, error %s moving src:", "InstallFiles",
                                error);
                    PL_LOG_TEXT(Error, destination.c_str(), "%s, dst:", "InstallFiles");
                    placing->mError = error;
                }
                PlaceNext(placing);
            });
        return;
    }
    PL_LOG(Debug, "InstallFiles, plugin: %s, copy complete", in.mItem->mID.c_str());
    const char* error = placing->mError;
    // The swap is attempted only when every move has arrived. Its own error takes the same way
    // back as a failed move.
    if (error == nullptr)
        error = placing->mPlacement->Commit(MarkerOf(in.mSpec.rootPath).string());
    // What the swap replaced, or what a failure staged, goes off the main
    // context before the install goes on.
    const InstallPtr install = placing->mInstall;
    // Used by both outcomes: called directly after a swap, and as the continuation of the rollback
    // after a failure. It holds the placement alive until the clean-up is done, and only then
    // reports the error or goes on to the permissions.
    const auto finish = [placing, install, error] {
        Auth_StagedPlacement::Finish(placing->mPlacement, error == nullptr, [install, error] {
            if (error != nullptr)
                install->mCompletion(error);
            else
                Permissions(install);
        });
    };
    if (error == nullptr) {
        finish();
        return;
    }
    // The reused files came out of the installed copy that stays: they go
    // back there before the staging that holds them goes.
    std::vector<std::pair<std::string, std::string>> back; // where it is now, where it was
    // Finds where each reused file is now. It was put at its final staging path, but the tree
    // around it may since have moved beside its destination, depending on how far the chain got.
    for (const Auth_ComponentPtr& component : *in.mItem->mComponents) {
        if (!component || component->mExistingPath.empty())
            continue;
        fs::path now = component->mFinalStagingPath;
        for (const auto& [staging, destination] : placing->mMoves) {
            const auto beside = placing->mPlacement->Inside(destination);
            // Skips entries that have nothing beside their destination and entries whose staging
            // tree does not hold this file.
            if (!beside || !Auth_FileIO::IsInside(staging, now.string()))
                continue;
            // Carries the file's position over to the moved tree. If staging tree /s/A now sits at
            // /d/tmp/A, the file /s/A/data/x is looked for at /d/tmp/A/data/x. When it is not
            // there, the tree has not arrived and the staging path stays the answer.
            const fs::path moved = fs::path(*beside) / now.lexically_relative(staging);
            if (ZovFileUtils::Exists(moved))
                now = moved;
            break;
        }
        // A file found in neither place is left out, as there is nothing to move back.
        if (ZovFileUtils::Exists(now))
            back.emplace_back(now.string(), component->mExistingPath);
    }
    // The clean-up runs as the continuation, after the last return move has answered. Started
    // earlier, it could remove the trees the reused files are still in.
    ReturnReusedFiles(in.mHelper, std::make_shared<decltype(back)>(std::move(back)), 0, finish);
}

// Builds the whole list of moves before the first one starts; PlaceNext relies on the list not
// changing while it walks it. The staging paths are computed again from the plan and match those
// of the first phase.
void PlaceFromStaging(const InstallPtr& install)
{
    const Install& in = *install;
    auto placing = std::make_shared<Placing>();
    placing->mInstall = install;
    placing->mPlacement = std::make_shared<Auth_StagedPlacement>(
        in.mItem->mID, Auth_StagedPlacement::DefaultJournalFolder());
    for (const auto& [key, entry] : in.mSpec.files)
        placing->mMoves.emplace_back(StagingPathOf(*in.mItem, entry).string(),
                                     entry.destination.string());
    PlaceNext(placing);
}

} // namespace

namespace Auth_DownloadUtilsPaths {

// Works on the text alone and does not look at the disk, so symbolic links are not resolved. For
// example /a/b/../c/ first becomes /a/c/ and then /a/c.
fs::path Normal(const fs::path& path)
{
    if (path.empty())
        return path;
    fs::path normal = path.lexically_normal();
    const std::string text = normal.string();
    // The length test keeps the root itself: "/" must not become an empty path.
    if (text.size() > 1 && text.back() == '/')
        normal = text.substr(0, text.size() - 1);
    return normal;
}

// The preferences folder is normalised because Allows compares it for equality with a parent path,
// where a trailing separator would make the two differ.
Destinations::Destinations(const Auth_Plugin& item)
    : mRoots(Auth_FileIO::GetInstallRoots()),
      mPreferences(Normal(ZovFileUtils::GetSystemPreferencesFolder()))
{
    // The folder the user chose for this item's relocatable data.
    if (!item.mCustomPluginBase.empty())
        mRoots.push_back(
            Normal(Auth_FileIO::GetPluginsFolder(item.mCustomPluginBase.string(), false)).string());
}

bool Destinations::Allows(const fs::path& path) const
{
    const fs::path normal = Normal(path);
    // A path that is not in normal form is refused, not repaired, because the caller goes on to
    // use the path it passed in. /root/../other is turned down here before its prefix is looked
    // at.
    if (normal != path)
        return false;
    for (const std::string& root : mRoots)
        if (Auth_FileIO::IsInside(root, normal.string()))
            return true;
    // The other host's preferences file goes directly into the system
    // preferences folder, which is no install root as a whole.
    return normal.parent_path() == mPreferences && Auth_FileIO::IsPlistFile(normal.string());
}

} // namespace Auth_DownloadUtilsPaths

// Returns null for an acceptable plan, otherwise the same error key for every kind of refusal;
// only the log tells them apart. It stops at the first refusal, changes nothing and expects a plan
// that is already normalised.
const char* Auth_DownloadUtils::CheckPlan(const Auth_Plugin& item, const InstallSpec& plan)
{
    using Auth_DownloadUtilsPaths::Normal;
    const Auth_DownloadUtilsPaths::Destinations destinations(item);
    const auto refuse = [&](const char* what, const fs::path& path) {
        PL_LOG_TEXT(Error, path.string().c_str(),
                    "InstallFiles, plugin: %s, refused %s:", item.mID.c_str(), what);
        return kAuthInvlalidPlugin;
    };
    if (!Auth_FileIO::IsSinglePathElement(item.mID))
        return refuse("id", item.mID);
    const std::string extraction = Normal(item.GetExtractionFolder()).string();
    const std::string dataExtraction = Normal(item.GetDataExtractionFolder()).string();
    // Data entries are held against the data extraction folder and the others against the plain
    // one, the same choice StagingPathOf makes. A source in the other folder is therefore refused.
    for (const auto& [key, entry] : plan.files) {
        if (Normal(entry.source) != entry.source ||
            !Auth_FileIO::IsInside(entry.isData ? dataExtraction : extraction,
                                   entry.source.string()))
            return refuse("source", entry.source);
        if (!destinations.Allows(entry.destination))
            return refuse("destination", entry.destination);
    }
    for (const auto& [key, entry] : plan.modes)
        if (!destinations.Allows(entry.path))
            return refuse("mode change", entry.path);
    for (const auto& [key, entry] : plan.touches)
        if (!destinations.Allows(entry.path))
            return refuse("touch", entry.path);
    // Both data folders are optional, and an empty path means there is none to check.
    for (const fs::path* path : {&plan.systemDataPath, &plan.relocatableDataPath})
        if (!path->empty() && !destinations.Allows(*path))
            return refuse("data folder", *path);
    return nullptr;
}

void Auth_DownloadUtils::InstallFiles(const HelperTool& helper, const Auth_PluginPtr& item,
                                      const InstallSpec& in, DataFolderStep updateDataFolder,
                                      Completion completion)
{
    // Must be called on context 0. The result comes through the completion, which can be called
    // before this function returns, for instance when the plan is refused.
    ZOV_DCHECK_ON_CONTEXT(0);
    InstallSpec plan = Normalised(in);
    PL_LOG_TEXT(MoreInfo, plan.rootPath.string().c_str(),
                "InstallFiles, plugin: %s, %d files, root:", item->mID.c_str(),
                static_cast<int>(plan.files.size()));
    if (!plan.systemDataPath.empty())
        PL_LOG_TEXT(MoreInfo, plan.systemDataPath.string().c_str(),
                    "%s - system data path:", "InstallFiles");
    if (!plan.relocatableDataPath.empty())
        PL_LOG_TEXT(MoreInfo, plan.relocatableDataPath.string().c_str(),
                    "%s - relocatable data path:", "InstallFiles");
    // A plan without files moves nothing: it only records the root and icon below and completes,
    // and its modes, touches and data folders are not acted on.
    if (!plan.files.empty()) {
        if (const char* refused = CheckPlan(*item, plan)) {
            completion(refused);
            return;
        }
    }
    // Set only after the check, so a refused plan leaves the item's paths as they were.
    item->mRootPath = plan.rootPath;
    item->mIconPath = plan.iconPath;
    if (plan.files.empty()) {
        completion(nullptr);
        return;
    }

    // The plan, the step and the completion are moved in here, so everything below reads them
    // through this object. Each callback holds a reference, which keeps it alive until the last
    // one is done.
    const auto install = std::make_shared<const Install>(
        Install{helper, item, std::move(plan), std::move(updateDataFolder), std::move(completion)});
    // The full count is set before the first move starts, so a move that answers at once cannot
    // end the phase early.
    auto fanout = std::make_shared<Fanout>(install->mSpec.files.size());
    for (const auto& [key, entry] : install->mSpec.files) {
        const std::string source = entry.source.string();
        const std::string staging = StagingPathOf(*item, entry).string();
        PL_LOG_TEXT(MoreInfo, source.c_str(), "%s, src:", "InstallFiles");
        PL_LOG_TEXT(MoreInfo, staging.c_str(), "%s, dst:", "InstallFiles");
        Auth_FileIO::HelperToolSmartMove(
            helper, source, staging, false, {},
            [install, fanout, source, staging](const char* error) {
                if (error != nullptr) {
                    PL_LOG_TEXT(Error, source.c_str(), "%s, error %s copying src:", "InstallFiles",
                                error);
                    PL_LOG_TEXT(Error, staging.c_str(), "%s, dst:", "InstallFiles");
                }
                // Even after an error the remaining moves are waited for, so that none is still
                // running when the completion is called. No destination has been touched in this
                // phase.
                if (!fanout->Answer(error))
                    return;
                if (fanout->mError != nullptr) {
                    install->mCompletion(fanout->mError);
                    return;
                }
                StageExistingReusedFiles(
                    install->mHelper, install->mItem, [install](const char* reusedError) {
                        // The reused files belong in the tree that replaces the
                        // old destinations: without them the move would drop
                        // data the old folder held. Staging has moved back what
                        // it could.
                        if (reusedError != nullptr) {
                            PL_LOG(Error, "InstallFiles, plugin: %s, reused files not staged: %s",
                                   install->mItem->mID.c_str(), reusedError);
                            install->mCompletion(reusedError);
                            return;
                        }
                        PlaceFromStaging(install);
                    });
            });
    }
}

// Moves the reused files from the installed copy to their staging paths, all at once. If one
// fails, those that arrived are moved back before the error is reported, so the caller gets either
// a full set or an attempt at the old state.
void Auth_DownloadUtils::StageExistingReusedFiles(const HelperTool& helper,
                                                  const Auth_PluginPtr& item, Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    static constexpr const char* kName = "StageExistingReusedFiles";
    PL_LOG(Debug, "%s, plugin: %s", kName, item->mID.c_str());
    struct Pair {
        std::string mSource;
        std::string mDest;
    };
    // Shared with the callbacks because the last one to answer needs the whole list for a
    // rollback.
    auto pairs = std::make_shared<std::vector<Pair>>();
    for (const Auth_ComponentPtr& component : *item->mComponents)
        if (component && !component->mExistingPath.empty())
            pairs->push_back({component->mExistingPath, component->mFinalStagingPath});
    if (pairs->empty()) {
        completion(nullptr);
        return;
    }
    auto forward = std::make_shared<Fanout>(pairs->size());
    for (const Pair& pair : *pairs) {
        PL_LOG_TEXT(MoreInfo, pair.mSource.c_str(), "%s, src:", kName);
        PL_LOG_TEXT(MoreInfo, pair.mDest.c_str(), "%s, dst:", kName);
        Auth_FileIO::HelperToolSmartMove(
            helper, pair.mSource, pair.mDest, false, {},
            [helper, item, completion, pairs, forward, pair](const char* error) {
                if (error != nullptr) {
                    PL_LOG_TEXT(Error, pair.mSource.c_str(), "%s, error %s moving src:", kName,
                                error);
                    PL_LOG_TEXT(Error, pair.mDest.c_str(), "%s, dst:", kName);
                }
                if (!forward->Answer(error))
                    return;
                if (forward->mError == nullptr) {
                    PL_LOG(Debug, "StageExistingReusedFiles, plugin: %s, complete",
                           item->mID.c_str());
                    completion(nullptr);
                    return;
                }
                // What goes back is decided by what exists at the destination, not by which move
                // reported an error. Of three files where the second failed and left nothing
                // there, the first and third are returned. This is only valid once all forward
                // moves have answered.
                std::vector<Pair> back;
                for (const Pair& moved : *pairs)
                    if (ZovFileUtils::Exists(moved.mDest))
                        back.push_back({moved.mDest, moved.mSource});
                if (back.empty()) {
                    completion(forward->mError);
                    return;
                }
                auto rollback = std::make_shared<Fanout>(back.size());
                // The caller gets the first forward error, the cause of the rollback. Errors while
                // moving back are only logged.
                const char* kept = forward->mError;
                for (const Pair& reverse : back) {
                    PL_LOG_TEXT(Warn, reverse.mSource.c_str(), "%s, rollback - src:", kName);
                    PL_LOG_TEXT(Warn, reverse.mDest.c_str(), "%s, dst:", kName);
                    Auth_FileIO::HelperToolSmartMove(
                        helper, reverse.mSource, reverse.mDest, false, {},
                        [completion, rollback, reverse, kept](const char* rollbackError) {
                            if (rollbackError != nullptr) {
                                PL_LOG_TEXT(Error, reverse.mSource.c_str(),
                                            "%s, error %s rolling back src:", kName, rollbackError);
                                PL_LOG_TEXT(Error, reverse.mDest.c_str(), "%s, dst:", kName);
                            }
                            // The completion waits for the last return move, so the caller does
                            // not go on while files are still on their way back.
                            if (rollback->Answer(rollbackError))
                                completion(kept);
                        });
                }
            });
    }
}
