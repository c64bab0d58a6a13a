/*
 * Sends file, attribute, batch and install requests to a helper tool over a connection opened for
 * each request, one operation at a time. A public method takes a number and goes through
 * QueueRequest and QueueOperation; before the request is sent, InitializeTool checks that the tool
 * answers with a good enough version and otherwise tries once to install it. Replies, progress,
 * connection errors and idle limits meet in Settle, which ends the request in flight; FollowUp
 * then starts the next operation. mOperationInProgress numbers the queued operation,
 * mRefIDInProgress the request on the wire. No lock guards this state, so work done on the
 * low-priority context returns through PostOnMain before it touches the client.
 */
#include "service/install/HelperToolClientLinux.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovBundleLayout.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/HelperToolClient.h"
#include "service/install/HelperToolConnection.h"
#include "service/install/HelperToolRootSteps.h"
#include "service/install/HelperToolSettings.h"
#include "service/install/HelperToolVersion.h"

#include <unistd.h>

#include <cmath>
#include <utility>

// The arguments are evaluated only when the line is enabled, so they must have no side effects.
// The do/while makes the macro one statement, which the unbraced if/else logging below relies on.
#define HT_LOG(severity, ...)                                                                      \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_HelperTool, severity))                          \
            ZovLog::Printf(eZovLog_Category_HelperTool, severity, __VA_ARGS__);                    \
    } while (0)
// For lines that carry a path: the text travels as its own argument, apart from the format and its
// values. It takes one text only, which is why operations with two paths log two lines.
#define HT_LOG_TEXT(severity, text, ...)                                                           \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_HelperTool, severity))                          \
            ZovLog::PrintfWithText(eZovLog_Category_HelperTool, severity, text, __VA_ARGS__);      \
    } while (0)

namespace {

using ZovHelper::Value;
namespace fs = std::filesystem;

// The idle limit for the version checks, before an operation and right after an install. It is
// fixed, unlike the limits for the operations themselves, which come from settings.
constexpr std::chrono::milliseconds kGetVersionTimeoutMs{4000};
// These keys end up in mBlessError, which keeps the pointer and not a copy, so they must have
// static lifetime.
constexpr const char* kNotAuthorized = "helper.helper_tool_not_authorized";
constexpr const char* kUnknownError = "helper.helper_tool_unknown_error";

constexpr auto eError = eZovLog_Severity_Error;
constexpr auto eWarn = eZovLog_Severity_Warn;
constexpr auto eInfo = eZovLog_Severity_Info;
constexpr auto eMoreInfo = eZovLog_Severity_MoreInfo;

// Where the bundle carries the tool: for "/opt/App" this gives
// "/opt/App/Contents/Library/LaunchServices". Start looks for the tool here and BlessHelper
// installs from here.
fs::path LaunchServicesFolder(const fs::path& bundle)
{
    return bundle / "Contents" / "Library" / "LaunchServices";
}

// A limit of zero or less would time out a request at the first timer, so such a value falls back
// to the key's default.
std::chrono::milliseconds Millis(const ZovFeatureKey_Int& key)
{
    const int64_t v = key.Get();
    return std::chrono::milliseconds(v > 0 ? v : key.GetDefault());
}

// A text with a NUL inside cannot travel: the tool takes it as malformed.
bool HoldsNul(const Value& v)
{
    if (const std::string* s = v.AsString())
        return s->find('\0') != std::string::npos;
    if (const ZovHelper::Array* a = v.AsArray()) {
        for (const Value& e : *a)
            if (HoldsNul(e))
                return true;
    }
    // Only the values are searched; the keys are literals written in this file.
    if (const ZovHelper::Dictionary* d = v.AsDictionary()) {
        for (const auto& [k, e] : *d)
            if (HoldsNul(e))
                return true;
    }
    return false;
}

const char* YesNo(bool b)
{
    return b ? "yes" : "no";
}

// The empty text for false leaves nothing after the mode or number in the log line.
const char* Recursive(bool b)
{
    return b ? "recursive" : "";
}

// Posted to the main context: the caller's function never runs inside a
// client step that may still change the client.
void PostCompletion(HelperToolCompletion completion, int32_t code, std::string message)
{
    if (!completion)
        return;
    ZovDispatch::PostOnMainOrRun([completion = std::move(completion), code,
                                  message = std::move(message)] { completion(code, message); });
}

// Keeps the order of the entries. An empty list gives an empty array, and the request is still
// sent.
ZovHelper::Array EntriesArray(const std::vector<HelperToolBatchEntry>& entries)
{
    ZovHelper::Array array;
    array.reserve(entries.size());
    for (const HelperToolBatchEntry& e : entries) {
        ZovHelper::Dictionary d;
        d.emplace_back("source", Value::String(e.mSource));
        d.emplace_back("dest", Value::String(e.mDest));
        array.push_back(Value::MakeDictionary(std::move(d)));
    }
    return array;
}

} // namespace

// The caller's side of one queued operation: its completion, called once.
struct HelperToolClientLinux::OpState {
    // A plain pointer, also captured by the callbacks and timers of the operation. The callers
    // pass string literals; a temporary's text would be gone by the time a reply is logged.
    const char* mName;
    uint32_t mRefnum;
    HelperToolCompletion mCompletion;
    // Shared by the queue entry, mRunning and the reply callback, so whichever of them ends the
    // operation first shuts out the others, for example Stop against a reply that comes late.
    bool mDone = false;

    // Takes the completion, once.
    HelperToolCompletion Take()
    {
        if (mDone)
            return {};
        mDone = true;
        return std::move(mCompletion);
    }
};

