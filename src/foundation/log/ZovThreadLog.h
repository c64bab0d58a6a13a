#pragma once
// The log lines of the thread units, under the category Threads. Each line
// carries the thread's name as the text appended to it.

#include "foundation/log/ZovLog.h"

namespace ZovThreadLog {

// Whether the Threads category admits the severity (tested before formatting).
[[nodiscard]] inline bool Admits(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(eZovLog_Category_Threads, severity);
}

template <typename... Args>
inline void Write(ZovLog_Severity severity, const char* threadName, const char* format,
                  Args... args)
{
    if (Admits(severity))
        ZovLog::PrintfWithText(eZovLog_Category_Threads, severity, threadName, format, args...);
}

} // namespace ZovThreadLog
