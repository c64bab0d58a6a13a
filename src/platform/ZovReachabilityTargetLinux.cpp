/*
 * Turns kernel route changes and name resolution answers into reachability flags, and hands them
 * to a callback when they differ from the last ones known. Readiness of the change socket and
 * answers of the resolver both lead to Report, which recomputes the flags and compares them with
 * mLastFlags, a value GetFlags also sets. State has no lock, so calls belong on the thread that
 * runs the main run loop.
 */
#include "platform/ZovReachabilityTargetLinux.h"

#include "platform/ZovNetlinkRoutes.h"
#include "platform/ZovRunLoop.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <optional>

namespace asio = boost::asio;

struct ZovReachabilityTargetLinux::State : std::enable_shared_from_this<State> {
    State(std::string host, Resolver resolver)
        : mHost(std::move(host)), mResolver(std::move(resolver)),
          mChanges(*ZovRunLoop::GetMain().GetIOContext())
    {
    }

    // Whether a default route leaves through a usable link; nothing when the
    // kernel cannot be asked.
    std::optional<bool> LinkReachable()
    {
        const std::optional<ZovNetlinkSnapshot> snapshot = mRoutes.Read();
        if (!snapshot)
            return std::nullopt;
        return snapshot->IsInternetReachable();
    }

    // The flags now; nothing while a host name has not been resolved yet.
    std::optional<uint32_t> CurrentFlags()
    {
        const std::optional<bool> link = LinkReachable();
        if (!link)
            return std::nullopt;
        if (mHost.empty())
            return *link ? kFlagReachable : 0u;
        if (*link && !mResolving)
            Resolve();
        if (!mResolved)
            return std::nullopt;
        return (*link && *mResolved) ? kFlagReachable : 0u;
    }

    void Resolve()
    {
        // Without a resolver a host name counts as unresolvable at once, so its flags come out as
        // 0 even on a good link.
        if (!mResolver) {
            mResolved = false;
            return;
        }
        mResolving = true;
        // The resolver gets no strong reference, so an answer that comes after State has gone is
        // dropped.
        std::weak_ptr<State> weak = shared_from_this();
        mResolver(mHost, [weak](bool resolved) {
            const std::shared_ptr<State> self = weak.lock();
            if (!self)
                return;
            self->mResolving = false;
            self->mResolved = resolved;
            self->Report();
        });
    }

    void Report()
    {
        if (!mScheduled)
            return;
        const std::optional<uint32_t> flags = CurrentFlags();
        // Unknown flags are not reported and leave mLastFlags alone: an answer that later gives
        // the same flags as before a network change stays silent.
        if (!flags || (mLastFlags && *mLastFlags == *flags))
            return;
        mLastFlags = flags;
        const Callback callback = mCallback; // the callback may unschedule
        if (callback)
            callback(*flags);
    }

    void WaitForChanges()
    {
        // One wait covers one readiness event, so the handler starts the next. Its reference keeps
        // State alive until it has run, even when the target is destroyed first.
        mChanges.async_wait(
            asio::posix::stream_descriptor::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (ec || !self->mScheduled)
                    return;
                if (ZovNetlinkRoutes::DrainChanges(self->mChanges.native_handle())) {
                    if (!self->mHost.empty())
                        self->mResolved.reset(); // names may now resolve differently
                    self->Report();
                }
                // Asked again, because the callback run by Report may have called Unschedule.
                if (self->mScheduled)
                    self->WaitForChanges();
            });
    }

    std::string mHost;
    Resolver mResolver;
    ZovNetlinkRoutes mRoutes;
    asio::posix::stream_descriptor mChanges;
    Callback mCallback;
    std::optional<bool> mResolved;
    std::optional<uint32_t> mLastFlags;
    bool mResolving = false;
    bool mScheduled = false;
};

std::shared_ptr<ZovReachabilityTargetLinux>
ZovReachabilityTargetLinux::Create(const std::string& host, Resolver resolver)
{
    auto state = std::make_shared<State>(host, std::move(resolver));
    const int changes = ZovNetlinkRoutes::OpenChangeSocket();
    if (!state->mRoutes.IsOpen() || changes < 0)
        return nullptr;
    // The stream owns the descriptor from here on; closing the stream closes it.
    state->mChanges.assign(changes);
    return std::shared_ptr<ZovReachabilityTargetLinux>(
        new ZovReachabilityTargetLinux(std::move(state)));
}

ZovReachabilityTargetLinux::ZovReachabilityTargetLinux(std::shared_ptr<State> state)
    : mState(std::move(state))
{
}

ZovReachabilityTargetLinux::~ZovReachabilityTargetLinux()
{
    Unschedule();
    boost::system::error_code ec;
    mState->mChanges.close(ec);
}

bool ZovReachabilityTargetLinux::GetFlags(uint32_t& flags)
{
    const std::optional<uint32_t> now = mState->CurrentFlags();
    if (!now)
        return false;
    flags = *now;
    // Counts as already told: after a call that gave kFlagReachable, Report stays silent until the
    // flags come out as 0.
    mState->mLastFlags = now;
    return true;
}

void ZovReachabilityTargetLinux::SetCallback(Callback callback)
{
    mState->mCallback = std::move(callback);
}

bool ZovReachabilityTargetLinux::Schedule()
{
    if (mState->mScheduled)
        return true;
    mState->mScheduled = true;
    mState->WaitForChanges();
    return true;
}

void ZovReachabilityTargetLinux::Unschedule()
{
    if (!mState->mScheduled)
        return;
    // Needed besides the cancel: a handler already queued with success gets no error from it, and
    // stops only on seeing this flag.
    mState->mScheduled = false;
    boost::system::error_code ec;
    mState->mChanges.cancel(ec);
}
