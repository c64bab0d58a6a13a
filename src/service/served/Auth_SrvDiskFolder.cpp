/*
 * Moves the data folders of installed items to another volume or back to their own paths, and
 * serves a moving flag and a percentage to clients. MovePlugins first relinks items whose data is
 * not found, then Plan turns the items into specs. FirstStage brings each source into a staging
 * folder, and once all of these have ended SecondStage puts the data in place through ChainA (with
 * a link) or ChainB (without). Every item then passes ItemDone, and the last one runs Finish. All
 * continuations share one MoveState, whose plain counters decide when the next phase starts, so
 * completions must not run concurrently.
 */
#include "service/served/Auth_SrvDiskFolder.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/served/Auth_DataMoveProgress.h"
#include "service/served/Auth_SrvDiskPluginBase.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMovingData = "plugin_folder_moving_data";
constexpr const char* kMovingProgress = "plugin_folder_moving_progress";
constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;

using MoveSpec = Auth_SrvDiskFolder::MoveSpec;

// The state of one move, shared by all of its continuations.
struct MoveState {
    // Weak, so a running move does not keep the folder object alive; continuations that need it
    // lock it and give up when it is gone.
    std::weak_ptr<Auth_SrvDiskFolder> mFolder;
    Auth_FileIO::HelperTool mHelper;
    Auth_SrvDiskFolder::MoveItems mItems;
    std::string mDestination;
    bool mToSystemVolume = false;
    Auth_SrvDiskFolder::CancelFlag mCancel;
    // Filled by Plan only and not resized afterwards, so an index captured by a continuation stays
    // valid to the end of the move.
    std::vector<MoveSpec> mSpecs;
    // Holds one entry for each spec, added in the same order, so one index serves both.
    Auth_DataMoveProgress mProgress;
    // Relinks still to be answered before planning, then items still in the first stage, then
    // items that have not ended. Each is set in full before the work it counts begins.
    unsigned mRelinks = 0;
    unsigned mFirstStages = 0;
    unsigned mUnfinished = 0;

    [[nodiscard]] bool Cancelled() const
    {
        // Without a flag the move cannot be cancelled. The flag is atomic because the copying
        // thread may poll it while another thread sets it.
        return mCancel && mCancel->load(std::memory_order_acquire);
    }
    const char* CancelText() const { return Cancelled() ? "y" : "n"; }
};
using StatePtr = std::shared_ptr<MoveState>;

void AssertFolderGone(const char* function, int line)
{
    // The callers run inside lambdas and helpers, so they pass the name and line to report, and
    // return by themselves afterwards.
    Zov::ReportAssert("sharedThis!=nullptr", function, Zov::FileNameOf(__FILE__), line);
}

const char* ErrorText(const std::string& error)
{
    // The result may point into error, so that string must outlive its use.
    return error.empty() ? "success" : error.c_str();
}

