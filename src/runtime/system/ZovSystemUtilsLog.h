#pragma once
// Log lines of the system utilities whose arguments (paths, URLs, lists of
// process ids) may make them longer than a formatted log text holds: they
// are formatted here and written whole as a plain text.

#include "foundation/log/ZovLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace ZovSystemUtilsLog {

inline void Line(ZovLog_Category category, ZovLog_Severity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline void Line(ZovLog_Category category, ZovLog_Severity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    ZovLog::PrintString(category, severity, text.c_str());
}

} // namespace ZovSystemUtilsLog