// The single request on the wire, owned by mInFlight from SendMessage until Settle or
// FailEverything moves it out.
struct HelperToolClientLinux::InFlight {
    uint32_t mRefnum;
    const char* mName;
    HelperToolProgress mProgress;
    ReplyFn mReply;
    // When set, it runs in place of mReply once the limit has passed. The version checks use it to
    // go on to an install or to record a failed one.
    std::function<void()> mOnTimeout;
    std::chrono::milliseconds mTimeout;
    // Moved forward by each percent message, so mTimeout limits the silence between messages and
    // not the whole duration.
    ZovClock::TimePoint mLastActivity;
    std::unique_ptr<HelperToolConnection> mConnection;
};

// Reads the process once. The effective user id taken here later decides whether Install bypasses
// the tool and whether BlessHelper may install it.
HelperToolClientLinux::Options HelperToolClientLinux::ForThisProcess()
{
    Options o;
    o.mBundlePath = ZovBundleLayout::MainBundlePath();
    std::error_code error;
    // On failure read_symlink returns an empty path instead of throwing, so mProgramPath is then
    // empty.
    o.mProgramPath = fs::read_symlink("/proc/self/exe", error).string();
    o.mEffectiveUid = geteuid();
    return o;
}

HelperToolClientLinux::HelperToolClientLinux(Options options) : mOptions(std::move(options)) {}

// Does nothing after Stop, since mStopped is already set. The weak pointers have expired by now,
// so callbacks still waiting find no client, while the completions posted here hold no reference
// to it.
HelperToolClientLinux::~HelperToolClientLinux()
{
    FailEverything();
}

// Rounds to two decimals, halves away from zero: 33.336 becomes 3333.6, then 3334.1, cut to 3334,
// giving 33.34. Negative values subtract the half instead, so -0.126 gives -0.13.
float HelperToolClientLinux::RoundPercent(double percent)
{
    const double scaled = percent * 100.0;
    return static_cast<float>(std::trunc(scaled < 0 ? scaled - 0.5 : scaled + 0.5) / 100.0);
}

// Despite its name, mToolInstalled says whether the bundle carries the tool, not whether the
// system has it. BlessHelper installs only when it is set, so this has to run before operations
// that may need an install. An empty bundle path or a failed lookup counts as no.
void HelperToolClientLinux::Start()
{
    std::error_code error;
    mToolInstalled =
        !mOptions.mBundlePath.empty() &&
        fs::exists(LaunchServicesFolder(mOptions.mBundlePath) / kHelperToolLabel, error);
    HT_LOG(eInfo, "%s tool installed = %s", "Start", YesNo(mToolInstalled));
}

void HelperToolClientLinux::Stop()
{
    FailEverything();
}

// Ends the client for good: the running operation and the waiting ones complete with -1 and
// kHelperToolNoConnection. Setting mStopped first makes a second call do nothing and makes
// QueueOperation refuse new work.
void HelperToolClientLinux::FailEverything()
{
    if (mStopped)
        return;
    mStopped = true;
    if (mInFlight) {
        // Moved out before Close, so an event that still arrives finds no request in flight and is
        // ignored. The request's own reply is dropped; the caller is told through mRunning below.
        const std::unique_ptr<InFlight> inFlight = std::move(mInFlight);
        mRefIDInProgress = 0;
        if (inFlight->mConnection)
            inFlight->mConnection->Close();
    }
    // This also reaches an operation that has no request on the wire, such as one waiting for the
    // install on the low-priority context. If its completion was already taken, Take returns an
    // empty function and nothing is posted.
    if (const std::shared_ptr<OpState> running = std::exchange(mRunning, nullptr))
        PostCompletion(running->Take(), -1, kHelperToolNoConnection);
    while (!mOperations.empty()) {
        const std::shared_ptr<OpState> state = mOperations.front().mState;
        mOperations.pop_front();
        PostCompletion(state->Take(), -1, kHelperToolNoConnection);
    }
    mOperationInProgress = 0;
}

// The level is ignored; ZovLog::IsLineEnabled decides for each line whether it is written.
void HelperToolClientLinux::SetLogLevel(int /*level*/) {}

// ---- the queue

void HelperToolClientLinux::QueueOperation(const char* name, uint32_t refnum,
                                           HelperToolCompletion completion, Operation operation)
{
    // After Stop nothing would start the queue again, so the operation fails here instead of
    // waiting forever.
    if (mStopped) {
        PostCompletion(std::move(completion), -1, kHelperToolNoConnection);
        return;
    }
    auto state = std::make_shared<OpState>(OpState{name, refnum, std::move(completion)});
    // The queue belongs to the client and holds these callbacks. A shared pointer in them would
    // form a cycle and keep the client alive.
    const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
    ReplyFn operationCallback = [weak, state](int32_t code, const std::string& message) {
        if (code != 0)
            HT_LOG(eError, "HelperToolClient(%s:%u) - operationCallback ERROR %d / %s",
                   state->mName, state->mRefnum, code, message.c_str());
        else
            HT_LOG(eMoreInfo, "HelperToolClient(%s:%u) - operationCallback success", state->mName,
                   state->mRefnum);
        // The completion runs before FollowUp, while mOperationInProgress is still set. Operations
        // it queues therefore wait, and none can start inside this reply. A second reply gets an
        // empty function here and stops, so it cannot advance the queue.
        if (HelperToolCompletion done = state->Take())
            done(code, message);
        else
            return;
        // Posted rather than called, so the next operation starts after the current reply has
        // unwound. The number goes along to let FollowUp recognise a call that no longer belongs
        // to the running operation.
        ZovDispatch::PostOnMain(
            [weak, name = state->mName, refnum = state->mRefnum, code, message] {
                if (const auto self = weak.lock())
                    self->FollowUp(name, refnum, code, message);
            });
    };
    // The gate between the tool check and the real request: when the check fails, the operation is
    // never sent and its caller gets the error of the check.
    ReplyFn initializeToolCallback = [name, refnum, operation = std::move(operation),
                                      operationCallback](int32_t code, const std::string& message) {
        if (code != 0) {
            HT_LOG(eError, "HelperToolClient(%s:%u) - initializeToolCallback ERROR %d / %s", name,
                   refnum, code, message.c_str());
            operationCallback(code, message);
            return;
        }
        HT_LOG(eMoreInfo, "HelperToolClient(%s:%u) - initializeToolCallback success", name, refnum);
        operation(operationCallback);
    };
    auto queueFunction = [weak, name, refnum, initializeToolCallback] {
        HT_LOG(eMoreInfo, "HelperToolClient(%s:%u) - queueFunction", name, refnum);
        if (const auto self = weak.lock())
            self->InitializeTool(name, refnum, initializeToolCallback);
    };
    HT_LOG(eMoreInfo, "HelperToolClient(%s:%u) QueueOperation - starting queue size = %d", name,
           refnum, static_cast<int>(mOperations.size()));
    // Queued even when the client is idle; the call below then takes it out again at once, so both
    // cases follow one path.
    mOperations.push_back({refnum, std::move(queueFunction), std::move(state)});
    StartNextOperation();
}