bool SamePath(const std::string& a, const std::string& b)
{
    // Compares the text of the paths only: "/a/./b" equals "/a/b", but links are not followed, so
    // a link and its target count as different.
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

std::string LastElement(const std::string& path)
{
    fs::path p = fs::path(path).lexically_normal();
    // Normalizing keeps a trailing separator, so "/a/b/" has no filename; its parent "/a/b" then
    // gives "b".
    if (!p.has_filename())
        p = p.parent_path();
    return p.filename().string();
}

std::string ParentOf(const std::string& path)
{
    // Applied to a staging path this gives the unique folder around the data: "/t/u1/Data" becomes
    // "/t/u1".
    return fs::path(path).lexically_normal().parent_path().string();
}

// A fresh unique folder name in folder, joined with name; empty when none
// could be made up.
std::string StagingIn(const fs::path& folder, const std::string& name)
{
    std::error_code error;
    const fs::path unique = ZovFileUtils::MakeUniquePath(folder, error);
    if (error || unique.empty())
        return {};
    // The data gets its final name inside a folder of its own, so items with equal folder names
    // cannot collide in staging, and removing the parent clears up after one item only.
    return (unique / name).string();
}

// Declared ahead because the first stage and the chains below call them.
void SecondStage(const StatePtr& state);
void ItemDone(const StatePtr& state, size_t index);

// ---------------------------------------------------------------- planning

void Plan(const StatePtr& state)
{
    const std::shared_ptr<Auth_SrvDiskFolder> folder = state->mFolder.lock();
    if (!folder) {
        AssertFolderGone("MovePlugins", __LINE__);
        return;
    }
    // Runs once for each relink answer, and only the last one plans. With three relinks the
    // counter goes 2, 1, 0 and the third call continues; with none, MovePlugins sets it to 1 so
    // that the single call does.
    if (--state->mRelinks > 0)
        return;
    for (const auto& [id, weak] : state->mItems) {
        const std::shared_ptr<Auth_SrvDiskPluginBase> item = weak.lock();
        if (!item)
            continue;
        MoveSpec planned;
        planned.mItem = item;
        // Read only now, as a relink may just have changed where the data is found.
        planned.mSource = item->GetDataFolderRealPath();
        // Still not found after the relink: there is nothing to move, and the item is left out
        // without failing the others.
        if (planned.mSource.empty() || !ZovFileUtils::Exists(planned.mSource))
            continue;
        if (state->mToSystemVolume) {
            // The way back ends at the item's own data folder path, so no link will be needed and
            // SecondStage picks ChainB.
            planned.mDestination = item->GetDataFolderPath();
            planned.mStaging = StagingIn(ZovFileUtils::GetSharedAppTempFolder(true),
                                         LastElement(planned.mDestination));
        } else {
            const std::string name =
                Auth_SrvDiskFolder::GetItemFolderName(item->GetPluginID(), item->GetPluginType());
            // For an item "abc" of type "orlencomponent" with its data in "/x/Data", this ends in
            // "abc.orlencomponent/Data". Staging is taken from the same destination, so the first
            // stage already brings the data across and the second only puts it in place.
            planned.mDestination =
                (fs::path(Auth_FileIO::GetPluginsFolder(state->mDestination, true)) / name /
                 LastElement(planned.mSource))
                    .string();
            planned.mStaging = StagingIn(Auth_FileIO::GetTempFolder(state->mDestination, true),
                                         LastElement(planned.mDestination));
        }
        // Data that already lies at its destination must not go through staging.
        if (SamePath(planned.mSource, planned.mDestination))
            continue;
        if (planned.mStaging.empty()) {
            ZovLog::PrintfWithText(
                kCategory, eZovLog_Severity_Error, planned.mSource.c_str(),
                "Auth_SrvDiskFolder::MovePlugins - %s, no staging folder: ", id.c_str());
            continue;
        }
        // Taken while the data is still at its source; it is the item's weight in the total
        // progress.
        planned.mSize = item->GetDataFolderSize();
        // From here on the item is marked as moving until Finish clears it, so only items that get
        // a spec may be marked.
        item->SetMovingDataFolder(true);
        state->mProgress.AddItem(planned.mSize);
        state->mSpecs.push_back(std::move(planned));
    }
}

// ---------------------------------------------------------------- first stage

Auth_FileIO::Progress MakeProgress(const StatePtr& state, size_t index)
{
    // The return value tells the helper whether to stop. The lambda holds the state by value,
    // which keeps it alive as long as the copy may report.
    return [state, index](float percent) -> bool {
        // A poll may come from the copying thread: it reads the flag only.
        if (percent < 0)
            return state->Cancelled();
        const std::shared_ptr<Auth_SrvDiskFolder> folder = state->mFolder.lock();
        if (!folder) {
            AssertFolderGone("MovePlugins", __LINE__);
            // With the folder gone nobody can follow the move any more, so the copy is asked to
            // stop.
            return true;
        }
        const uint64_t bytes = state->mProgress.Report(index, percent);
        state->mSpecs[index].mItem->SetMovingDataFolderProgress(bytes);
        // When all items are empty there is no total to take a percentage of, and the value stays
        // at 0 until Finish sets 100.
        if (state->mProgress.GetTotalBytes() != 0)
            folder->SetMovingProgress(state->mProgress.GetPercent());
        // A report does not stop the copy even after a cancel; that answer is given to the polls
        // with a negative percent.
        return false;
    };
}

void FirstStageDone(const StatePtr& state, size_t index, const char* error)
{
    MoveSpec& planned = state->mSpecs[index];
    // Kept in a local string because id points into it for the log lines below.
    const std::string idText = planned.mItem->GetPluginID();
    const char* id = idText.c_str();
    if (error != nullptr) {
        // The text is stored because SecondStage and Finish read it later; a non-empty mCopyError
        // is what marks the item as not copied.
        planned.mCopyError = error;
        ZovLog::PrintfWithText(
            kCategory, eZovLog_Severity_Error, planned.mSource.c_str(),
            "Auth_SrvDiskFolder::MovePlugins - %s, failed to copy. cancelled = %s, src: ", id,
            state->CancelText());
        ZovLog::PrintfWithText(
            kCategory, eZovLog_Severity_Error, planned.mStaging.c_str(),
            "Auth_SrvDiskFolder::MovePlugins - %s, failed to copy. cancelled = %s, dstStaging: ",
            id, state->CancelText());
    } else if (planned.mStarted) {
        // The data now lies only in staging. While this is set, ItemDone takes it back to the
        // source, so each chain must clear it as soon as the data has reached its destination.
        planned.mInStaging = true;
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo, planned.mSource.c_str(),
                               "Auth_SrvDiskFolder::MovePlugins - %s, completed copy. src: ", id);
        ZovLog::PrintfWithText(
            kCategory, eZovLog_Severity_MoreInfo, planned.mStaging.c_str(),
            "Auth_SrvDiskFolder::MovePlugins - %s, completed copy. dstStaging: ", id);
    }
    // The second stage waits for all items, so a cancel during any copy can still return every
    // item that was copied before it.
    if (--state->mFirstStages == 0)
        SecondStage(state);
}

