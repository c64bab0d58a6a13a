#pragma once
// Reachability over rtnetlink: the internet is reachable when a default route
// leaves through a link that is up, running and holds a global address
// (ZovNetlinkSnapshot). A host target is reachable when, besides, its name
// resolves (through the given resolver, again after every change of the
// network). Change messages of the kernel are read on the main run loop.
// The sockets live in the network namespace of the thread that made the
// target.

#include "platform/ZovReachabilityTarget.h"

class ZovReachabilityTargetLinux : public ZovReachabilityTarget {
public:
    // Null when no netlink socket can be opened.
    static std::shared_ptr<ZovReachabilityTargetLinux> Create(const std::string& host,
                                                              Resolver resolver);
    ~ZovReachabilityTargetLinux() override;

    [[nodiscard]] bool GetFlags(uint32_t& flags) override;
    void SetCallback(Callback callback) override;
    [[nodiscard]] bool Schedule() override;
    void Unschedule() override;

    struct State;

private:
    explicit ZovReachabilityTargetLinux(std::shared_ptr<State> state);
    std::shared_ptr<State> mState;
};
