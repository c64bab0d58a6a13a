#pragma once
// Ntwk_Cancellable: the handle of a connection's repeating timer
// (Ntwk_Connection::StartTimer). The timer's function runs on the
// connection's I/O thread, in order with its reads and writes, until the last
// reference to the handle goes; the timer is then cancelled and destroyed on
// that thread.

#include <memory>

class Ntwk_Cancellable {
public:
    struct State;

    explicit Ntwk_Cancellable(std::unique_ptr<State> state);
    ~Ntwk_Cancellable();
    Ntwk_Cancellable(const Ntwk_Cancellable&) = delete;
    Ntwk_Cancellable& operator=(const Ntwk_Cancellable&) = delete;

private:
    std::unique_ptr<State> mState;
};

using Ntwk_CancellablePtr = std::shared_ptr<Ntwk_Cancellable>;
