// The application installer's second half: the unpacking and the search for
// the item, the dispatch by kind, the outside installer, the owner of the
// item, and the placement by install script or by move (running copies are
// asked to quit first; the helper tool repeats what the user's rights could
// not do).

#include "service/orchestration/Auth_AppInstaller.h"

#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Utils.h"
#include "service/core/HelperToolClientBase.h"
#include "service/install/Auth_InstallExecutor.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "zovhelper.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace keys = ZovSrv_ErrorKeys;

namespace {

// The quarantine attribute in the user namespace, the only one a user may
// remove on Linux.
constexpr const char* kQuarantine = "user.com.apple.quarantine";

// The direct entries of a folder, sorted by name (directory order differs
// between file systems and runs).
std::vector<fs::path> SortedEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the caller gets the entries read so far, or an empty list if the folder could not be opened.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The owner of the path, else of its nearest existing ancestor (a first
// install has no target yet).
bool OwnerOf(const std::string& path, uid_t& uid, gid_t& gid)
{
    // Any stat failure moves one level up, not only a missing file. For /opt/apps/Foo with only
    // /opt present, two lookups fail and the owner of /opt is returned. The out values are written
    // only on success.
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            uid = info.st_uid;
            gid = info.st_gid;
            return true;
        }
        // The parent of "/" is "/" itself, so without this break a failing stat on the root would
        // loop for ever. A relative path ends through the loop condition instead, when its parent
        // becomes empty.
        if (at == at.parent_path())
            break;
    }
    return false;
}

} // namespace

// ---- unpacking

