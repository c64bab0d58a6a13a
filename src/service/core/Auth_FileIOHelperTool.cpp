// Auth_FileIO's operations that try the plain file routine first and ask the
// privileged helper tool second.

#include "service/core/Auth_FileIO.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovTreeRemoval.h"
#include "service/core/HelperToolClient.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include "zovhelper.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

// The arguments are evaluated only when the line is enabled, so nothing the code depends on may be
// done inside them. The do/while form makes the macro a single statement, which the unbraced ifs
// further down rely on.
#define FIO_LOG(severity, ...)                                                                     \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, severity))                        \
            ZovLog::Printf(eZovLog_Category_AuthDownload, severity, __VA_ARGS__);                  \
    } while (0)
// The text, a path at its uses here, travels as an argument of its own and never becomes part of
// the format string.
#define FIO_LOG_TEXT(severity, text, ...)                                                          \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, severity))                        \
            ZovLog::PrintfWithText(eZovLog_Category_AuthDownload, severity, (text), __VA_ARGS__);  \
    } while (0)
// A macro rather than a function, so that __LINE__ names the line of the operation that was
// started off the main thread.
#define FIO_CHECK_MAIN(name)                                                                       \
    do {                                                                                           \
        if (!ZovDispatch::IsMainThread())                                                          \
            ::Zov::ReportAssert(::ZovDispatchCheck::ConditionText(0), name,                        \
                                ::Zov::FileNameOf(__FILE__), __LINE__);                            \
    } while (0)

