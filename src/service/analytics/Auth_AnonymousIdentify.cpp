/*
 * Links a product's anonymous id to its user id by posting an identify through the analytics
 * client, and keeps a persistent record so that it is not repeated once it succeeds. Send filters
 * out what is already recorded, pending or failed, then posts; Completed takes the HTTP code and
 * either saves the record, schedules another Send on the main thread, or gives up until the next
 * launch. The two share an in-memory table with no lock of its own, and Send expects the main
 * thread.
 */
#include "service/analytics/Auth_AnonymousIdentify.h"

#include "cloud/Cloud_AnalyticsIDs.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_Service.h"
#include "telemetry/Cloud_Analytics.h"

#include <chrono>
#include <map>
#include <tuple>

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;
constexpr const char* kName = "Auth_AnonymousIdentify";
// Microseconds: one minute, ten minutes and one hour. RetryDelayUs indexes this with values below
// kMaxRetries, so the two must be changed together.
constexpr int64_t kRetryDelaysUs[] = {60000000, 600000000, 3600000000};

// All three parts identify an attempt, so a new anonymous id or another user starts with no entry
// and a fresh retry count.
struct Key {
    std::string mProduct;
    std::string mAnonymousId;
    std::string mUserId;
    bool operator<(const Key& other) const
    {
        return std::tie(mProduct, mAnonymousId, mUserId) <
               std::tie(other.mProduct, other.mAnonymousId, other.mUserId);
    }
};

// Holds identifies that are pending, waiting or failed in this process. A missing entry means
// nothing blocks a send; success removes the entry because the saved record takes over that role.
std::map<Key, Auth_AnonymousIdentify::Entry>& Table()
{
    static std::map<Key, Auth_AnonymousIdentify::Entry> sTable;
    return sTable;
}

const char* StateText(int32_t state)
{
    switch (state) {
    case Auth_AnonymousIdentify::eInFlight:
        return "in flight";
    case Auth_AnonymousIdentify::eWaitingToRetry:
        return "waiting to retry";
    case Auth_AnonymousIdentify::eFailedThisRun:
        return "failed this run";
    default:
        return "";
    }
}

// The user id text: the string itself, or the JSON text of another value;
// empty when it is not set.
std::string UserIdText(const ZovJsonValue& userId)
{
    if (userId.IsNull())
        return {};
    if (userId.IsString())
        return std::string(userId.GetString(), userId.GetStringLength());
    // A numeric id 42 becomes "42", so ids of different JSON types can be compared with the
    // recorded text.
    return ZovVar::ToJSONString(userId);
}

void LogSkip(ZovLog_Severity severity, const Key& key, const std::string& reason)
{
    if (ZovLog::IsLineEnabled(kLog, severity))
        ZovLog::PrintfWithText(kLog, severity, reason.c_str(),
                               "%s - identify skipped for %s, user %s:", kName,
                               key.mProduct.c_str(), key.mUserId.c_str());
}

// Code 0, timeouts (408), rate limits (429) and server errors may pass with time. Other codes,
// such as 400 or 401, would fail the same way again and end the attempts for this run.
bool IsRetryable(int32_t code)
{
    return code == 0 || code == 408 || code == 429 || code >= 500;
}

void Completed(const Key& key, uint64_t attempt, const std::weak_ptr<Cloud_Analytics>& weak,
               int32_t code)
{
    if (code >= 200 && code <= 299) {
        if (Cloud_AnalyticsIDs::RecordIdentified(key.mProduct, key.mAnonymousId, key.mUserId)) {
            Table().erase(key);
            if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Info))
                ZovLog::Printf(kLog, eZovLog_Severity_Info,
                               "%s - identify sent for %s, user %s: http %d%s", kName,
                               key.mProduct.c_str(), key.mUserId.c_str(), code, "");
        } else {
            // Without a saved record the next Send would post again, so this entry holds it back
            // for the rest of the process.
            Table()[key] = {Auth_AnonymousIdentify::eFailedThisRun, attempt};
            if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
                ZovLog::PrintfWithText(
                    kLog, eZovLog_Severity_Warn,
                    ", but the record could not be saved (or the anonymousId changed meanwhile)",
                    "%s - identify sent for %s, user %s: http %d", kName, key.mProduct.c_str(),
                    key.mUserId.c_str(), code);
        }
        return;
    }
    // attempt counts the retries already made. A first send (0) that gets 503 is stored as waiting
    // with attempt 1 and runs again after RetryDelayUs(0), 60 s; if that fails too, the next wait
    // is 600 s.
    if (IsRetryable(code) && attempt < Auth_AnonymousIdentify::kMaxRetries) {
        Table()[key] = {Auth_AnonymousIdentify::eWaitingToRetry, attempt + 1};
        const int64_t delay = Auth_AnonymousIdentify::RetryDelayUs(attempt);
        if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
            ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                           "%s - identify failed for %s, user %s: http %d; retry %d in %lld s",
                           kName, key.mProduct.c_str(), key.mUserId.c_str(), code,
                           static_cast<int>(attempt + 1), static_cast<long long>(delay / 1000000));
        // Captures a weak client, so a wait of up to an hour does not keep it alive. The entry is
        // looked up again when the timer fires, since it may have been removed or changed
        // meanwhile.
        ZovDispatch::PostOnMainAfter(std::chrono::microseconds(delay), [key, weak] {
            const auto found = Table().find(key);
            if (found == Table().end() ||
                found->second.mState != Auth_AnonymousIdentify::eWaitingToRetry)
                return;
            const uint64_t next = found->second.mAttempt;
            // Must come before Send, which skips a key that is still waiting to retry. If the
            // client is gone, the erased entry lets a later client start afresh.
            Table().erase(found);
            if (const std::shared_ptr<Cloud_Analytics> client = weak.lock())
                Auth_AnonymousIdentify::Send(key.mProduct, client, next);
        });
        return;
    }
    Table()[key] = {Auth_AnonymousIdentify::eFailedThisRun, attempt};
    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
        ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                       "%s - identify failed for %s, user %s: http %d; next try on the next launch",
                       kName, key.mProduct.c_str(), key.mUserId.c_str(), code);
}

} // namespace

