#pragma once
// A network reachability target: the general reachability of the internet
// (no host) or the reachability of one host. It reads its current flags,
// and once scheduled on the main run loop it calls back with the new flags
// whenever they change. Use it on the main thread.
//
// The process makes its targets through one factory: the Linux one (rtnetlink)
// unless a test installed another (ZovReachabilityTargetFake::Install).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZovReachabilityTarget {
public:
    // The values of the system's reachability flags.
    static constexpr uint32_t kFlagReachable = 1u << 1;
    static constexpr uint32_t kFlagConnectionRequired = 1u << 2;

    using Callback = std::function<void(uint32_t flags)>;
    // Resolves a host name off the main thread and calls done on the main
    // thread with whether it resolved.
    using Resolver =
        std::function<void(const std::string& host, std::function<void(bool resolved)> done)>;
    using Factory = std::function<std::shared_ptr<ZovReachabilityTarget>(const std::string& host,
                                                                         Resolver resolver)>;

    virtual ~ZovReachabilityTarget() = default;

    // False when the flags cannot be read now.
    [[nodiscard]] virtual bool GetFlags(uint32_t& flags) = 0;
    // Replaces the change callback; null removes it.
    virtual void SetCallback(Callback callback) = 0;
    // Starts calling back on the main run loop; false when the system refused.
    [[nodiscard]] virtual bool Schedule() = 0;
    virtual void Unschedule() = 0;

    // A target for the host, or for the internet in general when it is
    // empty; null when the system gives none.
    static std::shared_ptr<ZovReachabilityTarget> Create(const std::string& host,
                                                         Resolver resolver);
    // Replaces the factory; null goes back to the Linux one.
    static void SetFactory(Factory factory);
};