namespace {

namespace fs = std::filesystem;
using Completion = Auth_FileIO::Completion;
using Progress = Auth_FileIO::Progress;
using Wrapper = Auth_FileIO::StaticProgressCBWrapper;
using Helper = Auth_FileIO::HelperTool;

constexpr auto eError = eZovLog_Severity_Error;
constexpr auto eWarn = eZovLog_Severity_Warn;
constexpr auto eInfo = eZovLog_Severity_Info;
constexpr auto eMoreInfo = eZovLog_Severity_MoreInfo;
constexpr auto eDebug = eZovLog_Severity_Debug;
// The value of EXDEV on macOS and Linux. It is compared with the result of zovhelper_move, and it
// also serves as the made-up result of a rename that forceCopy skips, so both cases take the same
// copy path.
constexpr int kExdev = 18;

// The key a failed helper reply's message gives.
const char* KeyOf(const std::string& message)
{
    if (message == "helper.helper_tool_not_authorized")
        return ZovSrv_ErrorKeys::kAuthHelperToolNotAuthorizedError;
    if (message == "helper.helper_tool_disabled")
        return ZovSrv_ErrorKeys::kAuthHelperToolDisabledError;
    // Each other message ends here, so a new kind of helper failure shows up as a general file
    // error until it gets its own test above.
    return ZovSrv_ErrorKeys::kAuthFileIoError;
}

ZovLog_Severity ReplySeverity(int32_t code)
{
    return code != 0 ? eError : eDebug;
}

// The completion of a plain step, on the main context: posted, so that a
// caller never meets its completion inside its own call.
void Complete(Completion completion, const char* key)
{
    // An empty completion is allowed here; calling an empty std::function would throw.
    if (!completion)
        return;
    // Only the pointer is carried into the posted call, so a key given here must outlive it. The
    // steps in this file use Complete for success alone and pass null.
    ZovDispatch::PostOnMainOrRun([completion = std::move(completion), key] { completion(key); });
}

bool Exists(const std::string& path)
{
    return ZovFileUtils::Exists(path);
}

// The separate link test makes a dangling link count as present. Removal needs that to clear such
// a link, and staging needs it to treat the name as taken.
bool ExistsOrIsLink(const std::string& path)
{
    return ZovFileUtils::IsSymlink(path) || ZovFileUtils::Exists(path);
}

std::string ParentOf(const std::string& path)
{
    // Purely textual: "/a/b" gives "/a", "/a/b/" gives "/a/b", and a bare name gives an empty
    // string.
    return fs::path(path).parent_path().string();
}

// Fits a progress function to the helper client, whose callback returns nothing. The answer is
// dropped, so a percentage reported during the tool's copy cannot cancel it.
HelperToolProgress Adapter(const Progress& progress)
{
    // An empty function stays empty. Wrapped in the lambda below it would look callable and throw
    // at the first percentage.
    if (!progress)
        return {};
    return [progress](float percent) { static_cast<void>(progress(percent)); };
}

// A plain copy through the copy routine; false with `cancelled` when the
// progress function asked to stop.
int PlainCopy(const std::string& source, const std::string& destination, const Progress& progress,
              bool& cancelled)
{
    auto wrapper = std::make_shared<Wrapper>();
    // A weak reference to itself, so the wrapper does not keep itself alive and goes when this
    // function returns.
    wrapper->mSelf = wrapper;
    wrapper->mProgress = progress;
    std::weak_ptr<Wrapper> weak = wrapper;
    // The routine gets the address of a local weak reference, which is valid only until this call
    // returns. The callback must therefore not be given the context after that.
    const int rc = zovhelper_copy(source.c_str(), destination.c_str(),
                                  &Auth_FileIO::StaticProgressCB, &weak, true);
    // Set by StaticProgressCB when a query was answered with true. It lets the caller tell a
    // wanted stop from a failure, since both give a nonzero result.
    cancelled = wrapper->mCancelled;
    return rc;
}

// The plain copy of a file or tree on the low-priority context (on the
// calling thread when there is none); done gets its result on the main
// context. The progress function's question -1 is asked on the copying
// thread, its percentages are posted to the main context.
void PlainCopyOffMain(const std::string& source, const std::string& destination,
                      const Progress& progress, std::function<void(int rc, bool cancelled)> done)
{
    // Everything is captured by value, because the job can run after the caller's strings and
    // functions are gone.
    std::function<void()> job = [source, destination, progress, done = std::move(done)] {
        bool cancelled = false;
        const int rc = PlainCopy(source, destination, progress, cancelled);
        ZovDispatch::PostOnMainOrRun([done, rc, cancelled] { done(rc, cancelled); });
    };
    // The job is handed over as a copy, so it can still be called here when there is no
    // low-priority context to take it.
    if (!ZovDispatch::TryPostOnLow(job))
        job();
}

// Declared ahead of its definition because MkdirChain below already uses it.
void HelperRequest(const Helper& helper, const std::function<void(HelperToolClientBase&)>& request,
                   const HelperToolCompletion& completion);

// Makes a folder in up to three steps: an existing path is success at once, then the plain routine
// is tried, then the tool. The name only labels the log lines, so that both public mkdir
// operations can share this.
void MkdirChain(const Helper& helper, const char* name, const std::string& path,
                Completion completion)
{
    if (Exists(path)) {
        Complete(std::move(completion), nullptr);
        return;
    }
    const int rc = zovhelper_mkdir(path.c_str(), 0755, true);
    if (rc == 0) {
        FIO_LOG(eDebug, "%s: zovhelper_mkdir result: %d", name, rc);
        Complete(std::move(completion), nullptr);
        return;
    }
    FIO_LOG_TEXT(eInfo, path.c_str(), "%s: zovhelper_mkdir code: %d, calling helper tool", name,
                 rc);
    HelperToolCompletion reply = [name, path, completion](int32_t code,
                                                          const std::string& message) {
        // The path is looked at again after a failed reply, because the goal is that it exists and
        // not who made it. If the tool answers with an error but the folder has appeared
        // meanwhile, the completion still gets null.
        const bool ok = code == 0 || Exists(path);
        FIO_LOG_TEXT(ok ? eMoreInfo : eError, path.c_str(), "%s: HelperToolClient::Mkdir code: %d",
                     name, code);
        completion(ok ? nullptr : KeyOf(message));
    };
    // The request may capture by reference, since HelperRequest calls it before returning. The
    // reply comes later and so holds its own copies. It is passed twice, for the client and for
    // the case without one.
    HelperRequest(
        helper, [&](HelperToolClientBase& c) { c.Mkdir(path, 0755, true, reply); }, reply);
}

// The request to the helper client, or the completion answered as for a lost
// connection when there is none.
void HelperRequest(const Helper& helper, const std::function<void(HelperToolClientBase&)>& request,
                   const HelperToolCompletion& completion)
{
    if (helper)
        request(*helper);
    else
        HelperToolClient::CompleteWithoutClient(completion);
}

// The symlink steps after any removal: plain, then the tool.
void SymlinkSteps(const Helper& helper, const char* name, const std::string& target,
                  const std::string& linkPath, Completion completion)
{
    // The link's path must be free by now: HelperToolCreateOrUpdateSymlink removes what is there
    // before it comes here, HelperToolCreateSymlink does not.
    const int rc = zovhelper_symlink(target.c_str(), linkPath.c_str());
    if (rc == 0) {
        FIO_LOG(eDebug, "%s: zovhelper_symlink: %d", name, rc);
        Complete(std::move(completion), nullptr);
        return;
    }
    FIO_LOG_TEXT(eInfo, linkPath.c_str(),
                 "%s: zovhelper_symlink: %d, calling helper tool. file: ", name, rc);
    FIO_LOG_TEXT(eInfo, target.c_str(),
                 "%s: zovhelper_symlink: %d, calling helper tool. target: ", name, rc);
    HelperToolCompletion reply = [completion](int32_t code, const std::string& message) {
        FIO_LOG(ReplySeverity(code), "HelperToolCreateSymlink: HelperToolClient::Symlink err: %d",
                code);
        completion(code == 0 ? nullptr : KeyOf(message));
    };
    HelperRequest(
        helper, [&](HelperToolClientBase& c) { c.Symlink(target, linkPath, reply); }, reply);
}

// The state of one move, handed by value from step to step. The steps run on different threads and
// after the starting call has returned, so none may refer to the caller's variables.
struct MoveArgs {
    Helper mHelper;
    std::string mSource;
    std::string mDestination;
    // Leaves out both renames, the plain one in MoveOrCopySteps and the tool's Move in HelperMove,
    // and goes straight to copying.
    bool mForceCopy;
    Progress mProgress;
    Completion mCompletion;
    // A copy across volumes leaves the source for the caller to remove.
    bool mKeepSource = false;
};

// After a failed plain move: the tool's Move, then Copy and Remove.
void HelperMove(const MoveArgs& args)
{
    const Helper& helper = args.mHelper;
    // Holds the rest of the chain after Move. It is a named lambda because it is used in two ways:
    // as the tool's reply, and called directly when a copy is forced and no Move is asked.
    const auto afterMove = [args](int32_t code, const std::string& message) {
        FIO_LOG(ReplySeverity(code), "HelperToolMoveOrCopy: HelperToolClient::Move err: %d", code);
        if (code == 0) {
            args.mCompletion(nullptr);
            return;
        }
        // Any failure of Move leads here, not only a crossed volume. Before the possibly long copy
        // the progress function is asked with -1 whether to stop; true ends the move with the key
        // of Move's failure.
        if (args.mProgress && args.mProgress(-1)) {
            args.mCompletion(KeyOf(message));
            return;
        }
        FIO_LOG(eWarn, "%s: cross device link. attempting HelperToolClient::Copy",
                "HelperToolMoveOrCopy");
        HelperToolCompletion afterCopy = [args](int32_t copyCode, const std::string& copyMessage) {
            FIO_LOG(ReplySeverity(copyCode), "HelperToolMoveOrCopy: HelperToolClient::Copy err: %d",
                    copyCode);
            if (copyCode != 0) {
                args.mCompletion(KeyOf(copyMessage));
                return;
            }
            // The destination is complete at this point, so a source that cannot be removed is
            // only logged and the move still counts as done.
            HelperToolCompletion afterRemove = [args](int32_t removeCode, const std::string&) {
                if (removeCode != 0)
                    FIO_LOG(eError, "%s: HelperToolClient::Remove result: %d",
                            "HelperToolMoveOrCopy", removeCode);
                args.mCompletion(nullptr);
            };
            HelperRequest(
                args.mHelper,
                [&](HelperToolClientBase& c) { c.Remove(args.mSource, true, afterRemove); },
                afterRemove);
        };
        HelperRequest(
            args.mHelper,
            [&](HelperToolClientBase& c) {
                c.Copy(args.mSource, args.mDestination, true, Adapter(args.mProgress), afterCopy);
            },
            afterCopy);
    };
    if (args.mForceCopy) {
        // Plays the part of a Move that failed across volumes, so a forced copy enters the chain
        // at the cancel question and then asks the tool for Copy and Remove.
        afterMove(kExdev, "");
        return;
    }
    HelperToolCompletion reply = afterMove;
    HelperRequest(
        helper, [&](HelperToolClientBase& c) { c.Move(args.mSource, args.mDestination, reply); },
        reply);
}

// The source of a move copied across volumes goes (any thread).
void RemoveMovedSource(const std::string& source)
{
    // A failure is logged and not returned: the copy already stands at the destination, and a
    // left-over source does not undo the move.
    const int removed = ZovTreeRemoval::Remove(source);
    if (removed != 0)
        FIO_LOG(eError, "%s: zovhelper_remove result: %d", "HelperToolMoveOrCopy", removed);
}

// The copy of a move across volumes, on the low-priority context.
void CrossDeviceCopy(const MoveArgs& args)
{
    bool cancelled = false;
    const int rc = PlainCopy(args.mSource, args.mDestination, args.mProgress, cancelled);
    if (rc != 0) {
        // Read before anything else is called, because logging may change errno, and the tests
        // below still need the copy's error.
        const int code = errno;
        FIO_LOG(eError, "%s: zovhelper_copy result: %d (%s)", "HelperToolMoveOrCopy", rc,
                std::strerror(code));
        // EDQUOT, a used-up disk quota, is treated like a full disk.
        if (code == ENOSPC || code == EDQUOT) {
            // The helper tool would meet the same full disk: the copy fails
            // with the key that names it.
            ZovDispatch::PostOnMain([completion = args.mCompletion] {
                completion(ZovSrv_ErrorKeys::kAuthNotEnoughSpaceForBundle);
            });
            return;
        }
        // HelperMove calls the client and the completion, which belong to the main context, while
        // this function runs on the copying thread.
        ZovDispatch::PostOnMain([args] { HelperMove(args); });
        return;
    }
    FIO_LOG(eDebug, "%s:  v success", "HelperToolMoveOrCopy");
    // The removal comes before the completion is posted, so a caller that hears of success finds
    // the source already handled. HelperToolSmartMove sets mKeepSource to do this removal itself,
    // alongside the exchange.
    if (!args.mKeepSource)
        RemoveMovedSource(args.mSource);
    ZovDispatch::PostOnMain([completion = args.mCompletion] { completion(nullptr); });
}

// Chooses the way of a move by the result of the plain rename: 0 is finished, kExdev goes to a
// copy on the low-priority context, and any other code, 13 (EACCES) for instance, goes to the
// helper tool without trying a plain copy.
void MoveOrCopySteps(MoveArgs args)
{
    const char* name = "HelperToolMoveOrCopy";
    FIO_LOG_TEXT(eMoreInfo, args.mSource.c_str(), "%s src:", name);
    FIO_LOG_TEXT(eMoreInfo, args.mDestination.c_str(), "%s dst:", name);
    const int rc =
        args.mForceCopy ? kExdev : zovhelper_move(args.mSource.c_str(), args.mDestination.c_str());
    if (rc == 0) {
        FIO_LOG(eDebug, "%s: zovhelper_move result: %d", name, rc);
        // Reported directly and before the completion is posted, so the caller sees 100 first. A
        // rename has no percentages in between.
        if (args.mProgress)
            static_cast<void>(args.mProgress(100));
        Complete(std::move(args.mCompletion), nullptr);
        return;
    }
    FIO_LOG_TEXT(eInfo, args.mSource.c_str(), "%s: zovhelper_move result: %d src: ", name, rc);
    FIO_LOG_TEXT(eInfo, args.mDestination.c_str(), "%s: zovhelper_move result: %d dst: ", name, rc);
    if (rc == kExdev) {
        FIO_LOG(eWarn, "%s: cross device link. attempting zovhelper_copy", name);
        // The arguments are moved into the job, so nothing after this line may use them; hence the
        // return right behind it.
        ZovDispatch::PostOnLow([args = std::move(args)] { CrossDeviceCopy(args); });
        return;
    }
    args.mForceCopy = false;
    HelperMove(args);
}

// A free name beside the destination for the item that is to replace it.
std::string StagedNameFor(const std::string& destination)
{
    const fs::path dest(destination);
    // For "/p/Foo.vst3" the first candidate is "/p/.Foo.vst3.zovstage-1", then "-2" and so on. The
    // item lies in the destination's own folder, so the exchange does not have to cross from one
    // folder to another.
    const std::string stem = "." + dest.filename().string() + ".zovstage-";
    for (int n = 1;; ++n) {
        std::string name = stem;
        name += std::to_string(n);
        const fs::path candidate = dest.parent_path() / name;
        // A dangling link also makes a name taken, otherwise the staged item could meet it.
        if (!ExistsOrIsLink(candidate.string()))
            return candidate.string();
    }
}

// The staged item in place of the destination; then the old item goes.
void ExchangeStaged(const Helper& helper, const std::string& staged, const std::string& destination,
                    const Completion& completion)
{
    // Shared by both tiers: called directly after a plain exchange, or as the tool's reply. The
    // staged name means different things in its two branches: the new item after a failure, the
    // old one after success.
    const auto finish = [helper, staged, completion](int32_t code, const std::string& message) {
        if (code != 0) {
            FIO_LOG_TEXT(eError, staged.c_str(), "%s: exchange failed: %d, the old item stays",
                         "HelperToolSmartMove", code);
            // The result of this clean-up is ignored, so the caller gets the key of the failed
            // exchange, which is the real cause.
            Auth_FileIO::HelperToolRemoveIfNeeded(
                helper, staged, [completion, message](const char*) { completion(KeyOf(message)); });
            return;
        }
        // The staged name now holds the old item.
        Auth_FileIO::HelperToolRemoveIfNeeded(
            helper, staged, [staged, completion](const char* key) {
                if (key != nullptr)
                    FIO_LOG_TEXT(eError, staged.c_str(),
                                 "%s: the old item could not be removed: %s", "HelperToolSmartMove",
                                 key);
                // The new item is already in place, so an old item that stays behind under the
                // staged name is logged and the move still succeeds.
                completion(nullptr);
            });
    };
    const int rc = zovhelper_swap(staged.c_str(), destination.c_str());
    if (rc == 0) {
        finish(0, "");
        return;
    }
    FIO_LOG_TEXT(eInfo, destination.c_str(), "%s: zovhelper_swap: %d, calling helper tool. ",
                 "HelperToolSmartMove", rc);
    HelperToolCompletion reply = finish;
    HelperRequest(
        helper, [&](HelperToolClientBase& c) { c.Swap(staged, destination, reply); }, reply);
}

} // namespace