const char* Auth_AppInstaller::Unzip()
{
    // The level is tested first so that the text is not built when it would not be shown.
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_AuthApp,
                                        static_cast<ZovLog_Severity>(mLogSeverity))) {
        const std::string text =
            "Unzip:\nFrom: \"" + mDownloadPath + "\"\nTo  : \"" + mDownloadFolder + "\"\n";
        ZovLog::PrintString(eZovLog_Category_AuthDownload,
                            static_cast<ZovLog_Severity>(mLogSeverity), text.c_str());
    }
    if (mDownloadFolder.empty() || mDownloadPath.empty())
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                       "Assertion failed: %s in %s", "mDownloadFolder.size() > 0", "Unzip");
    std::string found;
    // Only the last suffix counts, dot included: "Foo.tar.gz" gives ".gz". The comparison below is
    // case-sensitive.
    const std::string ext = fs::path(mDownloadPath).extension().string();
    // These two kinds are not unpacked: the downloaded file is itself the package, so it only has
    // to exist.
    if (ext == ".exe" || ext == ".pkg") {
        if (!mDownloadPath.empty() && ZovFileUtils::Exists(mDownloadPath)) {
            mPackagePath = mDownloadPath;
            Log(mLogSeverity, nullptr, "%s - success", "Unzip");
            return nullptr;
        }
        Log(eZovLog_Severity_Error, mDownloadPath.c_str(), "%s - extraction failed", "Unzip");
        return keys::kAuthSwupdateUnzipError;
    }
    if (!Auth_FileIO::IsArchive(mDownloadPath)) {
        Log(eZovLog_Severity_Error, mDownloadPath.c_str(), "%s - unsupported archive format '%s'",
            "Unzip", ext.c_str());
        return keys::kAuthSwupdateInvalidFormat;
    }
    // The result is tested like an optional: empty means the extraction failed, otherwise it holds
    // the path that the search below starts from.
    const auto extracted = Auth_FileIO::ExtractTo(
        mDownloadPath, mDownloadFolder, mInstallKind == Zov::eInstallItemType_Kelto2ZovcInstaller);
    if (!extracted) {
        Log(eZovLog_Severity_Error, mDownloadPath.c_str(), "%s - extraction failed", "Unzip");
        return keys::kAuthSwupdateUnzipError;
    }
    const fs::path root = *extracted;
    // The parent of the segment folder may lie inside the extraction root. It is remembered so
    // that the last fallback does not take it for the unpacked item.
    const fs::path stage = fs::path(mSegmentFolder).parent_path();
    // The search runs from the most exact match to the loosest, and each later step is tried only
    // while nothing has been found: expected extension, the extracted root itself, a root holding
    // install.json, a folder named like the archive, and last the first subfolder.
    if (!mExpectedExtension.empty()) {
        // The extraction may hand back a single file; its siblings in the download folder are
        // searched then. Only direct entries are looked at, never deeper ones.
        const fs::path folder = ZovFileUtils::IsDirectory(root) ? root : fs::path(mDownloadFolder);
        for (const fs::path& entry : SortedEntries(folder)) {
            std::error_code error;
            const fs::file_status status = fs::status(entry, error);
            // Folders are accepted beside regular files because a bundle is a directory. The
            // status follows symbolic links, so a dangling link is skipped.
            if (error || (!fs::is_regular_file(status) && !fs::is_directory(status)))
                continue;
            // The expected extension has to carry its dot, since extension() of "Foo.app" is
            // ".app". The download may lie in the same folder with the same extension, so it is
            // excluded. With several matches the first by name wins, which the sorting makes
            // repeatable.
            if (entry.extension() == mExpectedExtension && entry != fs::path(mDownloadPath)) {
                found = entry.string();
                break;
            }
        }
    }
    // A root other than the download folder was produced by this extraction and can be taken
    // whole. The paths are compared as text, not as files on disk. The Kelto2Zovc kind skips this
    // step and has to be recognised by the steps below.
    if (found.empty() && mInstallKind != Zov::eInstallItemType_Kelto2ZovcInstaller &&
        root != fs::path(mDownloadFolder))
        found = root.string();
    // The folder that holds install.json is the package itself, because MoveIntoPlace looks for
    // the script directly under mPackagePath.
    if (found.empty() && ZovFileUtils::Exists(root / "install.json"))
        found = root.string();
    if (found.empty()) {
        // One stem is not enough for double suffixes: "Foo-1.2.tar.gz" becomes "Foo-1.2.tar", then
        // "Foo-1.2". "Foo.zip" needs only the first step and becomes "Foo".
        fs::path name = fs::path(mDownloadPath).stem();
        if (name.extension() == ".tar")
            name = name.stem();
        if (ZovFileUtils::IsDirectory(root / name))
            found = (root / name).string();
    }
    if (found.empty())
        for (const fs::path& entry : SortedEntries(root))
            if (ZovFileUtils::IsDirectory(entry) && entry != stage &&
                entry != fs::path(mDownloadPath)) {
                found = entry.string();
                break;
            }
    // The member is set even when nothing was found, so a failed search leaves it empty rather
    // than pointing at an earlier package. All later steps read the item from here.
    mPackagePath = found;
    if (!mPackagePath.empty() && ZovFileUtils::Exists(mPackagePath)) {
        Log(mLogSeverity, nullptr, "%s - success", "Unzip");
        return nullptr;
    }
    Log(eZovLog_Severity_Error, mPackagePath.c_str(), "%s - did not find expected extracted file",
        "Unzip");
    return keys::kAuthSwupdateUnzipError;
}

