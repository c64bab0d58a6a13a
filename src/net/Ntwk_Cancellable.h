#pragma once
// Ntwk_Cancellable: the handle of a repeating timer on an I/O context (a
// connection's, Ntwk_Connection::StartTimer). The timer's function runs on
// that context's thread, in order with its reads and writes, until the last
// reference to the handle goes; the timer is then cancelled and destroyed on
// that thread. While a manual clock runs the process's time, each expiry is
// an entry of that clock instead, which hands the call to the I/O thread and
// waits for it.

#include <cstdint>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

class Ntwk_Cancellable {
public:
    struct State;

    // Calls function every periodMs on io (the first call at once when
    // immediate); null without a context or a function.
    static std::shared_ptr<Ntwk_Cancellable> Start(std::shared_ptr<boost::asio::io_context> io,
                                                   int64_t periodMs, std::function<void()> function,
                                                   bool immediate);

    explicit Ntwk_Cancellable(std::unique_ptr<State> state);
    ~Ntwk_Cancellable();
    Ntwk_Cancellable(const Ntwk_Cancellable&) = delete;
    Ntwk_Cancellable& operator=(const Ntwk_Cancellable&) = delete;

private:
    std::unique_ptr<State> mState;
};

using Ntwk_CancellablePtr = std::shared_ptr<Ntwk_Cancellable>;
