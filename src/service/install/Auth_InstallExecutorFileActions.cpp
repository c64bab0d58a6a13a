// Auth_InstallExecutor's file actions: mkdir, copy (with the merge copy that
// adds only new files), include and install_kext.

#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClientBase.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_InstallExecutorLog.h"
#include "service/install/Auth_InstallScriptRules.h"
#include "service/install/Auth_StagedPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

using namespace Auth_InstallExecutorLog;

namespace {

namespace fs = std::filesystem;
using Completion = Auth_InstallExecutor::Completion;
using Auth_InstallScriptRules::Join;

// Carries out the install script actions that put things on disk, going through the helper tool or
// a staged copy where the context calls for it. The handlers resolve the action's paths, report
// success early on a dry run, and in mkdir, copy and install_kext check paths against the install
// roots before the helper sees them. Work is asynchronous: follow-up steps such as chmod and chown
// are wrapped around the caller's completion before the main operation starts, and an error skips
// the steps still to come. A null error means success. An include runs a child executor and, if
// that succeeds, takes over its results.
constexpr int kMaxIncludeDepth = 16;
const char* const kFileIoError = ZovSrv_ErrorKeys::kAuthFileIoError;

// Sets exactly `mode` unless the path already has it; repeats after EINTR.
// 0, or the errno of the failure.
int PlainChmod(const std::string& path, uint16_t mode)
{
    struct stat st {};
    // The mask drops the file type bits, so a folder whose st_mode is 040755 matches a mode of
    // 0755. The early return also lets a path pass that already has the right mode but belongs to
    // another user, where chmod would be refused. If stat fails, chmod is still tried and its
    // errno is reported.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == mode)
        return 0;
    int rc = 0;
    do {
        rc = ::chmod(path.c_str(), mode);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Follows symlinks, so a link to a folder counts as a folder. The error_code overload keeps a
// missing or unreadable path from throwing; the answer is then false.
bool IsDirectory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string LastComponent(const std::string& path)
{
    // A path ending in a slash has an empty filename in std::filesystem, so the name is taken from
    // its parent: "pkg/Tool.app/" has the parent "pkg/Tool.app" and yields "Tool.app", the same as
    // without the slash.
    fs::path p(path);
    if (p.has_filename())
        return p.filename().string();
    return p.parent_path().filename().string();
}

} // namespace

// Gate for paths that may be handed to the helper tool: the path has to be confined to the source
// or destination root of the current context. It logs a refusal under the caller's name but calls
// no completion, so the caller must report the error itself and stop.
bool Auth_InstallExecutor::MayReachHelper(const char* caller, const std::string& path) const
{
    if (Auth_InstallScriptRules::IsConfined(path, {mContext.sourceRoot, mContext.destRoot}))
        return true;
    AIE_LOG_TEXT(eError, path.c_str(), "%s - path outside install roots", caller);
    return false;
}

// ---- mkdir

void Auth_InstallExecutor::ExecuteMkdir(const Action& action, Completion completion)
{
    std::string path = ExpandVariables(action.path, mContext);
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteMkdir: Creating directory: %s", path.c_str());
    // A folder inside a tree being staged is made in its staged copy.
    if (mContext.placement)
        if (std::optional<std::string> inside = mContext.placement->Inside(path))
            path = std::move(*inside);
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteMkdir: DRY RUN - would create directory");
        completion(nullptr);
        return;
    }
    const bool elevated = mContext.elevate;
    // Checked after the staging rewrite, so it judges the path that will really be created.
    // Without elevation the folder is made with this process's own rights and the check is not
    // needed.
    if (elevated && !MayReachHelper("Auth_InstallExecutor::ExecuteMkdir", path)) {
        completion(kFileIoError);
        return;
    }
    Completion next = std::move(completion);
    // A negative fileMode means the script gave none; the caller's completion is then used as it
    // is. Otherwise it is wrapped so that the mode is set after the folder exists and before
    // success is reported.
    if (action.fileMode >= 0) {
        const uint16_t widened = Auth_InstallScriptRules::WidenDirectoryMode(
            static_cast<uint16_t>(action.fileMode & 0xFFFF));
        // The callback gets copies of the helper pointer and the values it needs instead of this,
        // so it does not depend on the executor still being alive when it runs.
        const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
        next = [path, widened, elevated, helper, done = std::move(next)](const char* error) {
            if (error) {
                done(error);
                return;
            }
            if (elevated) {
                helper->Chmod(
                    path, widened, false, [done](int32_t code, const std::string& message) {
                        if (code != 0)
                            AIE_LOG(eError,
                                    "Auth_InstallExecutor::ExecuteMkdir: Chmod failed: %d %s", code,
                                    message.c_str());
                        done(code == 0 ? nullptr : kFileIoError);
                    });
                return;
            }
            if (const int rc = PlainChmod(path, widened); rc != 0) {
                AIE_LOG(eError, "Auth_InstallExecutor::ExecuteMkdir: chmod failed: %s",
                        std::strerror(rc));
                done(kFileIoError);
                return;
            }
            done(nullptr);
        };
    }
    if (elevated) {
        Auth_FileIO::HelperToolMkdirIfNeeded(mDoors.helper, path, std::move(next));
        return;
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing also counts as
    // present. Ending through next, not the bare completion, means that a folder that was already
    // there still gets the requested mode.
    if (fs::exists(fs::symlink_status(path, ec)) || ZovFileUtils::Exists(path)) {
        next(nullptr);
        return;
    }
    fs::create_directories(path, ec);
    next(ec ? kFileIoError : nullptr);
}

// ---- copy

void Auth_InstallExecutor::ExecuteCopy(const Action& action, Completion completion)
{
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteCopy";
    const std::string source = SourcePath(action.from);
    std::string dest = ExpandVariables(action.to, mContext);
    // A trailing separator means "into this folder": copying "pkg/Tool.app" to "/Applications/"
    // gives "/Applications/Tool.app". Without it, dest names the copied item itself.
    if (!dest.empty() && (dest.back() == '/' || dest.back() == '\\'))
        dest = Join(dest, LastComponent(source));
    AIE_LOG(eInfo, "%s: Source: %s", kName, source.c_str());
    AIE_LOG(eInfo, "%s: Dest: %s", kName, dest.c_str());
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would copy", kName);
        completion(nullptr);
        return;
    }
    if (!ZovFileUtils::Exists(source)) {
        AIE_LOG(eError, "%s: Source does not exist", kName);
        completion(kFileIoError);
        return;
    }
    // Both modes can reach the helper tool: the plain copy falls back on it,
    // and the elevated move takes the source away as root.
    if (!MayReachHelper(kName, dest) || !MayReachHelper(kName, source)) {
        completion(kFileIoError);
        return;
    }
    // Three cases: a dest inside a tree already being staged is redirected to the staged copy; one
    // that may be replaced or does not exist yet is staged now; an existing one with
    // overwrite=false keeps its live path, so the merge below works on the real folder. An empty
    // result from Stage means failure.
    if (const std::shared_ptr<Auth_StagedPlacement>& placement = mContext.placement) {
        if (std::optional<std::string> inside = placement->Inside(dest)) {
            dest = std::move(*inside);
        } else if (action.overwrite || !ZovFileUtils::Exists(dest)) {
            dest = placement->Stage(dest);
            if (dest.empty()) {
                completion(kFileIoError);
                return;
            }
        }
    }
    const bool elevated = mContext.elevate;
    // Tests dest after the staging rewrite. A source that is not a folder has nothing to merge and
    // is skipped as a success, while a folder adds the files that dest lacks.
    if (!action.overwrite && ZovFileUtils::Exists(dest)) {
        if (!IsDirectory(source)) {
            AIE_LOG(eInfo, "%s: Destination exists and overwrite=false, skipping", kName);
            completion(nullptr);
            return;
        }
        AIE_LOG(eInfo, "%s: Destination dir exists and overwrite=false, merging new files", kName);
        ExecuteMergeCopyNoOverwrite(source, dest, action.fileMode, std::move(completion));
        return;
    }

    const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
    // The chain is built from the end backwards: chown wraps the caller's completion first, then
    // chmod wraps chown. At run time the order is therefore copy, chmod, chown, completion, and
    // swapping the two blocks would swap these steps.
    Completion chain = std::move(completion);
    if (!action.owner.empty() || !action.group.empty()) {
        chain = [dest, elevated, owner = action.owner, group = action.group, helper,
                 done = std::move(chain)](const char* error) {
            if (error) {
                done(error);
                return;
            }
            // Names are resolved before the elevation test, so an unknown owner or group fails the
            // action even where the chown itself would be skipped.
            const auto uid = Auth_InstallScriptRules::ResolveUser(owner);
            if (!uid) {
                AIE_LOG(eError, "%s: Unknown owner '%s'", kName, owner.c_str());
                done(kFileIoError);
                return;
            }
            const auto gid = Auth_InstallScriptRules::ResolveGroup(group);
            if (!gid) {
                AIE_LOG(eError, "%s: Unknown group '%s'", kName, group.c_str());
                done(kFileIoError);
                return;
            }
            // Without elevation, ownership is left as the copy made it and the action still
            // succeeds, with only a warning in the log.
            if (!elevated) {
                AIE_LOG(eWarn, "%s: chown requested but helper tool unavailable, skipping", kName);
                done(nullptr);
                return;
            }
            helper->Chown(dest, *uid, *gid, true, [done](int32_t code, const std::string& message) {
                if (code != 0)
                    AIE_LOG(eError, "%s: Chown failed: %d %s", kName, code, message.c_str());
                done(code == 0 ? nullptr : kFileIoError);
            });
        };
    }
    if (action.fileMode >= 0) {
        const auto mode = static_cast<uint16_t>(action.fileMode & 0xFFFF);
        chain = [dest, elevated, mode, helper, done = std::move(chain)](const char* error) {
            if (error) {
                done(error);
                return;
            }
            if (elevated) {
                helper->Chmod(dest, mode, true, [done](int32_t code, const std::string& message) {
                    if (code != 0)
                        AIE_LOG(eError, "%s: Chmod failed: %d %s", kName, code, message.c_str());
                    done(code == 0 ? nullptr : kFileIoError);
                });
                return;
            }
            // The plain route changes dest alone and does not walk into it. A folder gets the
            // widened mode, a file the exact one.
            const uint16_t target =
                IsDirectory(dest) ? Auth_InstallScriptRules::WidenDirectoryMode(mode) : mode;
            if (const int rc = PlainChmod(dest, target); rc != 0) {
                AIE_LOG(eError, "%s: chmod failed: %s", kName, std::strerror(rc));
                done(kFileIoError);
                return;
            }
            done(nullptr);
        };
    }
    if (elevated)
        Auth_FileIO::HelperToolSmartMove(helper, source, dest, false, {}, std::move(chain));
    else
        Auth_FileIO::HelperToolCopy(helper, source, dest, {}, std::move(chain));
}

void Auth_InstallExecutor::ExecuteMergeCopyNoOverwrite(const std::string& source,
                                                       const std::string& dest, int mode,
                                                       Completion completion)
{
    // Collects the complete list of missing files before copying any, so a failed walk leaves dest
    // untouched. Only then does it hand the list over as one batch or work through it file by
    // file.
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteMergeCopyNoOverwrite";
    std::vector<HelperToolBatchEntry> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(source, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code statError;
        // Folders get no entry of their own, so an empty source folder adds nothing to dest.
        if (!fs::is_regular_file(entry, statError))
            continue;
        // Keeps the layout below the source: with source "/s/App" and dest "/d/App", the entry
        // "/s/App/a/b.txt" becomes "/d/App/a/b.txt".
        const std::string target = Join(dest, entry.lexically_relative(source).string());
        if (fs::exists(target, statError))
            continue;
        entries.push_back({entry.string(), target});
    }
    if (ec) {
        // A walk that stops half way would report a partial merge as done.
        AIE_LOG_TEXT(eError, source.c_str(), "%s: walk failed: %s", kName, ec.message().c_str());
        completion(kFileIoError);
        return;
    }
    if (entries.empty()) {
        AIE_LOG(eInfo, "%s: No new files to copy", kName);
        completion(nullptr);
        return;
    }
    AIE_LOG(eInfo, "%s: %zu new files to copy", kName, entries.size());
    const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
    if (mContext.elevate) {
        helper->MoveBatch(entries, mode, [completion](int32_t code, const std::string& message) {
            if (code != 0)
                AIE_LOG(eError, "%s: MoveBatch failed: %d %s", kName, code, message.c_str());
            completion(code == 0 ? nullptr : kFileIoError);
        });
        return;
    }
    // One file after another; the loop lives until the completion is called.
    struct Loop {
        std::vector<HelperToolBatchEntry> entries;
        size_t next = 0;
        int mode = -1;
        Completion completion;
        std::function<void()> step;
    };
    auto loop = std::make_shared<Loop>();
    loop->entries = std::move(entries);
    loop->mode = mode;
    loop->completion = std::move(completion);
    std::weak_ptr<Loop> weak = loop;
    // The loop owns step, so a strong pointer captured here would form a cycle and never be freed.
    // The weak one is locked on entry, and the pending copy or chmod callback then carries the
    // strong reference.
    loop->step = [weak, helper] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (self->next >= self->entries.size()) {
            // Moved out of the loop before the call, so the loop no longer holds on to whatever
            // the completion captured.
            const Completion done = std::move(self->completion);
            done(nullptr);
            return;
        }
        // The index moves on before the copy starts, so the next call to step takes the following
        // file. The entry is copied because the callbacks use it later.
        const HelperToolBatchEntry entry = self->entries[self->next++];
        const auto fail = [self](const char* error) {
            const Completion done = std::move(self->completion);
            done(error);
        };
        Auth_FileIO::HelperToolCopy(
            helper, entry.mSource, entry.mDest, {}, [self, entry, fail, helper](const char* error) {
                // The first failure ends the loop; files copied before it stay in place.
                if (error) {
                    fail(error);
                    return;
                }
                if (self->mode < 0) {
                    self->step();
                    return;
                }
                helper->Chmod(entry.mDest, static_cast<uint16_t>(self->mode & 0xFFFF), true,
                              [self, fail](int32_t code, const std::string& message) {
                                  if (code != 0) {
                                      AIE_LOG(eError, "%s: Chmod failed: %d %s", kName, code,
                                              message.c_str());
                                      fail(kFileIoError);
                                      return;
                                  }
                                  self->step();
                              });
            });
    };
    // Each step's completion holds the loop until the last one has run.
    const auto start = loop->step;
    start();
}