void Auth_AppInstaller::AfterUnzip(const char* error, bool local)
{
    // A cancelled install places nothing; it has told its end already.
    if (mCancelled)
        return;
    // The error is the key returned by Unzip, with null for success. It is tested after the
    // cancel, so a cancelled install reports no second outcome.
    if (error) {
        SetError(error);
        return;
    }
    switch (mInstallKind) {
    // A bundle takes the longest way: SetOwnership clears the quarantine and matches the owner,
    // and goes on to MoveIntoPlace by itself.
    case Zov::eInstallItemType_Bundle:
        SetOwnership();
        break;
    // These kinds go straight to the placement, without the quarantine and owner steps.
    case Zov::eInstallItemType_Folder:
    case Zov::eInstallItemType_Kelto2ZovcInstaller:
        MoveIntoPlace();
        break;
    case Zov::eInstallItemType_Installer:
    case Zov::eInstallItemType_InnoInstaller:
        Install();
        break;
    case Zov::eInstallItemType_ExternalInstaller:
        ExternalInstall();
        break;
    // This kind is run as an installer only for a local item in command line mode. In every other
    // case it is placed like a bundle.
    case Zov::eInstallItemType_Kelto2Installer:
        if (local && mTuning.commandLineMode)
            Install();
        else
            SetOwnership();
        break;
    default:
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                       "Assertion failed: %s in %s line %d", "false", "operator()",
                       local ? 552 : 767);
        break;
    }
}

void Auth_AppInstaller::ExternalInstall()
{
    Log(mLogSeverity, mPackagePath.c_str(),
        "%s - launching external installer for path:", "ExternalInstall");
    // The progress level is closed before the event goes out, the same order as at the other
    // successful ends of an install.
    if (mProgress)
        mProgress->PopLevel();
    // Nothing here waits for the outside installer or checks its result; the downloaded event
    // means only that it was handed over.
    ZovSystemUtils::OpenFile(mPackagePath);
    SendDownloadedEvent();
}

// ---- the owner

void Auth_AppInstaller::SetOwnership()
{
    Log(mLogSeverity, nullptr, "%s", "SetOwnership");
    // The attribute is cleared before the move, while the item still lies in the unpacking folder.
    // Any error other than ENOTSUP ends the install here.
    int err = zovhelper_removexattr(mPackagePath.c_str(), kQuarantine, 0);
    if (err == ENOTSUP)
        err = 0; // a file system without user attributes holds no quarantine
    if (err != 0) {
        Log(eZovLog_Severity_Error, mPackagePath.c_str(),
            "%s got error %d clearing src quarantine xattr", "SetOwnership", err);
        SetError(keys::kAuthSwupdateXattrError);
        return;
    }
    uid_t sourceUid = 0;
    gid_t sourceGid = 0;
    uid_t targetUid = 0;
    gid_t targetGid = 0;
    // The flags matter because the ids start at 0, which is root: an owner that could not be read
    // must not be used as a target for chown.
    const bool haveSource = OwnerOf(mPackagePath, sourceUid, sourceGid);
    const bool haveTarget = OwnerOf(mInstallPath, targetUid, targetGid);
    Log(mLogSeverity, mPackagePath.c_str(), "%s - uid/gid = (%d,%d) -> (%d,%d)", "SetOwnership",
        static_cast<int>(sourceUid), static_cast<int>(sourceGid), static_cast<int>(targetUid),
        static_cast<int>(targetGid));
    // An archive stays as it was downloaded, and equal owners need no change. For example
    // 1000:1000 to 1000:1000 moves on at once, while 1000:1000 to 0:0 goes on to the chown.
    if (mIsArchive || !haveSource || !haveTarget ||
        (sourceUid == targetUid && sourceGid == targetGid)) {
        Log(mLogSeverity, mPackagePath.c_str(), "%s - nothing to do", "SetOwnership");
        MoveIntoPlace();
        return;
    }
    // The first try uses the user's own rights and spares the helper tool. On Linux giving files
    // to another user normally needs privilege, so failing here is expected and not yet an error
    // for the install.
    err = zovhelper_chown(mPackagePath.c_str(), targetUid, targetGid, true);
    if (err == 0) {
        Log(mLogSeverity, mPackagePath.c_str(), "%s - success %s", "SetOwnership",
            "(unauthorized)");
        MoveIntoPlace();
        return;
    }
    Log(mLogSeverity, mPackagePath.c_str(),
        "%s - uid/gid = (%d,%d) -> (%d,%d) got error %d trying without auth, trying with auth",
        "SetOwnership", static_cast<int>(sourceUid), static_cast<int>(sourceGid),
        static_cast<int>(targetUid), static_cast<int>(targetGid), err);
    // The reply may come after the installer is gone. The weak pointer neither keeps the installer
    // alive nor lets the reply touch a dead one.
    const std::weak_ptr<Auth_AppInstaller> weak = WeakSelf();
    HelperTool()->Chown(
        mPackagePath, targetUid, targetGid, true,
        [weak, sourceUid, sourceGid, targetUid, targetGid](int32_t code, const std::string&) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (code != 0) {
                self->Log(eZovLog_Severity_Error, self->mPackagePath.c_str(),
                          "Auth_AppInstaller::SetOwnership - uid/gid = (%d,%d) -> (%d,%d) "
                          "Error(authorized): %d",
                          static_cast<int>(sourceUid), static_cast<int>(sourceGid),
                          static_cast<int>(targetUid), static_cast<int>(targetGid), code);
                self->SetError(keys::kAuthSwupdateChownError);
                return;
            }
            self->Log(self->mLogSeverity, self->mPackagePath.c_str(),
                      "Auth_AppInstaller::SetOwnership - success %s", "(authorized)");
            // The move starts only from the reply, so the item is not placed before its owner has
            // been changed.
            self->MoveIntoPlace();
        });
}

