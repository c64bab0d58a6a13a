/*
 * Collects edits of one JSON text and sends their combined result as a single request, keeping the
 * old text both for rollback and as the busy flag. AddPatch fills the queue, SchedulePatch arms a
 * one-shot timer and its run calls ApplyPatches; HandlePatchAnswer closes the cycle and arms the
 * timer again for patches queued meanwhile. The timer may fire while a request is open, and then
 * the queue is left as it is. The object has to be owned by a shared pointer, since both callbacks
 * reach it through weak_from_this.
 */
#include "service/served/Auth_UserDataPatcher.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Network.h"

#include <chrono>
#include <utility>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
constexpr const char* kPatchRefused = ZovSrv_ErrorKeys::kAuthPatchUserDataRefused;
constexpr const char* kRemoteDataError = ZovSrv_ErrorKeys::kAuthRemoteDataError;

std::string QuotedNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += "'" + name + "'";
    }
    return text;
}

// The client is copied into the closure, so the sender does not depend on the caller's object. The
// returned document is dropped and only the error is passed on.
Auth_UserDataPatcher::Sender SendThroughWebApi(Auth_Network webApi)
{
    return [webApi = std::move(webApi)](int64_t userAppID, const std::string& body,
                                        std::function<void(Auth_Error)> answer) {
        webApi.PatchAPI2Data(
            webApi.GetUserAppURL(userAppID), body,
            [answer = std::move(answer)](ZovJsonDocumentPtr, Auth_Error error) { answer(error); });
    };
}

const char* CachedOrEmpty(const std::optional<std::string>& cached)
{
    return cached ? cached->c_str() : "<empty>";
}

} // namespace

Auth_UserDataPatcher::Auth_UserDataPatcher(Auth_UserDataOwner& owner, const Auth_Network& webApi)
    : Auth_UserDataPatcher(owner, SendThroughWebApi(webApi))
{
}

Auth_UserDataPatcher::Auth_UserDataPatcher(Auth_UserDataOwner& owner, Sender sender)
    : mOwner(owner), mSender(std::move(sender))
{
}

// Answers the patches still queued; those already sent have left the queue and are not named in
// the log line. The owner is held by reference and asked for its name here, so it must outlive the
// patcher.
Auth_UserDataPatcher::~Auth_UserDataPatcher()
{
    std::vector<std::string> dropped;
    while (!mQueue.empty()) {
        dropped.push_back(mQueue.front().mName);
        mQueue.front().mCompletion(ZovErrorKeys::kUnknown);
        mQueue.pop_front();
    }
    if (!dropped.empty() && ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
        ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s(%s): dropping patches: %s",
                       "~Auth_UserDataPatcher", mOwner.GetOwnerName().c_str(),
                       QuotedNames(dropped).c_str());
    mTimer.reset();
}

void Auth_UserDataPatcher::AddPatch(PatchFn patch, std::function<void(const char*)> completion,
                                    const std::string& name)
{
    // The wrapper accepts an empty completion, and the default argument set below is what a patch
    // reports when it is destroyed without having been answered.
    Completion once(Completion::eCallOnce, [completion = std::move(completion)](const char* key) {
        if (completion)
            completion(key);
    });
    once.SetDefaultArguments(ZovErrorKeys::kUnknown);
    mQueue.push_back({name, std::move(once), std::move(patch)});
    SchedulePatch();
}

void Auth_UserDataPatcher::SchedulePatch()
{
    // A pending timer is not restarted, so the delay counts from the first patch: with a delay of
    // 500, patches added at 0 and at 300 are both applied at 500.
    if (mTimer || mQueue.empty())
        return;
    const int64_t delay = ConfigKey_5783600066267209975.Get();
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_MoreInfo))
        ZovLog::Printf(kCategory, eZovLog_Severity_MoreInfo,
                       "%s(%s): scheduling patch in %d milliseconds", "SchedulePatch",
                       mOwner.GetOwnerName().c_str(), static_cast<int>(delay));
    const std::weak_ptr<Auth_UserDataPatcher> weak = weak_from_this();
    // Copied because the callback may run when the patcher is gone and mOwner can no longer be
    // reached.
    const std::string ownerName = mOwner.GetOwnerName();
    // The timer fires once: its first run stops it.
    auto timer = std::make_unique<ZovDispatchTimer>(
        0,
        [weak, ownerName] {
            const std::shared_ptr<Auth_UserDataPatcher> self = weak.lock();
            if (!self) {
                ZovLog::Printf(kCategory, eZovLog_Severity_Warn, "Timer(%s): sharedPtr!=nullptr",
                               ownerName.c_str());
                return;
            }
            if (!self->mTimer)
                return;
            if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug))
                ZovLog::Printf(kCategory, eZovLog_Severity_Debug, "Timer(%s): time up, patching",
                               ownerName.c_str());
            // Dropped before the patches run, so that a completion which adds a patch can arm a
            // new timer. From here on only the local self is used, not the captures.
            self->mTimer.reset();
            self->ApplyPatches();
        },
        std::chrono::milliseconds(delay < 0 ? 0 : delay));
    if (timer->GetTimerID() == 0) {
        // No dispatcher (or one shutting down): nothing would fire.
        ZovLog::Printf(kCategory, eZovLog_Severity_Error, "%s(%s): dispatch!=nullptr",
                       "SchedulePatch", mOwner.GetOwnerName().c_str());
        // mTimer stays null and the patches stay queued, so the next AddPatch tries again.
        return;
    }
    mTimer = std::move(timer);
}

