/*
 * Measures a peer's silence in whole milliseconds against a time-out; 1,999,999 ns counts as 1 ms,
 * and a time before the last message counts as 0.
 */
#include "net/Ntwk_SocketActivity.h"

int64_t Ntwk_SocketActivity::SilentMs(int64_t now) const
{
    const int64_t last = GetLast();
    if (last == kNever || now < last)
        return 0;
    return (now - last) / 1000000;
}

bool Ntwk_SocketActivity::Expired(int64_t now, bool first, int64_t timeoutMs, bool connected)
{
    if (first)
        Note(now);
    if (!connected || timeoutMs <= 0 || GetLast() == kNever)
        return false;
    return SilentMs(now) >= timeoutMs;
}