// ---- placing

void Auth_AppInstaller::MoveIntoPlace()
{
    Log(mLogSeverity, ("SRC: " + mPackagePath + " DST: " + mInstallPath).c_str(), "%s",
        "MoveIntoPlace");
    // When the package is a single file, this path cannot exist and the placement falls through to
    // the plain move.
    const std::string script = (fs::path(mPackagePath) / "install.json").string();
    // An archive is the wanted item itself, so it is placed whole and no script is looked for.
    if (mIsArchive) {
        Log(mLogSeverity, mInstallPath.c_str(), "%s: archive download, skipping install executor",
            "MoveIntoPlace");
    } else if (ZovFileUtils::Exists(script)) {
        // Listeners are not told of a move in place on this way; RunInstallScript tells them
        // itself if it has to fall back to the move.
        RunInstallScript(script);
        return;
    }
    ForEachListener([this](Auth_AppInstallListener* l) { l->InstallMovingInPlace(this); });
    MoveRunningCopiesAside();
}

void Auth_AppInstaller::RunInstallScript(const std::string& script)
{
    Log(mLogSeverity, script.c_str(), "%s: Found install.json, using InstallExecutor",
        "Auth_AppInstaller::MoveIntoPlace");
    // The helper is also captured by the completion below, so it lives at least as long as that
    // completion.
    const std::shared_ptr<HelperToolClientBase> helper = HelperTool();
    auto executor = std::make_shared<Auth_InstallExecutor>(Auth_InstallExecutor::Doors{helper});
    // A non-null result is an error. An unreadable script does not fail the install: the same two
    // steps follow as for a package without a script.
    if (executor->LoadFromFile(script) != nullptr) {
        Log(eZovLog_Severity_Warn, script.c_str(),
            "%s: Failed to load install.json, falling back to legacy install",
            "Auth_AppInstaller::MoveIntoPlace");
        ForEachListener([this](Auth_AppInstallListener* l) { l->InstallMovingInPlace(this); });
        MoveRunningCopiesAside();
        return;
    }
    Auth_InstallExecutor::ExecutionContext context;
    context.sourceRoot = mPackagePath;
    context.destRoot = mInstallPath;
    context.elevate = true;
    context.dryRun = false;
    // One level is closed and one opened, so the depth stays the same and the single PopLevel in
    // finish still balances.
    if (mInstallKind == Zov::eInstallItemType_Kelto2ZovcInstaller && mProgress) {
        mProgress->PopLevel();
        mProgress->PushLevel("Installing", 1);
    }
    executor->SetProgress(mProgress);
    const std::weak_ptr<Auth_AppInstaller> weak = WeakSelf();
    // The executor keeps its completion, so the completion holds it through
    // a cell that is emptied after the run (a cycle otherwise).
    auto holder = std::make_shared<std::shared_ptr<Auth_InstallExecutor>>(executor);
    executor->Execute(
        context, nullptr, [weak, holder, helper, dispatch = WeakDispatch()](const char* error) {
            // The local copy keeps the executor alive for the rest of this call. The cell is
            // emptied in a later main-context task, because dropping the last reference here could
            // destroy the completion while it is running.
            const std::shared_ptr<Auth_InstallExecutor> executor = *holder;
            ZovPostToMain(dispatch, [holder] { holder->reset(); });
            // An empty cell means the run has already been completed and released, so a repeated
            // call does nothing.
            if (!executor)
                return;
            const auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                self->Log(eZovLog_Severity_Error, nullptr,
                          "InstallExecutor failed for %s with error %s", self->mAppID.c_str(),
                          error);
                self->SetError(keys::kAuthSwupdateMoveError);
                return;
            }
            self->Log(eZovLog_Severity_Info, nullptr,
                      "InstallExecutor completed successfully for %s", self->mAppID.c_str());
            // Only a real reboot request overwrites the member; a status of none leaves an earlier
            // value standing.
            if (executor->GetRebootStatus() != Zov::eRebootStatus_None)
                self->mRebootStatus = executor->GetRebootStatus();
            // The lambda captures nothing and takes the installer as an argument, so it can be
            // copied into the receipt's completion without prolonging the installer's life.
            const auto finish = [](Auth_AppInstaller& installer) {
                if (installer.mProgress)
                    installer.mProgress->PopLevel();
                installer.SendDownloadedEvent();
            };
            // Without a receipt folder name no receipt is written, and the install ends at once.
            if (self->mReceiptFolderName.empty()) {
                finish(*self);
                return;
            }
            // With folder name "F" and app id "A" the receipt goes to F/A/receipt.json under the
            // receipts folder.
            const std::string receipt = (fs::path(Auth_InstallExecutor::GetReceiptsFolder()) /
                                         self->mReceiptFolderName / self->mAppID / "receipt.json")
                                            .string();
            executor->WriteReceipt(receipt, [weak, finish](const char* failed) {
                const auto installer = weak.lock();
                if (!installer)
                    return;
                // The item is already in place, so a missing receipt is only a warning and the
                // install still ends as a success.
                if (failed)
                    installer->Log(eZovLog_Severity_Warn, nullptr,
                                   "Failed to write install receipt for %s",
                                   installer->mAppID.c_str());
                finish(*installer);
            });
        });
}