namespace {

// The removals waiting for the low-priority context, taken one after another
// in the order asked (their completions come in that order too).
struct RemovalQueue {
    std::mutex mMutex;
    std::deque<std::function<void()>> mJobs;
    bool mRunning = false;
};

RemovalQueue& Removals()
{
    // Initialised once even when several threads come here first, as the language guarantees for a
    // local static.
    static RemovalQueue* sQueue = new RemovalQueue(); // never destroyed: jobs may outlive statics
    return *sQueue;
}

void RunRemovals()
{
    RemovalQueue& queue = Removals();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(queue.mMutex);
            if (queue.mJobs.empty()) {
                // Cleared under the same lock that found the queue empty. If the lock were
                // released in between, a job pushed at that moment would see a runner that is
                // about to leave, and would wait until the next removal starts one.
                queue.mRunning = false;
                return;
            }
            job = std::move(queue.mJobs.front());
            queue.mJobs.pop_front();
        }
        // Run without the lock, so a long removal does not hold up callers that add jobs, and a
        // completion that starts another removal from within the job does not block on the mutex.
        job();
    }
}

} // namespace

void Auth_FileIO::RemoveTreeAsync(const std::string& path, TreeCompletion done)
{
    std::function<void()> job = [path, done = std::move(done)] {
        // The result is carried as a plain value, because errno belongs to the thread and could
        // not be read from the main context.
        const int error = ZovTreeRemoval::Remove(path);
        if (done)
            ZovDispatch::PostOnMainOrRun([done, error] { done(error); });
    };
    RemovalQueue& queue = Removals();
    {
        std::lock_guard lock(queue.mMutex);
        queue.mJobs.push_back(job);
        // The active runner will reach this job by itself. Example: A finds the queue idle and
        // starts a runner; B, added while A is being removed, returns here, and the same runner
        // takes B after A.
        if (queue.mRunning)
            return;
        queue.mRunning = true;
    }
    // When the post is refused, this thread becomes the runner and drains the whole queue,
    // including jobs that other threads add meanwhile.
    if (!ZovDispatch::TryPostOnLow(&RunRemovals))
        RunRemovals();
}

