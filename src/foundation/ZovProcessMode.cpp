/*
 * Holds one process-wide flag that any thread may read or set; the relaxed order synchronises no
 * other data with it.
 */
#include "foundation/ZovProcessMode.h"

#include <atomic>

namespace Zov {

namespace {
std::atomic<bool> sRunningUnderUnitTest{false};
}

bool RunningUnderUnitTest()
{
    return sRunningUnderUnitTest.load(std::memory_order_relaxed);
}

void SetRunningUnderUnitTest(bool running)
{
    sRunningUnderUnitTest.store(running, std::memory_order_relaxed);
}

} // namespace Zov
