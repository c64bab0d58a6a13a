// The install engine's removals: a receipt's files and folders, the parent
// folders they leave empty, and the superseded plug-ins' bundles. Recorded
// paths come from files the user can edit, so a removal reaches the helper
// tool only for a path whose resolved parent lies below an install root.

#include "service/install/Auth_Uninstall.h"

#include "service/core/Auth_FileIO.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallExecutor.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Pass the bare suffix of a category, such as Authlib: it is pasted onto eZovLog_Category_. The
// arguments are evaluated after the level test passes, so an argument with a side effect would act
// or not depending on the log settings. The do/while(0) keeps the macro one statement, so it works
// in an if without braces.
#define UNI_LOG(category, severity, ...)                                                           \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, severity))                          \
            ZovLog::Printf(eZovLog_Category_##category, severity, __VA_ARGS__);                    \
    } while (0)
// Takes a text, in this file a path or bundle, as a separate argument and not as part of the
// format string, so the caller's format has no placeholder for it.
#define UNI_LOG_TEXT(category, severity, text, ...)                                                \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, severity))                          \
            ZovLog::PrintfWithText(eZovLog_Category_##category, severity, (text), __VA_ARGS__);    \
    } while (0)

namespace {

namespace fs = std::filesystem;
using Completion = Auth_FileIO::Completion;

constexpr auto eError = eZovLog_Severity_Error;
constexpr auto eWarn = eZovLog_Severity_Warn;
constexpr auto eInfo = eZovLog_Severity_Info;
constexpr auto eMoreInfo = eZovLog_Severity_MoreInfo;
constexpr auto eDebug = eZovLog_Severity_Debug;
constexpr const char* kFileIoError = ZovSrv_ErrorKeys::kAuthFileIoError;

// Posted, so that a caller never meets its completion inside its own call.
void Complete(const Completion& completion, const char* key)
{
    // Callers may leave the completion empty; then nothing is posted.
    if (!completion)
        return;
    // The lambda keeps the key as a bare pointer and runs later, so the key must outlive this
    // call. Constants such as kFileIoError do; a c_str() of a local string would not.
    ZovDispatch::PostOnMainOrRun([completion, key] { completion(key); });
}

// The path itself is examined and a link is not followed, so a link whose target is gone still
// counts as present and can be removed.
bool ExistsOrIsLink(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The path lexically normal and without a trailing separator.
fs::path Normal(const std::string& text)
{
    fs::path path = fs::path(text).lexically_normal();
    // A trailing separator leaves an empty file name: "/a/b/" becomes "/a/b". Without this step
    // parent_path() would return the folder itself and not the one above, and string comparisons
    // with the protected set would miss. The root stays "/", being its own parent.
    if (path.has_parent_path() && path.filename().empty())
        path = path.parent_path();
    return path;
}

// Inserts the folder and each folder above it up to the root: "/usr/lib" adds "/usr/lib", "/usr"
// and "/". The walk ends at the path that is its own parent.
void AddWithAncestors(std::set<std::string>& folders, const fs::path& folder)
{
    // A folder getter that yields an empty or relative path adds nothing to the set.
    if (folder.empty() || !folder.is_absolute())
        return;
    for (fs::path at = Normal(folder.string());; at = at.parent_path()) {
        folders.insert(at.string());
        if (at == at.parent_path())
            break;
    }
}

// The protected folders with every ancestor, read from the folder getters
// (a moved home or system prefix moves them).
std::set<std::string> ProtectedFolders()
{
    const fs::path share = ZovFileUtils::GetSharedApplicationSupportFolder();
    const fs::path receipts = ZovFileUtils::GetVadazidFolder() / "receipts";
    const fs::path folders[] = {share.parent_path(),
                                share.parent_path() / "lib",
                                share,
                                ZovFileUtils::GetSharedCompanyFolder(),
                                ZovFileUtils::GetCompanyPlugInsFolder(),
                                ZovFileUtils::GetVadazidContentFolder(),
                                receipts,
                                receipts / "plugins",
                                ZovFileUtils::GetVst3SystemFolder(),
                                ZovFileUtils::GetVstSystemFolder(),
                                ZovFileUtils::GetAuSystemFolder(),
                                ZovFileUtils::GetAaxSystemFolder(),
                                "/home",
                                ZovFileUtils::GetHomeFolder()};
    // Because the ancestors are in the set too, everything above a protected folder is protected,
    // which lets the upward walk in CleanupEmptyParentDirs stop at the first hit.
    std::set<std::string> protectedFolders;
    for (const fs::path& folder : folders)
        AddWithAncestors(protectedFolders, folder);
    return protectedFolders;
}

// Every folder directly in /home is protected too.
bool IsProtected(const std::set<std::string>& folders, const std::string& path)
{
    if (path.empty())
        return false;
    const fs::path normal = Normal(path);
    // The set holds strings made by Normal, so the query must take the same form before the
    // lookup. The comparison is by text; links are not resolved.
    return normal.parent_path() == "/home" || folders.count(normal.string()) != 0;
}

// One removal run of UninstallFromReceipt or of the superseded bundles:
// the removals outstanding and whether one failed.
struct Countdown {
    // Must hold the full number of removals before the first one starts; counting up as they are
    // started could let an early completion reach zero while others are still to come.
    int32_t mRemaining = 0;
    bool mFailed = false;
};

// Last step of a receipt removal. With an error the receipt stays, so the recorded paths are still
// known to a later attempt; with null the whole folder that holds the receipt goes, not just the
// file, so a receipt needs a folder of its own.
void RemoveReceiptFolder(const Auth_FileIO::HelperTool& helper, const std::string& receiptPath,
                         const char* result, const Completion& completion)
{
    if (result != nullptr) {
        UNI_LOG_TEXT(Authlib, eWarn, receiptPath.c_str(),
                     "%s - a recorded path stayed, the receipt is kept", "UninstallFromReceipt");
        Complete(completion, result);
        return;
    }
    // A receipt folder that cannot be removed does not fail the uninstall: the error is dropped
    // and null is reported, since the recorded files are already dealt with.
    Auth_Uninstall::RemoveConfinedIfNeeded(
        helper, fs::path(receiptPath).parent_path().string(),
        [completion](const char*) { Complete(completion, nullptr); });
}

// Gathers the paths of the receipt's "copy" actions, starts all their removals, and lets the last
// completion go on to CleanupEmptyParentDirs and then RemoveReceiptFolder. The receipt must be a
// JSON object, which UninstallFromReceipt has checked.
void RemoveRecordedFiles(const Auth_FileIO::HelperTool& helper, const std::string& receiptPath,
                         const std::string& name, const std::shared_ptr<ZovJsonDocument>& receipt,
                         const Completion& completion)
{
    std::vector<std::string> paths;
    const ZovJsonValue* actions = receipt->HasMember("actions") ? &(*receipt)["actions"] : nullptr;
    if (actions != nullptr && actions->IsArray())
        for (const ZovJsonValue& action : actions->GetArray()) {
            // The receipt can be edited by hand, so the shape of each entry is tested before its
            // members are read; a malformed entry is passed over and the rest still count.
            if (!action.IsObject() || action.MemberCount() == 0 || !action.HasMember("type") ||
                !action.HasMember("path"))
                continue;
            const ZovJsonValue& type = action["type"];
            const ZovJsonValue& path = action["path"];
            if (!type.IsString() || std::string(type.GetString()) != "copy" || !path.IsString())
                continue;
            const std::string text = path.GetString();
            // A refused path is skipped with a warning and does not count as a failed removal.
            if (!Auth_Uninstall::IsPlainAbsolute(text)) {
                UNI_LOG_TEXT(Authlib, eWarn, text.c_str(),
                             "%s - recorded path for %s is not absolute and plain, skipped",
                             "UninstallFromReceipt", name.c_str());
                continue;
            }
            // Stored in normal form, so "/a/b/../c/" is removed as "/a/c" and the later walk over
            // parent folders starts from the same text.
            paths.push_back(Normal(text).string());
        }
    // Nothing to remove is a success, so the receipt folder still goes. The return is also needed
    // because the countdown below would never reach zero if no removal were started.
    if (paths.empty()) {
        UNI_LOG(Authlib, eWarn, "%s - receipt for %s has no copy entries, skipping file removal",
                "operator()", name.c_str());
        RemoveReceiptFolder(helper, receiptPath, nullptr, completion);
        return;
    }
    UNI_LOG(Authlib, eInfo, "%s - removing %zu files for %s", "operator()", paths.size(),
            name.c_str());
    auto run = std::make_shared<Countdown>();
    // Read the size before the next line moves the vector away; afterwards it would no longer give
    // the count.
    run->mRemaining = static_cast<int32_t>(paths.size());
    // The completions run after this function has returned, and the cleanup needs the full list,
    // so they share ownership of it.
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(paths));
    for (const std::string& path : *shared)
        Auth_Uninstall::RemoveConfinedIfNeeded(
            helper, path,
            [helper, run, shared, path, name, receiptPath, completion](const char* error) {
                if (error != nullptr) {
                    run->mFailed = true;
                    UNI_LOG_TEXT(Authlib, eWarn, path.c_str(), "%s - failed to remove for %s",
                                 "operator()", name.c_str());
                } else {
                    UNI_LOG_TEXT(Authlib, eMoreInfo, path.c_str(), "%s - removed for %s",
                                 "operator()", name.c_str());
                }
                // Whichever removal finishes last carries on. With three paths and one failure the
                // count goes 3, 2, 1, 0, and the third completion passes on kFileIoError even if
                // its own removal succeeded.
                if (--run->mRemaining != 0)
                    return;
                const char* result = run->mFailed ? kFileIoError : nullptr;
                // The cleanup runs after a partial failure too; a folder that still holds a file
                // is not empty and stays. Its own outcome is ignored, and the result taken above
                // decides whether the receipt is kept.
                Auth_Uninstall::CleanupEmptyParentDirs(
                    helper, *shared, [helper, receiptPath, result, completion](const char*) {
                        RemoveReceiptFolder(helper, receiptPath, result, completion);
                    });
            });
}

// The preflight script of a receipt: "schemaVersion" and a copy of its
// uninstall preflight as "steps".
ZovJsonDocumentPtr BuildPreflight(const ZovJsonValue& preflight)
{
    // The caller must have checked that the preflight is an array, as UninstallFromReceipt does;
    // it is iterated here without a test.
    auto script = std::make_shared<ZovJsonDocument>();
    script->SetObject();
    ZovJsonAllocator& allocator = script->GetAllocator();
    script->AddMember(ZovJsonValue(ZovJson::StringRef("schemaVersion")),
                      ZovJsonValue(ZovJson::StringRef("1.0")), allocator);
    ZovJsonValue steps(ZovJson::kArrayType);
    // Each action is copied with the script's own allocator, because the script is a document
    // separate from the receipt.
    for (const ZovJsonValue& action : preflight.GetArray())
        steps.PushBack(ZovJsonValue(action, allocator), allocator);
    script->AddMember(ZovJsonValue(ZovJson::StringRef("steps")), steps, allocator);
    return script;
}

} // namespace