// Holds the wrapper only through weak references. It lives as long as PlainCopy runs, so
// percentages still queued when the copy ends find nothing and are dropped; none reaches the
// caller after the completion. The last percentage may therefore never be delivered.
int32_t Auth_FileIO::StaticProgressCB(void* context, float percent, int32_t query)
{
    // With no context, no wrapper or no progress function there is nobody to ask, and 0 lets the
    // copy go on.
    if (context == nullptr)
        return 0;
    const auto& weak = *static_cast<std::weak_ptr<Wrapper>*>(context);
    const std::shared_ptr<Wrapper> wrapper = weak.lock();
    if (!wrapper || !wrapper->mProgress)
        return 0;
    if (query != 0) {
        // Asked right here and not posted, because the copy routine waits for the answer. The
        // progress function must therefore cope with being called on the copying thread.
        const bool cancel = wrapper->mProgress(percent);
        if (cancel)
            wrapper->mCancelled = true;
        return cancel ? 1 : 0;
    }
    // Carries a weak reference of its own, since the one behind the context pointer is a local of
    // PlainCopy and may be gone when this runs.
    ZovDispatch::PostOnMain([weak = std::weak_ptr<Wrapper>(wrapper), percent] {
        if (const auto alive = weak.lock(); alive && alive->mProgress)
            static_cast<void>(alive->mProgress(percent));
    });
    return 0;
}

