// Signed-in requests that survive an expiring or revoked token, the callers
// that wait for a fresh token, and the upgrade check on the cloud hosts.
//
// A 401 to a request that carried the current token means the server no
// longer takes that token: the request is queued and a re-sign-in starts.
// Only a request that left with an older token (renewed meanwhile) is sent
// once more with the current one. Replays and re-sends are never queued
// again. One re-sign-in runs at a time; the queue and the stash share it.

#include "cloud/Cloud_Service.h"

#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_ServiceLog.h"

#include "foundation/ZovTimeUtils.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <chrono>

namespace {

// A token with 59 seconds left is renewed before use; one with exactly 60 is still sent.
constexpr auto kExpiryMargin = std::chrono::seconds(60);

// Atomic so that requests created on different threads get different numbers. They start at 1 and
// tie the log lines of one request together across its re-sends.
std::atomic<uint32_t> sRequestCounter{0};

// How a signed-in request goes out: first, re-sent after a 401, replayed from
// the queue.
enum class SendMode { eFirst, eResend, eReplay };

void Info(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info, format, name);
}

const char* Verb(int32_t verb)
{
    return IHTTP_Client::GetHTTPTypeName(verb);
}

} // namespace

Cloud_Service::NetworkRequest::NetworkRequest(IHTTP_Client::EHTTPType verb, std::string url,
                                              VarDoneFn callback, HTTP_OptionsPtr options)
    : mNumber(++sRequestCounter), mVerb(verb), mURL(std::move(url)), mCallback(std::move(callback)),
      mOptions(std::move(options))
{
}

bool Cloud_Service::IsTokenAboutToExpire() const
{
    const ZovSystemTimePoint expiry = ParseIso8601(GetTokenExpiry());
    // An expiry already in the past gives a negative difference and therefore also counts as about
    // to expire.
    return expiry - ZovClock::WallNow() < kExpiryMargin;
}

// Sends a request for a signed-in account, or queues it when the token is nearly out. The
// Authorization header must already be in `options`: a first send uses it unchanged, and only a
// re-send or a replay refreshes it. A result of 0 does not mean failure alone, since a queued
// request returns it too and gets its answer later through the callback.
uint32_t Cloud_Service::HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                             VarDoneFn callback, HTTP_OptionsPtr options)
{
    if (GetAuthToken().empty()) {
        Cloud_ServiceLog::Request(eZovLog_Severity_Info, verb, true, url,
                                  "Cloud_Service not signed in, skipping %s request:", Verb(verb));
        // Runs inside this call, before it returns, unlike the other answers, which are posted to
        // the main thread. A caller must be ready for its callback at once.
        if (callback)
            callback(401, "not signed in", nullptr);
        return 0;
    }
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    // The service must be owned by a shared_ptr; otherwise each posted task would find it gone.
    ZOV_ASSERT(!weak.expired());
    auto request = std::make_shared<NetworkRequest>(verb, url, std::move(callback), options);
    if (IsTokenAboutToExpire()) {
        Cloud_ServiceLog::Request(eZovLog_Severity_Info, verb, true, url,
                                  "Cloud_Service %s request(%u) - will queue:", Verb(verb),
                                  request->mNumber);
        // The queue belongs to the main thread, while this method does not require it, so the
        // insertion is posted. If the service is destroyed before the task runs, the caller still
        // gets a 401 instead of silence.
        ZovDispatch::PostOnMain([weak, request] {
            if (const std::shared_ptr<Cloud_Service> self = weak.lock())
                self->addNetworkRequestToQueue(request);
            else if (request->mCallback)
                request->mCallback(401, "not signed in", nullptr);
        });
        return 0;
    }
    Cloud_ServiceLog::Request(eZovLog_Severity_MoreInfo, verb, true, url,
                              "Cloud_Service %s request(%u):", Verb(verb), request->mNumber);
    if (options)
        Cloud_ServiceLog::Payload(options->mPostData);
    return Send(request, static_cast<int>(SendMode::eFirst));
}

