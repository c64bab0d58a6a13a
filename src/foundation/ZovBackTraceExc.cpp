/*
 * Captures call stacks, turns them into JSON arrays of text, and reports an uncaught exception
 * before the process aborts. LogBacktrace chains the first two steps and prints one log line per
 * frame. The terminate handler takes a separate path: it recovers the exception's type and text,
 * raises an error record with them, waits, and aborts. It takes effect only after
 * InstallTerminationHandler has run.
 */
#include "foundation/ZovBackTraceExc.h"
#include "foundation/ZovErrorKeys.h"

#include "foundation/ZovError.h"
#include "foundation/json/ZovJsonDocument.h"
#include "foundation/log/ZovLog.h"

#include "foundation/json/ZovJsonDocument.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <string>
#include <thread>
#include <typeinfo>

namespace Zov {

void CaptureBacktrace(Backtrace& trace)
{
    trace.mCount = ::backtrace(trace.mFrames, kMaxBacktraceFrames);
    if (trace.mCount < 0)
        trace.mCount = 0;
}

void FormatBacktrace(const Backtrace& trace, ZovJsonValue& out,
                     ZovJsonAllocator& allocator, int skip)
{
    out.SetArray();
    // backtrace_symbols returns a single allocation holding both the pointers and the strings, so
    // one free after the loop releases it, and the lines must not be used after that. It may
    // return null, in which case the frame text falls back to the address alone.
    char** symbolLines = trace.mCount > 0 ? ::backtrace_symbols(trace.mFrames, trace.mCount)
                                          : nullptr;
    for (int i = skip < 0 ? 0 : skip; i < trace.mCount; ++i) {
        void* address = trace.mFrames[i];
        const char* systemLine = symbolLines && symbolLines[i] ? symbolLines[i] : "";
        char frame[1024];
        Dl_info info{};
        if (::dladdr(address, &info) != 0 && info.dli_sname) {
            const char* name = info.dli_sname;
            char* demangled = nullptr;
            // Mangled C++ names begin with an underscore, but so do some plain C names; those fail
            // to demangle and keep their raw name.
            if (name[0] == '_') {
                int status = 0;
                demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
                if (status != 0) {
                    std::free(demangled);
                    demangled = nullptr;
                }
            }
            // Distance from the start of the symbol, so a frame 16 bytes into foo() reads
            // "foo()+16".
            const std::ptrdiff_t offset =
                static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
            // 18 columns fit "0x" and 16 hex digits. Longer text is cut to the buffer, still
            // terminated.
            std::snprintf(frame, sizeof frame, "%*p %s+%td", 18, address,
                          demangled ? demangled : name, offset);
            std::free(demangled);
        } else {
            std::snprintf(frame, sizeof frame, "%*p %s", 18, address, systemLine);
        }
        // Drop the address column: leading blanks, then up to the first blank.
        const char* text = frame;
        while (*text == ' ')
            ++text;
        // The search starts after the padding, so it finds the blank behind the address; blanks
        // inside a demangled name stay.
        if (const char* blank = std::strchr(text, ' '))
            text = blank + 1;
        out.PushBack(ZovJsonValue(text, allocator), allocator);
    }
    std::free(symbolLines);
    // A full buffer may mean that deeper frames were lost. A stack of exactly 128 frames is marked
    // too, as the two cases look the same.
    if (trace.mCount == kMaxBacktraceFrames)
        out.PushBack(ZovJsonValue("[truncated]", allocator), allocator);
}

} // namespace Zov

void ZovLog::LogBacktrace(ZovLog_Category category, ZovLog_Severity severity)
{
    // Checked first so that a disabled line does not pay for the capture and symbol lookup.
    if (!IsLineEnabled(category, severity))
        return;
    Zov::Backtrace trace;
    Zov::CaptureBacktrace(trace);
    ZovJsonDocument frames;
    // Leaves out the three innermost frames: of 10 captured, indexes 3 to 9 are printed.
    Zov::FormatBacktrace(trace, frames, frames.GetAllocator(), 3);
    for (ZovJson::SizeType i = 0; i < frames.Size(); ++i) {
        const ZovJsonValue& frame = frames[i];
        if (frame.GetStringLength() > 0 && IsLineEnabled(category, severity))
            Printf(category, severity, "  %s", frame.GetString());
    }
}

void InstallTerminationHandler() { std::set_terminate(&termination_handler); }

void termination_handler()
{
    std::string typeName;
    std::string what;
    // Terminate can also be called with no exception in flight; both strings then stay empty and
    // the report is still raised.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // An exception_ptr cannot be inspected directly, so it is thrown again to let the
            // handlers below sort it by type.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            // The name is that of the thrown class rather than the base, in the library's mangled
            // form.
            typeName = typeid(e).name();
            what = e.what();
        } catch (...) {
            // Not a standard exception: its type is all there is to tell.
            if (const std::type_info* type = abi::__cxa_current_exception_type())
                typeName = type->name();
        }
    }
    const std::string message = "terminate handler was called. Exception of type: " + typeName +
                                " says: " + what;
    ZovJsonDocument details(ZovJson::kObjectType);
    auto& alloc = details.GetAllocator();
    details.AddMember("is_critical", true, alloc);
    details.AddMember("message", ZovJsonValue(message.c_str(), alloc), alloc);
    if (!typeName.empty())
        details.AddMember("exception_type", ZovJsonValue(typeName.c_str(), alloc), alloc);
    Zov::RaiseError(ZovErrorKeys::kExceptionOnThrow, &details, eZovLog_Category_Exceptions,
                    eZovLog_Severity_Error, "termination_handler", "ZovBackTraceExc.cpp", __LINE__,
                    false);
    // Other threads keep running during the sleep, and abort ends them, so the wait has to come
    // before it.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    std::abort();
}
