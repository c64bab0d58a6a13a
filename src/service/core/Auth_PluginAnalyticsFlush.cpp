/*
 * Keeps one process-wide set of hooks and calls through it, so the core can count and flush usage
 * commands without including their subsystem.
 */
#include "service/core/Auth_PluginAnalyticsFlush.h"

#include "service/core/Auth_ServiceTrace.h"

#include <utility>

namespace {

Auth_PluginAnalyticsFlush::Hooks& Current()
{
    // Built on first use, so Set works however early it is called.
    static Auth_PluginAnalyticsFlush::Hooks sHooks;
    return sHooks;
}

} // namespace

namespace Auth_PluginAnalyticsFlush {

void Set(Hooks hooks)
{
    Current() = std::move(hooks);
}

size_t NumInstances()
{
    const Hooks& hooks = Current();
    return hooks.mNumInstances ? hooks.mNumInstances() : 0;
}

void FlushAll()
{
    Auth_ServiceTrace::Step("Auth_PluginAnalyticCommand::FlushAll");
    if (const Hooks& hooks = Current(); hooks.mFlushAll)
        hooks.mFlushAll();
}

} // namespace Auth_PluginAnalyticsFlush
