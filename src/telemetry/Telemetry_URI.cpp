/*
 * Takes the host out of an endpoint URL, masks documents for log lines and drains the batches in
 * flight at shutdown. The three jobs share no state; masking works on a copy, so the caller's
 * document stays as it was.
 */
#include "telemetry/Telemetry_URI.h"

#include "foundation/ZovSemaphore.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogSecrets.h"
#include "runtime/dispatch/ZovClock.h"

#include <cctype>

namespace Telemetry_URI {

bool ParseHost(const std::string& uri, std::string& outHost)
{
    outHost.clear();
    const size_t colon = uri.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(uri[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = uri[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    if (uri.compare(colon + 1, 2, "//") != 0)
        return true;
    const size_t start = colon + 3;
    const size_t end = uri.find_first_of("/?#", start);
    std::string authority = uri.substr(start, end == std::string::npos ? end : end - start);
    // The last '@' ends the user part, so an '@' inside that part does not cut the host short.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    // A bracketed IPv6 host holds colons itself, so it must be handled before the cut at the first
    // ':'. "[::1]:80" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        outHost = authority.substr(1, close - 1);
        return true;
    }
    outHost = authority.substr(0, authority.find(':'));
    return true;
}

namespace {

// A matching name replaces the whole value, whatever its type, and nothing below it is visited.
// Only the two spellings tested match; "EMAIL" would not.
void MaskNamed(ZovJsonValue& value, ZovJson::MemoryPoolAllocator& allocator)
{
    if (value.IsArray()) {
        for (ZovJsonValue& element : value.GetArray())
            MaskNamed(element, allocator);
        return;
    }
    if (!value.IsObject())
        return;
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
        const std::string name(m->name.GetString(), m->name.GetStringLength());
        if (name == "email" || name == "Email")
            m->value.SetString("<email>", allocator);
        else if (name == "password" || name == "Password")
            m->value.SetString("<password>", allocator);
        else
            MaskNamed(m->value, allocator);
    }
}

} // namespace

std::string RedactedJSON(const ZovJsonValue& value)
{
    ZovJsonDocumentPtr masked = ZovLogSecrets::MaskDocument(value);
    MaskNamed(*masked, masked->GetAllocator());
    return ZovVar::ToJSONString(*masked, true);
}

void AwaitBatches(ZovSemaphore& completion, int32_t& inFlight, ZovLog_Category category)
{
    const auto start = ZovClock::Now();
    while (inFlight > 0) {
        // Limits the start of a wait, not its end: one begun at 4.9 s may still run its full
        // length. On either early return inFlight keeps the number of batches not yet completed.
        if (ZovClock::Now() - start > std::chrono::nanoseconds(4999999999))
            return;
        if (ZovLog::IsLineEnabled(category, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(category, eZovLog_Severity_MoreInfo,
                           "%s - waiting for batch message to complete", "Shutdown");
        if (!completion.Wait(5000000))
            return;
        --inFlight;
    }
}

} // namespace Telemetry_URI
