/*
 * Forwards each public call to Impl, which fetches the runtime from the service's globals whenever
 * it needs it and does nothing, or answers false, when there is none. UpdateSocketsAndTimeout
 * fills the socket record, Select narrows it to the ready descriptors, and ProcessSockets hands
 * that result to the runtime; Process runs the runtime without it. The record must therefore be
 * fetched again before each new wait. The destructor does not call Shutdown, so the owner has to.
 */
#include "service/dante/Dante_SelectHandler.h"

#include "service/dante/Dante_Log.h"

#include <sys/select.h>

#include <cstring>

Dante_SelectHandler::Dante_SelectHandler(std::weak_ptr<Dante_Service> service)
    : mImpl(std::make_unique<Impl>(std::move(service)))
{
}

Dante_SelectHandler::~Dante_SelectHandler() = default;

void Dante_SelectHandler::Initialize()
{
    if (mImpl)
        mImpl->Initialize();
}

void Dante_SelectHandler::Shutdown()
{
    if (mImpl)
        mImpl->Shutdown();
}

void Dante_SelectHandler::UpdateSocketsAndTimeout()
{
    if (mImpl)
        mImpl->UpdateSocketsAndTimeout();
}

int Dante_SelectHandler::Select(bool immediate)
{
    return mImpl ? mImpl->Select(immediate) : 0;
}

bool Dante_SelectHandler::SocketsChanged()
{
    return mImpl && mImpl->SocketsChanged();
}

void Dante_SelectHandler::ProcessSockets()
{
    if (mImpl)
        mImpl->ProcessSockets();
}

void Dante_SelectHandler::Process()
{
    if (mImpl)
        mImpl->Process();
}

int Dante_SelectHandler::GetDescriptorCount() const
{
    return mImpl ? mImpl->GetDescriptorCount() : 0;
}

aud_utime_t Dante_SelectHandler::GetTimeout() const
{
    return mImpl ? mImpl->GetTimeout() : aud_utime_t{};
}

void Dante_SelectHandler::AsyncSocketsChanged(void* /*context*/)
{
    // The next fetch (within the one-second ceiling) picks the change up.
    DANTE_INFO("Dante_SelectHandler::AsyncSocketsChanged");
}

void Dante_SelectHandler::Impl::Initialize()
{
    dante_runtime_t* runtime = GetRuntime();
    if (!runtime) {
        DANTE_ERROR("Dante_SelectHandler::Initialize: no Dante runtime");
        return;
    }
    const aud_error_t result = Kit().dante_runtime_set_async_change_event(
        runtime, &Dante_SelectHandler::AsyncSocketsChanged, this);
    if (result != AUD_SUCCESS)
        DANTE_ERROR("dante_runtime_set_async_change_event(): %d", result);
}

void Dante_SelectHandler::Impl::Shutdown()
{
    dante_runtime_t* runtime = GetRuntime();
    if (!runtime)
        return;
    // The same function is set again with a null context, which replaces the pointer to this Impl
    // given in Initialize. The callback ignores its context, so a null one does no harm.
    const aud_error_t result = Kit().dante_runtime_set_async_change_event(
        runtime, &Dante_SelectHandler::AsyncSocketsChanged, nullptr);
    if (result != AUD_SUCCESS)
        DANTE_ERROR("dante_runtime_set_async_change_event(): %d", result);
}

void Dante_SelectHandler::Impl::UpdateSocketsAndTimeout()
{
    dante_runtime_t* runtime = GetRuntime();
    if (!runtime)
        return;
    // Clears what the last select left, so that the kit fills an empty record.
    std::memset(&mSockets, 0, sizeof mSockets);
    const aud_error_t result =
        Kit().dante_runtime_get_sockets_and_timeout(runtime, &mSockets, &mTimeout);
    if (result != AUD_SUCCESS) {
        DANTE_ERROR("dante_runtime_get_sockets_and_timeout(): %d", result);
        // Whatever the kit left in the record is not used: the wait is a
        // plain one for the time-out.
        std::memset(&mSockets, 0, sizeof mSockets);
        return;
    }
    // Only whole seconds are tested: 3.2 s becomes exactly 1 s, while 0.25 s stays as it is.
    if (mTimeout.tv_sec > 0) {
        mTimeout.tv_sec = kCeilingSeconds;
        mTimeout.tv_usec = 0;
    }
}

int Dante_SelectHandler::Impl::Select(bool immediate)
{
    // Left at zero for an immediate call, which makes select poll and return at once. A local copy
    // is used because select may change the time-out it is given.
    timeval wait{};
    if (!immediate) {
        wait.tv_sec = static_cast<time_t>(mTimeout.tv_sec);
        wait.tv_usec = static_cast<suseconds_t>(mTimeout.tv_usec);
    }
    // select overwrites the three sets, leaving only ready descriptors, and none after a time-out.
    // An immediate call following a wait therefore tests just those the wait found ready.
    const int result =
        ::select(mSockets.n, &mSockets.read_fds, &mSockets.write_fds, &mSockets.error_fds, &wait);
    // The system error is read before any other call that could replace it. The negative result
    // still goes back to the caller.
    if (result < 0) {
        Dante_Kit& kit = Kit();
        const aud_error_t error = kit.aud_error_from_system_error(kit.aud_system_error_get_last());
        DANTE_ERROR("Error processing sockets: %s (%d)", kit.aud_error_get_name(error), error);
    }
    return result;
}

bool Dante_SelectHandler::Impl::SocketsChanged()
{
    dante_runtime_t* runtime = GetRuntime();
    return runtime && Kit().dante_runtime_sockets_have_changed(runtime) == 1;
}

void Dante_SelectHandler::Impl::ProcessSockets()
{
    // Expects the record as a successful Select left it, with the sets naming the ready sockets.
    if (dante_runtime_t* runtime = GetRuntime())
        static_cast<void>(Kit().dante_runtime_process_with_sockets(runtime, &mSockets));
}

void Dante_SelectHandler::Impl::Process()
{
    if (dante_runtime_t* runtime = GetRuntime())
        static_cast<void>(Kit().dante_runtime_process(runtime));
}
