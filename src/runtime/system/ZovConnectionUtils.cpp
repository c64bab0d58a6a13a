/*
 * Turns the flags of a system reachability target into one yes-or-no state and broadcasts each
 * flip to the listeners. A change runs from the target's callback through FlagsMeanReachable and
 * SetReachable to OnGeneralReachabilityChanged, which passes it to the listeners of the current
 * instance. The probe owns its target, while the target's callback holds the probe only weakly.
 * Probes must be owned by a shared_ptr for that to work.
 */
#include "runtime/system/ZovConnectionUtils.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovProcessMode.h"
#include "platform/ZovReachabilityTarget.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <netdb.h>
#include <sys/socket.h>

namespace {

// Resolves on context 1 and answers on the main context.
void ResolveOnLowContext(const std::string& host, std::function<void(bool)> done)
{
    // getaddrinfo can block for as long as the resolver takes, so it must stay off the main
    // context.
    ZovDispatch::PostOnLow([host, done = std::move(done)]() mutable {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const bool resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
        if (found)
            ::freeaddrinfo(found);
        ZovDispatch::PostOnMain([done = std::move(done), resolved] { done(resolved); });
    });
}

} // namespace

ZovConnectionUtils::IReachability::IReachability(std::string name, Callback callback)
    : mName(std::move(name)), mCallback(std::move(callback))
{
}

void ZovConnectionUtils::IReachability::SetReachable(bool reachable)
{
    // The state starts as false, so a target that is unreachable from the beginning causes no
    // callback; only the first change to true does.
    if (reachable == mReachable)
        return;
    // Stored before the callback runs, so a receiver that asks IsReachable gets the new value.
    mReachable = reachable;
    if (mCallback)
        mCallback(State{mName, reachable, WeakFromThis()});
}

ZovConnectionUtils::NetworkReachability::NetworkReachability(std::string name, Callback callback)
    : IReachability(std::move(name), std::move(callback))
{
}

ZovConnectionUtils::NetworkReachability::~NetworkReachability()
{
    // Owners call Shutdown first; a target still scheduled must not call a
    // released probe, so it goes here without a word.
    if (mTarget) {
        mTarget->SetCallback(nullptr);
        mTarget->Unschedule();
    }
}

bool ZovConnectionUtils::NetworkReachability::FlagsMeanReachable(uint32_t flags)
{
    return (flags & ZovReachabilityTarget::kFlagReachable) &&
           !(flags & ZovReachabilityTarget::kFlagConnectionRequired);
}

std::string ZovConnectionUtils::NetworkReachability::HostOf(const std::string& name)
{
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        // For "[::1]:443" the bracket closes at index 4, and the three characters from index 1
        // give "::1". Without a closing bracket the name is returned unchanged.
        return close == std::string::npos ? name : name.substr(1, close - 1);
    }
    const size_t colon = name.find(':');
    // More than one colon: a bare IPv6 address, which has no port.
    if (colon == std::string::npos || name.find(':', colon + 1) != std::string::npos)
        return name;
    const std::string port = name.substr(colon + 1);
    // "example.com:443" becomes "example.com", but "example.com:" and "example.com:http" are
    // returned whole, as only digits count as a port.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
        return name;
    return name.substr(0, colon);
}

void ZovConnectionUtils::NetworkReachability::Initialize()
{
    ZOV_ASSERT(ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread());
    // A repeated call replaces the target; the old one is detached first so that it can't report
    // alongside the new one.
    if (mTarget)
        Shutdown();
    mTarget = ZovReachabilityTarget::Create(HostOf(mName), ResolveOnLowContext);
    if (!mTarget)
        return;
    // The present state is taken before any notification is set up, so the callback may already
    // run inside Initialize.
    uint32_t flags = 0;
    if (mTarget->GetFlags(flags))
        SetReachable(FlagsMeanReachable(flags));
    // A strong reference here would form a cycle, as the probe owns the target that keeps this
    // function, and the probe would not be released.
    mTarget->SetCallback([weak = WeakFromThis()](uint32_t newFlags) {
        if (const std::shared_ptr<IReachability> self = weak.lock())
            self->SetReachable(FlagsMeanReachable(newFlags));
    });
    mTarget->Schedule();
}

void ZovConnectionUtils::NetworkReachability::Shutdown()
{
    ZOV_ASSERT(ZovDispatch::Instance() && ZovDispatch::Instance()->IsMainThread());
    if (!mTarget)
        return;
    mTarget->SetCallback(nullptr);
    mTarget->Unschedule();
    mTarget.reset();
}

ZovConnectionUtils::~ZovConnectionUtils()
{
    mReachability.reset();
}

void ZovConnectionUtils::Initialize()
{
    // The stand-in of unit tests: reachable from the start, never changing.
    class TestReachability : public IReachability {
    public:
        using IReachability::IReachability;
        // Sets the field directly, not through SetReachable, so that no callback fires for the
        // starting state.
        void MarkReachable() { mReachable = true; }
    };

    std::shared_ptr<IReachability> probe;
    if (Zov::RunningUnderUnitTest()) {
        auto test = std::make_shared<TestReachability>("", OnGeneralReachabilityChanged);
        test->MarkReachable();
        probe = test;
    } else {
        probe = std::make_shared<NetworkReachability>("", OnGeneralReachabilityChanged);
    }
    // Stored before Initialize, because that call can report a flip at once, and
    // IsInternetReachable must then already answer from this probe.
    mReachability = probe;
    probe->Initialize();
}

void ZovConnectionUtils::Shutdown()
{
    if (!mReachability)
        return;
    // Shutdown detaches the target explicitly, as another holder could keep the probe alive beyond
    // the reset.
    mReachability->Shutdown();
    mReachability.reset();
}

bool ZovConnectionUtils::IsInternetReachable() const
{
    // False before Initialize and after Shutdown, when there is no probe.
    return mReachability && mReachability->IsReachable();
}

void ZovConnectionUtils::OnGeneralReachabilityChanged(IReachability::State state)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Curl, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Curl, eZovLog_Severity_Info,
                       "ZovConnectionUtils: internet reachability = %s",
                       state.mReachable ? "yes" : "no");
    // The local reference keeps the instance alive while its listeners are called; a flip that
    // arrives without an instance is only logged.
    const std::shared_ptr<ZovConnectionUtils> instance = Instance();
    if (!instance)
        return;
    instance->ForEachListener([&](ZovConnectionListener* listener) {
        listener->NetworkGeneralReachabilityChanged(state.mReachable);
    });
}
