// The request layer: one attempt of a verb, its reply handler, retries of
// transient failures, the failure report and the server error reading.
// Paging of array replies is in Auth_NetworkPaging.cpp.

#include "webapi/Auth_NetworkPrivate.h"

#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/CurlPrivate.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <array>
#include <atomic>
#include <utility>

namespace {

using Verb = IHTTP_Client::EHTTPType;

// Carries web API requests from the public verb methods to their completions. Each verb wraps its
// arguments in a Request that points to its constant VerbInfo and passes it to Send, which picks
// headers and transport by the URL's host and starts one attempt. The answer reaches HandleReply
// on the main thread, which hands the request to Retry, to CollectPage or to its completion. The
// Request is moved from step to step, so one step owns it at a time, and Retry leads back to Send
// after a delay. The link is held weakly and locked again for each attempt.
const AuthNetworkPrivate::VerbInfo kGet = {
    IHTTP_Client::eHTTP_GET,
    "GetAPI2Data",
    "Auth_Network::GetAPI2Data <------ %lld ms",
    "Retrying GetAPI2Data because of HTTPCode: %d, numRetries: %d",
    "GetAPI2Data(2)",
    eZovLog_Severity_Info,
    {eZovLog_Category_Authlib, eZovLog_Category_TraceSync},
    2,
    2,
    Auth_Error::eDataCheck_Document,
    false,
    false,
};
// Both counts are 1, so the second category is not used and merely fills the array. No data check
// is asked for, so a reply without a document can pass.
const AuthNetworkPrivate::VerbInfo kPost = {
    IHTTP_Client::eHTTP_POST,
    "DoPostAPI2Data",
    "Auth_Network::PostAPI2Data <------ %lld ms",
    "Retrying PostAPI2Data because of HTTPCode: %d, numRetries: %d",
    "PostAPI2Data",
    eZovLog_Severity_Debug,
    {eZovLog_Category_Authlib, eZovLog_Category_Authlib},
    1,
    1,
    Auth_Error::eDataCheck_None,
    true,
    true,
};
// The counts differ on purpose of the table: the request line, retry warnings and failure reports
// go to both categories, the reply line with its time only to the first.
const AuthNetworkPrivate::VerbInfo kPatch = {
    IHTTP_Client::eHTTP_PATCH,
    "PatchAPI2Data",
    "Auth_Network::PatchAPI2Data <------ %lld ms",
    "Retrying PatchAPI2Data because of HTTPCode: %d, numRetries: %d",
    "PatchAPI2Data",
    eZovLog_Severity_Debug,
    {eZovLog_Category_Authlib, eZovLog_Category_TracePatch},
    2,
    1,
    Auth_Error::eDataCheck_Document,
    true,
    true,
};
// Sends neither a body nor a content type, so whatever a PUT has to say must be in its URL.
const AuthNetworkPrivate::VerbInfo kPut = {
    IHTTP_Client::eHTTP_PUT,
    "PutAPI2Data",
    "Auth_Network::PutAPI2Data <------ %lld ms",
    "Retrying PutAPI2Data because of HTTPCode: %d, numRetries: %d",
    "PutAPI2Data",
    eZovLog_Severity_Debug,
    {eZovLog_Category_Authlib, eZovLog_Category_Authlib},
    1,
    1,
    Auth_Error::eDataCheck_Document,
    false,
    false,
};
// Sends the JSON content type although it has no body, and accepts a reply without a document.
const AuthNetworkPrivate::VerbInfo kDelete = {
    IHTTP_Client::eHTTP_DELETE,
    "DoDeleteAPI2Data",
    "Auth_Network::DeleteAPI2Data <------ %lld ms",
    "Retrying DeleteAPI2Data because of HTTPCode: %d, numRetries: %d",
    "DeleteAPI2Data",
    eZovLog_Severity_Debug,
    {eZovLog_Category_Authlib, eZovLog_Category_Authlib},
    1,
    1,
    Auth_Error::eDataCheck_None,
    true,
    false,
};

// Microseconds, indexed by the number of the attempt that failed. The public verbs count from 1,
// so their waits are 1, 2 and 4 seconds; the entry at index 0 serves only an attempt numbered 0.
constexpr std::array<int64_t, 4> kRetryDelays = {1000000, 1000000, 2000000, 4000000};

// The link's own limit comes first; the configured one applies when the link is already gone.
int64_t AttemptLimit(const std::shared_ptr<Auth_CloudLink>& link)
{
    return link ? link->GetAttemptLimit() : Auth_Network::GetAttemptLimit();
}

// A null URL gives an empty text, which IsAccountHost then treats as a foreign host.
std::string URLText(const Auth_URLPtr& url)
{
    return url ? url->GetURL(true) : std::string();
}

} // namespace