// Starts at most one operation. mOperationInProgress doubles as the busy mark, with 0 for idle, so
// an operation must never carry the number 0. It is called after queueing and after each finished
// operation.
void HelperToolClientLinux::StartNextOperation()
{
    if (mStopped || mOperationInProgress != 0 || mOperations.empty())
        return;
    HT_LOG(eMoreInfo, "HelperToolClientLinux::StartNextOperation - starting queue size = %d",
           static_cast<int>(mOperations.size()));
    // Moved out and popped before it runs, because the function can fail at once and its
    // completion may add to mOperations, which would invalidate a reference into the queue.
    QueuedOperation next = std::move(mOperations.front());
    mOperations.pop_front();
    mOperationInProgress = next.mRefnum;
    mRunning = next.mState;
    next.mQueueFunction();
}

// Frees the slot of the finished operation and moves the queue on. The number must match the
// running operation, or a leftover call would release a slot that another operation holds.
void HelperToolClientLinux::FollowUp(const char* name, uint32_t refnum, int32_t code,
                                     const std::string& message)
{
    if (mStopped)
        return;
    if (mOperationInProgress != refnum) {
        HT_LOG(eWarn, "HelperToolClient(%s:%u) - ignoring extra callback, op in prog = %d", name,
               refnum, static_cast<int>(mOperationInProgress));
        return;
    }
    HT_LOG(eMoreInfo, "HelperToolClient(%s:%u) - calling callback", name, refnum);
    mOperationInProgress = 0;
    mRunning.reset();
    if (code != 0) {
        // After any failure, one reported by the tool for a bad path included, the next operation
        // asks for the version again, since the tool may have been stopped or replaced.
        mCompatibleVersionCached = false;
        // The install is tried once only, so after it failed the waiting operations are ended with
        // the same code and message instead of each going through the check.
        if (mBlessError != nullptr && !mOperations.empty()) {
            HT_LOG(eMoreInfo,
                   "HelperToolClient(%s:%u) - clearing %d items in queue because of bless failure",
                   name, refnum, static_cast<int>(mOperations.size()));
            // The front is read afresh on each turn because a completion may queue more or stop
            // the client. The slot is already free here, so an operation queued by a completion
            // can start at once.
            while (!mOperations.empty()) {
                const std::shared_ptr<OpState> state = mOperations.front().mState;
                mOperations.pop_front();
                if (HelperToolCompletion done = state->Take())
                    done(code, message);
            }
        }
    }
    StartNextOperation();
}

// ---- the tool check

void HelperToolClientLinux::InitializeTool(const char* name, uint32_t refnum, ReplyFn completion)
{
    // The cached verdict saves one round trip per operation. VersionReply sets it, FollowUp clears
    // it after a failure, and the feature key turns its use off.
    if (!ConfigKey_DisableHelperToolInitCache.Get() && mCompatibleVersionCached) {
        HT_LOG(eMoreInfo,
               "HelperToolClient(%s:%u) - InitializeTool short-circuit (cached compatible verdict)",
               name, refnum);
        completion(0, "compatible_version_cached");
        return;
    }
    HT_LOG(eInfo, "HelperToolClient(%s) - trying GetVersion", "InitializeTool");
    // The check has its own number, apart from that of the operation it serves:
    // mOperationInProgress keeps the operation's while mRefIDInProgress holds this one.
    const uint32_t v = TakeRefnum();
    ZovHelper::Dictionary request;
    request.emplace_back("refnum", Value::Int64(v));
    request.emplace_back("command", Value::String("version"));
    const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
    // Sent directly and not through GetVersion: that would queue the check behind the very
    // operation that waits for it.
    SendMessage(
        "version", v, Value::MakeDictionary(std::move(request)), {},
        [weak, name, refnum, completion](int32_t code, const std::string& message) {
            if (const auto self = weak.lock())
                self->VersionReply(name, refnum, completion, code, message);
        },
        kGetVersionTimeoutMs,
        [weak, name, refnum, completion] {
            // Silence is handled like an error reply: the tool may be missing or stuck, so the
            // install is tried instead of failing the operation.
            HT_LOG(eError, "HelperToolClient - GetVersion timed out after %d mS.  Blessing tool.",
                   static_cast<int>(kGetVersionTimeoutMs.count()));
            if (const auto self = weak.lock())
                self->BlessHelper(name, refnum, completion);
        });
}

