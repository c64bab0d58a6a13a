#pragma once
// A clock that only counts the waits asked of it, and an output that keeps
// what the tool prints.

#include "dfu_clock.h"
#include "dfu_output.h"

#include <string>
#include <vector>

namespace oskor {

class FakeClock final : public DfuClock {
public:
    void SleepMs(unsigned int ms) override { mSleeps.push_back(ms); }
    const std::vector<unsigned int>& Sleeps() const { return mSleeps; }
    void Clear() { mSleeps.clear(); }

private:
    std::vector<unsigned int> mSleeps;
};

class CaptureOutput final : public DfuOutput {
public:
    void Out(std::string_view text) override { mOut.append(text); }
    void Err(std::string_view text) override { mErr.append(text); }
    const std::string& OutText() const { return mOut; }
    const std::string& ErrText() const { return mErr; }

private:
    std::string mOut;
    std::string mErr;
};

} // namespace oskor