void FirstStage(const StatePtr& state)
{
    // Set to the full number before the first start: a completion that runs inside the loop would
    // otherwise bring the counter to zero too early.
    state->mFirstStages = static_cast<unsigned>(state->mSpecs.size());
    for (size_t index = 0; index < state->mSpecs.size(); ++index) {
        MoveSpec& planned = state->mSpecs[index];
        // The first item is started whatever the flag says, and its own polls see the cancel.
        // Later ones are skipped with mStarted unset, so they are not taken for copied and have
        // nothing to move back.
        if (index > 0 && state->Cancelled()) {
            // Not started: it counts as a first stage that completed.
            FirstStageDone(state, index, nullptr);
            continue;
        }
        const std::string idText = planned.mItem->GetPluginID();
        const char* id = idText.c_str();
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Info, planned.mSource.c_str(),
                               "Auth_SrvDiskFolder::MovePlugins - %s, src: ", id);
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Info, planned.mDestination.c_str(),
                               "Auth_SrvDiskFolder::MovePlugins - %s, dst: ", id);
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo, planned.mStaging.c_str(),
                               "Auth_SrvDiskFolder::MovePlugins - %s, dst_staging: ", id);
        // Set before the call, since FirstStageDone reads it and may run before the call returns.
        planned.mStarted = true;
        Auth_FileIO::HelperToolSmartMove(
            state->mHelper, planned.mSource, planned.mStaging, false, MakeProgress(state, index),
            [state, index](const char* error) { FirstStageDone(state, index, error); });
    }
}

// ---------------------------------------------------------------- second stage