// Decides from the tool's answer whether the operation may go on. An error, a text that does not
// parse, or a version below the minimum all lead to BlessHelper; only a version that satisfies the
// minimum is cached.
void HelperToolClientLinux::VersionReply(const char* name, uint32_t refnum,
                                         const ReplyFn& completion, int32_t code,
                                         const std::string& message)
{
    if (code != 0) {
        HT_LOG(eWarn, "HelperToolClient - GetVersion reported error %d (%s).  Blessing tool.", code,
               message.c_str());
        BlessHelper(name, refnum, completion);
        return;
    }
    const HelperToolVersion installed = HelperToolVersion::Parse(message);
    const HelperToolVersion minimum = HelperToolVersion::Parse(kMinimumHelperToolVersion);
    // Cleared by the first successful answer whether or not the feature key is on, so a forced
    // install happens at most once per setting of the flag and cannot repeat for each operation.
    const bool forcePending = std::exchange(mForceBlessPending, false);
    if (ConfigKey_11546147130913858620.Get() && forcePending) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_HelperTool, eError))
            ZovLog::PrintString(eZovLog_Category_HelperTool, eError,
                                "HelperToolClient - blessing due to feature key");
        BlessHelper(name, refnum, completion);
        return;
    }
    if (installed.IsValid() && minimum.IsValid() && installed.SatisfiesMinimum(minimum)) {
        HT_LOG(eInfo,
               "HelperToolClient - GetVersion installed version satisfies bundled minimum. "
               "current: \"%s\",  latest: \"%s\"",
               message.c_str(), kMinimumHelperToolVersion);
        // Set only here. After an install the next operation therefore still asks for the version
        // once and fills the cache through this path.
        mCompatibleVersionCached = true;
        completion(0, "compatible_version_installed");
        return;
    }
    if (installed.IsValid() && minimum.IsValid())
        HT_LOG(eWarn,
               "HelperToolClient - GetVersion installed version is older or different major. "
               "current: \"%s\",  latest: \"%s\". Blessing.",
               message.c_str(), kMinimumHelperToolVersion);
    else
        HT_LOG(eError,
               "HelperToolClient - GetVersion format error. current: \"%s\".  latest: \"%s\"",
               message.c_str(), kMinimumHelperToolVersion);
    BlessHelper(name, refnum, completion);
}

// Works in two passes. The first call tries the install and ends in BlessFinished, which stores
// the verdict and calls this again; that second pass, and any later call, skips the install and
// only reports the stored verdict to the completion.
void HelperToolClientLinux::BlessHelper(const char* name, uint32_t refnum, ReplyFn completion)
{
    if (!mBlessAttempted && mToolInstalled) {
        HT_LOG(eInfo, "%s", "BlessHelper");
        // Set before the work starts, so a failed install is not tried again for the lifetime of
        // this client.
        mBlessAttempted = true;
        // Installing the units takes root, so another user gets the error key at once and the log
        // says what an administrator has to do.
        if (mOptions.mEffectiveUid != 0) {
            HT_LOG(eError,
                   "%s the helper tool needs installing and this program does not run as root; an "
                   "administrator runs it once as root, or installs %s with its units from %s",
                   "BlessHelper", kHelperToolLabel,
                   LaunchServicesFolder(mOptions.mBundlePath).c_str());
            BlessFinished(name, refnum, completion, kNotAuthorized);
            return;
        }
        // Everything the install needs is copied into this struct on the main context, so the
        // low-priority step never reads the client.
        HelperToolRootSteps::UnitInstall install;
        install.mBundleFolder = LaunchServicesFolder(mOptions.mBundlePath).string();
        install.mRootPrefix = HelperToolSettings::RootPrefix.Get();
        install.mProgram = mOptions.mProgramPath;
        install.mSocketGroup = HelperToolSettings::SocketGroup.Get();
        install.mServiceManager = HelperToolSettings::ServiceManager.Get();
        const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
        // The copies and the service manager block: off the main context.
        ZovDispatch::PostOnLow([weak, name, refnum, completion, install] {
            const HelperToolRootSteps::UnitResult result =
                HelperToolRootSteps::InstallUnits(install);
            // Back to the main context before the client is touched. If it has been destroyed
            // meanwhile, the result is dropped, though the units stay installed.
            ZovDispatch::PostOnMain([weak, name, refnum, completion, result] {
                const auto self = weak.lock();
                if (!self)
                    return;
                // A null key means success; otherwise it is the error key the operation fails
                // with, while mReason goes to the log only.
                if (result.mKey != nullptr) {
                    HT_LOG(eError, "%s Failed to install the helper tool (%s)", "BlessHelper",
                           result.mReason.c_str());
                    self->BlessFinished(name, refnum, completion, result.mKey);
                    return;
                }
                // Installed: it counts once the tool answers.
                const uint32_t v = self->TakeRefnum();
                ZovHelper::Dictionary request;
                request.emplace_back("refnum", Value::Int64(v));
                request.emplace_back("command", Value::String("version"));
                // Shared by the reply and the time limit. Settle lets only one of the two happen,
                // so the verdict is stored once.
                const auto finish = [weak, name, refnum, completion](const char* key) {
                    if (const auto client = weak.lock())
                        client->BlessFinished(name, refnum, completion, key);
                };
                self->SendMessage(
                    "version", v, Value::MakeDictionary(std::move(request)), {},
                    [finish](int32_t code, const std::string& message) {
                        if (code != 0)
                            HT_LOG(eError, "%s the installed tool answered %d (%s)", "BlessHelper",
                                   code, message.c_str());
                        // Code 0 is enough here: the version text is not parsed, only the fact
                        // that the tool answers counts.
                        finish(code == 0 ? nullptr : kUnknownError);
                    },
                    kGetVersionTimeoutMs, [finish] { finish(kUnknownError); });
            });
        });
        return;
    }
    // A later version check that fails also arrives here: after one good install the operation is
    // still sent, and any real trouble shows up as its own error.
    if (mBlessSucceeded) {
        completion(0, "");
        return;
    }
    HT_LOG(eError, "HelperToolClient(%s:%u) - Tool not blessed. error = %s, installed = %s", name,
           refnum, mBlessError ? mBlessError : "success", YesNo(mToolInstalled));
    // Without an attempted install, because the bundle carries no tool, the message is empty and
    // mBlessError stays null. FollowUp then keeps the queue, and each waiting operation goes
    // through its own check.
    completion(-1, mBlessError ? mBlessError : "");
}

