#pragma once
// The host of the configuration-service client, owned by the Dante service:
// makes the client and its connection at Initialize, hands the adapters it
// reports to the service on the main context, and passes a primary adapter
// set by a client of the tree on to the configuration service.

#include "service/dante/Dante_ConMonMgr.h"

#include <map>
#include <memory>
#include <string>

class Dante_ConMonMgrHost {
public:
    // The adapter record handed to the service, in UTF-8.
    struct AdapterInfo {
        std::string primary;
        std::map<std::string, std::string> adapters;
    };

    Dante_ConMonMgrHost() = default;
    virtual ~Dante_ConMonMgrHost();
    Dante_ConMonMgrHost(const Dante_ConMonMgrHost&) = delete;
    Dante_ConMonMgrHost& operator=(const Dante_ConMonMgrHost&) = delete;

    void Initialize();
    void Shutdown();
    // The configuration service's result (0, 4, 7, 10 or the kit's error).
    int SetNetworkAdapter(const std::string& name);
    [[nodiscard]] bool IsConnected() const { return mConnected; }
    Dante_ConMonMgr* GetManager() const { return mManager.get(); }

    static void ClientEvent_HostCB(const Dante_ConMonMgr::ClientEvent& event);
    // The event's texts in UTF-8; a name that does not convert is left out
    // with one line.
    static AdapterInfo ToAdapterInfo(const Dante_ConMonMgr::ClientEvent& event);

private:
    std::unique_ptr<Dante_ConMonMgr> mManager;
    bool mConnected = false;
};
