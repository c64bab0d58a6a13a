/*
 * Registers SIGCHLD with a Boost.Asio signal set once per process, then asks sigaction which
 * handler is now installed and publishes it through an atomic, so GetHandler needs no lock.
 */
#include "platform/ZovSigchldWatcher.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <mutex>

namespace {

std::atomic<ZovSignalHandler> sHandler{nullptr};

} // namespace

void ZovSigchldWatcher::Ensure()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives to the end of the process: leaving it keeps SIGCHLD caught.
        auto* context = new boost::asio::io_context(1);
        auto* signals = new boost::asio::signal_set(*context);
        boost::system::error_code error;
        signals->add(SIGCHLD, error);
        struct sigaction action {};
        // sa_handler can share storage with sa_sigaction, so it is read only when SA_SIGINFO is
        // clear. If a step here fails, GetHandler keeps returning null.
        if (!error && ::sigaction(SIGCHLD, nullptr, &action) == 0 &&
            !(action.sa_flags & SA_SIGINFO))
            sHandler.store(action.sa_handler, std::memory_order_release);
    });
}

ZovSignalHandler ZovSigchldWatcher::GetHandler()
{
    return sHandler.load(std::memory_order_acquire);
}