void Auth_AppInstaller::MoveRunningCopiesAside()
{
    // Running copies are asked to quit and waited for, then forced, on
    // main-context timers: nothing blocks, and a cancel does not stop it.
    mRunningCopies.clear();
    for (const std::string& bundleID : Auth_Utils::GetBundleIDsForAppName(mAppID)) {
        if (bundleID.empty())
            continue;
        // One process id is noted per bundle id, and it stays the one waited for. Ids without a
        // running process are left out.
        const int32_t pid = ZovSystemUtils::GetRunningAppPid(bundleID);
        if (pid > 0)
            mRunningCopies.emplace_back(bundleID, pid);
    }
    // With an empty list this goes straight on to PlaceByMove.
    AskRunningCopies(0, false);
}

void Auth_AppInstaller::AskRunningCopies(size_t index, bool forced)
{
    // The copies are handled one after another, in at most two passes. With A and B running, where
    // only A quits when asked, the first pass runs through index 0 and 1, the list shrinks to B,
    // and the forced pass handles index 0. If B survives even that, the placement goes ahead all
    // the same.
    if (index >= mRunningCopies.size()) {
        if (!forced && !mRunningCopies.empty()) {
            // Those that have not ended are forced, then waited for again.
            std::vector<std::pair<std::string, int32_t>> left;
            for (const auto& copy : mRunningCopies)
                if (ZovSystemUtils::IsProcessRunning(copy.second))
                    left.push_back(copy);
            mRunningCopies = std::move(left);
            // The index restarts because the list has been replaced. If every copy has ended, the
            // list is empty and this call passes directly to the placement.
            AskRunningCopies(0, true);
            return;
        }
        mRunningCopies.clear();
        PlaceByMove();
        return;
    }
    // Both names refer into mRunningCopies, which the call at the end may replace or clear. The id
    // is therefore passed on by value and nothing is read after that call.
    const auto& [bundleID, pid] = mRunningCopies[index];
    if (!forced) {
        Log(mLogSeverity, nullptr,
            "Auth_AppInstaller::MoveIntoPlace: Waiting for bundle id '%s' and pid %lld to exit. "
            "Timeout %lld sec",
            bundleID.c_str(), static_cast<long long>(pid),
            static_cast<long long>(mTuning.quitWait.count() / 1000));
        // A refused request is only logged. The wait follows anyway, since the process may still
        // end by itself.
        if (!ZovSystemUtils::TerminateApps(bundleID, false))
            Log(eZovLog_Severity_Warn, nullptr,
                "Auth_AppInstaller::MoveIntoPlace: Unable to ask bundle id '%s' to quit",
                bundleID.c_str());
    } else {
        Log(eZovLog_Severity_Warn, nullptr,
            "Auth_AppInstaller::MoveIntoPlace: Terminating bundle id '%s' and process id %lld",
            bundleID.c_str(), static_cast<long long>(pid));
        if (!ZovSystemUtils::TerminateApps(bundleID, true))
            Log(eZovLog_Severity_Error, nullptr,
                "Auth_AppInstaller::MoveIntoPlace: Unable to terminate bundle id '%s' and pid %lld",
                bundleID.c_str(), static_cast<long long>(pid));
    }
    // Each copy gets the full waiting time again in each pass, so one that ignores the request can
    // take twice quitWait.
    WaitForCopy(index, forced, pid, mTuning.quitWait);
}