// ---- include

void Auth_InstallExecutor::ExecuteInclude(const Action& action, Completion completion)
{
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteInclude";
    std::string folder = ExpandVariables(action.includePath, mContext);
    // A relative include is taken from the including script's source root: "extras" under "/s"
    // loads "/s/extras/install.json". An absolute path is used as given.
    if (!folder.empty() && folder.front() != '/' && !mContext.sourceRoot.empty())
        folder = Join(mContext.sourceRoot, folder);
    const std::string script = Join(folder, "install.json");
    AIE_LOG(eInfo, "%s: Loading %s", kName, script.c_str());
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would execute include", kName);
        completion(nullptr);
        return;
    }
    // Stops scripts that include each other from recursing without end. An executor at depth 15
    // may still create a child at depth 16, but that child's own includes are refused.
    if (mIncludeDepth >= kMaxIncludeDepth) {
        AIE_LOG(eError, "%s: includes nested deeper than %d: %s", kName, kMaxIncludeDepth,
                script.c_str());
        completion(ZovSrv_ErrorKeys::kAuthRemoteFormatError);
        return;
    }
    auto child = std::make_shared<Auth_InstallExecutor>(mDoors);
    child->mIncludeDepth = mIncludeDepth + 1;
    if (const char* error = child->LoadFromFile(script)) {
        AIE_LOG(eError, "%s: Failed to load included install.json: %s", kName, script.c_str());
        completion(error);
        return;
    }
    ExecutionContext context;
    // The child's source root is the included folder, so its source paths resolve and are checked
    // there, while the destination root stays the same as the parent's.
    context.sourceRoot = folder;
    context.destRoot = mContext.destRoot;
    context.elevate = mContext.elevate;
    context.dryRun = mContext.dryRun;
    child->mProgress = mProgress;
    // The child's stored completion holds the child; the holder lets it go
    // once the run has ended, so the two do not keep each other.
    auto holder = std::make_shared<std::shared_ptr<Auth_InstallExecutor>>(child);
    child->Execute(context, {}, [weak = weak_from_this(), holder, completion](const char* error) {
        const std::shared_ptr<Auth_InstallExecutor> ran = *holder;
        // Moving the pointer out empties the holder and breaks the cycle. The child stores the
        // very callback that is running, so its release is passed to the main queue in an empty
        // task; dropping the last reference here could destroy the callback under its own feet.
        ZovDispatch::PostOnMain([release = std::move(*holder)] {});
        const auto self = weak.lock();
        if (!self || !ran)
            return;
        // A failed include contributes nothing. On success the child's actions go behind those
        // already collected, which keeps script order.
        if (!error) {
            const auto append = [](auto& to, const auto& from) {
                to.insert(to.end(), from.begin(), from.end());
            };
            append(self->mReceiptActions, ran->mReceiptActions);
            append(self->mUninstallPreflightActions, ran->mUninstallPreflightActions);
            append(self->mLegacyCleanupActions, ran->mLegacyCleanupActions);
            // A child without a reboot request must not erase one set earlier, so None is not
            // copied over.
            if (ran->mRebootStatus != Zov::eRebootStatus_None)
                self->mRebootStatus = ran->mRebootStatus;
        }
        completion(error);
    });
}

