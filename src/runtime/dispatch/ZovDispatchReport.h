#pragma once
// Where the dispatcher reports exceptions that escape the work it runs, and
// its warnings. Each report names the reporting function and source location.

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"

#include <cstdio>

// An exception that escaped posted work or a timer: reported once per source
// location as an error record.
#define ZOV_DISPATCH_REPORT_ONCE(function, format, ...)                                            \
    ::Zov::ReportErrorOnce(false, function, ::Zov::FileNameOf(__FILE__), __LINE__, format,         \
                           __VA_ARGS__)

// A warning under the category Errors.
// TODO(log): becomes a ZovLog line under Errors at severity warn once the log is in.
#define ZOV_DISPATCH_WARN(format, ...) std::fprintf(stderr, "WARN: " format "\n", __VA_ARGS__)

// The calling thread's backtrace under Errors at severity warn, after a warning.
// TODO(log): becomes ZovLog::LogBacktrace once the log is in; nothing until then.
#define ZOV_DISPATCH_WARN_BACKTRACE() ((void)0)
