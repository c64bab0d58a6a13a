#pragma once
// Stands in for the analytics subsystem's plug-in usage commands while a
// test runs: a fixed number of live commands and a count of the flushes the
// service asked for. The hooks go away with the fake.

#include "service/core/Auth_PluginAnalyticsFlush.h"

#include <cstddef>

namespace servedtest {

class PluginAnalyticsHooksFake {
public:
    explicit PluginAnalyticsHooksFake(size_t instances = 1)
    {
        Auth_PluginAnalyticsFlush::Set({[instances] { return instances; }, [this] { ++mFlushes; }});
    }
    ~PluginAnalyticsHooksFake() { Auth_PluginAnalyticsFlush::Set({}); }
    PluginAnalyticsHooksFake(const PluginAnalyticsHooksFake&) = delete;
    PluginAnalyticsHooksFake& operator=(const PluginAnalyticsHooksFake&) = delete;

    int mFlushes = 0;
};

} // namespace servedtest