int64_t Auth_AnonymousIdentify::RetryDelayUs(uint64_t attempt)
{
    // Attempts at or past kMaxRetries get the last delay, which keeps the index inside the table.
    return kRetryDelaysUs[attempt < kMaxRetries ? attempt : kMaxRetries - 1];
}

void Auth_AnonymousIdentify::Send(const std::string& product,
                                  const std::shared_ptr<Cloud_Analytics>& client, uint64_t attempt)
{
    if (!ZovDispatch::IsMainThread())
        Zov::ReportAssert(ZovDispatchCheck::ConditionText(0), "Send", "Auth_AnonymousIdentify",
                          __LINE__);
    if (!client)
        return;
    const ZovJsonValue& userId = ZovVar::GetMember(client->GetFields(), "userId");
    const std::string userText = UserIdText(userId);
    if (userText.empty())
        return;
    if (Auth_Service::IsCliMode() || !client->IsActive())
        return;

    const std::string anonymousId = Cloud_AnalyticsIDs::GetAnonymousId(product);
    const std::string recorded = Cloud_AnalyticsIDs::GetIdentifiedUser(product, anonymousId);
    const Key key{product, anonymousId, userText};
    if (recorded == userText) {
        LogSkip(eZovLog_Severity_MoreInfo, key, "already identified");
        return;
    }
    // An anonymous id is tied to one user: once recorded for user A, it is not sent again for user
    // B.
    if (!recorded.empty()) {
        LogSkip(eZovLog_Severity_Info, key, "the anonymousId is identified as another user");
        return;
    }
    if (const auto found = Table().find(key); found != Table().end()) {
        if (found->second.mState != eNotPosted) {
            LogSkip(eZovLog_Severity_MoreInfo, key, StateText(found->second.mState));
            return;
        }
        // An eNotPosted entry does not block, but it carries the retry count. Taking the larger
        // value keeps a fresh call with a lower attempt from restarting the series of retries.
        attempt = std::max(attempt, found->second.mAttempt);
    }
    // Tested before posting, because a success that cannot be recorded would be sent again on the
    // next launch.
    if (!Cloud_AnalyticsIDs::CanWriteRecord(product)) {
        LogSkip(eZovLog_Severity_Warn, key, "record not writable");
        return;
    }
    const std::weak_ptr<Cloud_Analytics> weak = client;
    // A returned reason means the client did not post. The completion holds its own copy of the
    // key and only a weak client, as it can run after this call has ended.
    const std::optional<std::string> reason =
        client->SendAnonymousIdentify(userId, anonymousId, [key, attempt, weak](int32_t code) {
            Completed(key, attempt, weak, code);
        });
    if (reason) {
        // Only a retry leaves an entry here, to preserve its count for the next Send. A first
        // attempt has no count to lose, so the key stays absent.
        if (attempt > 0)
            Table()[key] = {eNotPosted, attempt};
        LogSkip(eZovLog_Severity_MoreInfo, key, *reason);
        return;
    }
    Table()[key] = {eInFlight, attempt};
    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - identify posted for %s, user %s", kName,
                       product.c_str(), userText.c_str());
}

std::optional<Auth_AnonymousIdentify::Entry> Auth_AnonymousIdentify::GetEntryForTesting(
    const std::string& product, const std::string& anonymousId, const std::string& userId)
{
    const auto found = Table().find(Key{product, anonymousId, userId});
    if (found == Table().end())
        return std::nullopt;
    return found->second;
}

void Auth_AnonymousIdentify::ResetForTesting()
{
    Table().clear();
}