namespace AuthNetworkPrivate {

// Compares hosts only, never the path. With the base "zov.localhost", "api.zov.localhost" matches
// because the character before the 13-character suffix, at index 17 - 13 - 1 = 3, is a dot.
// "myzov.localhost" ends the same way but has a "y" there and is refused.
bool IsAccountHost(const std::string& url, const std::string& apiBase)
{
    const std::string host = Cloud_HttpApiUsage::SplitURL(url).first;
    if (host.empty())
        return false;
    if (host == Cloud_HttpApiUsage::SplitURL(apiBase).first)
        return true;
    // cloud_server may name a port ("zov.localhost:8443"); the host alone
    // counts, lower-cased.
    const std::string base = Cloud_HttpApiUsage::SplitURL(Ntwk_HTTPUtils::GetCloudBaseHost()).first;
    // Needed before the suffix comparison: an empty base would match the end of any host.
    if (base.empty())
        return false;
    // The size must exceed the base by at least two, which leaves room for the dot and one
    // character before it and keeps the index below from wrapping around.
    return host == base || (host.size() > base.size() + 1 &&
                            host.compare(host.size() - base.size(), base.size(), base) == 0 &&
                            host[host.size() - base.size() - 1] == '.');
}

void Send(Request request)
{
    // Refers to one of the constants above and not into the request, so it stays valid after the
    // request is moved into the reply handler.
    const VerbInfo& info = *request.mInfo;
    const std::shared_ptr<Auth_CloudLink> link = request.mLink.lock();
    // The link may have gone away while a retry was waiting. The request then ends with an error,
    // and the completion runs on the thread that called Send.
    if (!link) {
        if (info.mVerb == IHTTP_Client::eHTTP_GET)
            Zov::ReportAssert("cloudService!=nullptr", "DoGetAPI2Data", Zov::FileNameOf(__FILE__),
                              __LINE__);
        if (request.mDone)
            request.mDone(nullptr, Auth_Error(ZovSrv_ErrorKeys::kAuthInternalError,
                                              "No Cloud Service Instance"));
        return;
    }
    // A URL named by a reply (a root file, say) may point anywhere: only
    // the web API host and the cloud's own hosts see the account's
    // authorisation; others get the signed-out headers, straight from the
    // HTTP client, so that their 401 starts no re-authorisation.
    const bool accountHost = IsAccountHost(URLText(request.mUrl), link->GetAPI2BaseURL());
    std::shared_ptr<IHTTP_Client> client;
    if (!accountHost) {
        client = link->GetHTTPClient();
        if (!client) {
            if (request.mDone)
                request.mDone(nullptr, Auth_Error(ZovSrv_ErrorKeys::kAuthInternalError,
                                                  "No HTTP Client Instance"));
            return;
        }
    }
    HTTP_OptionsPtr options;
    if (info.mVerb == IHTTP_Client::eHTTP_GET) {
        // A GET keeps its options in the request, so a retry uses the same object again. Options
        // supplied by the caller are taken as they are, for a foreign host too.
        if (!request.mProps.mOptions)
            request.mProps.mOptions =
                accountHost ? link->GetHTTPOptions() : link->CreateSignedOutHTTPOptions();
        if (!request.mProps.mOptions)
            request.mProps.mOptions = std::make_shared<HTTP_Options>();
        // Taken before PreparePage runs. Changes PreparePage makes inside the options object are
        // sent, but a new pointer put into mProps would not be.
        options = request.mProps.mOptions;
        if (request.mProps.mArray)
            PreparePage(request);
    } else {
        // The other verbs ask for their options at every attempt, so a retry picks up what the
        // link gives at that time.
        options = accountHost ? link->GetHTTPOptions() : link->CreateSignedOutHTTPOptions();
        if (!options)
            options = std::make_shared<HTTP_Options>();
        if (info.mContentType)
            options->mHeaders.push_back("Content-Type: application/json");
        if (info.mBody)
            options->mPostData = request.mData;
    }
    for (uint32_t i = 0; i < info.mRequestCategories; ++i) {
        const ZovLog_Category category = info.mCategories[i];
        if (ZovLogCategories::IsLineEnabled(category, info.mSeverity))
            ZovLog::PrintfWithText(category, info.mSeverity, URLText(request.mUrl).c_str(),
                                   "Auth_Network::%s ------>", info.mRequestName);
    }
    // Set per attempt, so the logged time covers neither earlier attempts nor the waits between
    // them.
    const int64_t start = ZovClock::NowNanos();
    // Must be read after PreparePage, which may change the request, and before the request is
    // moved into the handler.
    const std::string target = URLText(request.mUrl);
    // Owns the request and moves it on when called, so it is good for one reply only; after a
    // second call there would be no completion left to run.
    auto onReply = [request = std::move(request), start](int32_t code, const std::string& message,
                                                         ZovJsonDocumentPtr reply) mutable {
        // The immediate answer of a signed-out account arrives on the
        // sending thread, which for a retry is ZovContextLowP.
        if (ZovDispatch::IsMainThread()) {
            // Handled directly, so a reply that arrives during the call on the main thread can run
            // the completion before Send returns.
            HandleReply(std::move(request), start, code, message, std::move(reply));
            return;
        }
        ZovDispatch::PostOnMain([request = std::move(request), start, code, message,
                                 reply = std::move(reply)]() mutable {
            HandleReply(std::move(request), start, code, message, std::move(reply));
        });
    };
    // Only the account path goes through the link's re-authorising request. The plain client was
    // checked for null above.
    if (accountHost)
        link->HTTPRequestVarReauth(info.mVerb, target, std::move(onReply), options);
    else
        client->HTTPRequestVar(info.mVerb, target, std::move(onReply), options);
}

// Logs the failed attempt and schedules the next one. HandleReply has already checked the code and
// the limit, so nothing here decides whether to retry.
void Retry(Request request, int32_t code)
{
    const VerbInfo& info = *request.mInfo;
    for (uint32_t i = 0; i < info.mRequestCategories; ++i) {
        const ZovLog_Category category = info.mCategories[i];
        if (!ZovLogCategories::IsLineEnabled(category, eZovLog_Severity_Warn))
            continue;
        if (info.mVerb == IHTTP_Client::eHTTP_GET) {
            ZovLog::PrintfWithText(category, eZovLog_Severity_Warn, URLText(request.mUrl).c_str(),
                                   info.mRetryFormat, code, request.mAttempt);
        } else if (info.mVerb == IHTTP_Client::eHTTP_POST) {
            // The POST data is passed through RedactPostData before it is logged, as it may hold
            // secret members. PATCH and other verbs without a branch here log just the code and
            // attempt.
            const std::string text = "URL: " + (request.mUrl ? URLText(request.mUrl) : "<null>") +
                                     "\nDATA: " + CurlPrivate::RedactPostData(request.mData);
            ZovLog::PrintfWithText(category, eZovLog_Severity_Warn, text.c_str(), info.mRetryFormat,
                                   code, request.mAttempt);
        } else {
            ZovLog::Printf(category, eZovLog_Severity_Warn, info.mRetryFormat, code,
                           request.mAttempt);
        }
    }
    // Read before the increment, since the table goes by the failed attempt: after attempt 2 the
    // wait is 2 seconds and the request goes out as attempt 3.
    const int64_t delay = Auth_Network::RetryDelayMicroseconds(request.mAttempt);
    ++request.mAttempt;
    // The next Send runs on the low-priority context, not on the main thread, which is why its
    // reply handler has to check the thread. The request waits inside the closure meanwhile.
    ZovDispatch::PostOnLowAfter(
        std::chrono::microseconds(delay),
        [request = std::move(request)]() mutable { Send(std::move(request)); });
}

// Decides what follows an attempt. Each path either passes the request on or calls its completion,
// so that the caller gets one answer.
void HandleReply(Request request, int64_t start, int32_t code, const std::string& message,
                 ZovJsonDocumentPtr reply)
{
    const VerbInfo& info = *request.mInfo;
    // Nanoseconds to whole milliseconds, rounded down: 1500000 is logged as 1.
    const long long elapsed = (ZovClock::NowNanos() - start) / 1000000;
    for (uint32_t i = 0; i < info.mReplyCategories; ++i)
        if (ZovLogCategories::IsLineEnabled(info.mCategories[i], info.mSeverity))
            ZovLog::PrintfWithText(info.mCategories[i], info.mSeverity,
                                   URLText(request.mUrl).c_str(), info.mReplyFormat, elapsed);
    // The limit counts all attempts, the first included. With a limit of 3, attempts 1 and 2 are
    // repeated and a failure of the third is reported; a limit of 1 or less means no retry.
    if (Auth_Network::IsRetryableCode(code) &&
        static_cast<int64_t>(request.mAttempt) < AttemptLimit(request.mLink.lock())) {
        Retry(std::move(request), code);
        return;
    }
    const bool array = info.mVerb == IHTTP_Client::eHTTP_GET && request.mProps.mArray;
    // A paged GET must bring an array whatever its table entry says; the other requests use the
    // check of their verb.
    const int32_t check = array ? Auth_Error::eDataCheck_Array : info.mDataCheck;
    Auth_Error error = Auth_Error::FromHTTPResult(code, message, reply, check);
    // CollectPage takes over the request together with its completion, so done must not be called
    // here for a good page.
    if (array && !error.IsError()) {
        CollectPage(std::move(request), std::move(reply));
        return;
    }
    if (error.IsError()) {
        const char* name = array ? "GetAPI2Data(1)" : info.mReportName;
        const std::string report =
            Auth_Network::BuildFailureReport(name, request.mUrl, code, message, error, reply);
        for (uint32_t i = 0; i < info.mRequestCategories; ++i)
            if (ZovLogCategories::IsLineEnabled(info.mCategories[i], eZovLog_Severity_Error))
                ZovLog::PrintString(info.mCategories[i], eZovLog_Severity_Error, report.c_str());
    }
    // A failed paged GET hands over mCollected along with the error and not the reply that failed,
    // so a caller must look at the error before using the data.
    if (request.mDone)
        request.mDone(array ? request.mProps.mCollected : reply, error);
}

} // namespace AuthNetworkPrivate

