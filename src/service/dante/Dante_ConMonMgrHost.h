#pragma once
// The host of the configuration-service client, owned by the Dante service
// that makes it (held weakly): makes the client and its connection at
// Initialize, hands the adapters it reports to that service on the main
// context, and passes a primary adapter
// set by a client of the tree on to the configuration service.

#include "service/dante/Dante_ConMonMgr.h"

#include <map>
#include <memory>
#include <string>

class Dante_Service;

class Dante_ConMonMgrHost {
public:
    // The adapter record handed to the service, in UTF-8.
    struct AdapterInfo {
        std::string primary;
        std::map<std::string, std::string> adapters;
    };

    explicit Dante_ConMonMgrHost(std::weak_ptr<Dante_Service> service);
    virtual ~Dante_ConMonMgrHost();
    Dante_ConMonMgrHost(const Dante_ConMonMgrHost&) = delete;
    Dante_ConMonMgrHost& operator=(const Dante_ConMonMgrHost&) = delete;

    void Initialize();
    void Shutdown();
    // The configuration service's result (0, 4, 7, 10 or the kit's error).
    int SetNetworkAdapter(const std::string& name);
    [[nodiscard]] bool IsConnected() const { return mConnected; }
    Dante_ConMonMgr* GetManager() const { return mManager.get(); }

    // Posts the event's adapters to the service on the main context when
    // its options or state changed; nothing reaches a service gone since.
    void ClientEvent_HostCB(const Dante_ConMonMgr::ClientEvent& event) const;
    // The event's texts in UTF-8; a name that does not convert is left out
    // with one line.
    static AdapterInfo ToAdapterInfo(const Dante_ConMonMgr::ClientEvent& event);

private:
    static void PostAdapters(const std::weak_ptr<Dante_Service>& service,
                             const Dante_ConMonMgr::ClientEvent& event);

    std::weak_ptr<Dante_Service> mService;
    std::unique_ptr<Dante_ConMonMgr> mManager;
    bool mConnected = false;
};
