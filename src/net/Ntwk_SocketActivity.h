#pragma once
// The activity clock of a protocol socket: when the peer last sent a message
// that was not blank, and whether one expiry of the periodic check finds the
// peer silent for a whole time-out.
//
// The first expiry after the check (re)starts only sets the clock, so a peer
// that is silent from the start is cut at the second expiry; later, a peer is
// cut at the first expiry that finds it silent for a whole time-out, that is
// between one and two time-outs after its last message. Times are
// steady-clock nanoseconds given by the caller, so tests can drive the clock.

#include <atomic>
#include <cstdint>
#include <limits>

class Ntwk_SocketActivity {
public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

    // A message arrived (any thread).
    void Note(int64_t now) { mLast.store(now, std::memory_order_relaxed); }
    int64_t GetLast() const { return mLast.load(std::memory_order_relaxed); }

    // One expiry of the check: true when a connected peer has been silent
    // for at least timeoutMs whole milliseconds. `first` marks the expiry
    // right after a (re)start, which sets the clock to now.
    [[nodiscard]] bool Expired(int64_t now, bool first, int64_t timeoutMs, bool connected);

    // Whole milliseconds since the last message (0 before the first).
    int64_t SilentMs(int64_t now) const;

private:
    std::atomic<int64_t> mLast{kNever};
};
