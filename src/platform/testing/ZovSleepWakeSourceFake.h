#pragma once
// Sleep and wake that tests drive: Install makes every new source a fake,
// Emit posts the event to the listeners of the started fakes on the main
// run loop.

#include "platform/ZovSleepWakeSource.h"

class ZovSleepWakeSourceFake : public ZovSleepWakeSource {
public:
    static void Install();
    static void Uninstall();
    static void Emit(bool willSleep);
    // Fakes started and not stopped.
    static int StartedCount();
    // Sources made since Install.
    static int CreatedCount();

    ~ZovSleepWakeSourceFake() override;
    void Start(Listener listener) override;
    void Stop() override;

private:
    std::shared_ptr<Listener> mListener;
};
