#pragma once
// A network that tests drive: Install makes every new target a fake one,
// SetFlags changes what the targets of a host (empty: the internet) report,
// and the scheduled ones are called back on the main run loop, as the
// system does.
//
//     ZovReachabilityTargetFake::Install();
//     ZovReachabilityTargetFake::SetFlags("", ZovReachabilityTarget::kFlagReachable);
//     ...
//     ZovReachabilityTargetFake::Uninstall();

#include "platform/ZovReachabilityTarget.h"

#include <optional>

class ZovReachabilityTargetFake : public ZovReachabilityTarget,
                                  public std::enable_shared_from_this<ZovReachabilityTargetFake> {
public:
    // Every target made from now on is a fake; the network starts with no
    // flags readable (SetFlags makes them readable).
    static void Install();
    // Back to the Linux targets; forgets the fake network.
    static void Uninstall();
    // The flags of the host's targets; nothing makes reading them fail.
    static void SetFlags(const std::string& host, std::optional<uint32_t> flags);
    // Makes the factory give no target.
    static void RefuseTargets(bool refuse);
    // Targets of the host that are scheduled now.
    static int ScheduledCount(const std::string& host);

    explicit ZovReachabilityTargetFake(std::string host);
    ~ZovReachabilityTargetFake() override;

    [[nodiscard]] bool GetFlags(uint32_t& flags) override;
    void SetCallback(Callback callback) override;
    [[nodiscard]] bool Schedule() override;
    void Unschedule() override;

private:
    std::string mHost;
    std::shared_ptr<Callback> mCallback = std::make_shared<Callback>();
    bool mScheduled = false;
};
