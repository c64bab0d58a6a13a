// Around the components of a plug-in version: the root file, the encoding
// of component URLs and the download size of a component.

#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <string_view>

namespace {

// Fetches the root file of a plug-in version in two chained requests, and asks for a component's
// download size with delayed retries. GetRootComponent lists the components matching kRootMatch,
// passes the single record's url through EncodeURL and hands it to RequestRootFile; failures
// before that second request end in FailRoot. GetContentLength starts DoGetContentLength at
// attempt 1, which posts itself again until it succeeds, fails for good or reaches the link's
// limit. Callbacks that issue further requests hold a copy of the Auth_Network object, so they do
// not depend on the caller's object staying alive.
const char* const kRootMatch = "name:root.json";

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What RFC 3986 allows as it is in a query or fragment besides unreserved
// bytes and %XX: sub-delims, ":", "@", "/" and "?".
bool IsQueryByte(unsigned char c)
{
    static constexpr std::string_view kAllowed = "!$&'()*+,;=:@/?";
    return IsUnreserved(c) || kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// Appends `part`, writing every byte `keep` refuses as %XX; a valid %XX is
// kept as it is.
template <typename Keep> void AppendEncoded(std::string& out, std::string_view part, Keep keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < part.size(); ++i) {
        // The byte must be unsigned: a negative char would give a wrong index into kHex once
        // shifted.
        const auto c = static_cast<unsigned char>(part[i]);
        // Both digits must lie inside part, so a cut-off escape counts as a bare percent sign: "a
        // b%20c%" becomes "a%20b%20c%25".
        if (c == '%' && i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2])) {
            out.append(part.substr(i, 3));
            i += 2;
        } else if (keep(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
}

// Where the path begins: after "scheme://authority" when the text starts so
// (the scheme's colon coming before any "/", "?" or "#"), else at 0 (a
// relative reference is all path).
size_t PathStart(std::string_view url)
{
    const size_t colon = url.find(':');
    // With no "/", "?" or "#" the search gives npos, which no colon position exceeds, so the "//"
    // test decides. In "a/b:c" the colon at 3 comes after the slash at 1, and the result is 0.
    if (colon == std::string_view::npos || colon == 0 || colon > url.find_first_of("/?#") ||
        url.substr(colon + 1, 2) != "//")
        return 0;
    return std::min(url.find_first_of("/?#", colon + 3), url.size());
}

// Logs the failure under both categories, then completes with a null document. An empty completion
// is allowed.
void FailRoot(int64_t pluginID, int64_t versionID, const Auth_Error& error,
              const Auth_Network::Completion& done)
{
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        ZovLog::PrintfWithText(category, eZovLog_Severity_Error, error.mMessage.c_str(),
                               "GetRootComponent: plugID=%lld, verID=%lld, error='%s', "
                               "description:",
                               static_cast<long long>(pluginID), static_cast<long long>(versionID),
                               error.mCode.c_str());
    if (done)
        done(nullptr, error);
}

// The reply and error of this second request go to the caller unchanged, so done may receive an
// error that never passed through FailRoot.
void RequestRootFile(const Auth_Network& network, int64_t pluginID, int64_t versionID,
                     const std::string& rootURL, Auth_Network::Completion done)
{
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        ZovLog::PrintfWithText(category, eZovLog_Severity_MoreInfo, rootURL.c_str(),
                               "GetRootComponent: requesting root component for plugID '%lld' "
                               "and verID '%lld'",
                               static_cast<long long>(pluginID), static_cast<long long>(versionID));
    const int64_t start = ZovClock::NowNanos();
    network.GetAPI2Data(
        std::make_shared<Auth_URL>(rootURL),
        [rootURL, start, done = std::move(done)](ZovJsonDocumentPtr reply, Auth_Error error) {
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Debug, rootURL.c_str(),
                "GetRootComponent: root component request complete: %lld ms, error: %s",
                static_cast<long long>((ZovClock::NowNanos() - start) / 1000000),
                error.mCode.c_str());
            if (done)
                done(reply, error);
        },
        Auth_Network::GetObjectData());
}

} // namespace

