#pragma once
// Call stacks of the calling thread and the process's terminate handler.

#include "foundation/json/ZovJsonValue.h"

namespace Zov {

constexpr int kMaxBacktraceFrames = 128;

struct Backtrace
{
    void* mFrames[kMaxBacktraceFrames];
    int mCount = 0;
};

// Up to 128 return addresses of the calling thread.
void CaptureBacktrace(Backtrace& trace);

// Makes `out` an array of one string per frame from index `skip` on: the
// demangled symbol name, '+' and the byte offset, or the system's own symbol
// line for the frame when no symbol is known. A full trace (128 frames) ends
// with "[truncated]".
void FormatBacktrace(const Backtrace& trace, ZovJsonValue& out,
                     ZovJsonAllocator& allocator, int skip);

} // namespace Zov

// Installs termination_handler as the terminate handler (once, at start-up).
void InstallTerminationHandler();

// Raises "zov.exception.on_throw" for the exception being handled (if any),
// gives the log writer and the crash-report bridge 4 seconds to deliver it,
// then aborts.
[[noreturn]] void termination_handler();