// Stores the outcome, null for success, then lets BlessHelper report it. The pointer itself is
// kept, so the key must outlive the client.
void HelperToolClientLinux::BlessFinished(const char* name, uint32_t refnum,
                                          const ReplyFn& completion, const char* key)
{
    if (key != nullptr)
        ::Zov::ReportError(key, nullptr, "BlessHelper", ::Zov::FileNameOf(__FILE__), __LINE__,
                           false);
    mBlessError = key;
    mBlessSucceeded = key == nullptr;
    mBlessAttempted = true;
    // mBlessAttempted is set above, so this call cannot start another install; without it the two
    // functions would call each other endlessly.
    BlessHelper(name, refnum, completion);
}

// ---- one request on the wire

void HelperToolClientLinux::SendMessage(const char* name, uint32_t refnum, Value request,
                                        HelperToolProgress progress, ReplyFn reply,
                                        std::chrono::milliseconds timeout,
                                        std::function<void()> onTimeout)
{
    // There is one slot for a request, and filling it again would drop the earlier one without a
    // reply. The queue keeps operations apart, and the version check ends before the operation's
    // own request is sent.
    if (mRefIDInProgress != 0)
        ::Zov::ReportAssert("instance->GetRefIDInProgress() == 0", __func__,
                            ::Zov::FileNameOf(__FILE__), __LINE__);
    auto inFlight = std::make_unique<InFlight>();
    inFlight->mRefnum = refnum;
    inFlight->mName = name;
    inFlight->mProgress = std::move(progress);
    inFlight->mReply = std::move(reply);
    inFlight->mOnTimeout = std::move(onTimeout);
    inFlight->mTimeout = timeout;
    inFlight->mLastActivity = ZovClock::Now();
    const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
    if (HoldsNul(request)) {
        // Registered without a connection or a timer, then failed by a posted call. The error
        // takes the normal route through OnConnectionError, and the reply does not run inside this
        // function.
        mRefIDInProgress = refnum;
        mInFlight = std::move(inFlight);
        ZovDispatch::PostOnMain([weak, refnum] {
            if (const auto self = weak.lock())
                self->OnConnectionError(refnum, "a text holds a NUL byte");
        });
        return;
    }
    HelperToolConnection::Handlers handlers;
    // The handlers carry the number of their request, so an event that arrives after the request
    // was settled does not match the current one and is ignored.
    handlers.mOnMessages = [weak, refnum](std::vector<Value> messages) {
        if (const auto self = weak.lock())
            self->OnMessages(refnum, std::move(messages));
    };
    handlers.mOnError = [weak, refnum](const std::string& what) {
        if (const auto self = weak.lock())
            self->OnConnectionError(refnum, what);
    };
    const uid_t peer = static_cast<uid_t>(HelperToolSettings::PeerUid.Get());
    auto connection =
        HelperToolConnection::Open(HelperToolSettings::Socket.Get(), peer,
                                   ZovHelper::EncodeFrame(request), std::move(handlers));
    if (!connection) {
        HT_LOG(eError, "HelperToolClient(%s:%u) Failed to create XPC connection", name, refnum);
        // The slot has not been filled yet, so the reply, which runs right here, may itself send a
        // request. A failed version check does so when it leads to an install.
        inFlight->mReply(-1, kHelperToolNoConnection);
        return;
    }
    inFlight->mConnection = std::move(connection);
    mRefIDInProgress = refnum;
    mInFlight = std::move(inFlight);
    ScheduleTimeout(timeout);
}

// Ends the request in flight and hands back its reply, or nothing when the number is not the
// current one. It is the gate for a reply, an error and the time limit, so the first one wins.
// Callers run the reply only after this returns, when the slot is free, because the reply may send
// the next request.
std::optional<HelperToolClientLinux::ReplyFn> HelperToolClientLinux::Settle(uint32_t refnum)
{
    if (!mInFlight || mRefIDInProgress != refnum || mInFlight->mRefnum != refnum)
        return std::nullopt;
    // Taken out of the member before Close, so an event raised while closing no longer finds it.
    // The request and its connection are destroyed on return, after the reply has been moved out.
    const std::unique_ptr<InFlight> inFlight = std::move(mInFlight);
    mRefIDInProgress = 0;
    if (inFlight->mConnection)
        inFlight->mConnection->Close();
    return std::move(inFlight->mReply);
}

