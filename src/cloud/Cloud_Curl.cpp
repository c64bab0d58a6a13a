/*
 * Spreads HTTP requests over a fixed set of curl drivers and adapts their one completion form to
 * the callbacks callers want: stream, JSON, string, pieces of data, length, redirect target or
 * future. The request forms end in Issue, which picks a driver in turn and packs its index and the
 * driver's own request number into one id that CancelRequest takes apart again. Initialize creates
 * the drivers and Shutdown removes them; outside that span requests are answered at once with an
 * error. mDriversLock guards the driver list, while the work on a driver found there is done
 * without it.
 */
#include "cloud/Cloud_Curl.h"

#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/CurlPrivate.h"

#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKey.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace {

Ntwk_CurlSettings SettingsFromKeys(Cloud_HttpApiUsage& usage)
{
    Ntwk_CurlSettings settings;
    // Only the address is kept, so the usage object must outlive the settings and whatever copies
    // them.
    settings.mUsage = &usage;
    settings.mBlocking = ConfigKey_4646094359780804881.Get();
    settings.mCABundle = ConfigKey_CloudCaBundle.Get();
    return settings;
}

// A default options record with an empty header block, for the HEAD forms.
HTTP_OptionsPtr WithHeaderBlock(HTTP_OptionsPtr options)
{
    // Options given by the caller are changed in place, and a header block they already have is
    // kept, so the caller sees the headers there too.
    if (!options)
        options = std::make_shared<HTTP_Options>();
    if (!options->mResponseHeaders)
        options->mResponseHeaders = std::make_shared<ZovCharBlock>();
    return options;
}

void LogURL(ZovLog_Severity severity, const std::string& url, const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, severity))
        ZovLog::PrintfWithText(eZovLog_Category_Curl, severity, url.c_str(), format, name);
}

} // namespace

// The key is 64 bits wide, so it is limited to the int32_t range before the cast; otherwise a
// large value could wrap to an unrelated one. The other constructor then narrows it to the driver
// range.
Cloud_Curl::Cloud_Curl(Cloud_HttpApiUsage& usage)
    : Cloud_Curl(static_cast<int32_t>(std::clamp<int64_t>(ConfigKey_9272127911292324037.Get(),
                                                          INT32_MIN, INT32_MAX)),
                 SettingsFromKeys(usage))
{
}

Cloud_Curl::Cloud_Curl(int32_t driverCount, Ntwk_CurlSettings settings)
    : mDriverCount(ClampDriverCount(driverCount)),
      mOwnUsage(settings.mUsage ? nullptr : std::make_unique<Cloud_HttpApiUsage>()),
      mSettings(std::move(settings))
{
    if (!mSettings.mUsage)
        mSettings.mUsage = mOwnUsage.get();
}

Cloud_Curl::~Cloud_Curl()
{
    std::lock_guard lock(mDriversLock);
    while (!mDrivers.empty())
        mDrivers.pop_back();
}

// At least 1, because Issue divides by the count, and at most 255, because the index must fit the
// top 8 bits of a request id. So 0 becomes 1 and 300 becomes 255.
int32_t Cloud_Curl::ClampDriverCount(int64_t count)
{
    return static_cast<int32_t>(std::clamp<int64_t>(count, 1, 255));
}

void Cloud_Curl::Initialize()
{
    // libcurl's global state must be set up before the drivers use the library. Until the drivers
    // are added below, requests get the shut-down answer.
    curl_global_init(CURL_GLOBAL_ALL);
    GetUsage().Configure(ConfigKey_13335305594593319595.Get(),
                         static_cast<int32_t>(std::clamp<int64_t>(
                             ConfigKey_6440206076139359134.Get(), INT32_MIN, INT32_MAX)));
    std::lock_guard lock(mDriversLock);
    // Each driver is told the index it has in the list; GetDriver and the ids of Issue rely on
    // that position.
    for (int32_t i = 0; i < mDriverCount; ++i)
        mDrivers.push_back(Ntwk_CurlMulti::Create(static_cast<uint32_t>(i), mSettings));
}

void Cloud_Curl::Shutdown()
{
    GetUsage().Shutdown();
    std::vector<std::shared_ptr<Ntwk_CurlMulti>> drivers;
    {
        std::lock_guard lock(mDriversLock);
        // Emptying the list under the lock makes new requests find no driver. Stop is then called
        // with the lock released, so that a driver's thread that needs GetDriver is not blocked
        // while it is being ended.
        drivers.swap(mDrivers);
    }
    // Their threads end here, so that each driver goes on this thread, before
    // libcurl's global state does.
    for (const auto& driver : drivers)
        driver->Stop();
    drivers.clear();
    curl_global_cleanup();
}

// Returns a shared reference, so a driver stays alive through the caller's use of it even if
// Shutdown empties the list meanwhile.
std::shared_ptr<Ntwk_CurlMulti> Cloud_Curl::GetDriver(uint32_t index)
{
    std::lock_guard lock(mDriversLock);
    return index < mDrivers.size() ? mDrivers[index] : nullptr;
}