void Auth_UserDataPatcher::ApplyPatches()
{
    if (mCachedUserData)
        return; // the queued patches wait for the answer in flight
    ZovJsonDocument current;
    // Text that does not parse, or is not an object, counts as an empty object, so patches can
    // rely on getting an object.
    if (!ZovVar::ParseJSON(current, mOwner.GetUserData()) || !current.IsObject())
        current.SetObject();

    std::vector<Patch> toSend;
    // A completion called in this loop may add a patch; it lands at the back of the deque, leaves
    // the reference to the front valid and is handled in this same run.
    while (!mQueue.empty()) {
        Patch& patch = mQueue.front();
        ZovJsonDocument changed;
        if (patch.mPatch)
            patch.mPatch(current, changed);
        else
            changed.CopyFrom(current, changed.GetAllocator());
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_MoreInfo))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo,
                                   ZovVar::ToJSONString(changed).c_str(),
                                   "%s(%s): patch '%s', patches left '%d'", "ApplyPatches",
                                   mOwner.GetOwnerName().c_str(), patch.mName.c_str(),
                                   static_cast<int>(mQueue.size() - 1));
        // The comparison is with the running result, not with the owner's text. From {"a":1}, a
        // first patch setting a to 2 is kept, and a second one setting it to 2 again is refused.
        if (ZovVar::Equals(changed, current)) {
            if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Info))
                ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                               "%s(%s): patch '%s' data is identical to cached data, patch is "
                               "refused.",
                               "ApplyPatches", mOwner.GetOwnerName().c_str(), patch.mName.c_str());
            patch.mCompletion(kPatchRefused);
        } else {
            // The changed document becomes the input of the next patch, so a patch must build the
            // whole document, not just the difference.
            current.Swap(changed);
            toSend.push_back(std::move(patch));
        }
        mQueue.pop_front();
    }
    if (toSend.empty())
        return;

    // Must come before SetUserData, or the rollback copy would hold the patched text. It also
    // marks the request as open before the sender is called, so even an immediate answer finds the
    // state complete.
    CacheOwnerUserData();
    const std::string patched = ZovVar::ToJSONString(current);
    mOwner.SetUserData(patched);
    ZovJsonDocument body(ZovJson::kObjectType);
    // The document travels as a string inside the body, not as nested JSON: {"a":2} is sent as
    // {"user_data":"{\"a\":2}"}.
    body.AddMember("user_data", ZovJsonValue(patched.c_str(), body.GetAllocator()),
                   body.GetAllocator());

    // Shared because the answer callback is a std::function, which must be copyable; the copies
    // refer to the same patches.
    auto sent = std::make_shared<std::vector<Patch>>(std::move(toSend));
    const std::weak_ptr<Auth_UserDataPatcher> weak = weak_from_this();
    mSender(mOwner.GetUserAppID(), ZovVar::ToJSONString(body), [weak, sent](Auth_Error error) {
        const std::shared_ptr<Auth_UserDataPatcher> self = weak.lock();
        if (!self) {
            // The patches sent are answered "zov.unknown" as they go.
            ZovLog::Printf(kCategory, eZovLog_Severity_Warn, "%s: sharedThis!=nullptr",
                           "ApplyPatches");
            return;
        }
        self->HandlePatchAnswer(*sent, error);
    });
}

void Auth_UserDataPatcher::CacheOwnerUserData()
{
    // Keeps the owner's exact text rather than a reserialised form. An empty text still engages
    // the optional and so still counts as a request in flight.
    mCachedUserData = mOwner.GetUserData();
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug,
                               mCachedUserData->empty() ? "<empty>" : mCachedUserData->c_str(),
                               "%s(%s):", "CacheOwnerUserData", mOwner.GetOwnerName().c_str());
}

void Auth_UserDataPatcher::RestoreOwnerUserData()
{
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, CachedOrEmpty(mCachedUserData),
                               "%s(%s): cached data:", "RestoreOwnerUserData",
                               mOwner.GetOwnerName().c_str());
    if (mCachedUserData)
        mOwner.SetUserData(*mCachedUserData);
}

void Auth_UserDataPatcher::ClearCachedOwnerUserData()
{
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug))
        ZovLog::Printf(kCategory, eZovLog_Severity_Debug, "%s(%s): has data: %s",
                       "ClearCachedOwnerUserData", mOwner.GetOwnerName().c_str(),
                       mCachedUserData ? "true" : "false");
    mCachedUserData.reset();
}

void Auth_UserDataPatcher::HandlePatchAnswer(std::vector<Patch>& sent, const Auth_Error& error)
{
    std::vector<std::string> names;
    for (const Patch& patch : sent)
        names.push_back(patch.mName);
    const std::string list = QuotedNames(names);
    const bool failed = !error.mCode.empty();
    if (failed) {
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Warn))
            ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                           "Patches %s to application '%s' failed with error '%s' and "
                           "description '%s'",
                           list.c_str(), mOwner.GetOwnerName().c_str(), error.mCode.c_str(),
                           error.mMessage.c_str());
        // Done before the completions run, so that they see the restored text; patches still
        // queued will later be built from it as well.
        RestoreOwnerUserData();
    } else if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug)) {
        ZovLog::Printf(kCategory, eZovLog_Severity_Debug,
                       "Patches %s to application '%s' successfully applied", list.c_str(),
                       mOwner.GetOwnerName().c_str());
    }
    for (Patch& patch : sent)
        patch.mCompletion(failed ? kRemoteDataError : nullptr);
    // Cleared only after the completions, so IsRequestInFlight is still true inside them. A patch
    // added there just arms the timer.
    ClearCachedOwnerUserData();
    // Needed for patches whose timer fired during the request, as that run left them queued. It
    // does nothing if the queue is empty or a completion has already armed the timer.
    SchedulePatch();
}
