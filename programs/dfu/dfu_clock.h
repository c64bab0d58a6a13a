#pragma once
// The tool's waits go through this interface so that tests can count them
// instead of waiting.

namespace oskor {

class DfuClock {
public:
    virtual ~DfuClock() = default;
    virtual void SleepMs(unsigned int ms) = 0;
};

class SystemClock final : public DfuClock {
public:
    void SleepMs(unsigned int ms) override;
};

} // namespace oskor
