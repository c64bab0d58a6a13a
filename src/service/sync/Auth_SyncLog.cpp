/*
 * Formats a log head once into a fixed buffer and hands it to the categories that admit the
 * severity. The long text bypasses the buffer, so its length is not limited here.
 */
#include "service/sync/Auth_SyncLog.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Room for 511 characters and the ending NUL; vsnprintf cuts a longer head.
constexpr size_t kHeadSize = 512;

// Wrapped in a struct because a bare array cannot be returned by value.
struct Head {
    char text[kHeadSize];
};

Head Format(const char* format, va_list args)
{
    Head head;
    std::vsnprintf(head.text, sizeof(head.text), format, args);
    return head;
}

} // namespace

namespace Auth_SyncLog {

bool IsEnabled(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity) ||
           ZovLog::IsLineEnabled(eZovLog_Category_TraceSync, severity);
}

void Both(ZovLog_Severity severity, const std::string& text, const char* format, ...)
{
    if (!IsEnabled(severity))
        return;
    va_list args;
    va_start(args, format);
    const Head head = Format(format, args);
    va_end(args);
    // The finished head goes through "%s", so a percent sign in it is not read as a format again.
    for (const ZovLog_Category category : {eZovLog_Category_Authlib, eZovLog_Category_TraceSync})
        if (ZovLog::IsLineEnabled(category, severity))
            ZovLog::PrintfWithText(category, severity, text.c_str(), "%s", head.text);
}

void Authlib(ZovLog_Severity severity, const char* format, ...)
{
    if (!ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        return;
    va_list args;
    va_start(args, format);
    const Head head = Format(format, args);
    va_end(args);
    ZovLog::PrintString(eZovLog_Category_Authlib, severity, head.text);
}

} // namespace Auth_SyncLog
