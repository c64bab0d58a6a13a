#pragma once
// The orchestration room's door for application install requests: the
// version and archive choice, the one-request-per-application guard and the
// hand-off to the served application object. The room implements it; the
// composition root hands it to the service, whose operation of this name
// forwards to it. Main context only; the completion runs there, once.

#include "foundation/ZovEnumNames.h"
#include "tree/ZovSrv_Completion.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudApp;

// One application install or update as a caller asks for it
// (Auth_Service::DownloadAndInstallAppProps).
struct Auth_DownloadAndInstallAppProps {
    std::shared_ptr<Auth_SrvCloudApp> app;
    // When not empty, the archive is fetched into this folder, not installed.
    std::string archivePath;
    // 0 download and install, 1 archive (unpacked folder), 2 package.
    int32_t archiveFormat = 0;
    // Empty: the application's published version.
    std::string version;
    bool launchAfterInstall = false;
    bool cancelable = true;
    // The application alone, without the plug-ins that come with it.
    bool installStandalone = false;
    std::vector<Zov::ESDKType> sdkTypes;
    std::function<void(double percent)> onProgress;
    std::function<void(const char* error)> onComplete;
    bool force = false;
    // The command line follows the plug-ins that come with it itself.
    bool trackPluginsSeparately = false;
    std::function<void(const std::string& pluginID)> onPluginQueued;
    // The version as the caller asked for it.
    std::string requestedVersion;
    bool flag = false;
    // Install the application's declared dependencies first.
    bool resolveInstallDependencies = false;
    // Start without waiting for the items queued before it.
    bool startNow = false;
};

class Auth_AppRequests {
public:
    // The completion gets null or an error key, and a null document: the
    // outcome of the hand-off; the install reports through the application
    // object's properties and the request's callbacks.
    virtual void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                       ZovSrv_Completion completion) = 0;

protected:
    ~Auth_AppRequests() = default;
};
