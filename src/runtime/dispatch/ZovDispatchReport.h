#pragma once
// Where the dispatcher reports exceptions that escape the work it runs, and
// its warnings. Each report names the reporting function and source location.

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/log/ZovLog.h"

#include <cstdio>

// An exception that escaped posted work or a timer: reported once per source
// location as an error record.
#define ZOV_DISPATCH_REPORT_ONCE(function, format, ...)                                            \
    ::Zov::ReportErrorOnce(false, function, ::Zov::FileNameOf(__FILE__), __LINE__, format,         \
                           __VA_ARGS__)

// A warning under the category Errors at severity warn, and on standard
// error as before the log existed.
#define ZOV_DISPATCH_WARN(format, ...)                                                             \
    do {                                                                                           \
        ::ZovLog::Printf(eZovLog_Category_Errors, eZovLog_Severity_Warn, format, __VA_ARGS__);     \
        std::fprintf(stderr, "WARN: " format "\n", __VA_ARGS__);                                   \
    } while (false)

// The calling thread's backtrace under Errors at severity warn, after a warning.
#define ZOV_DISPATCH_WARN_BACKTRACE()                                                              \
    ::ZovLog::LogBacktrace(eZovLog_Category_Errors, eZovLog_Severity_Warn)