// Tells a rejected current token from one that was replaced while the request was under way. Only
// the first Authorization header counts, and with no options or no such header the answer is
// false.
bool Cloud_Service::CarriesCurrentToken(const NetworkRequest& request) const
{
    if (!request.mOptions)
        return false;
    for (const std::string& header : request.mOptions->mHeaders)
        if (header.rfind("Authorization:", 0) == 0)
            return header == Ntwk_HTTPUtils::GetAuthorizationHeader(GetAuthToken());
    return false;
}

// Hands the request to the HTTP client and decides on the main thread what its answer leads to.
// `mode` is an int because SendMode is local to this source file and cannot appear in the class
// declaration.
uint32_t Cloud_Service::Send(const NetworkRequestPtr& request, int mode)
{
    // A local reference keeps the client alive for the whole call, even if the member is replaced
    // meanwhile.
    const std::shared_ptr<IHTTP_Client> client = mHTTPClient;
    if (!client) {
        // Posted rather than called directly, so the caller gets the result of Send before its
        // callback runs. Status 0 marks that no HTTP answer exists.
        ZovDispatch::PostOnMain([request] {
            if (request->mCallback)
                request->mCallback(0, "the HTTP client is not available", nullptr);
        });
        return 0;
    }
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    return client->HTTPRequestVar(
        request->mVerb, request->mURL,
        [weak, request, mode](int32_t status, const std::string& error,
                              ZovJsonDocumentPtr document) {
            // The client's answer is moved to the main thread before the queue, the token or the
            // caller's callback is touched. The request is captured by shared pointer and so
            // outlives the exchange, while the service is held weakly and may go away first.
            ZovDispatch::PostOnMain([weak, request, mode, status, error, document] {
                const char* verb = Verb(request->mVerb);
                // The answer to a re-send or replay is final, even another 401. Without this
                // branch a server that refuses each new token would keep the request circling
                // through sign-ins. The service is not needed here, so the callback runs even if
                // it is gone. The two formats differ only in the case of "http", which tells a
                // replay from a re-send in the log.
                if (mode != static_cast<int>(SendMode::eFirst)) {
                    Cloud_ServiceLog::Request(
                        eZovLog_Severity_MoreInfo, request->mVerb, false, request->mURL,
                        mode == static_cast<int>(SendMode::eReplay)
                            ? "Cloud_Service %s RE-request(%u) finished with http code %d, error "
                              "'%s', for:"
                            : "Cloud_Service %s RE-request(%u) finished with HTTP code %d, error "
                              "'%s', for:",
                        verb, request->mNumber, static_cast<int>(status), error.c_str());
                    if (request->mCallback)
                        request->mCallback(status, error, document);
                    return;
                }
                if (status == 401) {
                    const std::shared_ptr<Cloud_Service> self = weak.lock();
                    if (!self) {
                        // Nothing left to re-sign-in with: the answer stands.
                        if (request->mCallback)
                            request->mCallback(status, error, document);
                        return;
                    }
                    // Suppose the request left with token A. If A is still current, the server has
                    // refused it and a new sign-in is needed. If B has replaced it, sending again
                    // with B is enough, unless B is itself about to expire, in which case the
                    // request waits in the queue as well.
                    if (self->IsTokenAboutToExpire() || self->CarriesCurrentToken(*request)) {
                        Cloud_ServiceLog::Request(eZovLog_Severity_Info, request->mVerb, true,
                                                  request->mURL,
                                                  "Cloud_Service %s request(%u) queued because of "
                                                  "re-authorization caused by HTTP code 401, for:",
                                                  verb, request->mNumber);
                        self->addNetworkRequestToQueue(request);
                        return;
                    }
                    Cloud_ServiceLog::Request(eZovLog_Severity_Info, request->mVerb, true,
                                              request->mURL,
                                              "Cloud_Service %s request(%u) token has already "
                                              "been reauthorized, so trying again:",
                                              verb, request->mNumber);
                    // Must come before the second Send, which would otherwise repeat the old token
                    // and fail the same way.
                    self->UpdateAuthorizationHeader(request->mOptions);
                    if (request->mOptions)
                        Cloud_ServiceLog::Payload(request->mOptions->mPostData);
                    // Marked as a re-send, so its answer goes straight to the callback. The value
                    // returned by this Send is dropped; the caller keeps the one from the first
                    // attempt.
                    self->Send(request, static_cast<int>(SendMode::eResend));
                    return;
                }
                // Any status other than 401, errors included, ends the request and reaches the
                // caller unchanged.
                Cloud_ServiceLog::Request(
                    eZovLog_Severity_Info, request->mVerb, false, request->mURL,
                    "Cloud_Service %s request(%u) finished with HTTP code %d, error '%s', for:",
                    verb, request->mNumber, static_cast<int>(status), error.c_str());
                if (request->mCallback)
                    request->mCallback(status, error, document);
            });
        },
        request->mOptions);
}

