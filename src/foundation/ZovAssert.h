#pragma once
// Assertion reporting. A failed check is reported, breaks into a debugger when
// one is attached, and the code goes on after the check.

namespace Zov {

enum EAssertType : int { eAssertType_Normal = 0 };

// Reports a failed check: the condition text ("false" for an unconditional
// failure), the reporting function, the source file name without its folder
// and the line.
void ReportAssert(const char* condition, const char* function, const char* file, int line,
                  EAssertType type = eAssertType_Normal);

// Stops in the debugger when one is attached; does nothing otherwise.
void BreakIfDebuggerAttached();

// The file name without its folders, for the file argument of a report.
constexpr const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

} // namespace Zov

#define ZOV_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::Zov::ReportAssert(#cond, __func__, ::Zov::FileNameOf(__FILE__), __LINE__);           \
            ::Zov::BreakIfDebuggerAttached();                                                      \
        }                                                                                          \
    } while (0)

#define ZOV_ASSERT_FAIL() ZOV_ASSERT(false)
