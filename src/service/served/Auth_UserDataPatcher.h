#pragma once
// Auth_UserDataPatcher: applies changes to an application's user data. Callers
// queue named patches, each building the changed document from the current
// one; after a short delay (an integer feature key, in milliseconds) every
// queued patch is applied in order, those that change nothing are refused,
// the owner shows the result at once and the web API gets it in one PATCH of
// the account's entry for the application. A failed request puts the
// previous text back. Each patch is answered exactly once.
//
// Main context only. The patcher owns its delay timer (stopped when it goes);
// the timer and the request's answer hold the patcher weakly; at most one
// request is in flight (the engaged cache marks it).

#include "foundation/ZovFunction.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/served/Auth_UserDataOwner.h"
#include "webapi/Auth_Error.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZovDispatchTimer;

class Auth_UserDataPatcher : public std::enable_shared_from_this<Auth_UserDataPatcher> {
public:
    using Completion = ZovFunction<void(const char*)>;
    // Builds the changed user data from the current one.
    using PatchFn = std::function<void(const ZovJsonValue& current, ZovJsonDocument& changed)>;
    struct Patch {
        std::string mName;
        Completion mCompletion;
        PatchFn mPatch;
    };
    // Sends the body to the account's entry of the application; the answer
    // comes on the main context (an empty code is success).
    using Sender = std::function<void(int64_t userAppID, const std::string& body,
                                      std::function<void(Auth_Error)> answer)>;

    // Sends through the web API client.
    Auth_UserDataPatcher(Auth_UserDataOwner& owner, const Auth_Network& webApi);
    Auth_UserDataPatcher(Auth_UserDataOwner& owner, Sender sender);
    virtual ~Auth_UserDataPatcher();

    // Queues a patch; an empty completion is allowed.
    void AddPatch(PatchFn patch, std::function<void(const char*)> completion,
                  const std::string& name);

    [[nodiscard]] bool IsRequestInFlight() const { return mCachedUserData.has_value(); }

private:
    void SchedulePatch();
    void ApplyPatches();
    void CacheOwnerUserData();
    void RestoreOwnerUserData();
    void ClearCachedOwnerUserData();
    void HandlePatchAnswer(std::vector<Patch>& sent, const Auth_Error& error);

    Auth_UserDataOwner& mOwner;
    Sender mSender;
    std::optional<std::string> mCachedUserData;
    std::deque<Patch> mQueue;
    std::unique_ptr<ZovDispatchTimer> mTimer;
};
