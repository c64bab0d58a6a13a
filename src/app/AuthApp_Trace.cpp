/*
 * Appends step names to one list behind a mutex; Take swaps in an empty list under the same lock,
 * so no step is lost or returned twice.
 */
#include "app/AuthApp_Trace.h"

#include <mutex>
#include <utility>

namespace {
std::mutex sLock;
std::vector<std::string> sSteps;
} // namespace

namespace AuthApp_Trace {

void Add(std::string step)
{
    std::lock_guard<std::mutex> hold(sLock);
    sSteps.push_back(std::move(step));
}

std::vector<std::string> Take()
{
    std::lock_guard<std::mutex> hold(sLock);
    return std::exchange(sSteps, {});
}

} // namespace AuthApp_Trace