void Auth_Network::GetRootComponent(int64_t pluginID, int64_t versionID, Completion done) const
{
    GetAPI2Data(
        GetPluginComponentsURL(pluginID, versionID, {kRootMatch}),
        [self = *this, pluginID, versionID, done = std::move(done)](ZovJsonDocumentPtr reply,
                                                                    Auth_Error error) mutable {
            if (error.IsError()) {
                FailRoot(pluginID, versionID, error, done);
                return;
            }
            // Exactly one match is required: two records are refused just like none, since nothing
            // here could choose between them.
            if (!reply || !reply->IsArray() || reply->Size() != 1) {
                FailRoot(pluginID, versionID,
                         Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "no data available"),
                         done);
                return;
            }
            const ZovJson::Value& component = (*reply)[0];
            std::string url;
            // A record that is no object, or whose url is absent or not a string, leaves url empty
            // and ends in the empty-URL error below.
            if (component.IsObject()) {
                const auto it = component.FindMember("url");
                if (it != component.MemberEnd() && it->value.IsString())
                    url.assign(it->value.GetString(), it->value.GetStringLength());
            }
            const std::string rootURL = EncodeURL(url);
            if (rootURL.empty()) {
                FailRoot(pluginID, versionID,
                         Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                                    "root component URL is empty"),
                         done);
                return;
            }
            // done is moved here, which is why the lambda is mutable; the failure paths above only
            // borrow it.
            RequestRootFile(self, pluginID, versionID, rootURL, std::move(done));
        },
        GetArrayData());
}

std::string Auth_Network::EncodeURL(const std::string& text)
{
    const std::string_view url(text);
    const size_t pathStart = PathStart(url);
    // Missing parts collapse to url.size(). When "#" comes first, both starts are equal and no "?"
    // is written.
    const size_t queryStart = std::min(url.find_first_of("?#", pathStart), url.size());
    const size_t fragmentStart = std::min(url.find('#', queryStart), url.size());

    std::string out(url.substr(0, pathStart));
    out.reserve(text.size() + text.size() / 2);
    AppendEncoded(out, url.substr(pathStart, queryStart - pathStart),
                  [](unsigned char c) { return IsUnreserved(c) || c == '/'; });
    if (queryStart < fragmentStart) {
        out.push_back('?');
        AppendEncoded(out, url.substr(queryStart + 1, fragmentStart - queryStart - 1), IsQueryByte);
    }
    if (fragmentStart < url.size()) {
        out.push_back('#');
        AppendEncoded(out, url.substr(fragmentStart + 1), IsQueryByte);
    }
    return out;
}

void Auth_Network::GetContentLength(const Auth_ComponentPtr& component, LengthCompletion done) const
{
    DoGetContentLength(component, std::move(done), 1);
}

// Each attempt locks the link and fetches the client anew, so a link that has gone during a retry
// delay ends the chain with an error. The two early failures call done before this method returns.
void Auth_Network::DoGetContentLength(const Auth_ComponentPtr& component, LengthCompletion done,
                                      int32_t attempt) const
{
    const std::shared_ptr<Auth_CloudLink> link = mLink.lock();
    if (!link) {
        if (done)
            done(0, Auth_Error(ZovSrv_ErrorKeys::kAuthInternalError, "No Cloud Service Instance"));
        return;
    }
    const std::shared_ptr<IHTTP_Client> client = link->GetHTTPClient();
    if (!client) {
        if (done)
            done(0, Auth_Error(ZovSrv_ErrorKeys::kAuthInternalError, "No HTTP Client Instance"));
        return;
    }
    // No options: the client's defaults, without the account's headers.
    client->HTTPGetContentLength(
        component ? component->GetURL() : std::string(),
        [self = *this, component, done = std::move(done), attempt, limit = link->GetAttemptLimit()](
            int32_t code, const std::string& message, int64_t reported) {
            const std::string name = component ? component->GetName() : std::string();
            // Zero or a negative report becomes 0; casting -1 directly would give
            // 18446744073709551615. A length of 0 without an error can therefore stand for a
            // negative report.
            const uint64_t length = reported > 0 ? static_cast<uint64_t>(reported) : 0;
            // Attempts count from 1: with a limit of 3, attempts 1 and 2 may be followed by
            // another, and attempt 3 falls through to the final result. The warning names the
            // attempt to come.
            if (IsRetryableCode(code) && attempt < limit) {
                ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                                       name.c_str(),
                                       "Auth_Plugin::getContentLength failed, Retries: %d, HTTP: "
                                       "%d, Err: %s",
                                       attempt + 1, code, message.c_str());
                ZovDispatch::PostOnLowAfter(
                    std::chrono::microseconds(RetryDelayMicroseconds(attempt)),
                    [self, component, done, attempt] {
                        self.DoGetContentLength(component, done, attempt + 1);
                    });
                return;
            }
            // Any other code, 204 included, is an error once a retry is ruled out.
            if (code == 200) {
                if (done)
                    done(length, Auth_Error());
                return;
            }
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Error, name.c_str(),
                                   "Auth_Plugin::getContentLength failed, Retries: %d, HTTP: %d, "
                                   "Err: %s",
                                   attempt, code, message.c_str());
            if (done)
                done(length, Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteServerError,
                                        std::to_string(code) + message));
        },
        nullptr);
}