using AuthNetworkPrivate::Request;

// Request timeout and the three gateway or availability errors count as passing, as does 0, which
// is no HTTP status. Other failures, 500 and 404 among them, are reported at once.
bool Auth_Network::IsRetryableCode(int32_t code)
{
    return code == 0 || code == 408 || code == 502 || code == 503 || code == 504;
}

// Falls back to one second outside the table, so attempt 5 waits less than attempt 3. The test for
// a negative number has to come before the cast to size_t.
int64_t Auth_Network::RetryDelayMicroseconds(int32_t failedAttempt)
{
    int64_t delay = 1000000;
    if (failedAttempt >= 0 && failedAttempt < static_cast<int32_t>(kRetryDelays.size()))
        delay = kRetryDelays[static_cast<size_t>(failedAttempt)];
    return delay;
}

int64_t Auth_Network::GetAttemptLimit()
{
    return ConfigKey_1780696216827480136.Get();
}

// Attempts are counted from 1 here and in the other public verbs; the retry limit and the delay
// table both rely on that.
void Auth_Network::GetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props) const
{
    DoGetAPI2Data(url, std::move(done), std::move(props), 1);
}

void Auth_Network::PostAPI2Data(const Auth_URLPtr& url, const std::string& data,
                                Completion done) const
{
    DoPostAPI2Data(url, data, std::move(done), 1);
}