void Auth_FileIO::HelperToolParentMkdirIfNeeded(const HelperTool& helper, const std::string& path,
                                                Completion completion)
{
    FIO_CHECK_MAIN("HelperToolParentMkdirIfNeeded");
    const std::string parent = ParentOf(path);
    FIO_LOG_TEXT(eMoreInfo, parent.c_str(), "%s parentPath:", "HelperToolParentMkdirIfNeeded");
    MkdirChain(helper, "HelperToolParentMkdirIfNeeded", parent, std::move(completion));
}

void Auth_FileIO::HelperToolMkdirIfNeeded(const HelperTool& helper, const std::string& path,
                                          Completion completion)
{
    FIO_CHECK_MAIN("HelperToolMkdirIfNeeded");
    FIO_LOG_TEXT(eMoreInfo, path.c_str(), "%s path:", "HelperToolMkdirIfNeeded");
    MkdirChain(helper, "HelperToolMkdirIfNeeded", path, std::move(completion));
}

void Auth_FileIO::HelperToolRemoveIfNeeded(const HelperTool& helper, const std::string& path,
                                           Completion completion)
{
    const char* name = "HelperToolRemoveIfNeeded";
    FIO_CHECK_MAIN(name);
    FIO_LOG_TEXT(eMoreInfo, path.c_str(), "%s path:", name);
    // Nothing to remove counts as success, so callers need not test the path first.
    if (!ExistsOrIsLink(path)) {
        Complete(std::move(completion), nullptr);
        return;
    }
    struct stat st {};
    // Taken before the removal, since afterwards there may be nothing to ask; it is used only in
    // log lines. The mask drops the file type: mode 0100755 gives 0755. stat follows links, so a
    // link shows its target's bits and a dangling one gives 0.
    const unsigned perms = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    FIO_LOG_TEXT(eInfo, path.c_str(), "%s, perms: %o", name, perms);
    // The plain removal off the main context; the tool, when asked, from it.
    RemoveTreeAsync(path, [helper, path, perms, completion, name](int rc) {
        if (rc == 0) {
            FIO_LOG(eDebug, "%s: zovhelper_remove: %d", name, rc);
            if (completion)
                completion(nullptr);
            return;
        }
        FIO_LOG_TEXT(eInfo, path.c_str(), "%s: zovhelper_remove: %d, calling helper tool. ", name,
                     rc);
        HelperToolCompletion reply = [path, perms, completion](int32_t code,
                                                               const std::string& message) {
            FIO_LOG(ReplySeverity(code),
                    "HelperToolRemoveIfNeeded: HelperToolClient::Remove err: %d", code);
            if (!completion)
                return;
            if (code != 0) {
                FIO_LOG_TEXT(eWarn, path.c_str(), "perms: %o\n", perms);
                completion(KeyOf(message));
                return;
            }
            completion(nullptr);
        };
        HelperRequest(
            helper, [&](HelperToolClientBase& c) { c.Remove(path, true, reply); }, reply);
    });
}