void Auth_AppInstaller::WaitForCopy(size_t index, bool forced, int32_t pid,
                                    std::chrono::milliseconds left)
{
    // The process is checked before the time left, so a copy that ends during the last step still
    // counts as ended.
    if (!ZovSystemUtils::IsProcessRunning(pid)) {
        AskRunningCopies(index + 1, forced);
        return;
    }
    if (left.count() <= 0) {
        // The reference is used only for the log lines, before AskRunningCopies may change the
        // list.
        const std::string& bundleID = mRunningCopies[index].first;
        if (forced)
            Log(eZovLog_Severity_Error, nullptr,
                "Auth_AppInstaller::MoveIntoPlace: Bundle id '%s' and pid %lld timed out waiting "
                "to exit after terminate!",
                bundleID.c_str(), static_cast<long long>(pid));
        else
            Log(eZovLog_Severity_Warn, nullptr,
                "Auth_AppInstaller::MoveIntoPlace: Bundle id '%s' and pid %lld timed out waiting "
                "to exit!",
                bundleID.c_str(), static_cast<long long>(pid));
        AskRunningCopies(index + 1, forced);
        return;
    }
    // The last step is shortened to the time left, so the waits add up to the limit: 250 ms with a
    // poll of 100 ms gives 100, 100 and 50, and then the timeout.
    const std::chrono::milliseconds step = std::min(mTuning.quitPoll, left);
    PostMainAfter(step, [weak = WeakSelf(), index, forced, pid, left, step] {
        if (const auto self = weak.lock())
            self->WaitForCopy(index, forced, pid, left - step);
    });
}