void Auth_Network::PatchAPI2Data(const Auth_URLPtr& url, const std::string& data,
                                 Completion done) const
{
    DoPatchAPI2Data(url, data, std::move(done), 1);
}

void Auth_Network::PutAPI2Data(const Auth_URLPtr& url, Completion done) const
{
    DoPutAPI2Data(url, std::move(done), 1);
}

void Auth_Network::DeleteAPI2Data(const Auth_URLPtr& url, Completion done) const
{
    DoDeleteAPI2Data(url, std::move(done), 1);
}

// Posts the completion even when the reply is already on the main thread. It therefore never runs
// inside this call, whereas GetAPI2Data may complete before it returns.
void Auth_Network::GetAPI2DataMainThread(const Auth_URLPtr& url, Completion done,
                                         GetProps props) const
{
    GetAPI2Data(
        url,
        [done = std::move(done)](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovDispatch::PostOnMain([done, reply = std::move(reply), error = std::move(error)] {
                if (done)
                    done(reply, error);
            });
        },
        std::move(props));
}

// A start above 1 uses up part of the limit: attempt 3 of 3 is not repeated. The request takes a
// copy of mLink and nothing else of this object, which may thus be destroyed while the request is
// under way.
void Auth_Network::DoGetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props,
                                 int32_t attempt) const
{
    AuthNetworkPrivate::Send(
        Request{&kGet, url, std::string(), std::move(done), std::move(props), attempt, mLink});
}