void CleanUpStaging(const StatePtr& state, size_t index, std::function<void()> next)
{
    // Removes the unique folder, not just the staged data in it. A failure here is logged but not
    // stored in the spec, so it does not turn a finished move into a failed one, and next runs
    // either way.
    const MoveSpec& planned = state->mSpecs[index];
    const std::string temp = ParentOf(planned.mStaging);
    Auth_FileIO::HelperToolRemoveIfNeeded(
        state->mHelper, temp, [state, index, temp, next = std::move(next)](const char* error) {
            if (error != nullptr)
                ZovLog::PrintfWithText(
                    kCategory, eZovLog_Severity_Error, temp.c_str(),
                    "Auth_SrvDiskFolder::MovePlugins - %s, failed(%s) to clean up temp dir: ",
                    state->mSpecs[index].mItem->GetPluginID().c_str(), error);
            next();
        });
}

// Data brought to another volume, reached through a link at the item's data
// folder path.
void ChainA(const StatePtr& state, size_t index)
{
    // Three steps, each started by the success of the one before: staging to destination, removal
    // of what stands at the data folder path, then a link there to the destination.
    const MoveSpec& planned = state->mSpecs[index];
    Auth_FileIO::HelperToolSmartMove(
        state->mHelper, planned.mStaging, planned.mDestination, false, {},
        [state, index](const char* moveError) {
            MoveSpec& moved = state->mSpecs[index];
            if (moveError != nullptr) {
                // mInStaging is still set here, so ItemDone moves the data back to its source.
                moved.mLinkError = moveError;
                ItemDone(state, index);
                return;
            }
            // The data has arrived. If a later step fails it stays at the destination, and only
            // mLinkError tells of the failure.
            moved.mInStaging = false;
            const std::string link = moved.mItem->GetDataFolderPath();
            // The path must be free before the link can be made, and it is cleared only after the
            // data has safely left staging, so the old entry stays usable until then.
            Auth_FileIO::HelperToolRemoveIfNeeded(
                state->mHelper, link, [state, index, link](const char* removeError) {
                    MoveSpec& linked = state->mSpecs[index];
                    if (removeError != nullptr) {
                        linked.mLinkError = removeError;
                        ItemDone(state, index);
                        return;
                    }
                    Auth_FileIO::HelperToolCreateSymlink(
                        state->mHelper, linked.mDestination, link,
                        [state, index](const char* linkError) {
                            // A failed link is noted, yet the staging folder is cleaned up all the
                            // same, as it no longer holds the data.
                            if (linkError != nullptr)
                                state->mSpecs[index].mLinkError = linkError;
                            CleanUpStaging(state, index,
                                           [state, index] { ItemDone(state, index); });
                        });
                });
        });
}

// The folder this system made for the item on another volume
// (<volume>/Zovra/Plug-Ins/<id>[.orlencomponent]); only that, and only once
// empty, may go.
bool IsEmptyItemFolder(const fs::path& folder, const std::string& id)
{
    // These are the two forms GetItemFolderName produces; a new form there needs a match here, or
    // such folders are left behind.
    const std::string name = folder.filename().string();
    if (name != id && name != id + ".orlencomponent")
        return false;
    // For "/v/Zovra/Plug-Ins/abc" the parent must be "Plug-Ins" and its parent "Zovra"; the same
    // name anywhere else is not touched.
    if (folder.parent_path().filename() != "Plug-Ins" ||
        folder.parent_path().parent_path().filename() != "Zovra")
        return false;
    std::error_code error;
    // The link test comes first because is_directory follows links. The overloads with an error
    // code do not throw, and a folder that does not exist simply gives false.
    return !fs::is_symlink(folder, error) && fs::is_directory(folder, error) &&
           fs::is_empty(folder, error) && !error;
}