// Judges the normal form, not the text as written: "/opt/a/../b" passes, as "/opt/b". Callers
// therefore have to go on with Normal(text). Empty and relative texts are refused.
bool Auth_Uninstall::IsPlainAbsolute(const std::string& text)
{
    const fs::path path(text);
    if (!path.is_absolute())
        return false;
    for (const fs::path& element : path.lexically_normal())
        if (element == "..")
            return false;
    return true;
}

// Returns the path with its parent's links resolved if that lies under an install root, and an
// empty string for every refusal, so callers must test for empty before using the result.
std::string Auth_Uninstall::GetConfinedPath(const std::string& path)
{
    if (!IsPlainAbsolute(path))
        return {};
    const fs::path normal = Normal(path);
    // The root is its own parent and has no last element to remove, so it is refused.
    if (normal == normal.parent_path())
        return {};
    std::error_code ec;
    // Links are resolved in the parent alone. If "/p/plug" is a link to "/data", then "/p/plug/x"
    // becomes "/data/x" and is judged by where it really lies. The last element stays unresolved,
    // so a link there is removed itself and not what it points to. A parent that does not exist is
    // an error, hence a refusal.
    const fs::path parent = fs::canonical(normal.parent_path(), ec);
    if (ec)
        return {};
    const fs::path resolved = parent / normal.filename();
    return Auth_FileIO::IsUnderInstallRoot(resolved.string()) ? resolved.string() : std::string();
}

