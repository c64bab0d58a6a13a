/*
 * Holds one process-wide quit handler and runs a copy of it later on the main context. Request
 * takes that copy through GetHandler, so the lock is free again before anything is logged or
 * posted, and the handler may itself call SetHandler without deadlock.
 */
#include "service/core/Auth_HostQuit.h"

#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace {
std::mutex sLock;
std::function<void()> sHandler;
} // namespace

namespace Auth_HostQuit {

void SetHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> hold(sLock);
    sHandler = std::move(handler);
}

std::function<void()> GetHandler()
{
    std::lock_guard<std::mutex> hold(sLock);
    return sHandler;
}

bool HasHandler()
{
    std::lock_guard<std::mutex> hold(sLock);
    return static_cast<bool>(sHandler);
}

bool Request(const char* reason, int64_t delayMs)
{
    // One copy serves both the test and the scheduled call; asking HasHandler first and fetching
    // afterwards would let another thread clear the handler in between.
    std::function<void()> handler = GetHandler();
    const char* text = reason ? reason : "";
    if (!handler) {
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Warn,
                       "Auth_HostQuit::%s - %s, but this host does not quit from zorir; staying up",
                       "Request", text);
        return false;
    }
    ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info,
                   "Auth_HostQuit::%s - %s; quitting in %lld ms", "Request", text,
                   static_cast<long long>(delayMs));
    ZovDispatch::PostOnMainAfter(std::chrono::milliseconds(delayMs), [handler =
                                                                          std::move(handler)] {
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info, "Auth_HostQuit - quitting");
        handler();
    });
    return true;
}

} // namespace Auth_HostQuit