// Data brought back to the item's own data folder path.
void ChainB(const StatePtr& state, size_t index)
{
    // The data returns to the path the item itself uses, so no link is made; what remains is to
    // remove the emptied item folder and the staging folder.
    const MoveSpec& planned = state->mSpecs[index];
    Auth_FileIO::HelperToolSmartMove(
        state->mHelper, planned.mStaging, planned.mDestination, false, {},
        [state, index](const char* moveError) {
            MoveSpec& moved = state->mSpecs[index];
            const std::string idText = moved.mItem->GetPluginID();
            const char* id = idText.c_str();
            if (moveError != nullptr) {
                const std::string parent = ParentOf(moved.mDestination);
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, parent.c_str(),
                                       "Auth_SrvDiskFolder::MovePlugins - %s, failed(%s) to move "
                                       "from staging to dst: ",
                                       id, moveError);
                moved.mLinkError = moveError;
                ItemDone(state, index);
                return;
            }
            moved.mInStaging = false;
            // The data sat one level below the item folder: "/v/Zovra/Plug-Ins/abc/Data" gives
            // "/v/Zovra/Plug-Ins/abc". A source from elsewhere fails the test below and keeps its
            // parent.
            const fs::path itemFolder = fs::path(moved.mSource).lexically_normal().parent_path();
            const auto cleanUp = [state, index] {
                CleanUpStaging(state, index, [state, index] { ItemDone(state, index); });
            };
            if (!IsEmptyItemFolder(itemFolder, moved.mItem->GetPluginID())) {
                if (ZovFileUtils::Exists(itemFolder))
                    ZovLog::PrintfWithText(
                        kCategory, eZovLog_Severity_Info, itemFolder.c_str(),
                        "Auth_SrvDiskFolder::MovePlugins - %s, source folder left in place: ", id);
                cleanUp();
                return;
            }
            Auth_FileIO::HelperToolRemoveIfNeeded(state->mHelper, itemFolder.string(),
                                                  [state, index, cleanUp](const char* removeError) {
                                                      // Noted as a link error, so Finish logs the item as
                                                      // failed although its data has reached the
                                                      // destination; it is not moved back.
                                                      if (removeError != nullptr)
                                                          state->mSpecs[index].mLinkError =
                                                              removeError;
                                                      cleanUp();
                                                  });
        });
}

void SecondStage(const StatePtr& state)
{
    // As in the first stage, the full count comes first: ItemDone can be called directly in this
    // loop and count down at once.
    state->mUnfinished = static_cast<unsigned>(state->mSpecs.size());
    for (size_t index = 0; index < state->mSpecs.size(); ++index) {
        const MoveSpec& planned = state->mSpecs[index];
        // The last look at the cancel flag before an item is put in place. Once its chain has
        // started, the chain runs to its end. Copied items stopped here are returned by ItemDone.
        if (!planned.mCopyError.empty() || state->Cancelled())
            ItemDone(state, index);
        else if (!SamePath(planned.mDestination, planned.mItem->GetDataFolderPath()))
            ChainA(state, index);
        else
            ChainB(state, index);
    }
}

// ---------------------------------------------------------------- the end

