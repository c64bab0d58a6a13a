#pragma once
// The service singleton's life cycle (real, not a stand-in): holds the
// service core (Auth_Service) made with the real context and started, keeps the process-wide mode
// flags the daemon writes before it is made, and hands SetRoot to the
// service, which builds the served tree.

#include "foundation/ZovSingleton.h"

#include <memory>

class Auth_DependencyHost;
class Auth_Service;
class IHTTP_Client;
class ZovSrv_Root;

class Auth_ServiceSingleton : public ZovSingleton<Auth_ServiceSingleton> {
public:
    Auth_ServiceSingleton();
    ~Auth_ServiceSingleton();
    void Initialize();
    void Shutdown();
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins);

    Auth_Service* GetService() const { return mService.get(); }
    const std::shared_ptr<Auth_Service>& GetSharedService() const { return mService; }

    [[nodiscard]] static bool IsCliMode() { return sCliMode; }
    static void SetCliMode(bool cliMode) { sCliMode = cliMode; }
    // The server runs on the object-tree server's standard port 4781.
    [[nodiscard]] static bool IsStandardPort() { return sStandardPort; }
    static void SetStandardPort(bool standardPort) { sStandardPort = standardPort; }

private:
    static inline bool sCliMode = false;
    static inline bool sStandardPort = false;
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<IHTTP_Client> mHTTPClient;
    // What the install dependencies ask of the service (held weakly there).
    std::shared_ptr<Auth_DependencyHost> mDependencyHost;
};