// ---- install_kext

void Auth_InstallExecutor::ExecuteInstallKext(const Action& action, Completion completion)
{
    // Runs three helper steps in a row: move the kext into place, give it to root, touch the
    // parent folder. They go through the helper even when the context is not elevated, since macOS
    // accepts only kexts owned by root:wheel.
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteInstallKext";
    const std::string source = SourcePath(action.from);
    const std::string dest = ExpandVariables(action.to, mContext);
    AIE_LOG_TEXT(eInfo, source.c_str(), "%s: Source: %s", kName, "");
    AIE_LOG_TEXT(eInfo, dest.c_str(), "%s: Dest: %s", kName, "");
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would install kext", kName);
        completion(nullptr);
        return;
    }
    if (!ZovFileUtils::Exists(source)) {
        AIE_LOG(eError, "%s: Source kext does not exist", kName);
        completion(kFileIoError);
        return;
    }
    if (!MayReachHelper(kName, dest) || !MayReachHelper(kName, source)) {
        completion(kFileIoError);
        return;
    }
    const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
    const std::weak_ptr<Auth_InstallExecutor> weak = weak_from_this();
    Auth_FileIO::HelperToolSmartMove(
        helper, source, dest, false, {}, [weak, dest, helper, completion](const char* error) {
            // The weak pointer is used only to see whether the executor still exists. If it has
            // gone, the sequence stops before the next helper step and reports an error, though
            // the move may already be done.
            if (!weak.lock()) {
                completion(kFileIoError);
                return;
            }
            if (error) {
                AIE_LOG(eError, "%s: Copy failed", kName);
                completion(error);
                return;
            }
            helper->Chown(
                dest, 0, 0, true,
                [weak, dest, helper, completion](int32_t code, const std::string&) {
                    if (!weak.lock()) {
                        completion(kFileIoError);
                        return;
                    }
                    if (code != 0) {
                        AIE_LOG(eError, "%s: chown failed", kName);
                        completion(kFileIoError);
                        return;
                    }
                    AIE_LOG_TEXT(eInfo, dest.c_str(), "%s: chown root:wheel complete: %s", kName,
                                 "");
                    // For "/Library/Extensions/Foo.kext" this is "/Library/Extensions". A newer
                    // modification time on the extensions folder is the customary sign to macOS
                    // that its kext caches are out of date.
                    const std::string parent = fs::path(dest).parent_path().string();
                    helper->Touch(
                        parent, false, [parent, completion](int32_t code, const std::string&) {
                            // The kext is already in place with the right owner here, so a failed
                            // touch is logged and the action still succeeds.
                            if (code != 0)
                                AIE_LOG(eWarn, "%s: touch parent failed (non-fatal)", kName);
                            else
                                AIE_LOG_TEXT(eInfo, parent.c_str(), "%s: touched parent dir: %s",
                                             kName, "");
                            completion(nullptr);
                        });
                });
        });
}
