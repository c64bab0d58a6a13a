#pragma once
// The service's life cycle: the start-up (the process singletons it holds a
// share of, the HTTP client whose time-outs it hears, the settings, the
// running-applications check, the peer clients), the start-up syncs once the
// root is given, the count of the server's clients, the download's
// reachability tracker and the shutdown in the reverse order. Main context
// only.

#include "runtime/system/ZovConnectionUtils.h"

#include <cstdint>
#include <memory>

class Auth_DeviceClient;
class Auth_MixerServerClient;
class Auth_Service;
class Auth_Settings;
class HelperToolClient;
class HelperToolClientBase;
class IHTTP_Client;
class ZovSrv_Root;

class Auth_ServiceLifeCycle {
public:
    explicit Auth_ServiceLifeCycle(Auth_Service& service);

    void Initialize();
    void Shutdown();
    // Builds the served tree below the root, starts the start-up syncs and
    // marks the root initialised (outside command-line mode, unless the
    // context turns the start-up off).
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root, bool syncPlugins);

    // Removes what earlier runs left in the temporary folders.
    void CleanupTempFolders();

    void CheckNumServerClients();
    int32_t GetNumServerClients() const { return mConnectedClients; }

    // The download manager's tracker while a download waits for the network;
    // an earlier one is shut down.
    void SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker);
    std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const
    {
        return mReachability;
    }
    // Posts the stop of the tracker to the main context.
    void StopReachabilityTracking();
    // The settings store the start-up made, until the shutdown.
    std::shared_ptr<Auth_Settings> GetSettings() const { return mSettings.lock(); }
    // The shares the start-up took, until the shutdown (the peer clients
    // outside command-line mode only).
    std::shared_ptr<HelperToolClientBase> GetHelperTool() const;
    std::shared_ptr<Auth_DeviceClient> GetDeviceClient() const { return mDeviceClient; }
    std::shared_ptr<Auth_MixerServerClient> GetMixerClient() const { return mMixerClient; }
    std::shared_ptr<ZovConnectionUtils> GetConnectionUtils() const { return mConnectionUtils; }

private:
    void AttachHTTPClient();

    Auth_Service& mService;
    std::weak_ptr<Auth_Settings> mSettings;
    std::shared_ptr<HelperToolClient> mHelperTool;
    std::shared_ptr<Auth_DeviceClient> mDeviceClient;
    std::shared_ptr<Auth_MixerServerClient> mMixerClient;
    std::shared_ptr<ZovConnectionUtils> mConnectionUtils;
    std::shared_ptr<ZovConnectionUtils::IReachability> mReachability;
    int32_t mConnectedClients = 0;
    bool mInitialized = false;
    bool mPeerClients = false;
    // The HTTP client whose time-outs the service hears, and whether the
    // service holds a share of the process's own.
    IHTTP_Client* mHTTPClient = nullptr;
    bool mHoldsCurl = false;
    // The counted shares of the dispatcher and the reachability owner.
    bool mHoldsSingletons = false;
};