// Tries a plain removal first and turns to the helper tool when that fails, and then just for a
// path GetConfinedPath accepts. The completion gets null on success or when nothing was there,
// otherwise an error key.
void Auth_Uninstall::RemoveConfinedIfNeeded(const HelperTool& helper, const std::string& path,
                                            Completion completion)
{
    // An absent path is a success, so an uninstall can be repeated after some of its files have
    // gone.
    if (!ExistsOrIsLink(path)) {
        Complete(completion, nullptr);
        return;
    }
    // The plain removal off the main context; the confinement and the tool
    // back on it.
    Auth_FileIO::RemoveTreeAsync(path, [helper, path, completion](int error) {
        // The completion can be called directly here, without posting, because this already runs
        // in the callback of the asynchronous removal.
        if (error == 0) {
            if (completion)
                completion(nullptr);
            return;
        }
        const std::string confined = GetConfinedPath(path);
        if (confined.empty()) {
            UNI_LOG_TEXT(AuthDownload, eWarn, path.c_str(),
                         "%s: not below an install root, the helper tool is not asked",
                         "RemoveConfinedIfNeeded");
            if (completion)
                completion(kFileIoError);
            return;
        }
        // The tool gets the resolved path that was checked, not the recorded one, so the check and
        // the removal concern the same location.
        Auth_FileIO::HelperToolRemoveIfNeeded(helper, confined, completion);
    });
}