void Auth_AppInstaller::PlaceByMove()
{
    // The wait for running copies goes on after a cancel; this is where the cancel takes effect,
    // before anything at the target is touched.
    if (mCancelled)
        return;
    const std::weak_ptr<Auth_AppInstaller> weak = WeakSelf();
    // The parent folder has to exist before a rename into it can work, so the move is done in the
    // completion.
    Auth_FileIO::HelperToolParentMkdirIfNeeded(
        HelperTool(), mInstallPath, [weak](const char* error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                self->Log(
                    eZovLog_Severity_Error, fs::path(self->mInstallPath).parent_path().c_str(),
                    "%s - Cannot create apps default folder:", "Auth_AppInstaller::MoveIntoPlace");
                self->SetError(keys::kAuthSwupdateMoveError);
                return;
            }
            // The presence of the target picks the operation, and the same answer is reused for
            // the helper tool and for the copy, so all attempts treat the target alike.
            const bool existed = ZovFileUtils::Exists(self->mInstallPath);
            const int res =
                existed ? zovhelper_swap(self->mPackagePath.c_str(), self->mInstallPath.c_str())
                        : zovhelper_move(self->mPackagePath.c_str(), self->mInstallPath.c_str());
            if (res == 0) {
                self->PlacedBy("unauthenticated move");
                return;
            }
            // A rename cannot cross file systems whatever the rights, so this is sorted out before
            // the helper tool is tried.
            if (res == EXDEV) {
                self->PlaceAcrossVolumes(existed);
                return;
            }
            self->Log(self->mLogSeverity, self->mPackagePath.c_str(),
                      "Auth_AppInstaller::MoveIntoPlace - got res %d from unauthenticated, trying "
                      "authentication",
                      res);
            // One reply serves both Swap and Move. It is the last attempt, so a non-zero code ends
            // the install with the move error.
            auto reply = [weak](int32_t code, const std::string&) {
                const auto installer = weak.lock();
                if (!installer)
                    return;
                if (code != 0) {
                    installer->Log(eZovLog_Severity_Error, installer->mPackagePath.c_str(),
                                   "Auth_AppInstaller::MoveIntoPlace Error(authenticated): %d",
                                   code);
                    installer->SetError(keys::kAuthSwupdateMoveError);
                    return;
                }
                installer->PlacedBy("authenticated move");
            };
            if (existed)
                self->HelperTool()->Swap(self->mPackagePath, self->mInstallPath, reply);
            else
                self->HelperTool()->Move(self->mPackagePath, self->mInstallPath, reply);
        });
}

void Auth_AppInstaller::PlaceAcrossVolumes(bool existed)
{
    // The unpacked bundle lies on another file system than its target: a
    // copy to a free name beside the target (off the main context), which
    // then takes the target's place by renames, so the old bundle stays whole
    // until the new one stands beside it; the helper tool repeats what the
    // user's rights cannot do. The old bundle goes once the swap is done.
    Log(mLogSeverity, mPackagePath.c_str(),
        "Auth_AppInstaller::MoveIntoPlace - another file system, copying beside the target");
    // The flag for an existing target is used only to word the success message; it is not passed
    // to the move.
    Auth_FileIO::HelperToolSmartMove(
        HelperTool(), mPackagePath, mInstallPath, false, {},
        [weak = WeakSelf(), existed](const char* error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                self->Log(eZovLog_Severity_Error, self->mPackagePath.c_str(),
                          "Auth_AppInstaller::MoveIntoPlace Error(copy): %s", error);
                self->SetError(keys::kAuthSwupdateMoveError);
                return;
            }
            self->PlacedBy(existed ? "copy and swap" : "copy");
        });
}

void Auth_AppInstaller::PlacedBy(const char* method)
{
    // The direct move, the helper tool and the copy all end here, while an install script ends
    // through its own finish. The method text is only logged.
    Log(mLogSeverity, mPackagePath.c_str(), "Auth_AppInstaller::MoveIntoPlace - success(%s)",
        method);
    if (mProgress)
        mProgress->PopLevel();
    SendDownloadedEvent();
}
