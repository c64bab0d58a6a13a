/*
 * Fetches a universal list and, where the URL can take a thin platform parameter, a second list
 * for that platform, and reports them as one operation. Both replies are posted through
 * ZovPostToMain and meet in a shared join object. Thin entries go to the item callback one by one,
 * and the completion then receives the universal reply. A failed thin request is only logged, so
 * the error passed to the completion is that of the universal request.
 */
#include "service/sync/Auth_UniversalAndThin.h"

#include "runtime/dispatch/ZovDispatch.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"

#include <memory>
#include <utility>

namespace {

struct UniversalAndThinJoin {
    // The replies may come in either order. Each posted task stores its results first, then sets
    // its flag and calls FinishIfBoth, so whichever task is second finishes the join.
    bool mThinDone = false;
    bool mUniversalDone = false;
    ZovJsonDocumentPtr mUniversalReply;
    Auth_Error mUniversalError;
    Auth_Network::Completion mCompletion;

    void FinishIfBoth()
    {
        if (!mThinDone || !mUniversalDone)
            return;
        // Moved out and cleared before the call, so the join no longer holds the callback or its
        // captures while it runs and cannot call it twice.
        Auth_Network::Completion completion = std::move(mCompletion);
        mCompletion = nullptr;
        if (completion)
            completion(std::move(mUniversalReply), mUniversalError);
    }
};

void DeliverThin(const ZovJsonDocumentPtr& reply, const Auth_Error& error,
                 const Auth_UniversalAndThin::ThinItem& onThinItem, const std::string& context,
                 const std::string& name)
{
    if (error.IsError() || !reply) {
        Auth_SyncLog::Both(
            eZovLog_Severity_Warn, context,
            "%s: got error '%s' processing the thin platform list, using universal only, context:",
            name.c_str(), error.IsError() ? error.mMessage.c_str() : "no data");
        return;
    }
    Auth_CatalogueJson::ForEachElement(*reply, [&](const ZovJsonValue& element) {
        const int64_t id = Auth_CatalogueJson::Int64(element, "id");
        const ZovJsonValue* latest = Auth_CatalogueJson::Member(element, "latest_version");
        // This return leaves only the lambda, so an unusable element is passed over and the
        // remaining ones are still delivered.
        if (id == 0 || !latest || !latest->IsObject())
            return;
        if (onThinItem)
            onThinItem(id, Auth_CatalogueJson::Copy(*latest));
    });
}

} // namespace

namespace Auth_UniversalAndThin {

void RequestUniversalAndThinLists(const std::weak_ptr<ZovDispatch>& dispatch,
                                  const Auth_Network& webApi, const Auth_URLPtr& url,
                                  const std::string& context, const std::string& name,
                                  ThinItem onThinItem, Auth_Network::Completion completion)
{
    // A copy, because the parameter added next must not reach the URL of the universal request.
    auto thinURL = std::make_shared<Auth_URL>(*url);
    if (!Auth_Network::AddThinPlatformParam(thinURL, "version_platform")) {
        // Without a thin variant there is nothing to join: the completion goes straight to the
        // request, and this function does no posting to the dispatcher for it.
        webApi.GetAPI2Data(url, std::move(completion), Auth_Network::GetArrayData());
        return;
    }
    auto join = std::make_shared<UniversalAndThinJoin>();
    join->mCompletion = std::move(completion);
    webApi.GetAPI2Data(
        url,
        [dispatch, join](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovPostToMain(dispatch, [join, reply = std::move(reply), error] {
                join->mUniversalReply = reply;
                join->mUniversalError = error;
                join->mUniversalDone = true;
                join->FinishIfBoth();
            });
        },
        Auth_Network::GetArrayData());
    webApi.GetAPI2Data(
        thinURL,
        [dispatch, join, onThinItem = std::move(onThinItem), context,
         name](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovPostToMain(dispatch,
                          [join, onThinItem, context, name, reply = std::move(reply), error] {
                              // The items are delivered before the flag is set, so the completion
                              // runs after the last thin item even when the universal reply came
                              // first.
                              DeliverThin(reply, error, onThinItem, context, name);
                              join->mThinDone = true;
                              join->FinishIfBoth();
                          });
        },
        Auth_Network::GetArrayData());
}

} // namespace Auth_UniversalAndThin
