/*
 * Turns each telemetry request into one line of the application's trace, so the trace shows which
 * modules were started, listened to and shut down, and in what order. The functions keep no state
 * and check no order: a repeated or early call simply adds another line.
 */
#include "app/standins/AuthApp_Telemetry.h"

#include "app/AuthApp_Trace.h"

namespace AuthApp_CrashBridge {
void Start(const std::string& releaseName)
{
    // The release name becomes part of the line, so the trace shows what the application passed.
    AuthApp_Trace::Add("crash bridge started (" + releaseName + ")");
}
void TriggerTestCrash()
{
    // Only traces the request; the process keeps running and the call returns.
    AuthApp_Trace::Add("crash bridge test crash");
}
void EndSession()
{
    AuthApp_Trace::Add("crash bridge session ended");
}
} // namespace AuthApp_CrashBridge

namespace AuthApp_CrashReporting {
void Start()
{
    AuthApp_Trace::Add("crash reporting started");
}
void RegisterUserListener()
{
    AuthApp_Trace::Add("crash reporting user listener");
}
void Shutdown()
{
    AuthApp_Trace::Add("crash reporting shut down");
}
} // namespace AuthApp_CrashReporting

namespace AuthApp_Analytics {
void Start()
{
    AuthApp_Trace::Add("analytics started");
}
void RegisterListeners()
{
    AuthApp_Trace::Add("analytics listeners");
}
void UnregisterListeners()
{
    AuthApp_Trace::Add("analytics listeners removed");
}
void Shutdown()
{
    AuthApp_Trace::Add("analytics shut down");
}
} // namespace AuthApp_Analytics

namespace AuthApp_CloudLogs {
void Start()
{
    AuthApp_Trace::Add("cloud logs started");
}
void RegisterListeners()
{
    AuthApp_Trace::Add("cloud logs listeners");
}
void UnregisterListeners()
{
    AuthApp_Trace::Add("cloud logs listeners removed");
}
void Shutdown()
{
    AuthApp_Trace::Add("cloud logs shut down");
}
} // namespace AuthApp_CloudLogs
