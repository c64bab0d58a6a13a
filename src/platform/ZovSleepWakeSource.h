#pragma once
// Tells its listener when the machine is about to sleep and when it has woken
// up, on the main run loop, from Start until Stop or destruction.
//
// Create gives the process's kind: what a test installed (SetFactory), else
// logind's PrepareForSleep signal on the system bus when there is one, else
// a silent stand-in that never reports anything.

#include <functional>
#include <memory>

class ZovSleepWakeSource {
public:
    // true: about to sleep; false: woken up.
    using Listener = std::function<void(bool willSleep)>;
    using Factory = std::function<std::unique_ptr<ZovSleepWakeSource>()>;

    virtual ~ZovSleepWakeSource() = default;
    virtual void Start(Listener listener) = 0;
    virtual void Stop() = 0;

    static std::unique_ptr<ZovSleepWakeSource> Create();
    // Null goes back to the system's kind.
    static void SetFactory(Factory factory);
    static std::unique_ptr<ZovSleepWakeSource> CreateSilent();
};
