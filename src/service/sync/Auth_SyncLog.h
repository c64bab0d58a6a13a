#pragma once
// Log lines of the catalogue sync. A line whose format ends "context:" is
// written under Authlib and again under TraceSync, each category testing its
// own level, with the requester's context (or another long text) after the
// formatted head.

#include "foundation/log/ZovLog.h"

#include <string>

namespace Auth_SyncLog {

// True when either category admits the severity.
[[nodiscard]] bool IsEnabled(ZovLog_Severity severity);
// Under Authlib and TraceSync, the text after the head.
void Both(ZovLog_Severity severity, const std::string& text, const char* format, ...)
    ZOV_LOG_PRINTF(3, 4);
// Under Authlib alone.
void Authlib(ZovLog_Severity severity, const char* format, ...) ZOV_LOG_PRINTF(2, 3);

} // namespace Auth_SyncLog
