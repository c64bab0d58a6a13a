#pragma once
// The log lines of the thread units (category Threads). They carry the
// thread's name as the text appended to the line.
//
// LOG CALL POINT: until the log system is in the tree these lines are dropped;
// this is the single place that hands them to it.

#include <cstdio>

namespace ZovThreadLog {

enum ESeverity : int { eError = 1, eInfo = 3, eMoreInfo = 4 };

// Whether the Threads category admits the severity (tested before formatting).
inline bool Admits(ESeverity /*severity*/) { return false; }

template <typename... Args>
inline void Write(ESeverity severity, const char* threadName, const char* format, Args... args)
{
    if (!Admits(severity))
        return;
    char line[128];
    std::snprintf(line, sizeof line, format, args...);
    (void)threadName;
}

} // namespace ZovThreadLog
