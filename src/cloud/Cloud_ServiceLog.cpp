/*
 * Checks that a category and severity are enabled before formatting or masking, so a disabled line
 * costs only the lookup. Warn, Info and Payload each write under one fixed category, while Request
 * picks its categories from the verb and may print the same text up to three times. No state is
 * kept between calls.
 */
#include "cloud/Cloud_ServiceLog.h"

#include "cloud/CurlPrivate.h"
#include "cloud/IHTTP_Client.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Cloud_ServiceLog {

void Warn(const char* text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::PrintString(eZovLog_Category_Cloud, eZovLog_Severity_Warn, text);
}

void Warn(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn, format, name);
}

void Info(const char* text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::PrintString(eZovLog_Category_Cloud, eZovLog_Severity_Info, text);
}

void Info(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, format, name);
}

void Payload(const std::string& body)
{
    // Tested before the masking below, so neither an empty body nor a disabled category pays for
    // the copy.
    if (body.empty() ||
        !ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
        return;
    const std::string masked = CurlPrivate::RedactPostData(body);
    ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, masked.c_str(),
                           "payload:");
}

void Request(ZovLog_Severity severity, int32_t verb, bool sending, const std::string& url,
             const char* format, ...)
{
    // A GET traces under General and syncs under TraceSync; a PATCH uses TracePatch and General;
    // any other verb gets General for both, so its `sending` line appears there twice.
    const ZovLog_Category trace =
        verb == IHTTP_Client::eHTTP_PATCH ? eZovLog_Category_TracePatch : eZovLog_Category_General;
    const ZovLog_Category sync =
        verb == IHTTP_Client::eHTTP_GET ? eZovLog_Category_TraceSync : eZovLog_Category_General;
    const bool reauth = ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, severity);
    const bool traced = ZovLog::IsLineEnabled(trace, severity);
    const bool synced = sending && ZovLog::IsLineEnabled(sync, severity);
    if (!reauth && !traced && !synced)
        return;
    // Sized to its text: a long transfer error is kept whole.
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring uses up `args`, so the second pass needs its own copy, taken before the first
    // vsnprintf.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string header(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte is the terminator: a length of 5 passes 6, and the last one lands on the
    // string's own closing null. If measuring failed, the header stays empty and only the URL is
    // printed.
    if (length > 0)
        std::vsnprintf(header.data(), header.size() + 1, format, again);
    va_end(again);
    // One text: a formatted header of the log is cut at its line size.
    const std::string line = header + " " + url;
    if (reauth)
        ZovLog::PrintString(eZovLog_Category_CloudReauth, severity, line.c_str());
    if (traced)
        ZovLog::PrintString(trace, severity, line.c_str());
    if (synced)
        ZovLog::PrintString(sync, severity, line.c_str());
}

} // namespace Cloud_ServiceLog