void Auth_Network::DoPostAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                                  int32_t attempt) const
{
    AuthNetworkPrivate::Send(
        Request{&kPost, url, data, std::move(done), GetProps(), attempt, mLink});
}

void Auth_Network::DoPatchAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                                   int32_t attempt) const
{
    AuthNetworkPrivate::Send(
        Request{&kPatch, url, data, std::move(done), GetProps(), attempt, mLink});
}

void Auth_Network::DoPutAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt) const
{
    AuthNetworkPrivate::Send(
        Request{&kPut, url, std::string(), std::move(done), GetProps(), attempt, mLink});
}

void Auth_Network::DoDeleteAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt) const
{
    AuthNetworkPrivate::Send(
        Request{&kDelete, url, std::string(), std::move(done), GetProps(), attempt, mLink});
}

// Builds one text for all log categories. A null URL, an empty message and a missing reply leave
// out their lines, while the codes are always written.
std::string Auth_Network::BuildFailureReport(const char* name, const Auth_URLPtr& url, int32_t code,
                                             const std::string& message, const Auth_Error& error,
                                             const ZovJsonDocumentPtr& reply)
{
    std::string report = std::string(name) + " - request failed:\n";
    if (url)
        report += "\tURL: " + url->GetURL(true) + "\n";
    report += "\tHTTP code: " + std::to_string(code) + "\n";
    if (!message.empty())
        report += "\tHTTP message:" + message + "\n";
    report += "\tAuth code: " + error.mCode + "\n";
    report += "\tAuth message: " + error.mMessage + "\n";
    if (reply) {
        // Passwords, e-mail addresses and other secret members stay out of the log.
        report +=
            "\tResponse: " + CurlPrivate::RedactPostData(ZovVar::ToJSONString(*reply, true)) + "\n";
    }
    return report;
}

// Reads the top-level members first and fills each gap from the first entry of "errors". A reply
// with the code "a" and errors [{"code":"b","message":"m"}] gives the code "a" and the message
// "m". Without an object both stay empty.
Auth_Network::ErrorInfo Auth_Network::ParseServerError(const ZovJsonDocumentPtr& reply)
{
    ErrorInfo info;
    if (!reply || !reply->IsObject())
        return info;
    // Leaves the output alone when the value is no string, so a numeric code counts as missing and
    // the fallback below can still fill it.
    auto text = [](const ZovJsonValue& value, std::string& out) {
        if (value.IsString())
            out.assign(value.GetString(), value.GetStringLength());
    };
    // The server's reply: any of these members may be missing.
    text(ZovVar::GetMember(*reply, "code"), info.mCode);
    text(ZovVar::GetMember(*reply, "message"), info.mMessage);
    const ZovJsonValue& errors = ZovVar::GetMember(*reply, "errors");
    if (errors.IsArray() && errors.Size() > 0) {
        // Later entries are ignored, even if the first one has no usable code or message.
        const ZovJsonValue& first = errors[0];
        if (info.mCode.empty() && first.IsObject())
            text(ZovVar::GetMember(first, "code"), info.mCode);
        // Tested apart from the code, because one may be given at the top level and the other only
        // in the entry. An entry that is a plain string serves as the message.
        if (info.mMessage.empty()) {
            if (first.IsString())
                text(first, info.mMessage);
            else if (first.IsObject())
                text(ZovVar::GetMember(first, "message"), info.mMessage);
        }
    }
    return info;
}
