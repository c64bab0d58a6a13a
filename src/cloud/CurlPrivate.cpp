/*
 * Supports the HTTP client with time-out notices, a process-wide response observer, log redaction
 * and the reading of raw header blocks. Redaction tries a body as JSON first, then as a form, and
 * falls back to its size. The header readers share one line walker that works on views into the
 * caller's buffer, so they copy only the values they keep. The observer is the one piece of shared
 * state, guarded by a mutex; time-out notices are posted to the main context.
 */
#include "cloud/CurlPrivate.h"

#include "cloud/Cloud_Curl.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogSecrets.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <boost/url.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace CurlPrivate {

namespace {

// Created on first use, so the observer can be set during static initialisation in another source
// file, whatever the order.
std::mutex& ObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out the shared object itself, so callers must hold ObserverMutex while they use the
// reference.
ResponseObserver& Observer()
{
    static ResponseObserver observer;
    return observer;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size test must come first, since std::equal reads as many characters from b as a holds.
    // The casts are needed because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Calls f(name, value) for every "Name: value" line of the block, in order.
template <class F> void ForEachHeader(const char* headers, size_t length, F&& f)
{
    // A null pointer is treated as an empty block, whatever length came with it.
    std::string_view block(headers ? headers : "", headers ? length : 0);
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view line = block.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            f(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        start = end + 1;
    }
}

const char* MaskFor(const std::string& name)
{
    if (name == "password" || name == "Password")
        return "<password>";
    if (name == "email" || name == "Email")
        return "<email>";
    return nullptr;
}

bool IsFormKey(std::string_view key)
{
    // Keeps text that merely contains '=' from passing as a form: a key with a quote or brace, for
    // instance, is refused.
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
               c == '%' || c == '[' || c == ']' || c == '+';
    });
}

// A form-encoded body (key=value&...) with its secret fields masked; false
// when the text is not one.
bool RedactForm(const std::string& body, std::string& out)
{
    if (body.find('=') == std::string::npos || body.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    out.clear();
    size_t start = 0;
    // The bound includes the end of the text, so a closing '&' yields one more, empty field.
    // "a=1&" therefore fails the key test and is not taken as a form. On false, out may hold a
    // partial result that the caller must drop.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string field = body.substr(start, end - start);
        const size_t equals = field.find('=');
        const std::string key = field.substr(0, equals);
        if (!IsFormKey(key))
            return false;
        if (!out.empty() || start > 0)
            out += '&';
        out += key;
        // Turns "a=1&password=x" into "a=1&password=<password>". A field without '=' consists of
        // its key alone and is written out whole.
        if (equals != std::string::npos) {
            out += '=';
            if (const char* mask = MaskFor(key))
                out += mask;
            else if (ZovLogSecrets::IsSecretName(key))
                out += ZovLogSecrets::kMask;
            else
                out += field.substr(equals + 1);
        }
        start = end + 1;
    }
    return true;
}

} // namespace

// Returns a reference to one of the arguments, so the result must not outlive the url or the
// options.
const std::string& LoggedURL(const std::string& url, const HTTP_Options* options)
{
    return options && !options->mLogName.empty() ? options->mLogName : url;
}

std::string UsageName(const HTTP_Options* options)
{
    if (!options)
        return {};
    return options->mUsageName.empty() ? options->mLogName : options->mUsageName;
}

bool IsTimeoutCode(int32_t curlCode)
{
    return curlCode == 28;
}

void HandleReturnCode(const std::weak_ptr<Cloud_Curl>& client, const std::string& url,
                      int32_t curlCode)
{
    if (curlCode == 0)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(eZovLog_Category_Curl, eZovLog_Severity_Debug, url.c_str(),
                               "%s: %d, url:", "HandleReturnCode", curlCode);
    if (!IsTimeoutCode(curlCode))
        return;
    // The listeners live on the main context.
    const bool dispatch = ZovDispatch::TryPostOnMain([client, url]() {
        // Locked only when the task runs, so a waiting notice does not keep the client alive.
        if (const std::shared_ptr<Cloud_Curl> curl = client.lock())
            curl->NotifyRequestTimedOut(url);
    });
    ZOV_ASSERT(dispatch && "dispatch!=nullptr");
}

