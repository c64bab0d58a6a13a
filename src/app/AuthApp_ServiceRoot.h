#pragma once
// The service's composition root: makes the service's context from the
// process's services (the dispatcher, the feature keys, the root, the
// process clock, a share of the process's HTTP client, the cloud account),
// the service over it with its rooms in order and their doors handed in, and
// starts it; SetRoot hands the root to the service, which builds the served
// tree. The daemon holds one from its start-up to its shutdown; the
// destructor shuts the service down. Main context only.

#include <memory>

class Auth_DependencyHost;
class Auth_Service;
class IHTTP_Client;
class ZovSrv_Root;

class AuthApp_ServiceRoot {
public:
    struct Mode {
        // Command-line mode: no start-up syncs, no peer clients.
        bool mCliMode = false;
        // The server runs on the object-tree server's standard port 4781.
        bool mStandardPort = false;
    };
    // Throws std::logic_error without the process's dispatcher, root or daemon.
    explicit AuthApp_ServiceRoot(Mode mode);
    ~AuthApp_ServiceRoot();
    AuthApp_ServiceRoot(const AuthApp_ServiceRoot&) = delete;
    AuthApp_ServiceRoot& operator=(const AuthApp_ServiceRoot&) = delete;

    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins);

    const std::shared_ptr<Auth_Service>& GetService() const { return mService; }

private:
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<IHTTP_Client> mHTTPClient;
    // What the install dependencies ask of the service (held weakly there).
    std::shared_ptr<Auth_DependencyHost> mDependencyHost;
};
