/*
 * Holds one process-wide hook, created on first use, and hands it each step's name; without a
 * hook, steps pass silently.
 */
#include "service/core/Auth_ServiceTrace.h"

#include <utility>

namespace {

Auth_ServiceTrace::Hook& CurrentHook()
{
    static Auth_ServiceTrace::Hook sHook;
    return sHook;
}

} // namespace

void Auth_ServiceTrace::SetHook(Hook hook)
{
    CurrentHook() = std::move(hook);
}

void Auth_ServiceTrace::Step(const char* step)
{
    if (const Hook& hook = CurrentHook())
        hook(step);
}
