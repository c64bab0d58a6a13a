#pragma once
// Ntwk_ActivitySweep: the activity checks of every socket of one I/O context,
// run by one timer of that context instead of a timer per socket.
//
// Each socket with a time-out has its own expiries, one time-out apart from
// when its check (re)started, exactly as a timer of its own would give; the
// sweep keeps them in order of due time and its one timer waits for the
// earliest. An expiry runs on the context's I/O thread, in order with the
// socket's reads and writes (Ntwk_Socket::ActivityExpiry). While a manual
// clock runs the process's time, the timer's wait is an entry of that clock,
// which hands the sweep to the I/O thread and waits for it.
//
// A socket's check holds one entry of the sweep's heap and its Slot; the
// socket stays the sweep's only weakly.

#include <cstdint>
#include <memory>

namespace boost::asio {
class io_context;
}

class Ntwk_Socket;

class Ntwk_ActivitySweep {
public:
    // A socket's place in the sweep of its I/O context: the context is the
    // socket's to set (the thread that starts and stops its check), the
    // rest is guarded by that sweep's lock. Empty while there is no check.
    struct Slot {
        static constexpr uint32_t kNone = UINT32_MAX;
        std::shared_ptr<boost::asio::io_context> mIO;
        int64_t mTimeoutMs = 0;
        // Where its entry stands in the heap, or kNone.
        uint32_t mIndex = kNone;
        // The next expiry is the first since the (re)start.
        bool mFirst = true;
    };

    // (Re)starts the check of socket every timeoutMs on io, the first
    // expiry timeoutMs from now; nothing without a context.
    static void Start(Slot& slot, std::shared_ptr<boost::asio::io_context> io,
                      std::weak_ptr<Ntwk_Socket> socket, int64_t timeoutMs);
    // Ends the check; an expiry already running finishes first.
    static void Stop(Slot& slot);
};