uint32_t Cloud_Curl::Issue(EHTTPType verb, const std::string& url, Ntwk_CurlMulti::CurlDoneFn done,
                           DataFn onData, HTTP_OptionsPtr options)
{
    const uint32_t value = mRequestCounter.fetch_add(1);
    // Takes the drivers in turn: with 4 drivers, counter value 10 gives index 2.
    const uint32_t index = value % static_cast<uint32_t>(mDriverCount);
    std::shared_ptr<Ntwk_CurlMulti> driver = GetDriver(index);
    if (!driver) {
        // Shut down: answered at once, on the caller's thread, so that the
        // caller is not left waiting.
        if (done)
            done(-1, 0, kShutDownError, nullptr);
        return 0;
    }
    const uint32_t number =
        driver->AddRequest(verb, url, std::move(done), std::move(onData), std::move(options));
    // The driver index goes into the top 8 bits, the driver's number into the low 24: driver 2 and
    // number 5 give 0x02000005, or 33554437. This relies on the number staying below 2^24, or it
    // would spill into the index.
    return (index << 24) | number;
}

// Sets the numbering inside one driver, not mRequestCounter, which chooses the driver. An index
// without a driver is ignored.
void Cloud_Curl::SetRequestCounter(uint32_t driver, uint32_t value)
{
    if (auto found = GetDriver(driver))
        found->SetRequestCounter(value);
}

void Cloud_Curl::NotifyRequestTimedOut(const std::string& url)
{
    ForEachListener([&url](HTTP_ClientListener* listener) { listener->RequestTimedOut(url); });
}

uint32_t Cloud_Curl::HTTPRequest(EHTTPType verb, const std::string& url, DoneFn done,
                                 HTTP_OptionsPtr options)
{
    // Built before options is moved into the request below.
    const std::string shown = CurlPrivate::LoggedURL(url, options.get());
    return Issue(
        verb, url,
        [self = weak_from_this(), shown, done = std::move(done)](
            int32_t code, int32_t status, const std::string& error, ZovCharStreamPtr body) {
            CurlPrivate::HandleReturnCode(self, shown, code);
            if (done)
                done(status, error, std::move(body));
        },
        nullptr, std::move(options));
}

uint32_t Cloud_Curl::HTTPRequestVar(EHTTPType verb, const std::string& url, VarDoneFn done,
                                    HTTP_OptionsPtr options)
{
    const std::string shown = CurlPrivate::LoggedURL(url, options.get());
    LogURL(eZovLog_Severity_MoreInfo, shown, "%s(request):", "HTTPRequestVar");
    // Taken before the request is queued, so the logged duration includes any wait in the driver.
    const auto issued = std::chrono::steady_clock::now();
    return Issue(
        verb, url,
        [self = weak_from_this(), shown, issued, done = std::move(done)](
            int32_t code, int32_t status, const std::string& error, ZovCharStreamPtr body) {
            CurlPrivate::HandleReturnCode(self, shown, code);
            if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Debug)) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - issued)
                                    .count();
                ZovLog::PrintfWithText(eZovLog_Category_Curl, eZovLog_Severity_Debug, shown.c_str(),
                                       "HTTPRequestVar(response) duration: %lld ms, ret: %d, "
                                       "http: %d, err: '%s', for:",
                                       static_cast<long long>(ms), code, status, error.c_str());
            }
            // A body stopped at its limit is cut short: nothing whole to parse.
            size_t skipped = 0;
            ZovJsonDocumentPtr document =
                IsBodyOverLimit(error) ? nullptr : ToJSONPtr(body, skipped);
            // Records that could not be read do not fail the request; the rest is still delivered.
            // The logged URL is cut at the first "?" or "#", so "/list?page=2" shows as "/list",
            // and one without either is shown whole.
            if (skipped > 0 && ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Warn))
                ZovLog::Printf(eZovLog_Category_Curl, eZovLog_Severity_Warn,
                               "%zu record(s) of the reply that cannot be read were skipped: %s",
                               skipped, shown.substr(0, shown.find_first_of("?#")).c_str());
            if (done)
                done(status, error, std::move(document));
        },
        nullptr, std::move(options));
}

// Unlike HTTPRequestVar, this converts the body without checking for the size limit, so a caller
// that needs the whole text must look at error.
uint32_t Cloud_Curl::HTTPRequestString(EHTTPType verb, const std::string& url, StringDoneFn done,
                                       HTTP_OptionsPtr options)
{
    const std::string shown = CurlPrivate::LoggedURL(url, options.get());
    LogURL(eZovLog_Severity_MoreInfo, shown, "%s:", "HTTPRequestString");
    return Issue(
        verb, url,
        [self = weak_from_this(), shown, done = std::move(done)](
            int32_t code, int32_t status, const std::string& error, ZovCharStreamPtr body) {
            CurlPrivate::HandleReturnCode(self, shown, code);
            if (done)
                done(status, error, ToStringPtr(body));
        },
        nullptr, std::move(options));
}

