#pragma once
// Assertion reporting. A failed check is reported (an error record, logged
// under Asserts, handed to the assert listeners), breaks into a debugger when
// one is attached, and the code goes on after the check.

#include <string>

namespace Zov {

enum EAssertType : int { eAssertType_Normal = 0 };

// Reports a failed check: the condition text ("false" for an unconditional
// failure), the reporting function, the source file name without its folder
// and the line. Safe from any thread.
void ReportAssert(const char* condition, const char* function, const char* file, int line,
                  EAssertType type = eAssertType_Normal);

// Told of every failed assertion on the thread that reported it. reportId and
// reportLink are those of the crash report sent last (empty when none was
// sent since the previous assertion).
class AssertListener
{
public:
    virtual ~AssertListener() = default;
    virtual void OnAssert(const char* condition, const char* function, const char* file, int line,
                          const std::string& reportId, const std::string& reportLink,
                          EAssertType type) = 0;
};

// Adding twice keeps one entry; removing an absent listener does nothing.
void AddAssertListener(AssertListener* listener);
void RemoveAssertListener(AssertListener* listener);

// The id and link of the last crash report sent; the next assertion hands
// them to its listeners and clears them.
void SetAssertReportInfo(const std::string& reportId, const std::string& reportLink);

// True when the process is being traced (asked once per process).
[[nodiscard]] bool IsDebuggerAttached();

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
