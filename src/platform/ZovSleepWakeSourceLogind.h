#pragma once
// Sleep and wake from systemd-logind: the signal PrepareForSleep(b) of
// org.freedesktop.login1.Manager, true before the machine sleeps, false after
// it woke. Only signals sent by the owner of the name org.freedesktop.login1
// count.

#include "platform/ZovSleepWakeSource.h"

class ZovDBusConnection;

class ZovSleepWakeSourceLogind : public ZovSleepWakeSource {
public:
    explicit ZovSleepWakeSourceLogind(std::shared_ptr<ZovDBusConnection> bus);
    ~ZovSleepWakeSourceLogind() override;

    void Start(Listener listener) override;
    void Stop() override;

    struct State;

private:
    std::shared_ptr<ZovDBusConnection> mBus;
    std::shared_ptr<State> mState;
};
