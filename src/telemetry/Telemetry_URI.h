#pragma once
// Small text helpers of the analytics and cloud-log clients: the host of an
// endpoint URL, and the form in which documents reach their log lines.

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLogCategories.h"

#include <cstdint>
#include <string>

class ZovSemaphore;

namespace Telemetry_URI {

// The host of an absolute URI ("scheme:" first; the host is empty when the
// URI has no authority). False for a text that is not an absolute URI.
[[nodiscard]] bool ParseHost(const std::string& uri, std::string& outHost);

// The value as indented JSON for a log line: members named like secrets
// (ZovLogSecrets) are masked, "password"/"Password" read "<password>" and
// "email"/"Email" read "<email>", at any depth.
std::string RedactedJSON(const ZovJsonValue& value);

// A client's shutdown: takes the completions of the batches still in flight,
// each wait at most 5 s, and starts no wait once 5 s have passed; logs
// "Shutdown - waiting for batch message to complete" before each wait.
void AwaitBatches(ZovSemaphore& completion, int32_t& inFlight, ZovLog_Category category);

} // namespace Telemetry_URI