void Auth_Uninstall::UninstallFromReceipt(const HelperTool& helper, const std::string& receiptPath,
                                          const std::string& name, Completion completion,
                                          std::shared_ptr<Zov::ERebootStatus> rebootStatus)
{
    auto receipt = std::make_shared<ZovJsonDocument>();
    std::string errorText;
    // An unreadable receipt gives no list of files, so nothing is removed and null is reported;
    // the receipt is left where it is.
    if (!ZovVar::FromFile(*receipt, receiptPath, errorText) || !receipt->IsObject()) {
        UNI_LOG(Authlib, eWarn, "%s - no valid receipt for %s (%s), skipping file removal",
                "UninstallFromReceipt", name.c_str(), errorText.c_str());
        Complete(completion, nullptr);
        return;
    }
    const ZovJsonValue* preflight =
        receipt->HasMember("uninstallPreflight") ? &(*receipt)["uninstallPreflight"] : nullptr;
    // Without preflight actions the recorded files are removed straight away.
    if (preflight == nullptr || !preflight->IsArray() || preflight->Empty()) {
        RemoveRecordedFiles(helper, receiptPath, name, receipt, completion);
        return;
    }
    UNI_LOG(Authlib, eInfo, "%s - running %u uninstall preflight actions for %s",
            "UninstallFromReceipt", static_cast<unsigned>(preflight->Size()), name.c_str());
    // Without a client the preflight's helper steps answer "no_connection".
    const HelperTool client = helper ? helper : std::make_shared<HelperToolClient>();
    auto executor = std::make_shared<Auth_InstallExecutor>(Auth_InstallExecutor::Doors{client});
    // A non-null return means the script was not accepted. The preflight is then skipped and the
    // file removal goes ahead, just as it does when a preflight fails while running.
    if (executor->LoadFromVar(BuildPreflight(*preflight)) != nullptr) {
        UNI_LOG(Authlib, eWarn, "%s - failed to load preflight actions for %s, skipping",
                "UninstallFromReceipt", name.c_str());
        RemoveRecordedFiles(helper, receiptPath, name, receipt, completion);
        return;
    }
    // The executor lives until its completion has run; its release is posted
    // so that it never ends inside its own call.
    auto holder = std::make_shared<std::shared_ptr<Auth_InstallExecutor>>(executor);
    Auth_InstallExecutor::ExecutionContext context;
    context.elevate = true;
    context.dryRun = false;
    executor->Execute(
        context, {},
        [holder, client, receipt, receiptPath, name, completion, rebootStatus](const char* error) {
            if (error != nullptr)
                UNI_LOG(Authlib, eWarn, "%s - preflight failed for %s (non-fatal), continuing",
                        "operator()", name.c_str());
            if (*holder) {
                const Zov::ERebootStatus status = (*holder)->GetRebootStatus();
                // Written when the preflight asks for something other than None, so a status the
                // caller already holds is not cleared. This precedes the file removal, so the
                // value is in place when the completion runs.
                if (rebootStatus && status != Zov::eRebootStatus_None)
                    *rebootStatus = status;
            }
            // Emptying the holder lets go of the executor even if a copy of this callback, which
            // owns the holder, lives on inside it.
            ZovDispatch::PostOnMain([holder] { holder->reset(); });
            RemoveRecordedFiles(client, receiptPath, name, receipt, completion);
        });
}