// Handles one delivery, which may hold several messages, such as some percents followed by the
// final code. The first message with a code ends the request, and whatever follows it is dropped.
void HelperToolClientLinux::OnMessages(uint32_t refnum, std::vector<Value> messages)
{
    for (Value& m : messages) {
        // Checked for each message and not once, because a progress function called below may stop
        // the client and so clear the request.
        if (!mInFlight || mRefIDInProgress != refnum) {
            HT_LOG(eMoreInfo, "HelperToolClient(%u) Ignoring extra callback for command. inProg=%d",
                   refnum, static_cast<int>(mRefIDInProgress));
            return;
        }
        const char* name = mInFlight->mName;
        if (const Value* code = m.Find("code")) {
            // A code that is not a number cannot be mapped to success or failure, so it ends the
            // request as a connection error, with -1.
            if (!code->Is(ZovHelper::Kind::eInt64) && !code->Is(ZovHelper::Kind::eUInt64)) {
                OnConnectionError(refnum, "a reply whose code is not a number");
                return;
            }
            // Both signed and unsigned codes are accepted and reduced to their low 32 bits. A
            // signed -1 and an unsigned 4294967295 both give 0xffffffff, which reads as -1.
            const uint64_t wide = code->Is(ZovHelper::Kind::eInt64)
                                      ? static_cast<uint64_t>(code->AsInt64())
                                      : code->AsUInt64();
            const auto low = static_cast<int32_t>(static_cast<uint32_t>(wide & 0xffffffffu));
            const char* text = m.GetString("message");
            const std::string message = text ? text : "";
            if (low != 0)
                HT_LOG(eError, "HelperToolClient(%s:%u) Got error %d(%s) from helper tool.", name,
                       refnum, low, message.c_str());
            else
                HT_LOG(eInfo, "HelperToolClient(%s:%u) Success.  message = \"%s\"", name, refnum,
                       message.c_str());
            if (auto reply = Settle(refnum); reply && *reply)
                (*reply)(low, message);
            return;
        }
        if (const Value* percent = m.Find("percent");
            percent && percent->Is(ZovHelper::Kind::eDouble)) {
            // Counts as activity even when the caller wants no progress, so a long copy is not cut
            // off as long as the tool keeps reporting.
            mInFlight->mLastActivity = ZovClock::Now();
            if (!mInFlight->mProgress)
                continue;
            const float value = RoundPercent(percent->AsDouble());
            HT_LOG(eInfo, "HelperToolClient(%s:%u) Got percent callback: %2.2f", name, refnum,
                   static_cast<double>(value));
            // A copy: the progress function may queue or stop.
            const HelperToolProgress progress = mInFlight->mProgress;
            progress(value);
            continue;
        }
        // A message with neither a code nor a percent of type double is only logged. It leaves the
        // request open and does not extend its limit.
        HT_LOG(eError, "HelperToolClient(%s:%u) Unexpected XPC connection event", name, refnum);
    }
}

// Fails the request with -1 and kHelperToolXpcError; the detail in what goes to the log only. An
// error for a request already settled, for instance when the tool hangs up after its reply, is
// logged and ignored.
void HelperToolClientLinux::OnConnectionError(uint32_t refnum, const std::string& what)
{
    const char* name = mInFlight && mInFlight->mRefnum == refnum ? mInFlight->mName : "";
    HT_LOG(eError, "HelperToolClient(%s:%u) XPC connection invalid (%s)", name, refnum,
           what.c_str());
    if (!mInFlight || mRefIDInProgress != refnum) {
        HT_LOG(eMoreInfo,
               "HelperToolClient(%s:%u) ignoring event because callback was called. inProg = %d",
               name, refnum, static_cast<int>(mRefIDInProgress));
        return;
    }
    HT_LOG(eError, "HelperToolClient(%s:%u) calling callback with error -1", name, refnum);
    if (auto reply = Settle(refnum); reply && *reply)
        (*reply)(-1, kHelperToolXpcError);
}

void HelperToolClientLinux::ScheduleTimeout(std::chrono::steady_clock::duration after)
{
    // One timer waits at a time: a later limit is checked when it fires.
    const ZovClock::TimePoint due = ZovClock::Now() + after;
    // Example: a version check sets a timer due at 4000 ms and is answered at 10 ms. A request
    // with a limit of 60000 ms then wants 60010 and returns here. At 4000 OnTimer sees 3990 ms of
    // silence and schedules the remaining 56010, which is due at 60010.
    if (mTimerPending && mTimerDue <= due)
        return;
    mTimerPending = true;
    // Only a due time earlier than the pending one gets here, or any when none is pending. The
    // older timer cannot be cancelled; it still fires, and its due time no longer matches.
    mTimerDue = due;
    const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
    ZovDispatch::PostOnMainAfter(std::chrono::duration_cast<std::chrono::microseconds>(after),
                                 [weak, due] {
                                     if (const auto self = weak.lock())
                                         self->OnTimer(due);
                                 });
}

// Checks the request now in flight, which need not be the one the timer was set for, against its
// own limit and last activity.
void HelperToolClientLinux::OnTimer(ZovClock::TimePoint due)
{
    if (!mTimerPending || due != mTimerDue)
        return; // an earlier timer took its place
    mTimerPending = false;
    if (!mInFlight)
        return;
    const uint32_t refnum = mInFlight->mRefnum;
    const auto idle = ZovClock::Now() - mInFlight->mLastActivity;
    // With a limit of 4000 ms and a percent 1000 ms ago, the request lives on and the next look is
    // 3000 ms away. Silence of exactly the limit already counts as timed out.
    if (idle < mInFlight->mTimeout) {
        ScheduleTimeout(mInFlight->mTimeout - idle);
        return;
    }
    const char* name = mInFlight->mName;
    // Taken before Settle, which destroys the request along with this function.
    std::function<void()> onTimeout = std::move(mInFlight->mOnTimeout);
    std::optional<ReplyFn> reply = Settle(refnum);
    // The caller's own handling replaces the reply, which is discarded unused; running both would
    // finish the operation twice. The slot is already free, so the function may send a new
    // request.
    if (onTimeout) {
        onTimeout();
        return;
    }
    HT_LOG(eError, "HelperToolClient(%s:%u) no reply or progress for %lld ms", name, refnum,
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()));
    if (reply && *reply)
        (*reply)(-1, kHelperToolXpcError);
}

// ---- the operations