void Auth_FileIO::HelperToolCreateSymlink(const HelperTool& helper, const std::string& target,
                                          const std::string& linkPath, Completion completion)
{
    const char* name = "HelperToolCreateSymlink";
    FIO_CHECK_MAIN(name);
    FIO_LOG_TEXT(eMoreInfo, linkPath.c_str(), "%s file:", name);
    FIO_LOG_TEXT(eMoreInfo, target.c_str(), "%s target:", name);
    SymlinkSteps(helper, name, target, linkPath, std::move(completion));
}

void Auth_FileIO::HelperToolCreateOrUpdateSymlink(const HelperTool& helper,
                                                  const std::string& target,
                                                  const std::string& linkPath,
                                                  Completion completion)
{
    const char* name = "HelperToolCreateOrUpdateSymlink";
    FIO_CHECK_MAIN(name);
    FIO_LOG_TEXT(eMoreInfo, linkPath.c_str(), "%s file:", name);
    FIO_LOG_TEXT(eMoreInfo, target.c_str(), "%s target:", name);
    // The old entry has to go first, because creating a symlink does not replace an existing one.
    // If the removal fails, its key ends the operation and no link is attempted.
    HelperToolRemoveIfNeeded(helper, linkPath,
                             [helper, target, linkPath, completion](const char* key) {
                                 if (key != nullptr) {
                                     completion(key);
                                     return;
                                 }
                                 SymlinkSteps(helper, "operator()", target, linkPath, completion);
                             });
}

