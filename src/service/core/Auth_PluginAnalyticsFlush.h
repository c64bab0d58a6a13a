#pragma once
// The plug-in usage commands belong to the analytics subsystem, which the
// core does not include. When that subsystem registers its commands it
// hands the core their instance count and their flush, so Shutdown sends
// what they collected. Main context only.

#include <cstddef>
#include <functional>

namespace Auth_PluginAnalyticsFlush {

struct Hooks {
    std::function<size_t()> mNumInstances;
    std::function<void()> mFlushAll;
};

// Replaces the hooks; empty hooks mean no plug-in usage commands exist.
void Set(Hooks hooks);
// The live plug-in usage commands; 0 when no subsystem set the hooks.
[[nodiscard]] size_t NumInstances();
// Sends and clears what every live plug-in usage command collected.
void FlushAll();

} // namespace Auth_PluginAnalyticsFlush
