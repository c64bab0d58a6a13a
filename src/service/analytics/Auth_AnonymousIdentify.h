#pragma once
// Tells the analytics service, once per product, anonymous id and user, that
// the product's anonymous id belongs to the signed-in user, and records the
// user in the product's identifier record when the service accepted it. No
// reply, 408, 429 and 5xx are retried three times in the same run (after 60
// s, 10 min and 1 h); any other failure waits for the next launch.
//
// Main context only; the pending table lives in memory for one run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class Cloud_Analytics;

class Auth_AnonymousIdentify {
public:
    enum EState : int32_t {
        eInFlight = 0,
        eWaitingToRetry = 1,
        eFailedThisRun = 2,
        eNotPosted = 3,
    };
    struct Entry {
        int32_t mState = eNotPosted;
        uint64_t mAttempt = 0;
    };
    static constexpr uint64_t kMaxRetries = 3;

    // Posts the identify of the client's user for the product when it is
    // owed; the outcome is logged and kept in the pending table.
    static void Send(const std::string& product, const std::shared_ptr<Cloud_Analytics>& client,
                     uint64_t attempt = 0);

    // The delay before retry attempt + 1 (attempt 0, 1, 2).
    static int64_t RetryDelayUs(uint64_t attempt);

    // Tests: the table entry of a key, and an empty table.
    static std::optional<Entry> GetEntryForTesting(const std::string& product,
                                                   const std::string& anonymousId,
                                                   const std::string& userId);
    static void ResetForTesting();
};
