#pragma once
// Stand-ins of the application's telemetry modules: the crash-report bridge
// and crash reporting, product analytics and cloud logs. Each only records
// what the application asks of it.

#include <string>

namespace AuthApp_CrashBridge {
void Start(const std::string& releaseName);
void TriggerTestCrash();
void EndSession();
} // namespace AuthApp_CrashBridge

namespace AuthApp_CrashReporting {
void Start();
void RegisterUserListener();
void Shutdown();
} // namespace AuthApp_CrashReporting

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