// Must run on the main thread: the queue and mReauthInFlight have no lock and rely on that.
void Cloud_Service::addNetworkRequestToQueue(const NetworkRequestPtr& request)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::PrintString(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                            "Adding network request to queue");
    // Added before the sign-in starts, so the result of that sign-in covers this request too.
    // Later arrivals find the flag set and only join the queue.
    mRequestQueue.push_back(request);
    if (!mReauthInFlight)
        reauthorize();
}

// Calls back with 200 once the token is good for at least the margin. With a valid token that
// happens inside this call; otherwise the callback is stashed and gets the status of the sign-in
// from FinishReauthorization.
void Cloud_Service::ReauthorizeIfAboutToExpire(StatusFn callback)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (!IsTokenAboutToExpire()) {
        Info("%s: authentication token is valid, skipping reauthorization",
             "ReauthorizeIfAboutToExpire");
        if (callback)
            callback(200, std::string());
        return;
    }
    // An empty callback is stashed as well, which still lets a caller trigger the renewal; it is
    // skipped at delivery.
    mStashedCallbacks.push_back(std::move(callback));
    if (!mReauthInFlight) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo,
                           "%s: requesting reauthorization", "ReauthorizeIfAboutToExpire");
        reauthorize();
    } else {
        Info("%s: reauthorization in progress, stashing current request",
             "ReauthorizeIfAboutToExpire");
    }
}

// Callers check mReauthInFlight first, since this method does not and would start a second
// sign-in.
void Cloud_Service::reauthorize()
{
    Info("%s: Attempting to re-sign in with current stored credentials", "reauthorize");
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    // Set before doSignIn, so that requests arriving while it runs wait for its result.
    // FinishReauthorization clears it.
    mReauthInFlight = true;
    doSignIn(
        mAccount.mUsername, mAccount.mPassword, false, false,
        [weak](int32_t status, const std::string& message) {
            // The result is posted because FinishReauthorization works on the queue and the stash,
            // which belong to the main thread.
            ZovDispatch::PostOnMain([weak, status, message] {
                if (const std::shared_ptr<Cloud_Service> self = weak.lock())
                    self->FinishReauthorization(status, message);
            });
        },
        0);
}

void Cloud_Service::FinishReauthorization(int32_t status, const std::string& message)
{
    // Cleared before any callback runs. A callback may ask for a renewal again, and with the flag
    // still set that request would wait for a sign-in that is already over.
    mReauthInFlight = false;
    // Only 200 counts as success. Any other status is passed on as it is, first to the queued
    // requests and then to the stashed callbacks.
    if (status == 200) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
            ZovLog::PrintString(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                                "re-sign in was successful");
        processNetworkRequestQueue();
    } else {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::PrintString(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                "re-sign in was unsuccessful");
        processNetworkRequestQueueErrors(status, message);
    }
    std::vector<StatusFn> stashed;
    // Emptied into a local list first: a callback may call ReauthorizeIfAboutToExpire and append
    // to the member, which would invalidate a loop over it. Such new entries wait for the next
    // sign-in.
    stashed.swap(mStashedCallbacks);
    for (const StatusFn& callback : stashed)
        if (callback)
            callback(status, message);
}