void HelperToolClientLinux::QueueRequest(const char* name, uint32_t refnum,
                                         ZovHelper::Dictionary keys, HelperToolProgress progress,
                                         HelperToolCompletion completion)
{
    const std::weak_ptr<HelperToolClientLinux> weak = weak_from_this();
    // The limit is chosen when the operation is queued, but its clock starts only in SendMessage,
    // so time spent waiting in the queue does not count. The command "install" has a setting of
    // its own.
    const std::chrono::milliseconds timeout = std::string_view(name) == "install"
                                                  ? Millis(HelperToolSettings::InstallTimeoutMs)
                                                  : Millis(HelperToolSettings::RequestTimeoutMs);
    // The keys and the progress function are moved out when this runs, so it can run only once; a
    // second run would send a request without its arguments.
    QueueOperation(name, refnum, std::move(completion),
                   [weak, name, refnum, keys = std::move(keys), progress = std::move(progress),
                    timeout](ReplyFn reply) mutable {
                       const auto self = weak.lock();
                       if (!self)
                           return;
                       ZovHelper::Dictionary request;
                       request.reserve(keys.size() + 2);
                       // The operation's own number, so mRefIDInProgress equals
                       // mOperationInProgress while this request is on the wire.
                       request.emplace_back("refnum", Value::Int64(static_cast<int64_t>(refnum)));
                       request.emplace_back("command", Value::String(name));
                       for (auto& member : keys)
                           request.push_back(std::move(member));
                       self->SendMessage(name, refnum, Value::MakeDictionary(std::move(request)),
                                         std::move(progress), std::move(reply), timeout);
                   });
}

// Goes through the same tool check as the others: without a cached verdict the tool is asked
// twice, once by the check and once for this answer, and the check may install the tool first.
void HelperToolClientLinux::GetVersion(HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG(eInfo, "HelperToolClient(%s:%u)", "version", refnum);
    QueueRequest("version", refnum, {}, {}, std::move(completion));
}

// The mode is logged in octal but travels as a plain number: 0755 shows as 755 and is sent as 493.
void HelperToolClientLinux::Chmod(const std::string& path, uint16_t mode, bool recursive,
                                  HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) %o %s", "chmod", refnum,
                static_cast<unsigned>(mode), Recursive(recursive));
    QueueRequest("chmod", refnum,
                 {{"file", Value::String(path)},
                  {"mode", Value::UInt64(mode)},
                  {"recursive", Value::Bool(recursive)}},
                 {}, std::move(completion));
}

// The ids widen without a sign, so a uid of 4294967295 is sent as that number and not as -1.
void HelperToolClientLinux::Chown(const std::string& path, uint32_t uid, uint32_t gid,
                                  bool recursive, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) uid: %u gid: %u %s", "chown", refnum,
                uid, gid, Recursive(recursive));
    QueueRequest("chown", refnum,
                 {{"file", Value::String(path)},
                  {"uid", Value::UInt64(uid)},
                  {"gid", Value::UInt64(gid)},
                  {"recursive", Value::Bool(recursive)}},
                 {}, std::move(completion));
}

// The value travels as a text: one with a NUL byte inside is refused in SendMessage and completes
// with -1. The size is passed as the caller gave it, not taken from the value's length. The path
// goes under "path" here, unlike the "file" of chmod or remove.
void HelperToolClientLinux::Setxattr(const std::string& path, const std::string& name,
                                     const std::string& value, uint64_t size, uint32_t position,
                                     int32_t options, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(),
                "HelperToolClient(%s:%u) name: %s, value: %s, size: %u, position: %u, option: %d",
                "setxattr", refnum, name.c_str(), value.c_str(), static_cast<unsigned>(size),
                position, options);
    QueueRequest("setxattr", refnum,
                 {{"path", Value::String(path)},
                  {"name", Value::String(name)},
                  {"value", Value::String(value)},
                  {"size", Value::UInt64(size)},
                  {"position", Value::UInt64(position)},
                  {"options", Value::Int64(options)}},
                 {}, std::move(completion));
}

// Uses the key "path", as Setxattr does; options is signed and is sent as a signed number.
void HelperToolClientLinux::Removexattr(const std::string& path, const std::string& name,
                                        int32_t options, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) name: %s, options: %d", "removexattr",
                refnum, name.c_str(), options);
    QueueRequest("removexattr", refnum,
                 {{"path", Value::String(path)},
                  {"name", Value::String(name)},
                  {"options", Value::Int64(options)}},
                 {}, std::move(completion));
}

void HelperToolClientLinux::Touch(const std::string& path, bool recursive,
                                  HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) %s", "touch", refnum,
                Recursive(recursive));
    QueueRequest("touch", refnum,
                 {{"file", Value::String(path)}, {"recursive", Value::Bool(recursive)}}, {},
                 std::move(completion));
}

void HelperToolClientLinux::Remove(const std::string& path, bool recursive,
                                   HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) %s", "remove", refnum,
                Recursive(recursive));
    QueueRequest("remove", refnum,
                 {{"file", Value::String(path)}, {"recursive", Value::Bool(recursive)}}, {},
                 std::move(completion));
}

// The mode is handled as in Chmod, octal in the log and a plain number in the request. The
// recursive flag is sent but not logged.
void HelperToolClientLinux::Mkdir(const std::string& path, uint16_t mode, bool recursive,
                                  HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) %o", "mkdir", refnum,
                static_cast<unsigned>(mode));
    QueueRequest("mkdir", refnum,
                 {{"file", Value::String(path)},
                  {"mode", Value::UInt64(mode)},
                  {"recursive", Value::Bool(recursive)}},
                 {}, std::move(completion));
}

// "target" is what the link points to and "file" is the link that gets created; mixing up the two
// keys would put the link in the wrong place.
void HelperToolClientLinux::Symlink(const std::string& target, const std::string& linkPath,
                                    HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, target.c_str(), "HelperToolClient(%s:%u) target:", "symlink", refnum);
    HT_LOG_TEXT(eInfo, linkPath.c_str(), "HelperToolClient(%s:%u) file", "symlink", refnum);
    QueueRequest("symlink", refnum,
                 {{"target", Value::String(target)}, {"file", Value::String(linkPath)}}, {},
                 std::move(completion));
}

