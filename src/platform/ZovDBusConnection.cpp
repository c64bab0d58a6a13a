/*
 * Drives an sd-bus connection from the main run loop's I/O context instead of a thread of its own.
 * The openers obtain a started bus and pass it to Attach, which wraps it, lends its descriptor to
 * Asio and runs the first Process. Process dispatches what is queued, then asks sd-bus what to
 * wait for and arms socket and timer waits, whose handlers call Process again. Handlers hold the
 * connection weakly but share Waits, so a pending wait does not keep the connection alive.
 */
#include "platform/ZovDBusConnection.h"

#include "platform/ZovRunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstdint>

namespace asio = boost::asio;

// Shared with the pending socket handlers, which may run after the connection has gone.
struct ZovDBusConnection::Waits {
    explicit Waits(asio::io_context& io) : mSocket(io), mTimer(io) {}
    ~Waits()
    {
        // The descriptor belongs to the bus: let go of it without closing.
        if (mSocket.is_open())
            mSocket.release();
    }
    asio::posix::stream_descriptor mSocket;
    asio::steady_timer mTimer;
    // True while a wait in that direction is outstanding; the handler of that wait clears it.
    bool mReading = false;
    bool mWriting = false;
    bool mClosed = false;
};

// Takes over the bus reference even on failure: the early return drops the connection, whose
// destructor closes the bus. The shared_ptr must exist before OnLoop, which needs weak_from_this
// to find an owner.
std::shared_ptr<ZovDBusConnection> ZovDBusConnection::Attach(sd_bus* bus)
{
    auto connection = std::shared_ptr<ZovDBusConnection>(new ZovDBusConnection(bus));
    const int fd = sd_bus_get_fd(bus);
    if (fd < 0)
        return nullptr;
    connection->mWaits->mSocket.assign(fd);
    connection->OnLoop(nullptr);
    return connection;
}

std::shared_ptr<ZovDBusConnection> ZovDBusConnection::OpenSystem()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    return Attach(bus);
}

std::shared_ptr<ZovDBusConnection> ZovDBusConnection::OpenUser()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return nullptr;
    return Attach(bus);
}

sd_bus* ZovDBusConnection::ConnectAddress(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    // Being a bus client makes sd-bus send the Hello call on start, which a message bus expects
    // before other traffic.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

std::shared_ptr<ZovDBusConnection> ZovDBusConnection::OpenAddress(const std::string& address)
{
    sd_bus* bus = ConnectAddress(address);
    return bus ? Attach(bus) : nullptr;
}

ZovDBusConnection::ZovDBusConnection(sd_bus* bus)
    : mBus(bus), mWaits(std::make_shared<Waits>(*ZovRunLoop::GetMain().GetIOContext()))
{
}

// Cancelled handlers still run later, but with an error and a weak pointer that no longer locks,
// so they do not touch the bus. Queued messages are flushed before the bus is closed.
ZovDBusConnection::~ZovDBusConnection()
{
    mWaits->mClosed = true;
    boost::system::error_code ec;
    mWaits->mSocket.cancel(ec);
    mWaits->mTimer.cancel();
    sd_bus_flush_close_unref(mBus);
}

void ZovDBusConnection::OnLoop(std::function<void(sd_bus* bus)> fn)
{
    std::weak_ptr<ZovDBusConnection> weak = weak_from_this();
    // Holds the connection weakly: if it goes before the loop reaches the block, fn is dropped
    // without being run.
    auto run = [weak, fn = std::move(fn)] {
        const std::shared_ptr<ZovDBusConnection> self = weak.lock();
        if (!self)
            return;
        if (fn)
            fn(self->mBus);
        self->Process();
    };
    if (ZovRunLoop::GetMain().IsLoopThread())
        run();
    else
        ZovRunLoop::GetMain().PerformBlock(std::move(run));
}

void ZovDBusConnection::Process()
{
    if (mWaits->mClosed)
        return;
    // Handlers may drop the last reference to this connection: hold one.
    const std::shared_ptr<ZovDBusConnection> keep = shared_from_this();
    // sd_bus_process returns a positive number while it makes progress. The bound lets other work
    // on the loop have its turn during a flood of messages.
    for (int rounds = 0; rounds < 256; ++rounds)
        if (sd_bus_process(mBus, nullptr) <= 0)
            break;
    if (mWaits->mClosed)
        return;

    std::weak_ptr<ZovDBusConnection> weak = keep;
    const int events = sd_bus_get_events(mBus);
    if (events < 0)
        return; // the connection ended
    // Process is reached from several places, so the flag prevents a second wait for the same
    // direction. The handler refers to the flag inside Waits, and its copy of the shared pointer
    // keeps that memory valid.
    auto wait = [&](asio::posix::stream_descriptor::wait_type type, bool& pending) {
        if (pending)
            return;
        pending = true;
        mWaits->mSocket.async_wait(
            type, [weak, waits = mWaits, &pending](const boost::system::error_code& ec) {
                pending = false;
                if (const auto self = weak.lock(); self && !ec)
                    self->Process();
            });
    };
    if (events & POLLIN)
        wait(asio::posix::stream_descriptor::wait_read, mWaits->mReading);
    if (events & POLLOUT)
        wait(asio::posix::stream_descriptor::wait_write, mWaits->mWriting);
    uint64_t usec = 0;
    if (sd_bus_get_timeout(mBus, &usec) >= 0 && usec != UINT64_MAX) {
        // An absolute CLOCK_MONOTONIC time: wait until then (steady_clock
        // is CLOCK_MONOTONIC on Linux).
        const auto at = std::chrono::steady_clock::time_point(std::chrono::microseconds(usec));
        // Setting the expiry cancels an earlier timer wait, whose handler then sees an error and
        // does nothing. A time already past fires on the loop's next turn.
        mWaits->mTimer.expires_at(at);
        mWaits->mTimer.async_wait([weak](const boost::system::error_code& ec) {
            if (const auto self = weak.lock(); self && !ec)
                self->Process();
        });
    }
}