void Finish(const StatePtr& state)
{
    const std::shared_ptr<Auth_SrvDiskFolder> folder = state->mFolder.lock();
    if (!folder) {
        AssertFolderGone("MovePlugins", __LINE__);
        return;
    }
    for (MoveSpec& planned : state->mSpecs) {
        const std::string idText = planned.mItem->GetPluginID();
        const char* id = idText.c_str();
        // An item returned after a cancel has neither error: it takes the other branch, is logged
        // with cancelled=y and keeps its last reported progress.
        if (!planned.mCopyError.empty() || !planned.mLinkError.empty()) {
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, planned.mSource.c_str(),
                                   "Auth_SrvDiskFolder::MovePlugins - %s, failed. cancelled=%s, "
                                   "copyErr=%s, linkErr=%s, src: ",
                                   id, state->CancelText(), ErrorText(planned.mCopyError),
                                   ErrorText(planned.mLinkError));
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, planned.mDestination.c_str(),
                                   "Auth_SrvDiskFolder::MovePlugins - %s, failed. cancelled=%s, "
                                   "copyErr=%s, linkErr=%s, dst: ",
                                   id, state->CancelText(), ErrorText(planned.mCopyError),
                                   ErrorText(planned.mLinkError));
        } else {
            // The copy's last report may fall short of the whole folder: a
            // finished move reads all of it.
            if (!state->Cancelled())
                planned.mItem->SetMovingDataFolderProgress(planned.mItem->GetDataFolderSize());
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Info, planned.mSource.c_str(),
                                   "Auth_SrvDiskFolder::MovePlugins - %s, success. cancelled=%s, "
                                   "src: ",
                                   id, state->CancelText());
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Info, planned.mDestination.c_str(),
                                   "Auth_SrvDiskFolder::MovePlugins - %s, success. cancelled=%s, "
                                   "dst: ",
                                   id, state->CancelText());
        }
        // Told for failed items too, as a chain that broke off may already have moved the data or
        // removed the old link.
        planned.mItem->NotifyDataFolderPaths();
        // Tests the copy error only. After a failed move back the sole copy of the data may lie in
        // staging, with mLinkError set, and must not be removed here.
        if (!planned.mCopyError.empty() && ZovFileUtils::Exists(ParentOf(planned.mStaging))) {
            // The first stage did not complete: the data is still at the
            // source; what it left of staging goes with its unique folder.
            static_cast<void>(Auth_FileIO::RemoveDirectory(ParentOf(planned.mStaging)));
        }
        planned.mItem->SetMovingDataFolder(false);
    }
    // The percentage goes to 100 before the flag drops, also after a cancel or a failure, so a
    // client that sees the move end never reads a partial value.
    folder->SetMovingProgress(100);
    folder->SetMovingData(false);
}

void CountDown(const StatePtr& state)
{
    if (--state->mUnfinished > 0)
        return;
    Finish(state);
}

// Each item ends here once. Data that lies only in staging (a cancel, or a
// failed move out of staging) goes back to its source first.
void ItemDone(const StatePtr& state, size_t index)
{
    MoveSpec& planned = state->mSpecs[index];
    // Not set when the copy failed, was never started, or the data already reached its
    // destination: nothing has to go back.
    if (!planned.mInStaging) {
        CountDown(state);
        return;
    }
    // The staging move in reverse. It gets no progress callback, so a cancel cannot interrupt the
    // return of the data.
    Auth_FileIO::HelperToolSmartMove(
        state->mHelper, planned.mStaging, planned.mSource, false, {},
        [state, index](const char* error) {
            MoveSpec& restored = state->mSpecs[index];
            if (error != nullptr) {
                ZovLog::PrintfWithText(
                    kCategory, eZovLog_Severity_Error, restored.mStaging.c_str(),
                    "Auth_SrvDiskFolder::MovePlugins - %s, failed(%s) to move back, data kept in: ",
                    restored.mItem->GetPluginID().c_str(), error);
                // An error from the chain is the earlier cause and is kept. The staging folder is
                // not cleaned up on this path because it still holds the data.
                if (restored.mLinkError.empty())
                    restored.mLinkError = error;
                CountDown(state);
                return;
            }
            restored.mInStaging = false;
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Info, restored.mSource.c_str(),
                                   "Auth_SrvDiskFolder::MovePlugins - %s, moved back to src: ",
                                   restored.mItem->GetPluginID().c_str());
            CleanUpStaging(state, index, [state] { CountDown(state); });
        });
}

} // namespace

bool Auth_SrvDiskFolder::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    if (name == kMovingData) {
        out.SetBool(mMovingData);
        return true;
    }
    if (name == kMovingProgress) {
        out.SetUint(mMovingProgress);
        return true;
    }
    return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
}

