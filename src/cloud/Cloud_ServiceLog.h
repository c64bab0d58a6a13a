#pragma once
// Log lines of the cloud account service. Request bodies pass through
// CurlPrivate::RedactPostData; reply bodies and credentials never appear.

#include "foundation/log/ZovLog.h"

#include <cstdint>
#include <string>

namespace Cloud_ServiceLog {

// Under Cloud at warn.
void Warn(const char* text);
void Warn(const char* format, const char* name);
// Under Cloud at info: the expected steps of a healthy run.
void Info(const char* text);
void Info(const char* format, const char* name);
// "payload: " and the masked body, under CloudReauth at more_info; nothing
// for an empty body.
void Payload(const std::string& body);
// A line about one signed-in request: under CloudReauth, again under
// TracePatch (PATCH) or General, and, for the lines of a request that is
// skipped, sent, queued or re-sent (`sending`), a third time under TraceSync
// (GET) or General. The URL follows the formatted text.
void Request(ZovLog_Severity severity, int32_t verb, bool sending, const std::string& url,
             const char* format, ...) ZOV_LOG_PRINTF(5, 6);

} // namespace Cloud_ServiceLog
