#pragma once
// Network reachability. A probe (IReachability) watches one target, a host
// or, with an empty name, the internet in general, and calls its callback on
// the main thread when its state flips. ZovConnectionUtils is the counted
// process-wide owner of one general probe: it answers IsInternetReachable
// and tells its listeners every change. In unit-test mode its probe is a
// stand-in that reports reachable from the start and never changes.
//
//     ZovConnectionUtils::CreateInstance();        // once per user, main thread
//     ZovConnectionUtils::Instance()->AddListener(this);
//     ...
//     ZovConnectionUtils::DeleteInstance();

#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovSingleton.h"

#include <functional>
#include <memory>
#include <string>

class ZovReachabilityTarget;

class ZovConnectionListener : public ZovListener<ZovConnectionListener> {
public:
    virtual void NetworkGeneralReachabilityChanged(bool reachable) = 0;
};

class ZovConnectionUtils : public ZovSingleton<ZovConnectionUtils>,
                           public ZovBroadcaster<ZovConnectionListener> {
public:
    class IReachability : public ZovEnableSharedFromThis<IReachability> {
    public:
        struct State {
            std::string mName;
            bool mReachable = false;
            std::weak_ptr<IReachability> mSource;
        };
        using Callback = std::function<void(State)>;

        IReachability(std::string name, Callback callback);
        virtual ~IReachability() = default;
        virtual void Initialize() {}
        virtual void Shutdown() {}

        // The one place where the state changes; the callback hears of every
        // flip, synchronously.
        void SetReachable(bool reachable);
        [[nodiscard]] bool IsReachable() const { return mReachable; }
        const std::string& GetName() const { return mName; }

    protected:
        bool mReachable = false;
        std::string mName;
        Callback mCallback;
    };

    // A probe over the system's reachability targets. Initialize and
    // Shutdown belong on the main thread (a call elsewhere is reported and
    // carried out). Host names resolve on context 1.
    class NetworkReachability : public IReachability {
    public:
        NetworkReachability(std::string name, Callback callback);
        ~NetworkReachability() override;
        void Initialize() override;
        void Shutdown() override;

        // Reachable and no connection to be set up first.
        [[nodiscard]] static bool FlagsMeanReachable(uint32_t flags);
        // The host a name of the form host, host:port, [v6] or [v6]:port
        // watches: the port is no part of what a resolver looks up.
        [[nodiscard]] static std::string HostOf(const std::string& name);

    private:
        std::shared_ptr<ZovReachabilityTarget> mTarget;
    };

    ZovConnectionUtils() = default;
    ~ZovConnectionUtils() override;

    void Initialize();
    void Shutdown();
    [[nodiscard]] bool IsInternetReachable() const;

private:
    static void OnGeneralReachabilityChanged(IReachability::State state);

    std::shared_ptr<IReachability> mReachability;
};