void Auth_FileIO::HelperToolCopy(const HelperTool& helper, const std::string& source,
                                 const std::string& destination, Progress progress,
                                 Completion completion)
{
    // This step also makes the main-thread check for the copy. If the parent cannot be made, its
    // key is passed on and no copy starts.
    HelperToolParentMkdirIfNeeded(
        helper, destination, [helper, source, destination, progress, completion](const char* key) {
            if (key != nullptr) {
                completion(key);
                return;
            }
            FIO_LOG_TEXT(eDebug, source.c_str(), "HelperToolCopy: %s", "Copying...");
            // Its callback runs on the main context again, which is where the helper tool has to
            // be asked.
            PlainCopyOffMain(source, destination, progress, [=](int rc, bool cancelled) {
                if (rc == 0) {
                    completion(nullptr);
                    return;
                }
                if (cancelled) {
                    // The caller asked to stop: nothing goes to the tool.
                    FIO_LOG(eInfo, "HelperToolCopy: Simple copy cancelled (err %d)", rc);
                    completion(ZovSrv_ErrorKeys::kAuthFileIoError);
                    return;
                }
                FIO_LOG(eDebug,
                        "HelperToolCopy: Simple copy failed (err %d), retrying with helper tool",
                        rc);
                HelperToolCompletion reply = [completion](int32_t code,
                                                          const std::string& message) {
                    FIO_LOG(ReplySeverity(code), "HelperToolCopy: HelperToolClient::Copy err: %d",
                            code);
                    completion(code == 0 ? nullptr : KeyOf(message));
                };
                HelperRequest(
                    helper,
                    [&](HelperToolClientBase& c) {
                        c.Copy(source, destination, true, Adapter(progress), reply);
                    },
                    reply);
            });
        });
}

