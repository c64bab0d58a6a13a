#pragma once
// The install-script executor's log lines, under the Authlib category.

#include "foundation/log/ZovLog.h"

#define AIE_LOG(severity, ...)                                                                     \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))                             \
            ZovLog::Printf(eZovLog_Category_Authlib, severity, __VA_ARGS__);                       \
    } while (0)
// A line with a path (or other long text) attached after the formatted text.
#define AIE_LOG_TEXT(severity, text, ...)                                                          \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))                             \
            ZovLog::PrintfWithText(eZovLog_Category_Authlib, severity, (text), __VA_ARGS__);       \
    } while (0)

namespace Auth_InstallExecutorLog {
constexpr auto eError = eZovLog_Severity_Error;
constexpr auto eWarn = eZovLog_Severity_Warn;
constexpr auto eInfo = eZovLog_Severity_Info;
} // namespace Auth_InstallExecutorLog
