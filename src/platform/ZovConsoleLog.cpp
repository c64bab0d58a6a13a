#include "platform/ZovConsoleLog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

void ZovConsoleLog(const char* format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    // No openlog: the identity is the program's name.
    ::syslog(LOG_NOTICE, "%s", line);
}