void HelperToolClientLinux::Move(const std::string& source, const std::string& dest,
                                 HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, source.c_str(), "HelperToolClient(%s:%u) src:", "move", refnum);
    HT_LOG_TEXT(eInfo, dest.c_str(), "HelperToolClient(%s:%u) dst:", "move", refnum);
    QueueRequest("move", refnum, {{"source", Value::String(source)}, {"dest", Value::String(dest)}},
                 {}, std::move(completion));
}

// Sends the same two keys as Move; only the command tells the tool to exchange the paths instead
// of moving one.
void HelperToolClientLinux::Swap(const std::string& source, const std::string& dest,
                                 HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, source.c_str(), "HelperToolClient(%s:%u) src:", "swap", refnum);
    HT_LOG_TEXT(eInfo, dest.c_str(), "HelperToolClient(%s:%u) dst:", "swap", refnum);
    QueueRequest("swap", refnum, {{"source", Value::String(source)}, {"dest", Value::String(dest)}},
                 {}, std::move(completion));
}

// Percent messages reach progress rounded to two decimals, and each one restarts the idle limit,
// so the limit does not have to cover the whole copy.
void HelperToolClientLinux::Copy(const std::string& source, const std::string& dest, bool recursive,
                                 HelperToolProgress progress, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, source.c_str(), "HelperToolClient(%s:%u) recursive = %s, src:", "copy",
                refnum, YesNo(recursive));
    HT_LOG_TEXT(eInfo, dest.c_str(), "HelperToolClient(%s:%u) dst:", "copy", refnum);
    QueueRequest("copy", refnum,
                 {{"source", Value::String(source)},
                  {"dest", Value::String(dest)},
                  {"recursive", Value::Bool(recursive)}},
                 std::move(progress), std::move(completion));
}

// The batch is one request with one completion, so the caller gets a single code and message for
// the list and no result per entry.
void HelperToolClientLinux::MoveBatch(const std::vector<HelperToolBatchEntry>& entries,
                                      int32_t mode, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG(eInfo, "HelperToolClient(%s:%u) %zu entries, mode=%d", "move_batch", refnum,
           entries.size(), mode);
    QueueRequest(
        "move_batch", refnum,
        {{"mode", Value::Int64(mode)}, {"entries", Value::MakeArray(EntriesArray(entries))}}, {},
        std::move(completion));
}

// Like MoveBatch, one request and one completion for all entries. The percent passed to progress
// belongs to that single request, not to an entry.
void HelperToolClientLinux::CopyBatch(const std::vector<HelperToolBatchEntry>& entries,
                                      int32_t mode, bool recursive, HelperToolProgress progress,
                                      HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG(eInfo, "HelperToolClient(%s:%u) %zu entries, mode=%d, recursive=%s", "copy_batch",
           refnum, entries.size(), mode, YesNo(recursive));
    QueueRequest("copy_batch", refnum,
                 {{"mode", Value::Int64(mode)},
                  {"recursive", Value::Bool(recursive)},
                  {"entries", Value::MakeArray(EntriesArray(entries))}},
                 std::move(progress), std::move(completion));
}

void HelperToolClientLinux::Install(const InstallProps& props, HelperToolProgress progress,
                                    HelperToolCompletion completion)
{
    // In this branch progress(0) runs before the call returns, and neither Stop nor the
    // destruction of the client ends the installer, as nothing here refers to the client. It can
    // also run beside a queued operation.
    if (mOptions.mEffectiveUid == 0) {
        // Root already: the installer runs here, with no tool, queue or number.
        if (progress)
            progress(0);
        const std::string installer = HelperToolSettings::Installer.Get();
        // The installer blocks until it is done, so it runs on the low-priority context; progress
        // and completion are called back on the main one.
        ZovDispatch::PostOnLow([installer, props, progress = std::move(progress),
                                completion = std::move(completion)] {
            const HelperToolRootSteps::RunResult result =
                HelperToolRootSteps::RunInstaller(installer, props.mPackagePath, props.mVolumePath);
            ZovDispatch::PostOnMain([progress, completion, result] {
                // 100 is reported only on success and ahead of the completion, so a failed install
                // never shows as finished.
                if (result.mCode == 0 && progress)
                    progress(100);
                if (completion)
                    completion(result.mCode, result.mMessage);
            });
        });
        return;
    }
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, props.mPackagePath.c_str(),
                "HelperToolClient(%s:%u) vol: %s, pkg:", "install", refnum,
                props.mVolumePath.c_str());
    QueueRequest("install", refnum,
                 {{"pkg_path", Value::String(props.mPackagePath)},
                  {"vol_path", Value::String(props.mVolumePath)}},
                 std::move(progress), std::move(completion));
}

void HelperToolClientLinux::Launchctl(const std::string& action, const std::string& label,
                                      const std::string& path, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG(eInfo, "HelperToolClient(%s:%u) action: %s, label: %s", "launchctl", refnum,
           action.c_str(), label.c_str());
    ZovHelper::Dictionary keys{{"action", Value::String(action)}, {"label", Value::String(label)}};
    // An empty path is left out of the request altogether instead of being sent as an empty text.
    if (!path.empty())
        keys.emplace_back("path", Value::String(path));
    QueueRequest("launchctl", refnum, std::move(keys), {}, std::move(completion));
}

void HelperToolClientLinux::KmutilLoad(const std::string& path, HelperToolCompletion completion)
{
    const uint32_t refnum = TakeRefnum();
    HT_LOG_TEXT(eInfo, path.c_str(), "HelperToolClient(%s:%u) kext", "kmutil_load", refnum);
    QueueRequest("kmutil_load", refnum, {{"file", Value::String(path)}}, {}, std::move(completion));
}
