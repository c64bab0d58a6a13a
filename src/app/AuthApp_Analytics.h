#pragma once
// The framework's analytics and cloud-log modules: they make the desktop
// application's clients the process-wide defaults and keep them current by
// watching the served tree, send "App Opened" once per run and "App Quit" at
// shutdown, and hand an identify message to the client after each
// interactive sign-in. Main thread only; outside command-line mode.

#include "foundation/json/ZovJsonDocument.h"

#include <functional>
#include <memory>

class Auth_SrvCloudApp;
class ZovSrv_Object;

// Where the modules find the served tree. The defaults read the cloud account
// service; the service's composition root links the service it makes (held
// weakly); tests give their own.
struct AuthApp_TreeLinks {
    std::function<ZovSrv_Object*()> mCloudAppsFolder;
    std::function<ZovSrv_Object*()> mAccountObject;
    std::function<std::shared_ptr<Auth_SrvCloudApp>()> mVadazidApp;

    static AuthApp_TreeLinks& Current();
    static void Reset();
};

namespace AuthApp_Analytics {
void Initialize();
void RegisterListeners();
void UnregisterListeners();
void Shutdown();

void UpdateDefaultClient();
void CheckIdentify();
void SendIdentify();
void SendAppOpened();
void PostUpdateDefaultClient();
void PostCheckIdentify();
// The properties of "App Opened": memory, cores, the processor and its clock
// (left out when the machine reports none), the audio devices but the
// built-in ones, and the common fields.
ZovJsonDocument AppOpenedPayload();
// Tests: forgets that "App Opened" was sent and every flag.
void ResetForTesting();
} // namespace AuthApp_Analytics

namespace AuthApp_CloudLogs {
void Initialize();
void RegisterListeners();
void UnregisterListeners();
void Shutdown();

void UpdateDefaultClient();
void PostUpdateDefaultClient();
} // namespace AuthApp_CloudLogs
