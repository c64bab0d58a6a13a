#pragma once
// The Dante client's lines: every one under the category Dante, tested
// before it is formatted.

#include "foundation/log/ZovLog.h"

#define DANTE_LOG(severity, ...)                                                                   \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Dante, severity))                               \
            ZovLog::Printf(eZovLog_Category_Dante, severity, __VA_ARGS__);                         \
    } while (0)

#define DANTE_ERROR(...) DANTE_LOG(eZovLog_Severity_Error, __VA_ARGS__)
#define DANTE_WARN(...) DANTE_LOG(eZovLog_Severity_Warn, __VA_ARGS__)
#define DANTE_INFO(...) DANTE_LOG(eZovLog_Severity_Info, __VA_ARGS__)
#define DANTE_DEBUG(...) DANTE_LOG(eZovLog_Severity_Debug, __VA_ARGS__)
