#pragma once
// ZovSrv_Root: the object at "/". It publishes the service's start-up
// progress (initialized, initialized_percent, initialized_status), reads any
// feature key through "feature_key" (the request's "key" query value names
// it), knows its server, and owns the built-in children every tree carries.
// The server makes a plain root when started without one; the service core
// derives its own.

#include "tree/ZovSrv_Object.h"

#include <atomic>
#include <memory>
#include <string>

class ZovSrv_StatusObject;
class ZovSrv_Logs;
class ZovSrv_NetworkStatus;
class ZovSrv_PermissionsObject;
class ZovSrv_ServerLink;

class ZovSrv_Root : public ZovSrv_Object {
public:
    ZovSrv_Root(bool withStatusObject, bool withLogs, bool withNetworkStatus);
    ~ZovSrv_Root() override;

    std::string GetType() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;
    std::shared_ptr<ZovSrv_Server> GetServer() override;

    // Called by the server when it starts; a second call only completes what
    // is missing.
    virtual void CreateBuiltInChildren();
    // Called by the server when it shuts down: stops the built-in objects and
    // drops the root's own references (the children stay).
    virtual void RemoveBuiltInChildren();
    // The hook CheckInitializationStatus runs on the main context.
    virtual void UpdateInitializationStatus();

    void SetServer(const std::shared_ptr<ZovSrv_Server>& server) { mServer = server; }
    // What the built-in objects need of the server (its name, connection
    // time-out and update batches); set by the server with SetServer.
    void SetServerLink(const std::shared_ptr<ZovSrv_ServerLink>& link) { mServerLink = link; }
    std::shared_ptr<ZovSrv_ServerLink> GetServerLink() const { return mServerLink.lock(); }
    void SetInitialized(bool initialized);
    // A NaN on either side counts as a change.
    void SetInitializedPercent(double percent);
    // Posts UpdateInitializationStatus to the main context, at most one
    // waiting at any time; it does nothing once the root is gone.
    void CheckInitializationStatus();

    [[nodiscard]] bool WithStatusObject() const { return mWithStatusObject; }
    [[nodiscard]] bool WithLogs() const { return mWithLogs; }
    [[nodiscard]] bool WithNetworkStatus() const { return mWithNetworkStatus; }
    [[nodiscard]] bool IsInitialized() const { return mInitialized; }
    double GetInitializedPercent() const { return mInitializedPercent; }
    const std::string& GetInitializedStatus() const { return mInitializedStatus; }

    // The object whose subtree's commands are the tools; the root neither sets
    // nor clears it.
    const std::shared_ptr<ZovSrv_StatusObject>& GetStatusObject() const { return mStatusObject; }
    const std::shared_ptr<ZovSrv_Logs>& GetLogs() const { return mLogs; }
    const std::shared_ptr<ZovSrv_NetworkStatus>& GetNetworkStatus() const { return mNetworkStatus; }
    const std::shared_ptr<ZovSrv_PermissionsObject>& GetPermissions() const { return mPermissions; }

    const std::shared_ptr<ZovSrv_Object>& GetToolRegistry() const { return mToolRegistry; }
    void SetToolRegistry(const std::shared_ptr<ZovSrv_Object>& registry)
    {
        mToolRegistry = registry;
    }

protected:
    // Set by the service's own root as its start-up goes on.
    std::string mInitializedStatus;
    // The built-in children, made by CreateBuiltInChildren in this order.
    std::shared_ptr<ZovSrv_StatusObject> mStatusObject;
    std::shared_ptr<ZovSrv_Logs> mLogs;
    std::shared_ptr<ZovSrv_NetworkStatus> mNetworkStatus;
    std::shared_ptr<ZovSrv_PermissionsObject> mPermissions;

private:
    std::weak_ptr<ZovSrv_Server> mServer;
    std::weak_ptr<ZovSrv_ServerLink> mServerLink;
    bool mWithStatusObject;
    bool mWithLogs;
    bool mWithNetworkStatus;
    bool mInitialized = true;
    double mInitializedPercent = 100.0;
    std::shared_ptr<std::atomic<uint32_t>> mPendingCheck =
        std::make_shared<std::atomic<uint32_t>>(0);
    std::shared_ptr<ZovSrv_Object> mToolRegistry;
};
