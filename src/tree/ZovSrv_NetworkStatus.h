#pragma once
// ZovSrv_NetworkStatus: the built-in child "network" of the root. Its
// property "general_reachability" follows the internet reachability of the
// process's reachability service. On request it tracks single hosts
// ("add_reachability_tracker", "remove_reachability_tracker"): each tracked
// host is a boolean property named after the host, true while the host is
// reachable, and notified when that flips. Trackers are not kept across
// restarts. Main thread only.

#include "runtime/system/ZovConnectionUtils.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Object.h"

#include <map>
#include <memory>
#include <string>

class ZovSrv_NetworkStatus : public ZovSrv_Object, public ZovConnectionListener {
public:
    using Probe = std::shared_ptr<ZovConnectionUtils::IReachability>;

    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    // The property set is built once, when the object is attached; hosts
    // tracked later are properties too, so that they can be read and
    // subscribed by path.
    [[nodiscard]] bool HasProperty(const std::string& name) override;

    void NetworkGeneralReachabilityChanged(bool reachable) override;

    // Called by the root before the object is attached: takes a share of the
    // reachability service, follows it and adds the two commands.
    void Initialize();
    // Called by the root before it lets the object go: stops every tracker
    // and gives the share of the service back.
    void Shutdown();

    // Starts a probe for host unless one runs already.
    void AddTracker(const std::string& host);
    // Stops and forgets the host's probe, if any.
    void RemoveTracker(const std::string& host);

    const std::map<std::string, Probe>& GetTrackers() const { return mTrackers; }

private:
    bool mGeneralReachability = false;
    bool mHoldsService = false;
    std::map<std::string, Probe> mTrackers;
};

class ZovSrv_AddReachabilityTracker : public ZovSrv_Command {
public:
    ZovSrv_AddReachabilityTracker();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class ZovSrv_RemoveReachabilityTracker : public ZovSrv_Command {
public:
    ZovSrv_RemoveReachabilityTracker();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};
