/*
 * Files start and end times under a text key and turns them into statistics only when asked. Each
 * key owns a vector that grows to a cap and is then overwritten from its oldest sample on, so a
 * query must first put the samples back in time order. Nothing here takes a lock, so adding and
 * querying must not overlap.
 */
#include "foundation/log/ZovLogTimerStats.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovPeerRegex.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {
// A new timer starts small; the vector grows as samples arrive.
constexpr size_t kInitialReserve = 16;
} // namespace

std::string ZovLogTimerStats::MakeKey(const char* name, bool hasId, uint64_t id)
{
    // A null name counts as empty text. Name "Load" with id 255 gives "Load(ff)"; 16 hex digits,
    // two brackets and the NUL need 19 of the 24 bytes.
    std::string key = name ? name : "";
    if (hasId) {
        char buf[24];
        std::snprintf(buf, sizeof(buf), "(%" PRIx64 ")", id);
        key += buf;
    }
    return key;
}

void ZovLogTimerStats::AddSample(const char* name, bool hasId, uint64_t id, int64_t start,
                                 int64_t end)
{
    auto [it, inserted] = mTimers.try_emplace(MakeKey(name, hasId, id));
    Entry& entry = it->second;
    if (inserted)
        entry.mSamples.reserve(kInitialReserve);
    // While the ring fills, the write index equals the size and the sample is appended. The
    // 999999th sample sets the index back to 0, so the next one overwrites the oldest; only then
    // is the ring marked as wrapped.
    if (entry.mWriteIndex < entry.mSamples.size()) {
        entry.mSamples[entry.mWriteIndex] = {start, end};
        entry.mWrapped = true;
    } else {
        entry.mSamples.emplace_back(start, end);
    }
    entry.mWriteIndex = (entry.mWriteIndex + 1) % kMaxSamples;
}

void ZovLogTimerStats::Summarise(const Entry& entry, ZovLog_TimerStats& out)
{
    const auto& s = entry.mSamples;
    // The split is the oldest sample of a full ring: with index 5, samples 5 to the end come
    // first, then 0 to 4. In a ring still filling it equals the size, so the first insert adds
    // nothing. Both inserts append, so out must arrive without samples.
    const size_t split = entry.mWriteIndex < s.size() ? entry.mWriteIndex : s.size();
    out.samples.reserve(s.size());
    out.samples.insert(out.samples.end(), s.begin() + split, s.end());
    out.samples.insert(out.samples.end(), s.begin(), s.begin() + split);

    out.count = out.samples.size();
    out.min = std::numeric_limits<int64_t>::max();
    out.max = std::numeric_limits<int64_t>::min();
    out.total = 0;
    for (const auto& [start, end] : out.samples) {
        const int64_t us = (end - start) / 1000;
        out.min = std::min(out.min, us);
        out.max = std::max(out.max, us);
        out.total += static_cast<uint64_t>(us);
    }
    if (out.count == 0)
        return;
    // Adding 0.5 before the cast rounds to the nearest: 1 and 2 µs average 1.5 and give 2.
    out.average = static_cast<int64_t>(double(out.total) / double(out.count) + 0.5);
    out.std_dev = 0.0;
    if (out.count > 1) {
        // Squares are summed in double precision: a full ring of long samples
        // would overflow a 64-bit integer sum.
        double sum = 0.0;
        for (const auto& [start, end] : out.samples) {
            const double d = double((end - start) / 1000 - out.average);
            sum += d * d;
        }
        // Dividing by count - 1 needs two samples; a single one keeps a deviation of 0.
        out.std_dev = std::sqrt(sum / double(out.count - 1));
    }
}

bool ZovLogTimerStats::GetStats(const std::string& expression,
                                std::map<std::string, ZovLog_TimerStats>& outStats) const
{
    // The expression may come from a client: compiled as a peer's.
    const ZovPeerRegex re(expression);
    if (!re.IsValid()) {
        ZOV_ASSERT_FAIL();
        return false;
    }
    bool wrapped = false;
    for (const auto& [key, entry] : mTimers) {
        // The key includes the id part, so the expression "Load" does not select "Load(ff)".
        if (!expression.empty() && !re.FullMatch(key))
            continue;
        wrapped = wrapped || entry.mWrapped;
        Summarise(entry, outStats[key]);
    }
    return wrapped;
}