void Auth_FileIO::HelperToolMoveOrCopy(const HelperTool& helper, const std::string& source,
                                       const std::string& destination, bool forceCopy,
                                       Progress progress, Completion completion)
{
    FIO_CHECK_MAIN("HelperToolMoveOrCopy");
    // Unlike HelperToolCopy and HelperToolSmartMove, this makes no parent folder, so the
    // destination's folder must already exist.
    MoveOrCopySteps(
        {helper, source, destination, forceCopy, std::move(progress), std::move(completion)});
}

void Auth_FileIO::HelperToolSmartMove(const HelperTool& helper, const std::string& source,
                                      const std::string& destination, bool forceCopy,
                                      Progress progress, Completion completion)
{
    FIO_CHECK_MAIN("HelperToolSmartMove");
    HelperToolParentMkdirIfNeeded(
        helper, destination,
        [helper, source, destination, forceCopy, progress, completion](const char* key) {
            if (key != nullptr) {
                completion(key);
                return;
            }
            // With nothing at the destination there is nothing to protect, so the source moves
            // straight there without a staged name.
            if (!ExistsOrIsLink(destination)) {
                MoveOrCopySteps({helper, source, destination, forceCopy, progress, completion});
                return;
            }
            const std::string staged = StagedNameFor(destination);
            // A source copied across volumes goes while the two are
            // exchanged and the old item goes, each on a thread of the
            // low-priority context; the move ends when both have.
            const auto steps = [helper, source, staged, destination,
                                completion](const char* moveKey) {
                // A failed move may have left a partial item under the staged name. It is removed
                // first, and the caller then gets the key of the move, whatever the removal gives.
                if (moveKey != nullptr) {
                    HelperToolRemoveIfNeeded(helper, staged, [completion, moveKey](const char*) {
                        completion(moveKey);
                    });
                    return;
                }
                // Counts the two halves still open, the source's removal and the exchange. Both
                // report on the main context, so a plain int is enough.
                struct Join {
                    int left = 2;
                    const char* key = nullptr;
                };
                auto join = std::make_shared<Join>();
                const auto one = [join, completion](const char* key, bool exchange) {
                    // Only the exchange decides the result; the source's removal just counts down.
                    // Whichever half comes second takes the count from 1 to 0 and calls the
                    // completion, so it is called once.
                    if (exchange)
                        join->key = key;
                    if (--join->left == 0)
                        completion(join->key);
                };
                // Whether the source is still there tells a rename from a copy. After the tool's
                // own copy it is normally gone too, because HelperMove asks for its removal
                // itself.
                if (!ExistsOrIsLink(source)) {
                    one(nullptr, false); // renamed: nothing left to remove
                } else {
                    std::function<void()> removal = [source, one] {
                        RemoveMovedSource(source);
                        // Back to the main context before counting, since the counter must not be
                        // touched from the removing thread.
                        ZovDispatch::PostOnMainOrRun([one] { one(nullptr, false); });
                    };
                    if (!ZovDispatch::TryPostOnLow(removal))
                        removal();
                }
                ExchangeStaged(helper, staged, destination,
                               [one](const char* key) { one(key, true); });
            };
            // The move goes to the staged name and not to the destination, so the old item stays
            // untouched until the new one is complete. The steps above then stand in as this
            // move's completion.
            MoveArgs args{helper, source, staged, forceCopy, progress, steps};
            args.mKeepSource = true;
            MoveOrCopySteps(std::move(args));
        });
}
