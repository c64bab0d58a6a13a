#pragma once
// Auth_AppInstallRequests: the orchestration room's application install
// requests. A request for an application that can take one gets the
// one-request-per-application guard for its request phase, installs the
// application's declared dependencies when asked, picks the version and the
// archive URL (from the web API's version records, or signed out from the
// public application data), asks the recording application whether the
// application may be replaced now, and hands the install to the served
// application object, whose properties report it from then on. It is the
// door `Auth_AppRequests`; the composition root makes it and hands it to the
// service. Main context only; always owned by a shared pointer (a pending
// step holds it weakly and does nothing once it has gone).

#include "service/core/Auth_AppRequests.h"
#include "service/core/Auth_SoftwareOperations.h"
#include "service/orchestration/Auth_OrchestrationUtils.h"
#include "webapi/Auth_Error.h"

#include <functional>
#include <memory>
#include <string>

class Auth_DeviceClient;
class Auth_InstallDependencies;
struct Auth_ServiceContext;

class Auth_AppInstallRequests final : public Auth_AppRequests,
                                      public std::enable_shared_from_this<Auth_AppInstallRequests> {
public:
    using CanUpdateFn =
        std::function<void(const std::string& name, bool force,
                           Auth_OrchestrationUtils::CanUpdateCompletion completion)>;

    // What the room reads and asks, handed in by the composition root.
    struct Doors {
        // Whether the cloud account is signed in; empty: signed out.
        std::function<bool()> isSignedIn;
        // Installs declared dependencies; null: the stand-in.
        std::shared_ptr<Auth_InstallDependencies> dependencies;
        // Whether the application may be replaced now; empty: the recording
        // application's answer (Auth_OrchestrationUtils::CanUpdateApp) over deviceClient.
        CanUpdateFn canUpdate;
        // Whether an application type is published for every platform;
        // empty: none is.
        std::function<bool(const std::string& type)> isPlatformIndependent;
        // The service's one-operation-per-item registry, held weakly; gone
        // or none: every request is refused as busy.
        std::weak_ptr<Auth_SoftwareOperations> operations;
        // The recording application's client the default canUpdate asks (the
        // one core's start-up made), read at each request; empty, or a null
        // answer: none, and ORLEN's running state decides.
        std::function<std::shared_ptr<Auth_DeviceClient>()> deviceClient;
        // The service's context (it lives as long as the service that holds
        // the requests): its feature keys.
        const Auth_ServiceContext& context;
    };

    explicit Auth_AppInstallRequests(Doors doors);
    ~Auth_AppInstallRequests();
    Auth_AppInstallRequests(const Auth_AppInstallRequests&) = delete;
    Auth_AppInstallRequests& operator=(const Auth_AppInstallRequests&) = delete;

    // ---- Auth_AppRequests
    void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                               ZovSrv_Completion completion) override;

private:
    // The version choice and the hand-off, once the dependencies are in.
    void DoDownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                 ZovSrv_Completion completion);
    void VersionsReply(const Auth_DownloadAndInstallAppProps& request, ZovSrv_Completion completion,
                       const ZovJsonDocumentPtr& reply, const Auth_Error& error);
    void VersionRecordReply(const Auth_DownloadAndInstallAppProps& request,
                            ZovSrv_Completion completion, const ZovJsonDocumentPtr& reply,
                            const Auth_Error& error);
    void InstallFromURL(const Auth_DownloadAndInstallAppProps& request,
                        ZovSrv_Completion completion, const std::string& url);
    void HandOff(const Auth_DownloadAndInstallAppProps& request, ZovSrv_Completion completion,
                 const std::string& url);

    Doors mDoors;
};
