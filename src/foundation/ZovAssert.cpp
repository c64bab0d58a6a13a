#include "foundation/ZovAssert.h"

#include "foundation/ZovError.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unordered_set>

namespace Zov {

namespace {

struct AssertState
{
    // Guards the pending report id and link only.
    std::mutex mMutex;
    std::string mReportId;
    std::string mReportLink;
    // Guards the listener set; recursive so that a listener may assert.
    std::recursive_mutex mListenerMutex;
    std::unordered_set<AssertListener*> mListeners;
};

AssertState& State()
{
    static AssertState* state = new AssertState; // lives to process exit
    return *state;
}

// 0 not yet asked, 1 attached, -1 not attached.
std::atomic<int> sDebugger{0};

} // namespace

void ReportAssert(const char* condition, const char* function, const char* file, int line,
                  EAssertType type)
{
    AssertState& state = State();
    std::string reportId, reportLink;
    {
        std::lock_guard<std::mutex> lock(state.mMutex);
        reportId.swap(state.mReportId);
        reportLink.swap(state.mReportLink);
    }
    if (!condition)
        condition = "false";
    ReportError(condition, nullptr, function, file, line, true);
    std::lock_guard<std::recursive_mutex> lock(state.mListenerMutex);
    // A copy, so that a listener that removes itself does not upset the walk.
    const std::unordered_set<AssertListener*> listeners = state.mListeners;
    for (AssertListener* listener : listeners)
        if (state.mListeners.count(listener))
            listener->OnAssert(condition, function, file, line, reportId, reportLink, type);
}

void AddAssertListener(AssertListener* listener)
{
    if (!listener)
        return;
    AssertState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.mListenerMutex);
    state.mListeners.insert(listener);
}

void RemoveAssertListener(AssertListener* listener)
{
    AssertState& state = State();
    std::lock_guard<std::recursive_mutex> lock(state.mListenerMutex);
    state.mListeners.erase(listener);
}

void SetAssertReportInfo(const std::string& reportId, const std::string& reportLink)
{
    AssertState& state = State();
    std::lock_guard<std::mutex> lock(state.mMutex);
    state.mReportId = reportId;
    state.mReportLink = reportLink;
}

bool IsDebuggerAttached()
{
    int answer = sDebugger.load(std::memory_order_relaxed);
    if (answer == 0) {
        // A traced process names its tracer in /proc/self/status.
        answer = -1;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                if (std::strtol(line.c_str() + 10, nullptr, 10) != 0)
                    answer = 1;
                break;
            }
        }
        sDebugger.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}

void BreakIfDebuggerAttached()
{
    if (IsDebuggerAttached())
        std::raise(SIGTRAP);
}

} // namespace Zov