// Collects the parent folders of the paths, sorts them deepest first, then removes the empty ones
// one after another. The completion always gets null: a folder that stays is no failure.
void Auth_Uninstall::CleanupEmptyParentDirs(const HelperTool& helper,
                                            const std::vector<std::string>& paths,
                                            Completion completion)
{
    const std::set<std::string> protectedFolders = ProtectedFolders();
    std::set<std::string> seen;
    std::vector<std::string> candidates;
    for (const std::string& text : paths) {
        if (text.empty())
            continue;
        for (fs::path folder = Normal(text).parent_path(); !folder.empty();
             folder = folder.parent_path()) {
            // A folder seen before had its ancestors walked then, so the climb can stop. With "/x"
            // protected, "/x/v/a/1" adds "/x/v/a" and "/x/v", and "/x/v/a/2" stops at once.
            if (folder == folder.parent_path() || IsProtected(protectedFolders, folder.string()) ||
                !seen.insert(folder.string()).second)
                break;
            candidates.push_back(folder.string());
        }
    }
    // A folder's path is longer than its parent's, so sorting by length puts children first:
    // "/x/v/a" goes before "/x/v", which may become empty through that removal.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    struct Loop {
        std::vector<std::string> mCandidates;
        size_t mIndex = 0;
        Completion mCompletion;
    };
    auto loop = std::make_shared<Loop>(Loop{std::move(candidates), 0, std::move(completion)});
    // Each step examines one folder; a removal goes on from its completion.
    auto step = std::make_shared<std::function<void()>>();
    *step = [helper, loop, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        while (loop->mIndex < loop->mCandidates.size()) {
            // The index moves on before the folder is examined, so a folder that cannot be removed
            // is not tried again.
            const std::string folder = loop->mCandidates[loop->mIndex++];
            std::error_code ec;
            // The status does not follow links, so a link to a folder is left alone; a folder
            // already gone is passed over as well.
            if (!fs::is_directory(fs::symlink_status(folder, ec)))
                continue;
            bool empty = true;
            fs::directory_iterator entries(folder, ec);
            if (ec)
                continue;
            for (; entries != fs::directory_iterator(); entries.increment(ec)) {
                // A folder holding nothing but .DS_Store, which the macOS Finder writes, counts as
                // empty; the tree removal takes that file along.
                if (ec || entries->path().filename() != ".DS_Store") {
                    empty = false;
                    break;
                }
            }
            if (!empty)
                continue;
            UNI_LOG_TEXT(AuthDownload, eInfo, folder.c_str(), "%s - removing empty directory",
                         "CleanupEmptyParentDirs");
            // The function keeps just a weak pointer to itself, since a strong one would be a
            // cycle that is never freed. The lock taken here keeps it alive until the removal's
            // completion has called it again.
            const std::shared_ptr<std::function<void()>> next = weakStep.lock();
            Auth_Uninstall::RemoveConfinedIfNeeded(
                helper, folder, [folder, next](const char* error) {
                    if (error != nullptr)
                        UNI_LOG_TEXT(AuthDownload, eWarn, folder.c_str(),
                                     "%s - failed to remove empty directory (non-fatal)",
                                     "CleanupEmptyParentDirs");
                    if (next)
                        (*next)();
                });
            // Leaves the loop while the removal is under way; the completion re-enters it at the
            // next index. Going on here would examine the parent while its child may still exist.
            return;
        }
        // Reached once the candidates are used up, or at once when there were none.
        Complete(loop->mCompletion, nullptr);
    };
    // The removals' completions hold the step; the first call holds it here.
    (*step)();
}