void Cloud_Service::processNetworkRequestQueue()
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                       "%s: %lu network requests re-processing", "processNetworkRequestQueue",
                       static_cast<unsigned long>(mRequestQueue.size()));
    // Sends in order of arrival. Each request leaves the queue before it is sent, and a replay
    // does not return to it, so the loop ends.
    while (!mRequestQueue.empty()) {
        const NetworkRequestPtr request = mRequestQueue.front();
        mRequestQueue.pop_front();
        // Queued requests still hold the header they were created with, so the new token is put in
        // just before sending.
        UpdateAuthorizationHeader(request->mOptions);
        Cloud_ServiceLog::Request(
            eZovLog_Severity_Info, request->mVerb, true, request->mURL,
            "Cloud_Service %s RE-request from queue(%u):", Verb(request->mVerb), request->mNumber);
        if (request->mOptions)
            Cloud_ServiceLog::Payload(request->mOptions->mPostData);
        Send(request, static_cast<int>(SendMode::eReplay));
    }
}

void Cloud_Service::processNetworkRequestQueueErrors(int32_t status, const std::string& message)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                       "%s: %lu network requests failed with error: %i, %s",
                       "processNetworkRequestQueueErrors",
                       static_cast<unsigned long>(mRequestQueue.size()), static_cast<int>(status),
                       message.c_str());
    std::deque<NetworkRequestPtr> failed;
    // Swapped out so that a callback can queue a new request without disturbing the loop. That
    // request belongs to the next sign-in and does not receive this failure.
    failed.swap(mRequestQueue);
    for (const NetworkRequestPtr& request : failed)
        if (request->mCallback)
            request->mCallback(status, message, nullptr);
}

// Replaces the first Authorization header in place, in the options object the request points to. A
// request without one stays without, as nothing is added. The text comes from the same helper that
// CarriesCurrentToken compares with, so the two must change together.
void Cloud_Service::UpdateAuthorizationHeader(const HTTP_OptionsPtr& options) const
{
    if (!options)
        return;
    for (std::string& header : options->mHeaders)
        if (header.rfind("Authorization:", 0) == 0) {
            header = Ntwk_HTTPUtils::GetAuthorizationHeader(GetAuthToken());
            return;
        }
}

// Reports once that the server no longer supports this client, and only for an answer from the API
// host or the configured proxy; a 426 from another host says nothing about this service.
void Cloud_Service::CheckUpgradeRequired(const std::string& url, int32_t status)
{
    // A quick way out without the lock for ordinary answers and for repeats after the first
    // report.
    if (status != 426 || mUpgradeRequired.load())
        return;
    {
        // The lock covers only the host comparison and is released before the logging and posting
        // below.
        std::lock_guard lock(mHostMutex);
        const bool cloudHost =
            Ntwk_HTTPUtils::IsSameHost(url, mAPIHostReference) ||
            (!mProxyBaseURL.empty() && Ntwk_HTTPUtils::IsSameHost(url, mProxyBaseURL));
        if (!cloudHost)
            return;
    }
    // Two threads can both pass the check at the top. exchange returns false to just one of them,
    // so the log line and the notification happen once.
    if (mUpgradeRequired.exchange(true))
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error, url.c_str(),
                               "Cloud_Service::%s - Zov Cloud answered HTTP 426, this client "
                               "version is no longer supported:",
                               "CheckUpgradeRequired");
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    // Observers are notified on the main thread, and not at all if the service is gone by then.
    ZovDispatch::PostOnMain([weak] {
        if (const std::shared_ptr<Cloud_Service> self = weak.lock())
            self->NotifyProperty("upgrade_required");
    });
}
