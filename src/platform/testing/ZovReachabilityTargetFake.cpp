/*
 * Stands in for the system's reachability service with one process-wide table, guarded by one
 * mutex, of the flags per host and the targets now scheduled. A target reads its flags from the
 * table by host name, and Schedule enters it in the set that SetFlags walks to post callbacks to
 * the main run loop. Each callback sits in a shared holder that posted blocks refer to weakly, so
 * replacing the holder cancels whatever is still queued.
 */
#include "platform/testing/ZovReachabilityTargetFake.h"

#include "platform/ZovRunLoop.h"

#include <map>
#include <mutex>
#include <set>

namespace {

struct FakeNetwork {
    std::mutex mMutex;
    std::map<std::string, std::optional<uint32_t>> mFlags;
    // Raw pointers, valid under the mutex because a target erases itself in its destructor through
    // Unschedule.
    std::set<ZovReachabilityTargetFake*> mScheduled;
    bool mRefuse = false;
};

FakeNetwork& Network()
{
    static FakeNetwork network;
    return network;
}

} // namespace

void ZovReachabilityTargetFake::Install()
{
    ZovReachabilityTarget::SetFactory(
        [](const std::string& host, Resolver) -> std::shared_ptr<ZovReachabilityTarget> {
            {
                std::lock_guard lock(Network().mMutex);
                if (Network().mRefuse)
                    return nullptr;
            }
            return std::make_shared<ZovReachabilityTargetFake>(host);
        });
}

void ZovReachabilityTargetFake::Uninstall()
{
    ZovReachabilityTarget::SetFactory(nullptr);
    std::lock_guard lock(Network().mMutex);
    Network().mFlags.clear();
    Network().mRefuse = false;
}

void ZovReachabilityTargetFake::RefuseTargets(bool refuse)
{
    std::lock_guard lock(Network().mMutex);
    Network().mRefuse = refuse;
}

void ZovReachabilityTargetFake::SetFlags(const std::string& host, std::optional<uint32_t> flags)
{
    std::lock_guard lock(Network().mMutex);
    Network().mFlags[host] = flags;
    // With no flags to report, reads for the host fail from now on and no callback is posted.
    if (!flags)
        return;
    for (ZovReachabilityTargetFake* target : Network().mScheduled) {
        if (target->mHost != host)
            continue;
        std::weak_ptr<Callback> weak = target->mCallback;
        const uint32_t value = *flags;
        ZovRunLoop::GetMain().PerformBlock([weak, value] {
            if (const auto callback = weak.lock(); callback && *callback)
                (*callback)(value);
        });
    }
}

int ZovReachabilityTargetFake::ScheduledCount(const std::string& host)
{
    std::lock_guard lock(Network().mMutex);
    int n = 0;
    for (ZovReachabilityTargetFake* target : Network().mScheduled)
        n += target->mHost == host ? 1 : 0;
    return n;
}

ZovReachabilityTargetFake::ZovReachabilityTargetFake(std::string host) : mHost(std::move(host)) {}

ZovReachabilityTargetFake::~ZovReachabilityTargetFake()
{
    Unschedule();
}

bool ZovReachabilityTargetFake::GetFlags(uint32_t& flags)
{
    std::lock_guard lock(Network().mMutex);
    const auto it = Network().mFlags.find(mHost);
    // An unknown host and one set to nullopt fail alike, leaving the caller's flags untouched.
    if (it == Network().mFlags.end() || !it->second)
        return false;
    flags = *it->second;
    return true;
}

void ZovReachabilityTargetFake::SetCallback(Callback callback)
{
    // A fresh holder: callbacks already queued for the old one are dropped.
    mCallback = std::make_shared<Callback>(std::move(callback));
}

// Scheduling posts nothing by itself; the first callback comes with the next SetFlags that gives
// this host flags.
bool ZovReachabilityTargetFake::Schedule()
{
    std::lock_guard lock(Network().mMutex);
    mScheduled = true;
    Network().mScheduled.insert(this);
    return true;
}

void ZovReachabilityTargetFake::Unschedule()
{
    std::lock_guard lock(Network().mMutex);
    mScheduled = false;
    Network().mScheduled.erase(this);
    // Callbacks already queued for the old holder are dropped.
    mCallback = std::make_shared<Callback>(*mCallback);
}
