#include "foundation/ZovAssert.h"

#include <cstdio>

namespace Zov {

// Minimal reporter: one line on standard error. The log system replaces it.
void ReportAssert(const char* condition, const char* function, const char* file, int line,
                  EAssertType /*type*/)
{
    std::fprintf(stderr, "Assert: %s in %s (%s:%d)\n", condition ? condition : "false",
                 function ? function : "", file ? file : "", line);
}

void BreakIfDebuggerAttached() {}

} // namespace Zov
