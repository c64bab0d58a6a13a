#pragma once
// Timer statistics: per timer key, a ring of up to 999999 (start, end) samples
// in steady-clock nanoseconds, filed by the log writer.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ZovLog_TimerStats {
    uint64_t count = 0;
    int64_t min = 0;      // µs
    int64_t max = 0;      // µs
    uint64_t total = 0;   // µs
    int64_t average = 0;  // µs, rounded
    double std_dev = 0.0; // sample standard deviation around the average, µs
    std::vector<std::pair<int64_t, int64_t>> samples; // oldest first
};

class ZovLogTimerStats {
public:
    static constexpr uint64_t kMaxSamples = 999999;

    // The key of a sample: the name, plus "(<id in hex>)" when it has an id.
    static std::string MakeKey(const char* name, bool hasId, uint64_t id);

    void AddSample(const char* name, bool hasId, uint64_t id, int64_t start, int64_t end);

    // Statistics of every timer whose key the expression matches in full (all
    // of them for an empty expression). Returns true when one of them has
    // overwritten old samples. An expression that does not compile is a
    // failed check: false and nothing filled.
    bool GetStats(const std::string& expression,
                  std::map<std::string, ZovLog_TimerStats>& outStats) const;

    void Reset() { mTimers.clear(); }
    size_t Size() const { return mTimers.size(); }

private:
    struct Entry {
        std::vector<std::pair<int64_t, int64_t>> mSamples;
        uint64_t mWriteIndex = 0;
        bool mWrapped = false;
    };
    static void Summarise(const Entry& entry, ZovLog_TimerStats& out);

    std::map<std::string, Entry> mTimers;
};
