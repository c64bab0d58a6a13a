#pragma once
// Stand-ins of the application's telemetry modules: product analytics and
// cloud logs. Each only records what the application asks of it.

#include <string>

namespace AuthApp_Analytics {
void Start();
void RegisterListeners();
void UnregisterListeners();
void Shutdown();
} // namespace AuthApp_Analytics

namespace AuthApp_CloudLogs {
void Start();
void RegisterListeners();
void UnregisterListeners();
void Shutdown();
} // namespace AuthApp_CloudLogs
