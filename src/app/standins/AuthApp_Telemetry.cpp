#include "app/standins/AuthApp_Telemetry.h"

#include "app/AuthApp_Trace.h"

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