void Auth_SrvDiskFolder::GetPropertyNames(std::vector<std::string>& names)
{
    // The base names come first and the two of this class are added to the same list.
    ZovSrv_Folder::GetPropertyNames(names);
    names.emplace_back(kMovingData);
    names.emplace_back(kMovingProgress);
}

bool Auth_SrvDiskFolder::IsPropertyReadOnly(const std::string& name)
{
    if (name == kMovingData || name == kMovingProgress)
        return true;
    return ZovSrv_Folder::IsPropertyReadOnly(name);
}

void Auth_SrvDiskFolder::SetMovingData(bool moving)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (mMovingData == moving)
        return;
    // Stored before the notification, so a listener that reads the property back gets the new
    // value.
    mMovingData = moving;
    NotifyPropertyChanged(kMovingData, std::string(), 0, nullptr);
}

void Auth_SrvDiskFolder::SetMovingProgress(uint8_t percent)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Copies report often; reports that come out at the same percentage publish nothing.
    if (mMovingProgress == percent)
        return;
    mMovingProgress = percent;
    NotifyPropertyChanged(kMovingProgress, std::string(), 0, nullptr);
}

std::string Auth_SrvDiskFolder::GetItemFolderName(const std::string& id, const std::string& type)
{
    if (type == "orlencomponent" || type == "orlencomponent_with_wrappers")
        return id + ".orlencomponent";
    // An unknown type is reported by the assert but still gets the plain id as its folder name.
    if (type != "orlen_hooks" && type != "orlen_demo_session" &&
        type != "console_channel_strip_presets")
        Zov::ReportAssert("false", "MovePlugins", Zov::FileNameOf(__FILE__), __LINE__);
    return id;
}

void Auth_SrvDiskFolder::MovePlugins(const MoveItems& items, const std::string& destination,
                                     bool toSystemVolume, const CancelFlag& cancel)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // Only one move runs at a time, and this flag is the guard. A refused call is only logged; the
    // caller gets no other answer.
    if (mMovingData) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                       "Auth_SrvDiskFolder::MovePlugins - move already in progress, ignoring");
        return;
    }
    // Raised before any work starts, so a second call made while relinks are pending is refused
    // too.
    SetMovingData(true);
    SetMovingProgress(0);

    const auto state = std::make_shared<MoveState>();
    state->mFolder = WeakFromThis<Auth_SrvDiskFolder>();
    state->mHelper = mHelper;
    state->mItems = items;
    // Used on the way to another volume only; with toSystemVolume set, Plan takes each item's own
    // path instead.
    state->mDestination = destination;
    state->mToSystemVolume = toSystemVolume;
    state->mCancel = cancel;

    // Collected in full before the first relink starts, because the counter must hold the final
    // number when the first answer arrives.
    std::vector<std::shared_ptr<Auth_SrvDiskPluginBase>> missing;
    for (const auto& [id, weak] : items)
        if (const auto item = weak.lock()) {
            const std::string real = item->GetDataFolderRealPath();
            if (real.empty() || !ZovFileUtils::Exists(real))
                missing.push_back(item);
        }

    const auto planThenStart = [state] {
        Plan(state);
        // Relinks are still pending, or Plan found the folder gone and returned before counting
        // down; in both cases nothing may start.
        if (state->mRelinks > 0)
            return;
        // Without specs no completion would ever count down to Finish, so the move is ended here
        // with the same final values.
        if (state->mSpecs.empty()) {
            if (const auto folder = state->mFolder.lock()) {
                folder->SetMovingProgress(100);
                folder->SetMovingData(false);
            }
            return;
        }
        FirstStage(state);
    };
    if (missing.empty()) {
        state->mRelinks = 1;
        planThenStart();
        return;
    }
    // The error of a relink is ignored on purpose: each answer counts, and Plan checks again
    // whether the data exists.
    state->mRelinks = static_cast<unsigned>(missing.size());
    for (const auto& item : missing)
        item->RelinkDataFolder([planThenStart](const char* /*error*/) { planThenStart(); });
}
