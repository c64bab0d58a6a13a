// Requests sent without the account's authorisation: posts to the account
// proxy (account creation, password recovery) and public JSON documents.

#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <utility>

namespace {

// Sends one request through the link's HTTP client with signed-out options and brings the result
// back to the main thread. Both public methods delegate to SendSignedOut, whose return value tells
// whether the request was handed to the client, not whether it succeeded. On false the completion
// is never called, so the caller must deal with that case itself.
constexpr int64_t kSignedOutTimeoutSeconds = 20;

// name is kept as a bare pointer until the reply is logged, so it must outlive the request, as the
// string literals passed below do. body is read before returning and need not live longer; null
// leaves the options' post data untouched.
bool SendSignedOut(const std::shared_ptr<Auth_CloudLink>& link, const char* name,
                   IHTTP_Client::EHTTPType verb, const std::string& url, const std::string* body,
                   Auth_Network::RawCompletion done)
{
    // A link that has gone and a link without a client are treated alike.
    const std::shared_ptr<IHTTP_Client> client = link ? link->GetHTTPClient() : nullptr;
    if (!client) {
        if (ZovLogCategories::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error, url.c_str(),
                                   "Auth_Network::%s - no cloud service for:", name);
        return false;
    }
    HTTP_OptionsPtr options = link->CreateSignedOutHTTPOptions();
    if (!options)
        options = std::make_shared<HTTP_Options>();
    if (body)
        options->mPostData = *body;
    // Set after the options are obtained, so it replaces a timeout the link may have put there.
    options->mTimeout = kSignedOutTimeoutSeconds;
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, url.c_str(),
                               "Auth_Network::%s ------>", name);
    const int64_t start = ZovClock::NowNanos();
    client->HTTPRequestVar(
        verb, url,
        [name, url, start, done = std::move(done)](int32_t status, const std::string& message,
                                                   ZovJsonDocumentPtr reply) {
            if (ZovLogCategories::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info)) {
                const long long elapsed = (ZovClock::NowNanos() - start) / 1000000;
                ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info, url.c_str(),
                                       "Auth_Network::%s <------ %lld ms, http %d, error '%s', "
                                       "for:",
                                       name, elapsed, status, message.c_str());
            }
            // status and message are copied, because the message reference need not outlive this
            // callback while the task runs later.
            ZovDispatch::PostOnMain([done, status, message, reply = std::move(reply)] {
                if (done) // an empty completion drops the result rather than throw on main
                    done(status, message, reply);
            });
        },
        options);
    return true;
}

} // namespace

bool Auth_Network::PostSignedOutProxyData(const Auth_URLPtr& url, const std::string& body,
                                          RawCompletion done) const
{
    const std::string text = url ? url->GetURL(true) : std::string();
    return SendSignedOut(mLink.lock(), "PostSignedOutProxyData", IHTTP_Client::eHTTP_POST, text,
                         &body, std::move(done));
}

bool Auth_Network::GetSignedOutPublicData(const std::string& url, RawCompletion done) const
{
    return SendSignedOut(mLink.lock(), "GetSignedOutPublicData", IHTTP_Client::eHTTP_GET, url,
                         nullptr, std::move(done));
}