// The completion ignores its body argument, as the data has gone to onData piece by piece; done
// reports only how the transfer ended.
uint32_t Cloud_Curl::HTTPRequestStreaming(EHTTPType verb, const std::string& url, DataFn onData,
                                          StreamDoneFn done, HTTP_OptionsPtr options)
{
    // Without a data callback the body would be kept after all.
    if (!onData)
        onData = [](const char*, size_t) {};
    const std::string shown = CurlPrivate::LoggedURL(url, options.get());
    return Issue(
        verb, url,
        [self = weak_from_this(), shown, done = std::move(done)](
            int32_t code, int32_t status, const std::string& error, ZovCharStreamPtr) {
            CurlPrivate::HandleReturnCode(self, shown, code);
            if (done)
                done(status, error);
        },
        std::move(onData), std::move(options));
}

uint32_t Cloud_Curl::HTTPGetContentLength(const std::string& url, LengthDoneFn done,
                                          HTTP_OptionsPtr options)
{
    LogURL(eZovLog_Severity_MoreInfo, CurlPrivate::LoggedURL(url, options.get()),
           "%s:", "HTTPGetContentLength");
    // The answer is read from the response headers, so there must be a block to collect them. The
    // callback holds the same options record, which keeps that block alive until it is read.
    options = WithHeaderBlock(std::move(options));
    return HTTPRequest(
        eHTTP_HEAD, url,
        [options, done = std::move(done)](int32_t status, const std::string& error,
                                          ZovCharStreamPtr) {
            // Stays 0 for any status other than 200, so a caller must look at the status to tell
            // an empty resource from an unknown length.
            int64_t length = 0;
            const ZovCharBlockPtr& headers = options->mResponseHeaders;
            if (status == 200 && headers)
                length = CurlPrivate::LastContentLength(headers->Data(),
                                                        static_cast<size_t>(headers->Size()));
            if (done)
                done(status, error, length);
        },
        options);
}

uint32_t Cloud_Curl::HTTPGetRedirectURL(const std::string& url, URLDoneFn done,
                                        HTTP_OptionsPtr options)
{
    LogURL(eZovLog_Severity_MoreInfo, CurlPrivate::LoggedURL(url, options.get()),
           "%s:", "HTTPGetRedirectURL");
    options = WithHeaderBlock(std::move(options));
    // Raises the redirect limit to at least 100, so the chain can be followed to its end: 5
    // becomes 100, while 250 stays. The caller's own options record is changed.
    if (options->mMaxRedirects <= 100)
        options->mMaxRedirects = 100;
    return HTTPRequest(
        eHTTP_HEAD, url,
        [url, options, done = std::move(done)](int32_t status, const std::string& error,
                                               ZovCharStreamPtr) {
            // The original URL is the answer unless the final status is 200, so a failed lookup
            // still yields a usable string.
            std::string result = url;
            const ZovCharBlockPtr& headers = options->mResponseHeaders;
            if (status == 200 && headers)
                result = CurlPrivate::FinalLocation(url, headers->Data(),
                                                    static_cast<size_t>(headers->Size()));
            if (done)
                done(status, error, result);
        },
        options);
}

void Cloud_Curl::CancelRequest(uint32_t id, CancelFn done)
{
    // An id naming no driver (or one after shutdown) finds nothing to cancel.
    if (auto driver = GetDriver(id >> 24))
        driver->CancelRequest(id & 0x00FFFFFFu, std::move(done));
}

std::pair<uint32_t, std::future<IHTTP_Client::HTTPResponseData>>
Cloud_Curl::MakeHTTPRequest(EHTTPType verb, const std::string& url, HTTP_OptionsPtr options)
{
    // Shared because a promise cannot be copied, while the callback holding it may be. When no
    // driver is available the future is already fulfilled on return, and the id is 0.
    auto promise = std::make_shared<std::promise<HTTPResponseData>>();
    std::future<HTTPResponseData> future = promise->get_future();
    const uint32_t id = HTTPRequest(
        verb, url,
        [promise](int32_t status, const std::string& error, ZovCharStreamPtr body) {
            promise->set_value(HTTPResponseData{status, error, std::move(body)});
        },
        std::move(options));
    return {id, std::move(future)};
}

// The callback refers to the caller's promise directly, so the promise must stay alive and in
// place until its value is set, and it must not have been fulfilled before.
uint32_t Cloud_Curl::MakeHTTPRequest(EHTTPType verb, const std::string& url,
                                     HTTP_OptionsPtr options,
                                     std::promise<HTTPResponseData>& promise)
{
    return HTTPRequest(
        verb, url,
        [&promise](int32_t status, const std::string& error, ZovCharStreamPtr body) {
            promise.set_value(HTTPResponseData{status, error, std::move(body)});
        },
        std::move(options));
}