void SetResponseObserver(ResponseObserver observer)
{
    std::lock_guard lock(ObserverMutex());
    Observer() = std::move(observer);
}

void NotifyResponseObserver(const std::string& url, int32_t status)
{
    ResponseObserver copy;
    {
        // The observer is copied under the lock and called after it is released. It may thus call
        // SetResponseObserver itself, which would deadlock on this mutex otherwise. A call that
        // has already taken its copy can still run after the observer is cleared.
        std::lock_guard lock(ObserverMutex());
        copy = Observer();
    }
    if (copy)
        copy(url, status);
}

std::string RedactPostData(const std::string& body)
{
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, body)) {
        std::string form;
        if (RedactForm(body, form))
            return form;
        return "<" + std::to_string(body.size()) + " bytes>";
    }
    // The general masking comes first, and the loop then puts the more telling labels on top-level
    // members. A top-level array gets the general masking alone.
    ZovJsonDocumentPtr masked = ZovLogSecrets::MaskDocument(document);
    if (masked->IsObject()) {
        for (auto m = masked->MemberBegin(); m != masked->MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            if (const char* mask = MaskFor(name)) {
                m->value.SetString(mask, masked->GetAllocator());
            } else if (m->value.IsString()) {
                // An address under another name (the sign-in's "username")
                // is logged only masked.
                const std::string text(m->value.GetString(), m->value.GetStringLength());
                if (text.find('@') != std::string::npos)
                    m->value.SetString(ZovStringUtils::MaskEmail(text), masked->GetAllocator());
            }
        }
    }
    return ZovVar::ToJSONString(*masked, true);
}

bool IsSecretHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    // The request line of the verbose output and other text carry no name.
    if (colon == std::string::npos)
        return false;
    for (const char* secret : {"Authorization", "Proxy-Authorization", "X-Api-Key", "X-Sentry-Auth",
                               "Cookie", "Set-Cookie"})
        if (EqualsIgnoringCase(name, secret))
            return true;
    return false;
}

std::string RedactHeaderLine(const std::string& line)
{
    if (!IsSecretHeaderLine(line))
        return line;
    // The value and the line end are both dropped: "Cookie: a=b" with its line break becomes
    // "Cookie:".
    return std::string(Trim(std::string_view(line).substr(0, line.find(':')))) + ":";
}

bool FindLastHeader(const char* headers, size_t length, const std::string& name,
                    std::string& outValue)
{
    bool found = false;
    // Each match overwrites the one before, so the last wins, which matters when a block holds the
    // headers of several responses in a redirect chain. Without a match outValue is left
    // untouched.
    ForEachHeader(headers, length, [&](std::string_view key, std::string_view value) {
        if (EqualsIgnoringCase(key, name)) {
            outValue.assign(value);
            found = true;
        }
    });
    return found;
}

int64_t LastContentLength(const char* headers, size_t length)
{
    std::string value;
    // Digits alone are accepted, so "-1" gives 0. The cap of 18 digits keeps the number below the
    // int64_t limit of about 9.2e18, so std::stoll cannot overflow and throw.
    if (!FindLastHeader(headers, length, "Content-Length", value) || value.empty() ||
        value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18)
        return 0;
    return std::stoll(value);
}

std::string FinalLocation(const std::string& requestURL, const char* headers, size_t length)
{
    std::string current = requestURL;
    ForEachHeader(headers, length, [&](std::string_view key, std::string_view value) {
        if (!EqualsIgnoringCase(key, "Location") || value.empty())
            return;
        auto base = boost::urls::parse_uri(current);
        auto reference = boost::urls::parse_uri_reference(value);
        if (!base || !reference) {
            current.assign(value);
            return;
        }
        // A separate object is needed because base is a view into current, which must stay
        // unchanged until the resolving is done.
        boost::urls::url resolved;
        if (boost::urls::resolve(*base, *reference, resolved))
            current = std::string(resolved.buffer());
        else
            current.assign(value);
    });
    return current;
}

} // namespace CurlPrivate