// Reads the folder getters and builds the set anew for each call; for many paths, build the set
// once as CleanupEmptyParentDirs does.
bool Auth_Uninstall::IsProtectedFolder(const std::string& path)
{
    return IsProtected(ProtectedFolders(), path);
}

void Auth_Uninstall::RemoveVarnelLabsPluginsIfNecessary(const HelperTool& helper,
                                                        const std::string& id,
                                                        Completion completion)
{
    // Maps the id of a plug-in to the base name shared by the bundles to remove.
    static const std::map<std::string, std::string> kSuccessors = {
        {"zovra_vessa_mic_collection", "Varnel Labs Vessa"},
        {"zovra_vessa_mic_collection_180", "Varnel Labs Vessa 180"}};
    UNI_LOG(AuthDownload, eDebug, "%s", "RemoveVarnelLabsPluginsIfNecessary");
    const auto found = kSuccessors.find(id);
    // An id outside the table is an error, and no file is touched.
    if (found == kSuccessors.end()) {
        UNI_LOG(AuthDownload, eError, "%s: called with wrong plugin id: %s",
                "RemoveVarnelLabsPluginsIfNecessary", id.c_str());
        Complete(completion, kFileIoError);
        return;
    }
    // The folders are read at each call, so a moved system prefix moves them.
    const std::string& name = found->second;
    // One base name gives four bundles, one for each plug-in format, each in that format's system
    // folder.
    const std::vector<std::string> bundles = {
        (ZovFileUtils::GetVst3SystemFolder() / (name + ".vst3")).string(),
        (ZovFileUtils::GetAaxSystemFolder() / (name + ".aaxplugin")).string(),
        (ZovFileUtils::GetVstSystemFolder() / (name + ".vst")).string(),
        (ZovFileUtils::GetAuSystemFolder() / (name + ".component")).string()};
    auto run = std::make_shared<Countdown>();
    run->mRemaining = static_cast<int32_t>(bundles.size());
    // These paths are built from the folder getters and fixed names, not read from a receipt, so
    // they go to the helper tool routine without GetConfinedPath.
    for (const std::string& bundle : bundles)
        Auth_FileIO::HelperToolRemoveIfNeeded(
            helper, bundle, [run, bundle, completion](const char* error) {
                if (error != nullptr) {
                    UNI_LOG_TEXT(AuthDownload, eError, bundle.c_str(),
                                 "Auth_FileIO::RemoveVarnelLabsPluginsIfNecessary, "
                                 "Auth_FileIO::HelperToolRemoveIfNeeded returned error: %s",
                                 error);
                    // A failure is noted and the other bundles are still removed; the last
                    // completion reports kFileIoError if at least one failed.
                    run->mFailed = true;
                }
                if (--run->mRemaining == 0 && completion)
                    completion(run->mFailed ? kFileIoError : nullptr);
            });
}
